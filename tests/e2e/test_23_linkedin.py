"""Linkedin end to end: quillane-run, the real curl over HTTPS on loopback,
the fake LinkedIn API with the relay's LinkedIn pages, and a recorder in
place of the web browser."""
import datetime
import os
import re
import signal
import subprocess
import xml.etree.ElementTree as ET

import pytest

from testenv.env import action, graph
from testenv.linkedin_service import (API_HOST, CLIENT_ID, CLIENT_SECRET, RELAY_HOST, TOKEN, element,
                                      start_linkedin)

LOGIN_TOKEN = "AQV-linkedin-login-token-0002"
NEW_TOKEN = "AQV-linkedin-token-0003"
STATE = CLIENT_ID + "%5E" + CLIENT_SECRET

RECORDER = r"""#!/bin/sh
# Stands in for the web browser: records what it was given and what the page
# it was given holds, then ends (or lingers when LINKEDIN_TEST_LINGER is set).
d=%(dir)s
n=$(date +%%s%%N)
printf '%%s\0' "$@" > "$d/$n.args"
cp "$1" "$d/$n.page" 2>/dev/null
stat -c '%%a' "$1" > "$d/$n.mode" 2>/dev/null
stat -c '%%a' "$(dirname "$1")" > "$d/$n.dirmode" 2>/dev/null
echo $$ > "$d/$n.pid"
[ -n "$LINKEDIN_TEST_LINGER" ] && exec sleep "$LINKEDIN_TEST_LINGER"
exit 0
"""


def folder(app, name):
    path = os.path.join(app.root, name)
    os.makedirs(path, exist_ok=True)
    return path


class Browser:
    """The recorder: every opening with its argument and page."""

    def __init__(self, app):
        self.dir = folder(app, "browser-runs")
        self.program = app.path("browser", "open")
        with open(self.program, "w") as f:
            f.write(RECORDER % {"dir": self.dir})
        os.chmod(self.program, 0o755)
        self.lingering = []

    def openings(self):
        out = []
        for name in sorted(n for n in os.listdir(self.dir) if n.endswith(".args")):
            base = os.path.join(self.dir, name[:-5])

            def read(ext):
                try:
                    with open(base + ext) as f:
                        return f.read()
                except OSError:
                    return None
            out.append({"args": read(".args").split("\0")[:-1], "page": read(".page"),
                        "mode": (read(".mode") or "").strip(), "dirmode": (read(".dirmode") or "").strip(),
                        "pid": int(read(".pid") or 0)})
        return out

    def env(self, linger=None):
        e = {"QUILLANE_BROWSER": self.program}
        if linger:
            e["LINKEDIN_TEST_LINGER"] = str(linger)
        return e


def running(pid):
    """The process runs (a zombie waiting to be reaped does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


@pytest.fixture
def li(app):
    return start_linkedin(app)


@pytest.fixture
def browser(app):
    b = Browser(app)
    yield b
    for o in b.openings():
        if o["pid"] and running(o["pid"]):
            os.kill(o["pid"], signal.SIGKILL)


def li_graph(variables=None, **params):
    params.setdefault("selectedFields", "impressions;clicks")
    params.setdefault("startDate", "2024-01-01")
    params.setdefault("endDate", "2024-01-31")
    params.setdefault("clientId", CLIENT_ID)
    params.setdefault("clientSecret", CLIENT_SECRET)
    return graph(action("Linkedin", **params), clear_secrets=True, variables=variables)


def campaigns(*ids, column="CampaignID"):
    return ([column], [[i] for i in ids])


def run(app, browser, text, rows=None, env=None, linger=None, **kw):
    e = browser.env(linger)
    e.update(env or {})
    res = app.run(text, input_rows=rows if rows is not None else campaigns("123"), env=e, **kw)
    # Whatever the run did, no secret stood on a command line or in the log.
    assert_no_secrets(app, res)
    return res


def analytics(svc):
    return [r for r in svc.requests() if r.path == "/v2/adAnalyticsV2"]


def relay(svc, page=None):
    return [r for r in svc.requests() if r.path.startswith("/oauth/") and (page is None or r.path.endswith(page))]


def logged(message):
    """A message as the runner prints it: its level word once, no final
    line feed."""
    if message.startswith("ERROR: "):
        message = message[len("ERROR: "):]
    return message.rstrip("\n")


def errors(res):
    """The action's error messages, without the runner's closing line."""
    return [e for e in res.errors() if not re.match(r"the action \d+ \(Linkedin", e)]


def assert_no_secrets(app, res, *tokens):
    secrets = [CLIENT_SECRET, TOKEN, LOGIN_TOKEN, NEW_TOKEN] + list(tokens)
    app.assert_no_secret_in_args(*secrets)
    for s in secrets:
        assert s not in res.stderr, res.stderr


# --- the request address ----------------------------------------------------

ADDRESS_CASES = [
    ("defaults", {}, {},
     "/v2/adAnalyticsV2?q=analytics&pivot=CAMPAIGN&dateRange.start.day=1&dateRange.start.month=1"
     "&dateRange.start.year=2024&dateRange.end.day=31&dateRange.end.month=1&dateRange.end.year=2024"
     "&timeGranularity=DAILY&fields=impressions,clicks&campaigns=urn:li:sponsoredCampaign:123"),
    ("second pivot", {"groupby2": "CREATIVE"}, {},
     "/v2/adAnalyticsV2?q=statistics&pivots[0]=CAMPAIGN&pivots[1]=CREATIVE&dateRange.start.day=1"),
    ("member pivot drops the second", {"groupby1": "MEMBER_COUNTRY_V2", "groupby2": "CREATIVE",
                                       "groupby3": "SHARE"}, {},
     "/v2/adAnalyticsV2?q=analytics&pivot=MEMBER_COUNTRY_V2&dateRange.start.day=1"),
    ("unknown pivot counts as the first", {"groupby1": "NOT_A_PIVOT", "groupby2": "CREATIVE",
                                           "groupby3": "SHARE"}, {},
     "/v2/adAnalyticsV2?q=statistics&pivots[0]=NOT_A_PIVOT&pivots[1]=CREATIVE&pivots[2]=SHARE&dateRange"),
    ("last three months", {"dateInputMethod": 2, "dateX": "3"}, {"QUILLANE_TODAY": "2024-05-31"},
     "/v2/adAnalyticsV2?q=analytics&pivot=CAMPAIGN&dateRange.start.day=29&dateRange.start.month=2"
     "&dateRange.start.year=2024&dateRange.end.day=31&dateRange.end.month=5&dateRange.end.year=2024"
     "&timeGranularity=DAILY&"),
    ("last days", {"dateInputMethod": 1, "dateX": " 7 "}, {"QUILLANE_TODAY": "2024-03-05"},
     "/v2/adAnalyticsV2?q=analytics&pivot=CAMPAIGN&dateRange.start.day=27&dateRange.start.month=2"
     "&dateRange.start.year=2024&dateRange.end.day=5&dateRange.end.month=3&dateRange.end.year=2024&"),
    ("other method is today", {"dateInputMethod": 9, "dateX": "4"}, {"QUILLANE_TODAY": "2024-07-04"},
     "/v2/adAnalyticsV2?q=analytics&pivot=CAMPAIGN&dateRange.start.day=4&dateRange.start.month=7"
     "&dateRange.start.year=2024&dateRange.end.day=4&dateRange.end.month=7&dateRange.end.year=2024&"),
    ("no dates", {"startDate": "", "endDate": ""}, {},
     "/v2/adAnalyticsV2?q=analytics&pivot=CAMPAIGN&timeGranularity=DAILY&fields=impressions,clicks"
     "&campaigns=urn:li:sponsoredCampaign:123"),
    ("end date only, monthly", {"startDate": "", "timeGranularity": 1}, {},
     "/v2/adAnalyticsV2?q=analytics&pivot=CAMPAIGN&dateRange.end.day=31&dateRange.end.month=1"
     "&dateRange.end.year=2024&timeGranularity=MONTHLY&"),
    ("granularity all, user parameters", {"timeGranularity": 7, "userParams": "${extra}"}, {},
     "/v2/adAnalyticsV2?q=analytics&pivot=CAMPAIGN&dateRange.start.day=1&dateRange.start.month=1"
     "&dateRange.start.year=2024&dateRange.end.day=31&dateRange.end.month=1&dateRange.end.year=2024"
     "&timeGranularity=ALL&fields=impressions,clicks&locale=en_US&campaigns=urn:li:sponsoredCampaign:123"),
]


@pytest.mark.parametrize("name,params,env,want", ADDRESS_CASES, ids=[c[0] for c in ADDRESS_CASES])
def test_request_address(app, li, browser, name, params, env, want):
    res = run(app, browser, li_graph(variables={"extra": "locale=en_US"}, **params), env=env)
    assert res.exit_code == 0, res
    got = analytics(li)
    assert len(got) == 1
    assert got[0].target.startswith(want), got[0].target
    if "dateRange" not in want:
        assert "dateRange" not in got[0].target
    assert got[0].method == "GET" and got[0].bearer() == TOKEN


def test_campaign_id_stays_one_value(app, li, browser):
    res = run(app, browser, li_graph(), rows=campaigns("12&x=1 #a"))
    assert res.exit_code == 0, res
    req = analytics(li)[0]
    assert req.target.endswith("&campaigns=urn:li:sponsoredCampaign:12%26x%3D1%20%23a")
    assert req.query["campaigns"] == "urn:li:sponsoredCampaign:12&x=1 #a" and "x" not in req.query
    assert [r["CampaignID"] for r in res.rows] == ["12&x=1 #a"]


PERIOD_FAILURES = [
    ({"startDate": "2024-13-01"}, "ERROR: Start Date was not formatted correctly. Should be \"yyyy-MM-dd\"\n"),
    ({"startDate": "2024-13-01", "endDate": "31/01/2024"},
     "ERROR: Start Date was not formatted correctly. Should be \"yyyy-MM-dd\"\n"),
    ({"endDate": "2024-02-30"}, "ERROR: End Date was not formatted correctly. Should be \"yyyy-MM-dd\"\n"),
    ({"dateInputMethod": 1, "dateX": "abc"},
     "Error in parameter \"Date(x)\"\nInput was : \"abc\" but an integer was expected"),
    ({"dateInputMethod": 5, "dateX": "7d"},
     "Error in parameter \"Date(x)\"\nInput was : \"7d\" but an integer was expected"),
]


@pytest.mark.parametrize("params,message", PERIOD_FAILURES)
def test_bad_period_fails_before_any_analytics_request(app, li, browser, params, message):
    res = run(app, browser, li_graph(**params), env={"QUILLANE_TODAY": "2024-05-31"})
    assert res.exit_code == 1, res
    assert errors(res) == [logged(message)], res.errors()
    assert analytics(li) == [] and len(relay(li)) == 1
    assert res.rows == []


# --- rows -------------------------------------------------------------------

def test_rows_per_element_in_input_order(app, li, browser):
    li.control("seed", {"campaigns": {
        "501": [element(501, datetime.date(2024, 1, 1), 1),
                element(501, datetime.date(2024, 1, 2), 2)],
        "502": [],
        "503": [element(503, datetime.date(2024, 1, 3), 3)],
    }})
    fields = "Impressions;clicks;dateRange;pivotValues;likes;notThere"
    res = run(app, browser, li_graph(selectedFields=fields, groupby2="CREATIVE"),
              rows=campaigns("501", "502", "503"))
    assert res.exit_code == 0, res
    assert res.header == ["CampaignID", "Impressions", "clicks", "dateRange", "pivotValues", "likes", "notThere"]
    got = [tuple(r[c] for c in res.header) for r in res.rows]
    day = '{"dateRange":{"start":{"year":"2024","month":"1","day":"%d"},"end":{"year":"2024","month":"1","day":"%d"}}}'
    assert got == [
        ("501", "1001", "11", day % (1, 1), '{"pivotValues":["urn:li:sponsoredCampaign:501"]}', "null", None),
        ("501", "1002", "12", day % (2, 2), '{"pivotValues":["urn:li:sponsoredCampaign:501"]}', "null", None),
        ("502", None, None, None, None, None, None),
        ("503", "1003", "13", day % (3, 3), '{"pivotValues":["urn:li:sponsoredCampaign:503"]}', "null", None),
    ]
    assert [r.query["campaigns"] for r in analytics(li)] == ["urn:li:sponsoredCampaign:%s" % i
                                                             for i in ("501", "502", "503")]
    assert analytics(li)[0].query["fields"] == "Impressions,clicks,dateRange,pivotValues,likes,notThere"
    assert len(relay(li)) == 1
    assert_no_secrets(app, res)


def test_first_campaign_without_elements_gives_its_row(app, li, browser):
    li.control("seed", {"campaigns": {"1": [], "2": [{"impressions": 5, "clicks": 1}]}})
    res = run(app, browser, li_graph(), rows=campaigns("1", "2", "1"))
    assert res.exit_code == 0, res
    assert [(r["CampaignID"], r["impressions"], r["clicks"]) for r in res.rows] == \
        [("1", None, None), ("2", "5", "1"), ("1", None, None)]


def test_no_input_rows_asks_for_nothing(app, li, browser):
    res = run(app, browser, li_graph(), rows=campaigns())
    assert res.exit_code == 0, res
    assert res.rows == [] and app.curl_calls() == []


def test_headers_asked_by_curl_options_are_read_past(app, li, browser):
    li.control("seed", {"campaigns": {"9": [{"impressions": 3, "clicks": 2}]}})
    res = run(app, browser, li_graph(curlParam="-i --http1.1"), rows=campaigns("9"))
    assert res.exit_code == 0, res
    assert [(r["impressions"], r["clicks"]) for r in res.rows] == [("3", "2")]
    assert "-i" in app.curl_calls()[1].args


# --- failures ---------------------------------------------------------------

FAILURES = [
    ("proxy page", [{"kind": "html502"}], {}, "ERROR: Unknown error from LinkedIn API", 1),
    ("text error", [{"kind": "text500"}], {}, "ERROR: Unknown error from LinkedIn API", 1),
    ("no elements", [{"kind": "no_elements"}], {}, "ERROR: Unknown error from LinkedIn API", 1),
    ("service error", [{"kind": "service_error"}], {},
     "ERROR: LinkedIn API:\n\tMessage: Not enough permissions to access: GET-analytics /adAnalyticsV2", 1),
    ("dropped, retries used up", [{"kind": "drop"}], {"nRetry": 2}, "cURL ERROR: SEND request", 3),
    ("dropped, no retries", [{"kind": "drop"}], {"nRetry": 0}, "cURL ERROR: SEND request", 1),
]


@pytest.mark.parametrize("name,faults,params,message,requests", FAILURES, ids=[c[0] for c in FAILURES])
def test_failed_request_ends_the_run(app, li, browser, name, faults, params, message, requests):
    li.control("seed", {"campaigns": {"1": [{"impressions": 1, "clicks": 1}]}})
    for f in faults:
        li.control("fault", dict(f, campaign="2"))
    res = run(app, browser, li_graph(**params), rows=campaigns("1", "2", "1"))
    assert res.exit_code == 1, res
    assert errors(res) == [logged(message)], res.errors()
    assert [r["CampaignID"] for r in res.rows] == ["1"]
    assert [r.query["campaigns"][-1] for r in analytics(li)] == ["1"] + ["2"] * requests
    assert len(relay(li)) == 1


def test_dropped_connection_is_rerun(app, li, browser):
    li.control("seed", {"campaigns": {"4": [{"impressions": 8, "clicks": 0}]}})
    li.control("fault", {"campaign": "4", "kind": "drop", "times": 2})
    res = run(app, browser, li_graph(nRetry=2), rows=campaigns("4"))
    assert res.exit_code == 0, res
    assert [(r["impressions"], r["clicks"]) for r in res.rows] == [("8", "0")]
    assert len(analytics(li)) == 3


def test_an_answer_cut_short_is_asked_again(app, li, browser):
    li.control("seed", {"campaigns": {"4": [{"impressions": 1, "clicks": 2}, {"impressions": 3, "clicks": 4}]}})
    li.control("fault", {"campaign": "4", "kind": "cut", "times": 1})
    res = run(app, browser, li_graph(nRetry=2), rows=campaigns("4"))
    assert res.exit_code == 0, res
    assert [(r["impressions"], r["clicks"]) for r in res.rows] == [("1", "2"), ("3", "4")]
    assert len(analytics(li)) == 2


def test_an_answer_always_cut_short_gives_no_row(app, li, browser):
    li.control("seed", {"campaigns": {"1": [{"impressions": 1, "clicks": 1}],
                                      "2": [{"impressions": 5, "clicks": 6}, {"impressions": 3, "clicks": 7}]}})
    li.control("fault", {"campaign": "2", "kind": "cut"})
    res = run(app, browser, li_graph(nRetry=1), rows=campaigns("1", "2"))
    assert res.exit_code == 1, res
    assert [r["CampaignID"] for r in res.rows] == ["1"]
    assert errors(res) == ['LinkedIn API: the answer cannot be read: {"paging":{"start":0,"count":10,"links":[]},'
                           '"elements":[{"impressions":5,"clicks":6},{"impressions":3',
                           "cURL ERROR: SEND request"], res.errors()
    assert len(analytics(li)) == 3


@pytest.mark.parametrize("kind", ["elements_object", "elements_values", "elements_null"])
def test_elements_that_are_not_records_fail_the_run(app, li, browser, kind):
    li.control("seed", {"campaigns": {"1": [{"impressions": 1, "clicks": 1}]}})
    li.control("fault", {"campaign": "2", "kind": kind})
    res = run(app, browser, li_graph(), rows=campaigns("1", "2"))
    assert res.exit_code == 1, res
    assert [r["CampaignID"] for r in res.rows] == ["1"]
    assert len(errors(res)) == 1 and errors(res)[0].startswith('LinkedIn API: "elements" is not a list of records: ')


def test_no_elements_at_all_is_an_empty_list(app, li, browser):
    li.control("seed", {"campaigns": {"1": []}})
    res = run(app, browser, li_graph(), rows=campaigns("1"))
    assert res.exit_code == 0, res
    assert [(r["CampaignID"], r["impressions"]) for r in res.rows] == [("1", None)]


def test_a_relay_token_cut_short_is_not_used(app, li, browser):
    li.control("seed", {"campaigns": {"1": [{"impressions": 1, "clicks": 1}]}})
    li.control("relay_fault", {"kind": "cut", "times": 2})
    res = run(app, browser, li_graph(), rows=campaigns("1"))
    assert res.exit_code == 0, res
    assert len(relay(li, "LIgetToken.php")) == 3
    assert [r.bearer() for r in analytics(li)] == [TOKEN]
    assert browser.openings() == []


CHECK_FAILURES = [
    ({"selectedFields": ""}, campaigns("1"), "No fields to extract?"),
    ({"clientSecret": ""}, campaigns("1"), "ERROR: LinkedIn client id or secret is empty"),
    ({"clientId": ""}, campaigns("1"), "ERROR: LinkedIn client id or secret is empty"),
    ({"colCampaignId": "Campaign"}, campaigns("1"), "Column 'Campaign' not found"),
]


@pytest.mark.parametrize("params,rows,message", CHECK_FAILURES)
def test_parameter_checks(app, li, browser, params, rows, message):
    res = run(app, browser, li_graph(**params), rows=rows)
    assert res.exit_code == 1, res
    assert errors(res) == [logged(message)], res.errors()
    assert analytics(li) == []
    if "Column" not in message:
        assert app.curl_calls() == []
    assert browser.openings() == []


def test_relay_out_of_reach_fails_after_41_runs(app, li, browser):
    app.set_config("relay/host", "unreachable.relay.test")
    res = run(app, browser, li_graph())
    assert res.exit_code == 1, res
    assert errors(res) == [logged("cURL ERROR: Error get access token")], res.errors()
    assert len(app.curl_calls()) == 41 and browser.openings() == []


def test_missing_relay_setting_is_reported(app, li, browser):
    app.set_config("relay/host", None)
    res = run(app, browser, li_graph())
    assert res.exit_code == 1, res
    assert any("relay/host" in e for e in errors(res)), res.errors()
    assert app.curl_calls() == []


# --- the token --------------------------------------------------------------

def test_one_relay_request_with_the_state_on_standard_input(app, li, browser):
    res = run(app, browser, li_graph(curlParam="--http1.1"), rows=campaigns("1", "2"))
    assert res.exit_code == 0, res
    calls = relay(li)
    assert len(calls) == 1 and calls[0].target == "/oauth/LIgetToken.php?state=" + STATE
    first = app.curl_calls()[0]
    assert first.args == ["-gs", "-K", "-", "--http1.1"]
    assert first.stdin == ('url = "https://%s/oauth/LIgetToken.php?state=%s"\n' % (RELAY_HOST, STATE)).encode()
    for call in app.curl_calls()[1:]:
        assert call.args[:2] == ["-gs", "https://%s/v2/adAnalyticsV2?q=analytics&pivot=CAMPAIGN&dateRange.start"
                                 ".day=1&dateRange.start.month=1&dateRange.start.year=2024&dateRange.end.day=31"
                                 "&dateRange.end.month=1&dateRange.end.year=2024&timeGranularity=DAILY"
                                 "&fields=impressions,clicks&campaigns=urn:li:sponsoredCampaign:" % API_HOST
                                 + call.args[1][-1]]
        assert call.args[2:] == ["-X", "GET", "-w", "%{http_code}", "--http1.1", "-K", "-"]
        assert call.stdin == ('header = "Authorization: Bearer %s"\n' % TOKEN).encode()
    assert [r.bearer() for r in analytics(li)] == [TOKEN, TOKEN]
    assert browser.openings() == []
    assert_no_secrets(app, res)


def test_client_values_are_encoded_in_the_state(app, li, browser):
    cid, secret = 'id"1\\&x', 'se cr=et\n"#'
    li.control("seed", {"state": "id%221%5C%26x%5Ese%20cr%3Det%0A%22%23"})
    res = run(app, browser, li_graph(clientId=cid, clientSecret=secret))
    assert res.exit_code == 0, res
    assert relay(li)[0].query_string == "state=id%221%5C%26x%5Ese%20cr%3Det%0A%22%23"
    assert analytics(li)[0].bearer() == TOKEN
    assert "se cr=et" not in " ".join(a for c in app.curl_calls() for a in c.args)


def test_relay_answer_with_another_member_opens_the_login(app, li, browser):
    li.control("seed", {"extra_member": True, "login_after": 2})
    res = run(app, browser, li_graph())
    assert res.exit_code == 0, res
    assert len(browser.openings()) == 1
    # The poll's single-member answer holds a token other than none.
    assert [r.path for r in relay(li)] == ["/oauth/LIgetToken.php", "/oauth/LiGetToken.php"]
    assert analytics(li)[0].bearer() == TOKEN


def test_renewal_after_a_refused_token(app, li, browser):
    li.control("seed", {"tokens": [TOKEN, NEW_TOKEN], "valid": [NEW_TOKEN],
                        "campaigns": {"7": [{"impressions": 70, "clicks": 7}]}})
    res = run(app, browser, li_graph(), rows=campaigns("7", "7"))
    assert res.exit_code == 0, res
    assert [r.bearer() for r in analytics(li)] == [TOKEN, NEW_TOKEN, NEW_TOKEN]
    assert [r.path for r in relay(li)] == ["/oauth/LIgetToken.php"] * 2
    assert [(r["impressions"], r["clicks"]) for r in res.rows] == [("70", "7")] * 2
    assert browser.openings() == []
    assert_no_secrets(app, res)


def test_refused_again_after_the_renewal_ends_the_run(app, li, browser):
    li.control("seed", {"tokens": [TOKEN, NEW_TOKEN], "valid": []})
    res = run(app, browser, li_graph())
    assert res.exit_code == 1, res
    assert errors(res) == [logged("ERROR: LinkedIn API:\n\tMessage: Invalid access token")], res.errors()
    assert [r.bearer() for r in analytics(li)] == [TOKEN, NEW_TOKEN]
    assert len(relay(li)) == 2


def test_relay_giving_back_the_refused_token_leads_to_the_login(app, li, browser):
    li.control("seed", {"tokens": [TOKEN], "valid": [LOGIN_TOKEN], "login_after": 3,
                        "campaigns": {"5": [{"impressions": 50, "clicks": 5}]}})
    res = run(app, browser, li_graph(), rows=campaigns("5"))
    assert res.exit_code == 0, res
    assert [r.bearer() for r in analytics(li)] == [TOKEN, LOGIN_TOKEN]
    assert [r.path for r in relay(li)] == ["/oauth/LIgetToken.php"] * 2 + ["/oauth/LiGetToken.php"] * 3
    assert res.sleeps == [4000, 1000, 1000, 1000]
    assert res.log(3) == ["LinkedIn: Requesting new AccessToken", "LinkedIn: Interactive request for new AccessToken"]
    opened = browser.openings()
    assert len(opened) == 1
    assert_no_secrets(app, res)


def test_login_page_is_private_and_removed(app, li, browser):
    state = "my%20id%261%5E" + CLIENT_SECRET
    li.control("seed", {"state": state, "tokens": [], "login_after": 1})
    tmp = folder(app, "tmp")
    res = run(app, browser, li_graph(clientId="my id&1"), env={"TMPDIR": tmp})
    assert res.exit_code == 0, res
    [opened] = browser.openings()
    [page] = opened["args"]
    assert page.startswith(tmp + "/") and page.endswith(".html")
    assert opened["mode"] == "600" and opened["dirmode"] == "700"
    assert not os.path.exists(page) and not os.path.exists(os.path.dirname(page))
    want = ("https://www.linkedin.com/oauth/v2/authorization?response_type=code&amp;redirect_uri="
            "https%3A%2F%2F" + RELAY_HOST + "%2Foauth%2FLiGetNewToken.php&amp;client_id=my%20id%261"
            "&amp;scope=r_ads%20r_ads_reporting&amp;state=" + state)
    assert 'content="0;url=%s"' % want in opened["page"], opened["page"]
    assert 'href="%s"' % want in opened["page"]
    assert [r.path for r in relay(li)] == ["/oauth/LIgetToken.php", "/oauth/LiGetToken.php"]
    assert relay(li)[1].query_string == "state=" + state
    assert analytics(li)[0].bearer() == LOGIN_TOKEN
    assert res.sleeps == [4000, 1000]
    assert_no_secrets(app, res)


def test_login_time_out_ends_only_the_browser_it_started(app, li, browser):
    li.control("seed", {"tokens": [], "login_after": -1})
    bystander = subprocess.Popen(["sleep", "60"], start_new_session=True)
    try:
        res = run(app, browser, li_graph(killBrowser=True), linger=60)
        assert res.exit_code == 1, res
        assert errors(res) == [logged("Took too long to login")], res.errors()
        assert res.sleeps[0] == 4000 and set(res.sleeps[1:]) == {1000}
        # The clock moves on by the pauses and by the real time the polls
        # take.
        assert 110000 <= sum(res.sleeps) <= 121000
        polls = relay(li, "LiGetToken.php")
        assert len(polls) == len(res.sleeps) - 1
        [opened] = browser.openings()
        assert opened["pid"] and not running(opened["pid"])
        assert running(bystander.pid)
        assert analytics(li) == []
    finally:
        bystander.kill()
        bystander.wait()


def test_browser_stays_open_without_kill_browser(app, li, browser):
    li.control("seed", {"tokens": [], "login_after": 2})
    res = run(app, browser, li_graph(), linger=60)
    assert res.exit_code == 0, res
    [opened] = browser.openings()
    assert running(opened["pid"])


def test_successful_login_with_kill_browser_ends_the_browser(app, li, browser):
    li.control("seed", {"tokens": [], "login_after": 2})
    res = run(app, browser, li_graph(killBrowser=True), linger=60)
    assert res.exit_code == 0, res
    [opened] = browser.openings()
    assert not running(opened["pid"])
    assert analytics(li)[0].bearer() == LOGIN_TOKEN


def test_browser_that_cannot_start_is_reported(app, li, browser):
    li.control("seed", {"tokens": []})
    res = run(app, browser, li_graph(), env={"QUILLANE_BROWSER": app.path("no", "browser")})
    assert res.exit_code == 1, res
    assert errors(res) == [logged("ERROR: LinkedIn: cannot start the web browser to sign in")], res.errors()
    assert relay(li, "LiGetToken.php") == []


# --- saving -----------------------------------------------------------------

def test_save_order_and_sealed_secret(app, li, browser):
    text = graph(action("Linkedin", killBrowser=True, nRetry=3, curlParam="--http1.1", clientSecret=CLIENT_SECRET,
                        clientId=CLIENT_ID, userParams="a=b", dateInputMethod=2, timeGranularity=1, dateX="3",
                        endDate="2024-02-01", startDate="2024-01-01", colCampaignId="Id", groupby3="SHARE",
                        groupby2="CREATIVE", groupby1="ACCOUNT", selectedFields="clicks;;dateRange"),
                 clear_secrets=False)
    saved = app.run_raw(["--save", app.write_graph(text)])
    assert saved.returncode == 0, saved.stderr
    names = re.findall(r" (\w+)='", saved.stdout.split("<Linkedin", 1)[1].split("/>", 1)[0])
    assert names[names.index("selectedFields"):] == [
        "selectedFields", "groupby1", "groupby2", "groupby3", "colCampaignId", "startDate", "endDate", "dateX",
        "timeGranularity", "dateInputMethod", "userParams", "clientId", "clientSecret", "curlParam", "nRetry",
        "killBrowser"]
    e = ET.fromstring(saved.stdout).find("Linkedin")
    assert e.get("version") == "2.3"
    assert e.get("selectedFields") == "clicks;;dateRange" and e.get("killBrowser") == "1"
    assert e.get("clientSecret") and CLIENT_SECRET not in saved.stdout
    # Defaults are not written.
    plain = app.run_raw(["--save", app.write_graph(graph(action("Linkedin")))])
    e = ET.fromstring(plain.stdout).find("Linkedin")
    assert set(e.keys()) & set(names[names.index("selectedFields"):]) == set()
    # The sealed secret opens again and makes the same state.
    res = run(app, browser, saved.stdout.replace("clicks;;dateRange", "clicks").replace("colCampaignId='Id'", ""),
              env={"QUILLANE_TODAY": "2024-05-31"})
    assert res.exit_code == 0, res
    assert relay(li)[0].target == "/oauth/LIgetToken.php?state=" + STATE


def test_secret_saved_in_clear_loads_as_written(app, li, browser):
    # An element of an earlier save: the secret in clear, under sealing rules.
    text = graph(action("Linkedin", selectedFields="clicks", clientId=CLIENT_ID, clientSecret=CLIENT_SECRET),
                 clear_secrets=False)
    res = run(app, browser, text)
    assert res.exit_code == 0, res
    assert relay(li)[0].target == "/oauth/LIgetToken.php?state=" + STATE


def test_example_runs_against_the_fake(build_dir):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    script = os.path.join(root, "examples", "linkedin_campaigns", "run_against_fake.py")
    p = subprocess.run(["/usr/bin/python3", script, "--build", build_dir], capture_output=True, text=True,
                       timeout=120)
    assert p.returncode == 0, p.stderr
    lines = p.stdout.splitlines()
    assert lines[0] == "CampaignID,impressions,clicks,costInLocalCurrency,dateRange,pivotValues"
    assert [line.split(",")[0] for line in lines[1:]] == ["501", "501", "501", "502", "503"]
    assert lines[4] == "502,,,,,"
