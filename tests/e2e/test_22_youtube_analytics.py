"""YoutubeAnalytics end to end: quillane-run, the real curl over HTTPS on
loopback and the fake Google APIs (token grant, channel lookup, reports)."""
import pytest

from testenv.env import action, graph
from testenv.google_service import CHANNEL_ID, CLIENT_ID, CLIENT_SECRET, HTML_502, REFRESH_TOKEN, start_google

DEFAULT_QUERY = ("dimensions=video&metrics=views,likes,dislikes,comments&sort=-views&maxResults=200"
                 "&startDate=2024-02-27&endDate=2024-03-05&prettyPrint=0&ids=channel==UCxyz")


@pytest.fixture
def google(app):
    return start_google(app)


def yt_graph(**params):
    base = dict(clientId=CLIENT_ID, clientSecret=CLIENT_SECRET, refreshToken=REFRESH_TOKEN)
    base.update(params)
    return graph(action("YoutubeAnalytics", **base), clear_secrets=True)


def reports(svc):
    return [r for r in svc.requests() if r.path == "/v2/reports"]


def channel_lookups(svc):
    return [r for r in svc.requests() if r.path == "/youtube/v3/channels"]


def action_errors(res):
    return [t for t in res.errors() if not t.startswith("the action ")]


def test_defaults_look_up_the_channel_and_report_the_last_seven_days(app, google):
    google.control("youtube", {"rows": 3})
    res = app.run(yt_graph(), env={"QUILLANE_TODAY": "2024-03-05"})
    assert res.exit_code == 0, res
    assert res.header == ["video", "views", "likes", "dislikes", "comments"]
    assert res.rows[0] == {"video": "video-1", "views": "11", "likes": "12", "dislikes": "13", "comments": "14"}
    assert len(res.rows) == 3
    (lookup,) = channel_lookups(google)
    assert lookup.target == "/youtube/v3/channels?part=id&mine=true"
    assert lookup.header("Authorization") == "Bearer ya29.fake-access-1"
    (report,) = reports(google)
    assert report.target == "/v2/reports?" + DEFAULT_QUERY
    assert report.header("Authorization") == "Bearer ya29.fake-access-1"
    grant = google.requests()[0]
    assert grant.path == "/o/oauth2/token" and grant.header("Host") == "accounts.google.com"
    assert grant.form()["client_secret"] == CLIENT_SECRET
    calls = app.curl_calls()
    assert calls[1].args == ["-gs", "https://www.googleapis.com/youtube/v3/channels?part=id&mine=true",
                             "--compressed", "-K", "-"]
    assert calls[2].args == ["-gs", "https://youtubeanalytics.googleapis.com/v2/reports?" + DEFAULT_QUERY,
                             "--compressed", "-K", "-"]
    app.assert_no_secret_in_args(CLIENT_SECRET, REFRESH_TOKEN, "ya29.fake-access-1")


@pytest.mark.parametrize("method, x, start, end", [
    (1, "7", "2024-03-08", "2024-03-15"),
    (2, "3", "2023-12-01", "2024-03-01"),
    (3, "1", "2023-01-01", "2024-01-01"),
    (0, "x", "2024-01-01", "2024-01-31"),
    (5, "0", "2024-01-01", "2024-01-31"),
])
def test_periods_on_a_fixed_day(app, google, method, x, start, end):
    google.control("youtube", {"rows": 1})
    res = app.run(yt_graph(dateInputMethod=method, dateX=x, startDate="2024-01-01", endDate="2024-01-31",
                           channelName=" UCxyz "), env={"QUILLANE_TODAY": "2024-03-15"})
    assert res.exit_code == 0, res
    assert channel_lookups(google) == []
    (report,) = reports(google)
    assert (report.query["startDate"], report.query["endDate"]) == (start, end)


def test_bad_x_sends_no_report(app, google):
    res = app.run(yt_graph(dateX="7d"))
    assert res.exit_code == 1, res
    assert action_errors(res) == ['Error in parameter "Date(x)"\nInput was : "7d" but an integer was expected']
    assert reports(google) == []


@pytest.mark.parametrize("count, max_rows, starts, rows", [
    (450, None, [None, "201", "401"], 450),
    (400, None, [None, "201", "401"], 400),
    (80, "50", [None], 50),
    (30, "50", [None, "31"], 30),
    (0, None, [None], 0),
])
def test_pages_by_start_index(app, google, count, max_rows, starts, rows):
    google.control("youtube", {"rows": count})
    res = app.run(yt_graph(channelName="UCxyz", maxRows=max_rows))
    assert res.exit_code == 0, res
    assert len(res.rows) == rows
    sent = reports(google)
    assert [r.query.get("startIndex") for r in sent] == starts
    assert {r.query["maxResults"] for r in sent} == {max_rows or "200"}
    if rows:
        assert res.rows[-1]["video"] == "video-%d" % rows


def test_a_service_that_ignores_the_start_index_ends_the_read(app, google):
    google.control("youtube", {"rows": 450, "ignore_start": True})
    res = app.run(yt_graph(channelName="UCxyz"), timeout=30)
    assert res.exit_code == 1, res
    assert action_errors(res) == ["Youtube Analytics: the service repeated a page; the read stops here"]
    assert [r["video"] for r in res.rows] == ["video-%d" % i for i in range(1, 201)]
    assert [r.query.get("startIndex") for r in reports(google)] == [None, "201"]


def test_missing_values_and_names_in_the_address(app, google):
    google.control("youtube", {"rows": [["v1", None, "null"], ["v2"]], "columns": ["video", "views", "likes"],
                               "channel": "UC/a b"})
    res = app.run(yt_graph(channelName="UC/a b", metrics="views;likes", filter="country==US;video==abc"))
    assert res.exit_code == 0, res
    assert res.rows == [{"video": "v1", "views": None, "likes": None}, {"video": "v2", "views": None, "likes": None}]
    (report,) = reports(google)
    assert "&filters=country%3D%3DUS%3Bvideo%3D%3Dabc&" in report.target
    assert report.target.endswith("&ids=channel==UC%2Fa%20b")


def test_service_error_is_an_error_line(app, google):
    res = app.run(yt_graph(segments="", nRetry=3))
    assert res.exit_code == 1, res
    assert action_errors(res) == [
        "Youtube Analytics error. Message:\nUnknown identifier () given in field parameters.dimensions."]
    (report,) = reports(google)
    assert "?dimensions=&metrics=" in report.target


@pytest.mark.parametrize("fault", [
    {"drop": True},
    {"status": 502, "body": HTML_502, "headers": {"Content-Type": "text/html; charset=UTF-8"}},
])
def test_failed_runs_are_repeated(app, google, fault):
    google.script("/v2/reports", fault)
    res = app.run(yt_graph(channelName="UCxyz", nRetry=1))
    assert res.exit_code == 1, res
    assert action_errors(res) == ["cURL request ERROR"]
    assert len(reports(google)) == 2


def test_a_dropped_connection_then_the_answer(app, google):
    google.control("youtube", {"rows": 2})
    google.script("/v2/reports", {"drop": True}, {"status": 200, "json": {
        "kind": "youtubeAnalytics#resultTable", "columnHeaders": [{"name": "video"}], "rows": [["a"], ["b"]]}})
    res = app.run(yt_graph(channelName="UCxyz", nRetry=1))
    assert res.exit_code == 0, res
    assert [r["video"] for r in res.rows] == ["a", "b"]
    assert len(reports(google)) == 2


def test_refused_grant(app, google):
    res = app.run(yt_graph(refreshToken="revoked"))
    assert res.exit_code == 1, res
    assert action_errors(res) == ["Youtube Analytic AccessToken not retrieved"]
    assert [r.path for r in google.requests()] == ["/o/oauth2/token"]


def test_debug_shows_the_request_and_answers(app, google):
    google.control("youtube", {"rows": 1})
    res = app.run(yt_graph(channelName="UCxyz", debug=True), env={"QUILLANE_TODAY": "2024-03-05"})
    assert res.exit_code == 0, res
    assert res.log(3) == ["REQUEST: https://youtubeanalytics.googleapis.com/v2/reports?" + DEFAULT_QUERY + " "]
    (answer,) = res.log(4)
    assert answer.startswith('{"kind": "youtubeAnalytics#resultTable"')
    assert CHANNEL_ID in res.log(3)[0]
