"""GoogleAds end to end: quillane-run, the real curl over HTTPS on loopback
and the fake Google APIs (token grant and googleAds:search)."""
import pytest

from testenv.env import action, graph
from testenv.google_service import (CLIENT_ID, CLIENT_SECRET, DEV_TOKEN, HTML_502, LOGIN_CUSTOMER_ID,
                                    REFRESH_TOKEN, start_google)

SEARCH_PATH = "/v17/customers/9998887777/googleAds:search"
CAMPAIGN = 10  # resourceIdx of "campaign"


@pytest.fixture
def google(app):
    return start_google(app)


def ads_params():
    return dict(selectedSegments="segments.date", selectedMetrics="metrics.clicks;metrics.impressions",
                devToken=DEV_TOKEN, customerID=LOGIN_CUSTOMER_ID, clientAccount="9998887777", clientId=CLIENT_ID,
                clientSecret=CLIENT_SECRET, refreshToken=REFRESH_TOKEN, resourceIdx=CAMPAIGN,
                startDate="2024-01-01", endDate="2024-01-31")


def ads_graph(**params):
    base = ads_params()
    base.update(params)
    return graph(action("GoogleAds", **{k: v for k, v in base.items() if v is not None}), clear_secrets=True)


def searches(svc):
    return [r for r in svc.requests() if r.path == SEARCH_PATH]


def action_errors(res):
    return [t for t in res.errors() if not t.startswith("the action ")]


def rows_of(n, **extra):
    out = []
    for i in range(1, n + 1):
        row = {"campaign.id": str(i), "segments.date": "2024-01-%02d" % i, "metrics.clicks": i * 2,
               "metrics.impressions": i * 100}
        row.update(extra)
        out.append(row)
    return out


@pytest.mark.parametrize("params, today, where", [
    ({}, None, "segments.date >= '2024-01-01' AND segments.date <= '2024-01-31'"),
    ({"dateInputMethod": 1, "dateX": "7", "maxRows": "100"}, "2024-03-15",
     "segments.date >= '2024-03-08' AND segments.date <= '2024-03-15' LIMIT 100"),
    ({"dateInputMethod": 2, "dateX": "1", "maxRows": "12.9"}, "2023-03-31",
     "segments.date >= '2023-02-28' AND segments.date <= '2023-03-31' LIMIT 12"),
    ({"dateInputMethod": 9, "dateX": "0", "maxRows": "-3"}, "2024-03-15",
     "segments.date >= '2024-01-01' AND segments.date <= '2024-03-15'"),
])
def test_query_with_its_whole_period(app, google, params, today, where):
    google.control("ads", {"rows": rows_of(1)})
    res = app.run(ads_graph(**params), env={"QUILLANE_TODAY": today} if today else None)
    assert res.exit_code == 0, res
    (search,) = searches(google)
    assert search.json() == {"query": "SELECT metrics.clicks,metrics.impressions,segments.date FROM campaign WHERE "
                                      + where}
    assert "RowCount was :1 " in res.log(3)


def test_pages_columns_and_cells_by_name(app, google):
    rows = rows_of(5)
    del rows[1]["metrics.clicks"]            # the service leaves zero metrics out
    rows[3]["metrics.clicks"] = 0
    google.control("ads", {"rows": rows, "page_size": 3})
    res = app.run(ads_graph())
    assert res.exit_code == 0, res
    assert res.header == ["campaign_resourceName", "date", "clicks", "impressions"]
    assert [r["clicks"] for r in res.rows] == ["2", None, "6", None, "10"]
    assert [r["impressions"] for r in res.rows] == ["100", "200", "300", "400", "500"]
    assert res.rows[0]["campaign_resourceName"] == "customers/9998887777/campaigns/1"
    first, second = searches(google)
    assert "pageToken" not in first.json()
    assert second.json()["pageToken"] == "page-3"
    assert second.text == first.text[:-1] + ',"pageToken":"page-3"}'
    for r in searches(google):
        assert r.header("Authorization") == "Bearer ya29.fake-access-1"
        assert r.header("developer-token") == DEV_TOKEN
        assert r.header("login-customer-id") == LOGIN_CUSTOMER_ID
        assert r.header("Content-Type") == "application/json"
    calls = app.curl_calls()
    assert calls[0].args == ["-gs", "https://www.googleapis.com/oauth2/v3/token", "-X", "POST", "-H",
                             "Content-Type:application/x-www-form-urlencoded", "-d", "@-"]
    assert calls[1].args == ["-gs", "https://googleads.googleapis.com" + SEARCH_PATH, "-X", "POST", "-K", "-",
                             "-w", "%{http_code}"]
    app.assert_no_secret_in_args(CLIENT_SECRET, REFRESH_TOKEN, DEV_TOKEN, "ya29.fake-access-1")


def test_first_row_without_a_metric_keeps_its_column(app, google):
    rows = rows_of(2)
    del rows[0]["metrics.clicks"]
    google.control("ads", {"rows": rows})
    res = app.run(ads_graph())
    assert res.exit_code == 0, res
    # The field mask names it; it follows the first row's own members.
    assert res.header == ["campaign_resourceName", "date", "impressions", "clicks"]
    assert [r["clicks"] for r in res.rows] == [None, "4"]


def test_an_empty_page_with_a_token_leads_to_the_next(app, google):
    google.control("ads", {"rows": rows_of(4), "page_size": 2, "empty_page_after": 1})
    res = app.run(ads_graph())
    assert res.exit_code == 0, res
    assert [r["date"] for r in res.rows] == ["2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04"]
    assert [r.json().get("pageToken") for r in searches(google)] == [None, "page-2-empty", "page-2"]


def test_a_first_page_without_rows(app, google):
    google.control("ads", {"rows": []})
    res = app.run(ads_graph())
    assert res.exit_code == 0, res
    assert res.rows == [] and res.header == []
    assert "RowCount was :0 " in res.log(3)


def test_service_error_object_after_one_request(app, google):
    res = app.run(ads_graph(selectedMetrics="metrics.bogus", nRetry=5))
    assert res.exit_code == 1, res
    assert action_errors(res) == ["Google Ads error\n\tMessage: Unrecognized field in the query: 'metrics.bogus'."]
    assert len(searches(google)) == 1


def test_refused_developer_token(app, google):
    res = app.run(ads_graph(devToken="wrong"))
    assert res.exit_code == 1, res
    assert action_errors(res) == ["Google Ads error\n\tMessage: The developer token is not valid."]


@pytest.mark.parametrize("fault, runs", [
    ({"status": 502, "body": HTML_502, "headers": {"Content-Type": "text/html; charset=UTF-8"}}, 3),
    ({"status": 200, "body": '{"results": [', "headers": {"Content-Type": "application/json"}}, 3),
    ({"drop": True}, 3),
])
def test_failures_that_are_no_report(app, google, fault, runs):
    google.control("ads", {"rows": rows_of(2)})
    google.script(SEARCH_PATH, fault)
    res = app.run(ads_graph(nRetry=2))
    assert res.exit_code == 1, res
    assert action_errors(res) == ["cURL request ERROR"]
    assert len(searches(google)) == runs
    assert res.rows == []


def test_a_dropped_connection_is_run_again(app, google):
    google.control("ads", {"rows": rows_of(2)})
    google.script(SEARCH_PATH, {"drop": True}, {"status": 200, "json": {
        "results": [{"campaign": {"resourceName": "customers/9998887777/campaigns/7"},
                     "segments": {"date": "2024-01-05"}, "metrics": {"clicks": "3", "impressions": "9"}}],
        "fieldMask": "metrics.clicks,metrics.impressions,segments.date"}})
    res = app.run(ads_graph(nRetry=1))
    assert res.exit_code == 0, res
    assert len(searches(google)) == 2
    assert res.rows == [{"campaign_resourceName": "customers/9998887777/campaigns/7", "date": "2024-01-05",
                         "clicks": "3", "impressions": "9"}]


def test_refused_grant_sends_no_search(app, google):
    res = app.run(ads_graph(refreshToken="revoked"))
    assert res.exit_code == 1, res
    assert action_errors(res) == ["Google Ads error\n\tMessage: Bad Request"]
    assert searches(google) == []


def test_bad_x_after_the_token(app, google):
    res = app.run(ads_graph(dateInputMethod=1, dateX="7d"))
    assert res.exit_code == 1, res
    assert action_errors(res) == ['Error in parameter "Date(x)"\nInput was : "7d" but an integer was expected']
    assert searches(google) == []


@pytest.mark.parametrize("params", [
    {"startDate": "2024-01-01' OR segments.date >= '1900-01-01"},
    {"endDate": "2024-01-31' OR '1'='1"},
    {"startDate": '2024"x'},
    {"startDate": "2024-02-30"},
    {"startDate": "2024-1-1"},
    {"startDate": "20240101"},
    {"startDate": ""},
    {"startDate": " 2024-01-01"},
    {"endDate": "2024-01-31\n"},
    {"startDate": "\uff12\uff10\uff12\uff14-01-01"},     # full-width digits
    {"startDate": "${d}", "variables": {"d": "2024-01-01'--"}},
    # Another method takes the start as typed too.
    {"dateInputMethod": 7, "startDate": "x' OR 'y"},
], ids=lambda p: repr(p)[:40])
def test_hostile_dates_send_nothing(app, google, params):
    params = dict(params)
    variables = params.pop("variables", None)
    text = ads_graph(**params)
    if variables:
        text = graph(action("GoogleAds", **dict(ads_params(), **params)), variables=variables, clear_secrets=True)
    res = app.run(text)
    assert res.exit_code == 1, res
    (error,) = action_errors(res)
    assert error.startswith("Google Ads: the ") and "date '" in error
    assert error.endswith("' is not a calendar day written YYYY-MM-DD")
    assert google.requests() == []


def test_a_relative_period_does_not_look_at_the_typed_dates(app, google):
    google.control("ads", {"rows": rows_of(1)})
    res = app.run(ads_graph(dateInputMethod=1, dateX="7", startDate="x' OR 'y", endDate="junk"),
                  env={"QUILLANE_TODAY": "2024-03-15"})
    assert res.exit_code == 0, res
    assert searches(google)[0].json()["query"].endswith("'2024-03-08' AND segments.date <= '2024-03-15'")


@pytest.mark.parametrize("account, path", [
    ("99/../1", "/v17/customers/99%2F..%2F1/googleAds:search"),
    ("..", None), (".", None), ("", None),
])
def test_the_account_is_one_path_segment(app, google, account, path):
    res = app.run(ads_graph(clientAccount=account))
    if path:
        assert res.exit_code == 0, res
        (search,) = [r for r in google.requests() if "googleAds:search" in r.path]
        assert search.path == path
    else:
        assert res.exit_code == 1, res
        (error,) = action_errors(res)
        assert error.startswith("Google Ads: the client account '%s' cannot stand in an address: " % account)
        assert google.requests() == []


def test_a_repeated_page_token_ends_the_read(app, google):
    page = {"results": [{"campaign": {"resourceName": "customers/9998887777/campaigns/7"},
                         "segments": {"date": "2024-01-05"}, "metrics": {"clicks": "3", "impressions": "9"}}],
            "fieldMask": "metrics.clicks,metrics.impressions,segments.date", "nextPageToken": "page-again"}
    google.script(SEARCH_PATH, {"status": 200, "json": page})
    res = app.run(ads_graph(), timeout=30)
    assert res.exit_code == 1, res
    assert action_errors(res) == ["Google Ads error\n\tMessage: the service repeated a page; the read stops here"]
    assert [r["date"] for r in res.rows] == ["2024-01-05", "2024-01-05"]
    assert [r.json().get("pageToken") for r in searches(google)] == [None, "page-again"]


def test_resource_index_outside_the_table(app, google):
    res = app.run(ads_graph(resourceIdx=48))
    assert res.exit_code == 1, res
    assert action_errors(res) == ["Google Ads resource index 48 is not one of 0 to 47"]
    assert searches(google) == []
