"""HubSpotRead over CRM objects, end to end: quillane-run, the real curl over
HTTPS on loopback and the fake HubSpot API."""
import json
import time
import urllib.parse

import pytest

from testenv.env import action, graph
from testenv.hubspot_service import CLIENT_ID, CLIENT_SECRET, REFRESH_TOKEN, start_hubspot
from testenv.secret_spellings import AWKWARD, assert_no_spelling, spellings

BASE_COLUMNS = ["id", "createdAt", "updatedAt"]
REPEATED = "Hubspot extraction: the service repeated a page; the read stops here."


@pytest.fixture
def hubspot(app):
    return start_hubspot(app)


def read_graph(**params):
    params.setdefault("token", REFRESH_TOKEN)
    return graph(action("HubSpotRead", **params), clear_secrets=True)


def api_requests(svc, path_part=""):
    return [r for r in svc.requests() if r.path != "/oauth/v1/token" and path_part in r.target]


def grants(svc):
    return [r for r in svc.requests() if r.path == "/oauth/v1/token"]


def issued_tokens(svc):
    return svc.control("tokens")["issued"]


def assert_no_secrets(app, svc):
    tokens = ["fake-access-%d-token" % i for i in range(1, issued_tokens(svc) + 1)]
    app.assert_no_secret_in_args(REFRESH_TOKEN, CLIENT_SECRET, *tokens)
    for call in app.curl_calls():
        assert not any("Bearer" in a for a in call.args), call.args


# --- listing ---------------------------------------------------------------

@pytest.mark.parametrize("limit, pages", [
    ("250", [(100, None), (100, "100"), (50, "200")]),
    ("30", [(30, None)]),
    ("0", [(100, None), (100, "100"), (100, "200")]),
    ("99.9", [(99, None)]),  # cut toward zero
    # beyond what an int counts: no limit in effect
    ("1e12", [(100, None), (100, "100"), (100, "200")]),
])
def test_list_pages_follow_cursor_and_row_limit(app, hubspot, limit, pages):
    hubspot.control("generate", {"count": 300})
    res = app.run(read_graph(paramLimit=limit, debug="1"))
    assert res.exit_code == 0, res
    want_rows = min(300, int(float(limit)) or 300)
    assert len(res.rows) == want_rows
    assert res.header == BASE_COLUMNS + ["createdate", "email", "firstname", "hs_object_id",
                                         "lastmodifieddate", "lastname"]
    assert res.rows[0]["email"] == "c1@example.com"
    assert res.rows[-1]["lastname"] == "Last%d" % want_rows
    assert res.rows[0]["id"] == "1001" and res.rows[0]["createdAt"].startswith("2026-01-01T")
    seen = [(int(r.query["limit"]), r.query.get("after")) for r in api_requests(hubspot, "/crm/v3/objects/contacts")]
    assert seen == pages
    (debug,) = [t for t in res.log(4) if t.startswith("HubSpotDebug:")]
    assert debug == ("HubSpotDebug:\nurl=https://api.hubapi.com/crm/v3/objects/contacts?archived=false"
                     "&properties=email,firstname,lastname&limit=%d" % pages[0][0])
    for r in api_requests(hubspot):
        assert r.query["properties"] == "email,firstname,lastname"
        assert r.query["archived"] == "false"
        assert r.bearer() == "fake-access-1-token"
    # The grant: one form-encoded body on standard input.
    (grant,) = grants(hubspot)
    assert grant.form() == {"grant_type": "refresh_token", "client_id": CLIENT_ID,
                            "client_secret": CLIENT_SECRET, "refresh_token": REFRESH_TOKEN}
    assert_no_secrets(app, hubspot)


def test_grant_values_are_form_encoded(app, hubspot):
    token = "tok&en=1+2 3"
    hubspot.control("credentials", {"refresh_token": token})
    hubspot.control("generate", {"count": 1})
    res = app.run(read_graph(token=token))
    assert res.exit_code == 0, res
    assert grants(hubspot)[0].form()["refresh_token"] == token
    assert len(res.rows) == 1


def test_object_without_a_property_gets_missing_cell(app, hubspot):
    hubspot.control("seed", {"type": "contacts", "objects": [
        {"id": "1", "properties": {"email": "a@x.org", "firstname": "Ann", "lastname": "Ash", "odd\\name": "v"}},
        {"id": "2", "properties": {"email": "b@x.org", "lastname": "Bell"}},
        {"id": "3", "properties": {"email": None, "firstname": "Cy", "lastname": "Cole"}},
    ]})
    res = app.run(read_graph(selectedFields="email,firstname,lastname,odd\\name"))
    assert res.exit_code == 0, res
    by_id = {r["id"]: r for r in res.rows}
    assert by_id["1"]["odd\\name"] == "v" and by_id["2"]["odd\\name"] is None
    assert by_id["2"]["firstname"] is None
    assert by_id["2"]["lastname"] == "Bell"
    assert by_id["2"]["hs_object_id"] == "2"
    assert by_id["3"]["email"] is None  # null
    assert by_id["3"]["firstname"] == "Cy"


def test_extra_properties_from_second_pin(app, hubspot):
    hubspot.control("seed", {"type": "companies", "objects": [
        {"id": "5", "properties": {"name": "Acme", "domain": "acme.test", "city": "Oslo"}}]})
    extra = app.write_csv(["property"], [["domain"], ["city"]], name="extra.csv")
    res = app.run(read_graph(selectedTableName="companies", selectedFields="name"),
                  args=["--input-pin", "1=" + extra])
    assert res.exit_code == 0, res
    (req,) = api_requests(hubspot)
    assert req.query["properties"] == "name,domain,city"
    assert res.rows[0]["city"] == "Oslo" and res.rows[0]["domain"] == "acme.test"


def test_no_table_or_no_fields_fail_before_any_request(app, hubspot):
    for params, message in [({"selectedTableName": ""}, "ERROR: No table selected"),
                            ({"selectedFields": ""}, "ERROR: No fields selected"),
                            ({"paramLimit": "many"}, "ERROR: row limit 'many' is not a number."),
                            ({"paramLimit": "nan"}, "ERROR: row limit 'nan' is not a number.")]:
        res = app.run(read_graph(**params))
        assert res.exit_code == 1, res
        assert message in res.stderr
    assert api_requests(hubspot) == []


# --- search ----------------------------------------------------------------

SEARCH_ALL = '{"filters":[{"propertyName":"lastmodifieddate","operator":"GTE","value":"0"}]}'


@pytest.mark.parametrize("truncate_error, exit_code, level, text", [
    (None, 1, 1, "Hubspot extraction: error: truncated to the first 10000 objects."),
    ("0", 0, 2, "Hubspot extraction: warning: truncated to the first 10000 objects."),
])
def test_search_stops_at_ten_thousand(app, hubspot, truncate_error, exit_code, level, text):
    hubspot.control("generate", {"count": 10050})
    res = app.run(read_graph(filterType="2", userFilter=SEARCH_ALL, truncateError=truncate_error), timeout=300)
    assert res.exit_code == exit_code, res
    assert len(res.rows) == 10000
    assert text in res.log(level)
    searches = api_requests(hubspot, "/search")
    assert len(searches) == 100
    bodies = [s.json() for s in searches]
    assert "after" not in bodies[0] and bodies[1]["after"] == 100 and bodies[-1]["after"] == 9900
    assert all(b["limit"] == 100 for b in bodies)


def test_search_with_row_limit_and_blank_in_filter(app, hubspot):
    hubspot.control("generate", {"count": 20})
    hubspot.control("seed", {"type": "contacts", "objects": [
        {"properties": {"firstname": "John Smith", "email": "js@x.org"}} for _ in range(3)]})
    flt = '{"filters":[{"propertyName":"firstname","operator":"EQ",\n"value":"John Smith"}]}'
    res = app.run(read_graph(filterType="2", userFilter=flt, paramLimit="2", debug="1"))
    assert res.exit_code == 0, res
    assert [r["firstname"] for r in res.rows] == ["John Smith", "John Smith"]
    (req,) = api_requests(hubspot, "/search")
    body = req.json()
    assert body["filterGroups"][0]["filters"][0]["value"] == "John Smith"
    assert body["limit"] == 2 and body["properties"] == ["email", "firstname", "lastname"]
    # The first request as the user reads it: its address line and its body line.
    debug = [t for t in res.log(4) if t.startswith("HubSpotDebug:")]
    assert debug == ["HubSpotDebug:\nurl=https://api.hubapi.com/crm/v3/objects/contacts/search?archived=false\n"
                     'data={"properties":["email","firstname","lastname"],"filterGroups":[%s],"limit":2}'
                     % flt.replace("\n", "")]


def test_search_default_filter_is_ten_days_before_today(app, hubspot):
    # The shipped userFilter is a host expression: objects changed in the
    # last ten days, as milliseconds since the epoch.
    import datetime
    hubspot.control("generate", {"count": 3})
    res = app.run(read_graph(filterType="2"), env={"QUILLANE_TODAY": "2024-03-05"})
    assert res.exit_code == 0, res
    (req,) = api_requests(hubspot, "/search")
    (flt,) = req.json()["filterGroups"][0]["filters"]
    assert flt["propertyName"] == "lastmodifieddate" and flt["operator"] == "GTE"
    since = datetime.datetime.fromtimestamp(int(flt["value"]) / 1000)
    assert since.date() == datetime.date(2024, 2, 24)


def test_search_over_five_hundred_ends_without_truncation(app, hubspot):
    hubspot.control("generate", {"count": 700})
    res = app.run(read_graph(filterType="2", userFilter=SEARCH_ALL, paramLimit="500"))
    assert res.exit_code == 0, res
    assert len(res.rows) == 500
    assert not any("truncated" in t for t in res.log())


# --- batch read by ids -----------------------------------------------------

def test_batch_read_in_requests_of_fifty(app, hubspot):
    hubspot.control("generate", {"count": 130})
    ids = [str(1001 + i) for i in range(119)] + ['bad"id\nurl = "https://evil.test/"']
    res = app.run(read_graph(filterType="1", debug="1"), input_rows=(["id"], [[i] for i in ids]))
    assert res.exit_code == 0, res
    # Only the address of the first batch is shown, not its ids.
    assert [t for t in res.log(4) if t.startswith("HubSpotDebug:")] == [
        "HubSpotDebug:\nurl=https://api.hubapi.com/crm/v3/objects/contacts/batch/read?limit=50&archived=false"]
    reads = api_requests(hubspot, "/batch/read")
    assert [len(r.json()["inputs"]) for r in reads] == [50, 50, 20]
    assert reads[2].json()["inputs"][-1] == {"id": ids[-1]}
    assert [r["id"] for r in res.rows] == ids[:119]
    assert all(r.target.startswith("/crm/v3/objects/contacts/batch/read?limit=50") for r in reads)
    assert len(hubspot.requests()) == 4  # the grant and three reads, nothing more
    assert_no_secrets(app, hubspot)


def test_batch_read_skips_batches_without_objects(app, hubspot):
    hubspot.control("generate", {"count": 3})
    ids = ["9%d" % i for i in range(60)] + ["1002"]
    res = app.run(read_graph(filterType="1", colID="cid"), input_rows=(["cid"], [[i] for i in ids]))
    assert res.exit_code == 0, res
    assert [r["id"] for r in res.rows] == ["1002"]
    assert len(api_requests(hubspot, "/batch/read")) == 2


def test_batch_read_missing_id_column(app, hubspot):
    res = app.run(read_graph(filterType="1", colID="nope"), input_rows=(["id"], [["1"]]))
    assert res.exit_code == 1
    assert "ERROR: column 'nope' not found." in res.stderr


# --- associations ------------------------------------------------------------

def test_objects_with_associations_on_two_pins(app, hubspot):
    hubspot.control("seed", {"type": "contacts", "objects": [
        {"id": "1", "properties": {"email": "a@x.org"},
         "associations": {"companies": [["71", "contact_to_company"]]}},
        {"id": "2", "properties": {"email": "b@x.org"},
         "associations": {"companies": [["72", "contact_to_company"], ["73", "contact_to_company_unlabeled"]],
                          "notes": [["900", "contact_to_note"]]}},
        {"id": "3", "properties": {"email": "c@x.org"}},
    ]})
    pin1 = app.path("assoc.csv")
    res = app.run(read_graph(job="2", selectedFields="email"), args=["--output-pin", "1=" + pin1])
    assert res.exit_code == 0, res
    assert [r["id"] for r in res.rows] == ["1", "2", "3"]
    from testenv.csvfile import read_csv
    header, rows = read_csv(pin1)
    assert header == ["ID_contacts", "Other_Table", "Other_ID", "Other_Type"]
    assert [tuple(r.values()) for r in rows] == [
        ("1", "companies", "71", "contact_to_company"),
        ("2", "companies", "72", "contact_to_company"),
        ("2", "companies", "73", "contact_to_company_unlabeled"),
        ("2", "notes", "900", "contact_to_note"),
    ]
    (req,) = api_requests(hubspot)
    assert req.path == "/crm/v4/objects/contacts" and req.query["associations"] == "company,note"


@pytest.mark.parametrize("ids, want", [
    # ids without associations are passed over until one has some
    (["10", "11"], [("11", "5", "deal_to_company"), ("11", "6", "deal_to_company")]),
    # none has any: no rows, and no failure
    (["10", "12"], []),
])
def test_associations_of_input_ids(app, hubspot, ids, want):
    hubspot.control("seed", {"type": "deals", "objects": [
        {"id": "10", "properties": {}},
        {"id": "11", "properties": {}, "associations": {"companies": [["5", "deal_to_company"], ["6", "deal_to_company"]]}},
        {"id": "12", "properties": {}},
    ]})
    res = app.run(read_graph(job="1", selectedTableName="deals", assocTable="companies|Primary", colID="deal"),
                  input_rows=(["deal"], [[i] for i in ids]))
    assert res.exit_code == 0, res
    assert [tuple(r.values()) for r in res.rows] == want
    if want:
        assert res.header == ["ID_DEALS", "ID_companies", "Type"]
    paths = [r.path for r in api_requests(hubspot)]
    assert paths == ["/crm/v3/objects/deals/%s/associations/companies" % i for i in ids]
    assert_no_secrets(app, hubspot)


def test_association_id_is_one_path_segment(app, hubspot):
    app.run(read_graph(job="1", assocTable="companies"), input_rows=(["id"], [["../../v3/owners"]]))
    (req,) = api_requests(hubspot)
    assert req.target == "/crm/v3/objects/contacts/..%2F..%2Fv3%2Fowners/associations/companies"


@pytest.mark.parametrize("ids", [["..", "11"], [".", "11", ""], ["", "..", "."]])
def test_association_ids_that_would_name_another_address_are_not_read(app, hubspot, ids):
    hubspot.control("seed", {"type": "deals", "objects": [
        {"id": "11", "properties": {}, "associations": {"companies": [["5", "deal_to_company"]]}}]})
    res = app.run(read_graph(job="1", selectedTableName="deals", assocTable="companies"),
                  input_rows=(["id"], [[i] for i in ids]))
    assert res.exit_code == 0, res
    ordinary = [i for i in ids if i not in ("", ".", "..")]
    assert [r.target for r in api_requests(hubspot)] == [
        "/crm/v3/objects/deals/%s/associations/companies" % i for i in ordinary]
    assert [r["ID_companies"] for r in res.rows] == ["5"] * len(ordinary)
    assert len([t for t in res.log(2) if t.startswith("Hubspot: the id")]) == len(ids) - len(ordinary)


@pytest.mark.parametrize("params, what, value", [
    ({"selectedTableName": ".."}, "table", ".."),
    ({"selectedTableName": ".", "filterType": "2"}, "table", "."),
    ({"selectedTableName": "..", "job": "2"}, "table", ".."),
    ({"job": "1", "assocTable": ".."}, "association type", ".."),
    ({"job": "1", "assocTable": ".|Primary"}, "association type", "."),
])
def test_parameters_that_would_name_another_address_fail_before_any_request(app, hubspot, params, what, value):
    res = app.run(read_graph(**params), input_rows=(["id"], [["1"]]))
    assert res.exit_code == 1
    assert ("ERROR: the %s '%s' cannot be used in a Hubspot address: it would name another place in the address."
            % (what, value)) in res.stderr
    assert hubspot.requests() == []


# --- paging that repeats -------------------------------------------------------

@pytest.mark.parametrize("params, path", [
    pytest.param({}, "/crm/v3/objects/contacts?", id="list"),
    pytest.param({"filterType": "2", "userFilter": SEARCH_ALL}, "/search", id="search"),
    pytest.param({"job": "2", "selectedFields": "email"}, "/crm/v4/objects/contacts", id="objects with associations"),
])
@pytest.mark.parametrize("repeating", [True, False], ids=["repeating cursor", "three pages"])
def test_every_cursor_is_followed_once(app, hubspot, params, path, repeating):
    hubspot.control("generate", {"count": 250})
    if repeating:
        hubspot.control("fault", {"kind": "sticky_cursor", "path": path, "times": 1000})
    started = time.monotonic()
    res = app.run(read_graph(**params))
    assert time.monotonic() - started < 20
    ids = [r["id"] for r in res.rows]
    assert len(ids) == len(set(ids))
    if repeating:
        # two distinct pages; the cursor both named is not asked for again
        assert res.exit_code == 1, res
        assert REPEATED in res.errors()
        assert ids == [str(1001 + i) for i in range(200)]
        assert len(api_requests(hubspot)) == 2
    else:
        assert res.exit_code == 0, res
        assert ids == [str(1001 + i) for i in range(250)]
        assert len(api_requests(hubspot)) == 3


@pytest.mark.parametrize("repeating", [True, False], ids=["repeating cursor", "three pages"])
def test_every_association_cursor_is_followed_once(app, hubspot, repeating):
    hubspot.control("seed", {"type": "deals", "objects": [
        {"id": "11", "properties": {}, "associations": {"companies": [[str(i), "deal_to_company"] for i in range(250)]}},
        {"id": "12", "properties": {}, "associations": {"companies": [["7", "deal_to_company"]]}}]})
    if repeating:
        hubspot.control("fault", {"kind": "sticky_cursor", "path": "/deals/11/", "times": 1000})
    res = app.run(read_graph(job="1", selectedTableName="deals", assocTable="companies"),
                  input_rows=(["id"], [["11"], ["12"]]))
    got = [(r["ID_DEALS"], r["ID_companies"]) for r in res.rows]
    assert len(got) == len(set(got))
    if repeating:
        assert res.exit_code == 1, res
        assert REPEATED in res.errors()
        assert got == [("11", str(i)) for i in range(200)]
    else:
        assert res.exit_code == 0, res
        assert got == [("11", str(i)) for i in range(250)] + [("12", "7")]
        assert len(api_requests(hubspot)) == 4


# --- answers read only in part ---------------------------------------------------

@pytest.mark.parametrize("times, exit_code, rows, requests", [
    (1, 0, 250, 4),   # asked again, and read whole
    (6, 1, 100, 7),   # cut every time: nothing of the cut page
])
def test_page_cut_after_one_record(app, hubspot, times, exit_code, rows, requests):
    hubspot.control("generate", {"count": 250})
    hubspot.control("fault", {"kind": "cut", "path": "after=100", "times": times})
    res = app.run(read_graph())
    assert res.exit_code == exit_code, res
    assert [r["id"] for r in res.rows] == [str(1001 + i) for i in range(rows)]
    assert len(api_requests(hubspot)) == requests
    assert res.errors().count("json Parsing Error code 1: Retrying...") == times


def test_token_answer_cut_short_is_not_used(app, hubspot):
    hubspot.control("generate", {"count": 3})
    hubspot.control("fault", {"kind": "cut", "path": "/oauth/v1/token", "at": '"access_token": "fake-acc'})
    res = app.run(read_graph())
    assert res.exit_code == 0, res
    assert len(grants(hubspot)) == 2
    assert [r.bearer() for r in api_requests(hubspot)] == ["fake-access-2-token"]
    assert len(res.rows) == 3


# --- no secret in any log, however it is echoed -------------------------------------

ECHOES = {
    "grant 400 JSON": {"path": "/oauth/v1/token", "status": 400, "style": "json"},
    "grant 502 HTML": {"path": "/oauth/v1/token", "status": 502, "style": "html"},
    "API 400 JSON": {"path": "/crm/", "status": 400, "style": "json"},
}
SECRET = "c" + AWKWARD
REFRESH = AWKWARD + "r"
ACCESS = "a" + AWKWARD + "%d"


@pytest.mark.parametrize("spelling", sorted(spellings(AWKWARD)))
@pytest.mark.parametrize("echo", sorted(ECHOES))
def test_no_spelling_of_a_secret_is_logged(app, hubspot, echo, spelling):
    app.set_config("hubspot/clientSecret", SECRET)
    hubspot.control("credentials", {"client_secret": SECRET, "refresh_token": REFRESH, "access_format": ACCESS})
    hubspot.control("generate", {"count": 2})
    hubspot.control("fault", dict(ECHOES[echo], kind="echo", spelling=spelling, times=10))
    res = app.run(read_graph(token=REFRESH, debug="2"))
    assert res.exit_code == 1, res
    # the error line still says what went wrong
    assert any("refused" in t for t in res.errors()), res
    shown = "\n".join([res.stderr, res.stdout, json.dumps(res.rows)])
    assert_no_spelling(shown, SECRET, REFRESH, ACCESS % 1)


# --- the client: throttling, renewal, retries ------------------------------

@pytest.mark.parametrize("fault, pause", [
    ({"kind": "ratelimit", "interval": 250}, 250),
    ({"kind": "ratelimit", "no_interval": True}, 10000),
])
def test_rate_limit_header_pauses_before_next_run(app, hubspot, fault, pause):
    hubspot.control("generate", {"count": 150})
    hubspot.control("fault", dict(fault, path="/crm/v3/objects/contacts"))
    res = app.run(read_graph())
    assert res.exit_code == 0, res
    assert len(res.rows) == 150
    assert res.sleeps == [pause]
    assert res.log(3).count("Hubspot Throttling..") == 1


def test_expired_token_is_renewed_without_using_a_retry(app, hubspot):
    hubspot.control("generate", {"count": 150})
    hubspot.control("fault", {"kind": "expired", "path": "after=100"})
    res = app.run(read_graph(nRetry="0"))
    assert res.exit_code == 0, res
    assert len(res.rows) == 150
    assert len(grants(hubspot)) == 2
    pages = api_requests(hubspot)
    assert [r.bearer() for r in pages] == ["fake-access-1-token", "fake-access-1-token", "fake-access-2-token"]
    assert "Warning: Hubspot OAuth token renewed." in res.log(2)
    assert_no_secrets(app, hubspot)


@pytest.mark.parametrize("kind", ["ten_secondly", "secondly"])
def test_ten_secondly_limit_repeats_after_pause(app, hubspot, kind):
    hubspot.control("generate", {"count": 5})
    hubspot.control("fault", {"kind": kind, "path": "/crm/", "times": 2})
    res = app.run(read_graph(nRetry="0"))
    assert res.exit_code == 0, res
    assert len(res.rows) == 5
    assert res.sleeps == [10500, 10500]
    assert len(api_requests(hubspot)) == 3
    assert sum(t.startswith("Unexpected Hubspot 10 sec. Throttling..") for t in res.log(3)) == 2


@pytest.mark.parametrize("n_retry, runs", [(None, 6), ("0", 1), ("2", 3)])
def test_closed_port_gives_counted_runs_then_failure(app, n_retry, runs):
    app.set_config("hubspot/clientId", CLIENT_ID)
    app.set_config("hubspot/clientSecret", CLIENT_SECRET)
    res = app.run(read_graph(nRetry=n_retry))
    assert res.exit_code == 1
    assert res.errors().count("cURL ERROR code 7: Retrying...") == runs
    assert "cURL ERROR: GET request" in res.errors()
    assert len(app.curl_calls()) == runs


def test_error_object_where_results_expected_fails_without_retry(app, hubspot):
    hubspot.control("generate", {"count": 5})
    hubspot.control("fault", {"kind": "reject", "status": 400, "path": "/crm/", "message": "Unknown property x"})
    res = app.run(read_graph())
    assert res.exit_code == 1
    assert len(api_requests(hubspot)) == 1
    (err,) = [t for t in res.errors() if t.startswith("Hubspot API: Message:")]
    assert "Unknown property x" in err


@pytest.mark.parametrize("answer", [
    {"status": 200, "body": ""},
    {"status": 200, "body": '{"results":[{"id":"1","properties":{"email":"a'},
])
def test_unusable_answers_every_time_fail_the_read(app, hubspot, answer):
    hubspot.control("generate", {"count": 5})
    hubspot.script("/crm/v3/objects/contacts", answer)
    res = app.run(read_graph())
    assert res.exit_code == 1, res
    assert len(api_requests(hubspot)) == 6
    assert res.rows == []


def test_slow_or_dropped_answer_is_retried(app, hubspot):
    hubspot.control("generate", {"count": 5})
    hubspot.control("fault", {"kind": "slow", "seconds": 3, "path": "/crm/"})
    hubspot.control("fault", {"kind": "drop", "path": "/crm/"})
    res = app.run(read_graph(timeOut="1"))
    assert res.exit_code == 0, res
    assert len(res.rows) == 5
    assert len(api_requests(hubspot)) == 3
    assert len([t for t in res.errors() if t.startswith("cURL ERROR code")]) == 2


def test_debug_two_logs_answers_with_tokens_masked(app, hubspot):
    hubspot.control("generate", {"count": 2})
    res = app.run(read_graph(debug="2"))
    assert res.exit_code == 0, res
    answers = [t for t in res.log(4) if t.startswith("debug: ")]
    assert len(answers) == 2
    assert '"access_token": "***"' in answers[0] and '"refresh_token": "***"' in answers[0]
    assert "fake-access-1-token" not in res.stderr and REFRESH_TOKEN not in res.stderr


def test_bad_refresh_token_fails_login(app, hubspot):
    res = app.run(read_graph(token="not-the-token"))
    assert res.exit_code == 1
    assert api_requests(hubspot) == []
    assert any("Hubspot" in t for t in res.errors())
    assert "not-the-token" not in res.stderr


def test_missing_client_settings_are_named(app, hubspot):
    app.set_config("hubspot/clientSecret", None)
    res = app.run(read_graph())
    assert res.exit_code == 1
    assert any("hubspot/clientSecret" in t for t in res.errors())
    assert hubspot.requests() == []


def test_rate_limit_logs_are_capped(app, hubspot):
    hubspot.control("generate", {"count": 5300})
    hubspot.control("fault", {"kind": "ratelimit", "interval": 100, "path": "/crm/v3/objects/contacts", "times": 52})
    res = app.run(read_graph())
    assert res.exit_code == 0, res
    assert len(res.rows) == 5300
    assert res.sleeps == [100] * 52
    info = res.log(3)
    assert info.count("Hubspot Throttling..") == 50
    assert info.count("Hubspot Throttling.. More Throttling events won't be reported.") == 1


def test_ten_secondly_logs_are_capped(app, hubspot):
    hubspot.control("generate", {"count": 3})
    hubspot.control("fault", {"kind": "ten_secondly", "path": "/crm/", "times": 51})
    res = app.run(read_graph(nRetry="0"))
    assert res.exit_code == 0, res
    assert len(res.rows) == 3
    assert res.sleeps == [10500] * 51
    info = res.log(3)
    assert sum(t.startswith("Unexpected Hubspot 10 sec. Throttling..") for t in info) == 49
    assert info.count("Some lore Hubspot throttling errors won't be reported.") == 1
    closing = info.index("Some lore Hubspot throttling errors won't be reported.")
    assert not any(t.startswith("Unexpected") for t in info[closing:])


def test_token_called_expired_every_time_ends_the_read(app, hubspot):
    hubspot.control("generate", {"count": 5})
    hubspot.script("/crm/v3/objects/contacts", {"status": 401, "json": {
        "status": "error", "message": "The OAuth token used to make this call expired 1 second(s) ago.",
        "category": "EXPIRED_AUTHENTICATION"}})
    res = app.run(read_graph(), timeout=60)
    assert res.exit_code == 1
    assert len(grants(hubspot)) == 4  # the run's own and three renewals
    assert len(api_requests(hubspot)) == 4
    assert any(t.startswith("Hubspot API: Message:") for t in res.errors())


@pytest.mark.parametrize("graph_text", [
    graph(action("HubSpotRead"), clear_secrets=True),
    # a sealed token that does not open under this plug-in's key words
    graph(action("HubSpotRead", token="AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), clear_secrets=False),
])
def test_no_usable_token_fails_login_without_a_request(app, hubspot, graph_text):
    res = app.run(graph_text)
    assert res.exit_code == 1
    assert "Hubspot Login failed. Check RefreshToken." in res.errors()
    assert hubspot.requests() == []
