"""GoogleAnalytics end to end: quillane-run, the real curl over HTTPS on
loopback and the fake Google APIs (token grant and runReport)."""
import json

import pytest

from testenv.env import action, graph
from testenv.google_service import CLIENT_ID, CLIENT_SECRET, HTML_502, REFRESH_TOKEN, start_google

REPORT_PATH = "/v1beta/properties/123456:runReport"


@pytest.fixture
def google(app):
    return start_google(app)


def ga_graph(variables=None, **params):
    base = dict(clientId=CLIENT_ID, clientSecret=CLIENT_SECRET, refreshToken=REFRESH_TOKEN, propertyID="123456")
    base.update(params)
    return graph(action("GoogleAnalytics", **base), variables=variables, clear_secrets=True)


def action_errors(res):
    """The action's error lines, without the runner's closing line."""
    return [t for t in res.errors() if not t.startswith("the action ")]


def reports(svc):
    return [r for r in svc.requests() if r.path == REPORT_PATH]


def grants(svc):
    return [r for r in svc.requests() if r.path == "/oauth2/v4/token"]


def assert_no_secrets(app, svc):
    tokens = ["ya29.fake-access-%d" % i for i in range(1, svc.control("tokens")["issued"] + 1)]
    app.assert_no_secret_in_args(CLIENT_SECRET, REFRESH_TOKEN, *tokens)


def test_default_body_pages_and_the_grant(app, google):
    google.control("ga", {"rows": 25, "page_cap": 10})
    res = app.run(ga_graph())
    assert res.exit_code == 0, res
    assert res.header == ["browser", "country", "bounceRate", "newUsers", "sessions", "totalUsers"]
    assert len(res.rows) == 25
    assert res.rows[0] == {"browser": "browser-0", "country": "country-0", "bounceRate": "0", "newUsers": "0",
                           "sessions": "0", "totalUsers": "0"}
    assert res.rows[24]["totalUsers"] == "96"
    sent = reports(google)
    assert [r.json()["offset"] for r in sent] == [0, 10, 20]
    assert sent[0].text == (
        '{"dateRanges":[{"startDate":"2000-01-01","endDate":"2000-01-01"}],"dimensions": [{"name":"browser"},'
        '{"name":"country"}],"metrics":[{"name":"bounceRate"},{"name":"newUsers"},{"name":"sessions"},'
        '{"name":"totalUsers"}],"limit":10000,"offset":0}')
    for r in sent:
        assert r.header("Authorization") == "Bearer ya29.fake-access-1"
        assert r.header("Content-Type") == "application/json"
    (grant,) = grants(google)
    assert grant.form() == {"client_id": CLIENT_ID, "client_secret": CLIENT_SECRET, "refresh_token": REFRESH_TOKEN,
                            "grant_type": "refresh_token"}
    assert grant.header("Host") == "www.googleapis.com"
    # Headers and the body travel on standard input, the address stays.
    calls = app.curl_calls()
    assert calls[0].args == ["-gs", "https://www.googleapis.com/oauth2/v4/token", "-X", "POST", "-H",
                             "Content-Type:application/x-www-form-urlencoded", "-d", "@-"]
    assert calls[1].args == ["-gs", "https://analyticsdata.googleapis.com" + REPORT_PATH, "-X", "POST",
                             "-K", "-", "-w", "%{http_code}"]
    assert b'header = "Authorization:Bearer ya29.fake-access-1"' in calls[1].stdin
    assert_no_secrets(app, google)


@pytest.mark.parametrize("method, x, today, start, end", [
    (2, "1", "2023-03-31", "2023-02-28", "2023-03-31"),
    (3, "1", "2024-02-29", "2023-02-28", "2024-02-29"),
    (1, "7", "2024-05-20", "2024-05-13", "2024-05-20"),
    (4, "0", "2024-05-20", "2019-06-01", "2024-05-20"),   # another method: the start text to today
])
def test_relative_periods_on_a_fixed_day(app, google, method, x, today, start, end):
    google.control("ga", {"rows": 1})
    res = app.run(ga_graph(dateInputMethod=method, dateX=x, startDate="2019-06-01"), env={"QUILLANE_TODAY": today})
    assert res.exit_code == 0, res
    (sent,) = reports(google)
    assert sent.json()["dateRanges"] == [{"startDate": start, "endDate": end}]


def test_bad_x_stops_before_any_request(app, google):
    res = app.run(ga_graph(dateInputMethod=1, dateX="7d"))
    assert res.exit_code == 1, res
    assert action_errors(res) == ['Error in parameter "Date(x)"\nInput was : "7d" but an integer was expected']
    assert google.requests() == []


@pytest.mark.parametrize("max_rows, cap, offsets, count", [
    ("10", None, [0], 10),          # one request with the limit
    ("15", 10, [0, 10], 15),        # a short page: no more rows than asked for
    ("250", None, [0, 25], 25),     # fewer rows than the limit: the next page is empty
    ("12.9", None, [0], 12),
    ("abc", None, [0], 25),
])
def test_row_limit(app, google, max_rows, cap, offsets, count):
    google.control("ga", {"rows": 25, "page_cap": cap})
    res = app.run(ga_graph(maxRows=max_rows))
    assert res.exit_code == 0, res
    assert len(res.rows) == count
    assert [r.json()["offset"] for r in reports(google)] == offsets
    limit = reports(google)[0].json()["limit"]
    assert limit == {"10": 10, "15": 15, "250": 250, "12.9": 12, "abc": 10000}[max_rows]


def test_a_service_that_ignores_the_offset_ends_the_read(app, google):
    # Every page starts at the first row and claims a billion rows.
    google.control("ga", {"rows": 25, "page_cap": 10, "ignore_offset": True, "claimed_count": 10 ** 9})
    res = app.run(ga_graph(), timeout=30)
    assert res.exit_code == 1, res
    assert action_errors(res) == ["Google Analytics: the service repeated a page; the read stops here"]
    assert [r["browser"] for r in res.rows] == ["browser-%d" % i for i in range(10)]
    assert [r.json()["offset"] for r in reports(google)] == [0, 10]


@pytest.mark.parametrize("property_id", ["..", ".", ""])
def test_a_property_that_is_no_path_segment_sends_nothing(app, google, property_id):
    res = app.run(ga_graph(propertyID=property_id))
    assert res.exit_code == 1, res
    (error,) = action_errors(res)
    assert error.startswith("GoogleAnalytics: the property id '%s' cannot stand in an address: " % property_id)
    assert google.requests() == []


def test_cells_missing_values_and_names_that_need_escaping(app, google):
    google.control("ga", {"rows": [[["Chrome", None], ["1", None]], [["Firefox"], []]]})
    res = app.run(ga_graph(selectedDim='br"ow\\ser;country', selectedMet="sessions;users",
                           filter='{"filter":{"fieldName":"country","stringFilter":{"value":"${c}"}}}',
                           keepEmptyRows=True, variables={"c": "France"}))
    assert res.exit_code == 0, res
    assert res.header == ['br"ow\\ser', "country", "sessions", "users"]
    assert res.rows == [{'br"ow\\ser': "Chrome", "country": None, "sessions": "1", "users": None},
                        {'br"ow\\ser': "Firefox", "country": None, "sessions": None, "users": None}]
    body = reports(google)[0].json()
    assert body["dimensions"] == [{"name": 'br"ow\\ser'}, {"name": "country"}]
    assert body["dimensionFilter"] == {"filter": {"fieldName": "country", "stringFilter": {"value": "France"}}}
    assert body["keepEmptyRows"] is True


def test_filter_longer_than_a_configuration_line(app, google):
    # A list filter of a few thousand page paths: past the longest line a
    # curl configuration may hold, so the body cannot travel in one.
    paths = ["/shop/item-%05d" % i for i in range(6000)]
    dimension_filter = json.dumps({"filter": {"fieldName": "pagePath", "inListFilter": {"values": paths}}})
    assert len(dimension_filter) > 100 * 1024
    google.control("ga", {"rows": 3})
    res = app.run(ga_graph(filter=dimension_filter))
    assert res.exit_code == 0, res
    assert len(res.rows) == 3
    (sent,) = reports(google)
    assert sent.json()["dimensionFilter"]["filter"]["inListFilter"]["values"] == paths
    assert sent.header("Authorization") == "Bearer ya29.fake-access-1"
    assert_no_secrets(app, google)


def test_empty_report(app, google):
    google.control("ga", {"rows": 0})
    res = app.run(ga_graph())
    assert res.exit_code == 0, res
    assert res.rows == []
    assert len(reports(google)) == 1


def test_refused_grant_sends_no_report(app, google):
    res = app.run(ga_graph(refreshToken="revoked"))
    assert res.exit_code == 1, res
    assert action_errors(res) == ["Google Analytics error\n\tMessage: Bad Request"]
    assert reports(google) == []


@pytest.mark.parametrize("param, message", [
    ("clientId", "GoolgleAnalytics: No Client ID?"),
    ("clientSecret", "GoolgleAnalytics: No Client Secret?"),
    ("refreshToken", "GoolgleAnalytics: No Refresh Token?"),
])
def test_missing_credentials(app, google, param, message):
    res = app.run(ga_graph(**{param: " "}))
    assert res.exit_code == 1, res
    assert action_errors(res) == [message]
    assert google.requests() == []


def test_service_error_is_reported_after_one_request(app, google):
    google.script(REPORT_PATH, status=400, json={"error": {
        "code": 400, "message": "Field sesions is not a valid metric.", "status": "INVALID_ARGUMENT"}})
    res = app.run(ga_graph())
    assert res.exit_code == 1, res
    assert action_errors(res) == ["Google Analytics v4 error\n\tMessage: Field sesions is not a valid metric."]
    assert len(reports(google)) == 1


@pytest.mark.parametrize("fault", [
    {"status": 502, "body": HTML_502, "headers": {"Content-Type": "text/html; charset=UTF-8"}},
    {"status": 503, "json": {"unexpected": True}},
    {"drop": True},
])
def test_failed_runs_are_repeated_then_fail(app, google, fault):
    google.script(REPORT_PATH, fault)
    res = app.run(ga_graph(nRetry=2))
    assert res.exit_code == 1, res
    assert action_errors(res)[-1] == "cURL ERROR: Error POST request"
    assert len(reports(google)) == 3
    assert res.rows == []


def test_a_later_failure_keeps_the_rows_already_out(app, google):
    google.control("ga", {"rows": 25, "page_cap": 10})
    google.script(REPORT_PATH, {"status": 200, "json": {
        "dimensionHeaders": [{"name": "browser"}], "metricHeaders": [{"name": "sessions"}],
        "rows": [{"dimensionValues": [{"value": "b%d" % i}], "metricValues": [{"value": "1"}]} for i in range(10)],
        "rowCount": 25, "kind": "analyticsData#runReport"}}, {"drop": True})
    res = app.run(ga_graph(nRetry=0))
    assert res.exit_code == 1, res
    assert len(res.rows) == 10


def test_a_page_cut_short_is_asked_for_again(app, google):
    def page(first, count):
        return {"dimensionHeaders": [{"name": "browser"}], "metricHeaders": [{"name": "sessions"}],
                "rows": [{"dimensionValues": [{"value": "b%d" % i}], "metricValues": [{"value": "1"}]}
                         for i in range(first, first + count)], "rowCount": 12, "kind": "analyticsData#runReport"}
    whole = json.dumps(page(10, 2))
    cut = whole[:whole.index('{"dimensionValues": [{"value": "b11"') + 30]   # one whole record, then cut
    google.script(REPORT_PATH, {"status": 200, "json": page(0, 10)},
                  {"status": 200, "body": cut, "headers": {"Content-Type": "application/json"}},
                  {"status": 200, "json": page(10, 2)})
    res = app.run(ga_graph())
    assert res.exit_code == 0, res
    assert [r["browser"] for r in res.rows] == ["b%d" % i for i in range(12)]
    assert [r.json()["offset"] for r in reports(google)] == [0, 10, 10]


def test_read_under_its_older_name(app, google):
    google.control("ga", {"rows": 2})
    text = ga_graph().replace("<GoogleAnalytics ", "<WriteReport.GoogleAnalytics ")
    res = app.run(text)
    assert res.exit_code == 0, res
    assert len(res.rows) == 2


def test_saved_graph_seals_secrets_and_runs(app, google):
    google.control("ga", {"rows": 1})
    # Secrets written in clear (ep='0') into a graph that seals its secrets.
    sealed = graph(action("GoogleAnalytics", clientId=CLIENT_ID, ep=False, clientSecret=CLIENT_SECRET,
                          refreshToken=REFRESH_TOKEN, propertyID="123456"), clear_secrets=False)
    saved = app.run_raw(["--save", app.write_graph(sealed)])
    assert saved.returncode == 0, saved.stderr
    assert " clientSecret='" in saved.stdout and " ep=" not in saved.stdout
    for secret in (CLIENT_SECRET, REFRESH_TOKEN):
        assert secret.replace("&", "&amp;") not in saved.stdout
    res = app.run(graph_file=app.write_graph(saved.stdout))
    assert res.exit_code == 0, res
    assert grants(google)[0].form()["client_secret"] == CLIENT_SECRET
