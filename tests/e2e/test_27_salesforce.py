"""SalesforceIn and SalesforceOut end to end against the fake Salesforce:
the refresh-token grant on the login host, SOQL queries with their pages,
composite inserts, updates and deletes in batches of 200, error answers,
sessions that end in the middle of a run, and secrets kept off curl's
command line."""
import json
import os
import urllib.parse

import pytest

from testenv.env import action, graph
from testenv.salesforce_service import (CLIENT_ID, CLIENT_SECRET, INSTANCE_HOST, INSTANCE_URL, LOGIN_HOST,
                                        PROXY_PAGE, REFRESH_TOKEN, SalesforceService, start_salesforce)
from testenv.refused_first import refusing_first
from testenv.secret_spellings import AWKWARD, assert_no_spelling, spellings

TOKEN_PATH = "/services/oauth2/token"
QUERY_PATH = "/services/data/v48.0/query"
COLLECTION = "/services/data/v48.0/composite/sobjects"
RESULT_COLUMNS = ["Id", "Success", "statusCode", "message"]
OUTCOME_UNKNOWN = "no answer from the service; the record may have been created"
READ_FIELDS = "Id;Name;Account.Name;Account.Industry;Phone"


@pytest.fixture
def sf(app):
    return start_salesforce(app)


def connection(**params):
    base = dict(selectedTableName="Account", URL=INSTANCE_URL, clientID=CLIENT_ID, clientKey=CLIENT_SECRET,
                refreshToken=REFRESH_TOKEN)
    base.update(params)
    return {k: v for k, v in base.items() if v is not None}


def read_graph(fields=READ_FIELDS, variables=None, **params):
    return graph(action("SalesforceIn", selectedFields=fields, **connection(**params)), clear_secrets=True,
                 variables=variables)


def write_graph(operation=None, json_fields=None, **params):
    children = ""
    if json_fields:
        children = "<jsonFields>%s</jsonFields>" % "".join("<s v='%s'/>" % n for n in json_fields)
    return graph(action("SalesforceOut", children=children, operation=operation, **connection(**params)),
                 clear_secrets=True)


def grants(svc):
    return [r for r in svc.requests() if r.path == TOKEN_PATH]


def api_requests(svc, part=""):
    return [r for r in svc.requests() if r.path != TOKEN_PATH and part in r.target]


def soql(req):
    return urllib.parse.parse_qs(urllib.parse.urlsplit(req.target).query)["q"][0]


def session(n):
    return "00Dfake0000001!AQ4AQ.session-%d" % n


def assert_no_secrets(app, svc):
    issued = svc.control("tokens")["issued"]
    app.assert_no_secret_in_args(REFRESH_TOKEN, CLIENT_SECRET, *[session(i) for i in range(1, issued + 1)])
    # Not even in the form-encoded shape the grant's body has.
    app.assert_no_secret_in_args(*[urllib.parse.quote(s, safe="") for s in (REFRESH_TOKEN, CLIENT_SECRET)])


def errs(res):
    """The action's own error messages, without the runner's closing line."""
    return [e for e in res.errors() if not e.endswith(" failed")]


def stored(svc, kind="Account"):
    return svc.control("records", {"type": kind})["records"]


# --- the grant ----------------------------------------------------------------

def test_one_grant_with_exact_form_then_requests_to_the_instance(app, sf):
    sf.control("generate", {"count": 3})
    res = app.run(read_graph(fields="Id;Name"))
    assert res.exit_code == 0, res
    (grant,) = grants(sf)
    assert grant.method == "POST" and grant.header("Host") == LOGIN_HOST
    assert urllib.parse.parse_qs(grant.text, keep_blank_values=True) == {
        "grant_type": ["refresh_token"], "client_id": [CLIENT_ID], "client_secret": [CLIENT_SECRET],
        "refresh_token": [REFRESH_TOKEN]}
    (query,) = api_requests(sf)
    assert query.header("Host") == INSTANCE_HOST
    assert query.header("Authorization") == "Bearer " + session(1)
    calls = app.curl_calls()
    assert calls[0].args == ["-gsi", "https://%s%s" % (LOGIN_HOST, TOKEN_PATH), "-X", "POST", "-H",
                             "Content-Type:application/x-www-form-urlencoded", "-d", "@-"]
    # Address and bearer travel in the configuration on standard input.
    assert calls[1].args == ["-gsi", "-K", "-", "-X", "GET"]
    assert b'url = "https://acme.my.salesforce.com/services/data/v48.0/query?q=SELECT+Id,Name+from+Account"' in \
        calls[1].stdin
    assert_no_secrets(app, sf)


def test_login_host_is_a_setting(app):
    svc = app.start_service(SalesforceService, ["test.salesforce.com", INSTANCE_HOST], name="sandbox")
    svc.control("generate", {"count": 1})
    app.set_config("salesforce/loginHost", "test.salesforce.com")
    res = app.run(read_graph(fields="Id"))
    assert res.exit_code == 0, res
    assert [r.header("Host") for r in grants(svc)] == ["test.salesforce.com"]
    app.set_config("salesforce/loginHost", None)
    res = app.run(read_graph(fields="Id"))
    assert res.exit_code == 1
    assert any("salesforce/loginHost" in e for e in errs(res)), res


@pytest.mark.parametrize("params,message", [
    ({"URL": ""}, "GoolgleAnalytics: No Client URL?"),
    ({"clientID": "   "}, "GoolgleAnalytics: No Client ID?"),
    ({"clientKey": None}, "GoolgleAnalytics: No Client Secret?"),
    ({"refreshToken": "${empty}"}, "GoolgleAnalytics: No Refresh Token?"),
])
def test_missing_connection_values_stop_before_any_request(app, sf, params, message):
    res = app.run(read_graph(variables={"empty": ""}, **params))
    assert res.exit_code == 1
    assert errs(res) == [message]
    assert app.curl_calls() == []


@pytest.mark.parametrize("params,message", [
    ({"selectedTableName": None}, "No table selected"),
    ({"fields": None}, "No fields selected"),
])
def test_read_without_object_or_fields_stops_at_once(app, sf, params, message):
    res = app.run(read_graph(**params))
    assert res.exit_code == 1
    assert errs(res) == [message]
    assert app.curl_calls() == []


def test_grant_runs_41_times_at_most(app, sf):
    sf.control("fault", {"kind": "drop", "path": TOKEN_PATH, "times": 41})
    res = app.run(read_graph())
    assert res.exit_code == 1
    assert errs(res) == ["cURL ERROR: Error get access token"]
    assert len(grants(sf)) == 41 and api_requests(sf) == []


def test_refused_grant_shows_the_services_reason(app, sf):
    sf.control("credentials", {"refresh_token": "another"})
    res = app.run(read_graph())
    assert res.exit_code == 1
    assert errs(res) == ["SalesForce error\n\tMessage: expired access/refresh token"]
    assert api_requests(sf) == []


def test_grant_without_access_token_fails(app, sf):
    sf.script(TOKEN_PATH, json={"token_type": "Bearer", "instance_url": INSTANCE_URL})
    res = app.run(read_graph())
    assert res.exit_code == 1
    assert "holds no access_token" in errs(res)[0]
    assert api_requests(sf) == []


# --- SalesforceIn -------------------------------------------------------------

def test_read_2500_accounts_in_pages_every_value_under_its_column(app, sf):
    sf.control("generate", {"count": 2500, "relation": "Account"})
    sf.control("batch_size", {"size": 1000})
    res = app.run(read_graph())
    assert res.exit_code == 0, res
    queries = api_requests(sf)
    assert soql(queries[0]) == "SELECT Id,Name,Account.Name,Account.Industry,Phone from Account"
    assert [q.path.rsplit("-", 1)[-1] for q in queries[1:]] == ["1000", "2000"]
    assert all(q.path.startswith(QUERY_PATH + "/01g") for q in queries[1:])
    assert res.header == READ_FIELDS.split(";")
    records = stored(sf)
    assert len(res.rows) == 2500
    assert [r["Id"] for r in res.rows] == sorted(records)
    for row in res.rows:
        rec = records[row["Id"]]
        assert row["Name"] == rec["Name"]
        assert row["Phone"] == rec["Phone"]           # null: the missing value
        for col in ("Account.Name", "Account.Industry"):
            parent = json.loads(row[col])["Account"]
            assert (parent["Name"], parent["Industry"]) == (rec["Account"]["Name"], rec["Account"]["Industry"])
    assert sum(r["Phone"] is None for r in res.rows) == 2500 // 7
    assert len(grants(sf)) == 1
    assert_no_secrets(app, sf)


def test_cells_by_name_whatever_the_case_and_the_order(app, sf):
    sf.control("seed", {"type": "Account", "records": [
        {"Name": "null", "Phone": None, "IsPartner": False, "AnnualRevenue": 1250000.5, "Account": None,
         "Description": "two\nlines \"quoted\" caf\u00e9"}]})
    res = app.run(read_graph(fields="isPartner;PHONE;Name;annualrevenue;Account.Name;Description;Id"))
    assert res.exit_code == 0, res
    (row,) = res.rows
    assert res.header == ["isPartner", "PHONE", "Name", "annualrevenue", "Account.Name", "Description", "Id"]
    assert row["isPartner"] == "false"
    assert row["PHONE"] is None
    assert row["Name"] is None                       # the text "null" as well
    assert row["annualrevenue"] == "1250000.5"
    assert row["Account.Name"] is None               # no parent: JSON null
    assert row["Description"] == "two\nlines \"quoted\" caf\u00e9"
    assert row["Id"].startswith("001")


@pytest.mark.parametrize("where,limit,tail,names", [
    ("Name = 'A&B'", None, " WHERE Name = 'A&B'", ["A&B"]),
    ("Name LIKE 'A%'", "10", " WHERE Name LIKE 'A%' LIMIT 10", ["A#1", "A&B", "A+C"]),
    ("", "${lim}", " LIMIT 2", ["A#1", "A&B"]),
    ("", "ten", "", ["A#1", "A&B", "A+C", "Zed"]),
    ("Name = '${who}'", None, " WHERE Name = 'A+C'", ["A+C"]),
])
def test_condition_and_limit_arrive_whole(app, sf, where, limit, tail, names):
    sf.control("seed", {"type": "Account", "records": [{"Name": n} for n in ("A#1", "A&B", "A+C", "Zed")]})
    res = app.run(read_graph(fields="Name", paramWhere=where or None, paramLimit=limit,
                             variables={"lim": " 2 ", "who": "A+C"}))
    assert res.exit_code == 0, res
    (query,) = api_requests(sf)
    assert soql(query) == "SELECT Name from Account" + tail
    assert sorted(r["Name"] for r in res.rows) == names


def test_limit_zero_and_no_match_give_no_rows_and_no_message(app, sf):
    sf.control("seed", {"type": "Account", "records": [{"Name": "One"}]})
    for params in ({"paramLimit": "0"}, {"paramWhere": "Name = 'nobody'"}):
        res = app.run(read_graph(fields="Id;Name", **params))
        assert res.exit_code == 0, res
        assert res.rows == [] and errs(res) == [] and res.log(2) == []


def test_names_with_url_characters_stay_one_query(app, sf):
    sf.control("seed", {"type": "Account", "records": [{"Name": "x"}]})
    res = app.run(read_graph(fields="Id;Na&me#x"))
    assert res.exit_code == 1
    (query,) = api_requests(sf)
    assert soql(query) == "SELECT Id,Na&me#x from Account"
    assert "No such column 'Na&me#x' on entity 'Account'" in errs(res)[0]
    assert errs(res)[0].endswith("\tCode: INVALID_FIELD")


@pytest.mark.parametrize("errors", [
    [{"message": "unexpected token: FROM", "errorCode": "MALFORMED_QUERY"}],
    [{"message": "unexpected token: FROM", "errorCode": "MALFORMED_QUERY"},
     {"message": "second problem", "errorCode": "OTHER"}],
])
def test_error_answers_fail_with_the_first_error(app, sf, errors):
    sf.control("generate", {"count": 5})
    sf.control("fault", {"kind": "errors", "path": "/query", "status": 400, "errors": errors})
    res = app.run(read_graph())
    assert res.exit_code == 1
    assert errs(res) == ["Salesforce API:\nMessage: unexpected token: FROM\n\tCode: MALFORMED_QUERY"]
    assert res.rows == []


def test_success_status_without_a_query_answer_fails(app, sf):
    sf.script(QUERY_PATH, json={"done": True})
    res = app.run(read_graph())
    assert res.exit_code == 1
    assert errs(res) == ["Salesforce API: unexpected answer"]


def test_session_ended_mid_read_costs_one_grant_and_a_repeated_page(app, sf):
    sf.control("generate", {"count": 2500, "relation": "Account"})
    sf.control("batch_size", {"size": 1000})
    sf.control("fault", {"kind": "expire", "path": "/query/", "skip": 1})
    res = app.run(read_graph())
    assert res.exit_code == 0, res
    assert len(grants(sf)) == 2
    pages = [q.path.rsplit("-", 1)[-1] for q in api_requests(sf)[1:]]
    assert pages == ["1000", "2000", "2000"]
    assert [q.header("Authorization") for q in api_requests(sf)][-1] == "Bearer " + session(2)
    assert len(res.rows) == 2500 and len({r["Id"] for r in res.rows}) == 2500
    assert_no_secrets(app, sf)


def test_second_session_error_on_the_same_request_fails(app, sf):
    sf.control("generate", {"count": 30})
    sf.control("batch_size", {"size": 20})
    sf.control("fault", {"kind": "expire", "path": "/query/", "times": 2})
    res = app.run(read_graph())
    assert res.exit_code == 1
    assert errs(res) == ["Salesforce API:\nMessage: Session expired or invalid\n\tCode: INVALID_SESSION_ID"]
    assert len(res.rows) == 20                       # the first page stays
    assert len(grants(sf)) == 2


def test_dropped_connection_is_rerun_then_fails_when_reruns_run_out(app, sf):
    sf.control("generate", {"count": 3})
    sf.control("fault", {"kind": "drop", "path": "/query"})
    res = app.run(read_graph())
    assert res.exit_code == 0, res
    assert len(res.rows) == 3 and len(api_requests(sf)) == 2
    sf.control("fault", {"kind": "drop", "path": "/query", "times": 5})
    res = app.run(read_graph(nRetry=1))
    assert res.exit_code == 1
    assert errs(res) == ["cURL ERROR: GET request"]


@pytest.mark.parametrize("link", ["@evil.example/services/data/v48.0/query/x",
                                  ".evil.example/services/data/v48.0/query/x",
                                  ":8443/services/data/v48.0/query/x",
                                  "https://evil.example/services/data/v48.0/query/x"])
def test_next_page_link_off_the_instance_is_refused(app, sf, link):
    sf.script(QUERY_PATH, json={"totalSize": 2, "done": False, "nextRecordsUrl": link,
                                "records": [{"attributes": {"type": "Account"}, "Id": "001A"}]})
    res = app.run(read_graph(fields="Id"))
    assert res.exit_code == 1
    assert "is refused" in errs(res)[0]
    assert [r["Id"] for r in res.rows] == ["001A"]
    assert len(app.curl_calls()) == 2               # the grant and the query only


def test_next_page_link_that_comes_round_again_ends_the_read(app, sf):
    page = {"totalSize": 4, "done": False, "nextRecordsUrl": QUERY_PATH + "/01gLOOP-1",
            "records": [{"attributes": {"type": "Account"}, "Id": "001A"}]}
    sf.script(QUERY_PATH, json=page)
    sf.script(QUERY_PATH + "/*", json=page)
    res = app.run(read_graph(fields="Id"))
    assert res.exit_code == 1
    assert "followed before" in errs(res)[0]
    assert len(res.rows) == 2


def test_page_cut_after_one_record_is_read_again_and_no_row_comes_from_it(app, sf):
    sf.control("generate", {"count": 3})
    sf.control("fault", {"kind": "cut", "path": "/query"})
    res = app.run(read_graph(fields="Id;Name"))
    assert res.exit_code == 0, res
    assert [r["Name"] for r in res.rows] == ["Account 1", "Account 2", "Account 3"]
    assert len(api_requests(sf)) == 2
    # Cut every time: the run fails, and the record read whole is not put out.
    sf.control("fault", {"kind": "cut", "path": "/query", "times": 99})
    res = app.run(read_graph(fields="Id;Name", nRetry=1))
    assert res.exit_code == 1
    assert res.rows == []
    failed, came_back = errs(res)
    assert failed == "cURL ERROR: GET request"
    assert came_back.startswith('Salesforce API: what came back: HTTP 200 (application/json;charset=UTF-8): '
                                '{"totalSize":3,"done":true,"records":[{"attributes"'), came_back


def test_token_answer_cut_short_is_not_used(app, sf):
    sf.control("generate", {"count": 1})
    # The first grant's answer stops after its complete access_token member.
    sf.control("fault", {"kind": "cut", "path": TOKEN_PATH})
    res = app.run(read_graph(fields="Id"))
    assert res.exit_code == 0, res
    assert len(grants(sf)) == 2
    assert [q.header("Authorization") for q in api_requests(sf)] == ["Bearer " + session(2)]


def test_proxy_page_with_status_200_says_what_came_back(app, sf):
    sf.control("generate", {"count": 3})
    sf.control("fault", {"kind": "html", "path": "/query", "times": 99})
    res = app.run(read_graph(fields="Id", nRetry=2))
    assert res.exit_code == 1
    assert errs(res) == ["cURL ERROR: GET request",
                         "Salesforce API: what came back: HTTP 200 (text/html; charset=utf-8): " +
                         " ".join(PROXY_PAGE.split("\n"))[:200]]
    assert len(api_requests(sf)) == 3


@pytest.mark.parametrize("value", ["..", ".", "%2F", "?", "#", "a/../../x", "caf\u00e9 ", "/"])
def test_values_never_move_a_request_to_another_path(app, sf, value):
    ids = sf.control("seed", {"type": "Account", "records": [{"Name": "a"}, {"Name": "b"}]})["ids"]
    res = app.run(write_graph(operation=2), input_rows=(["Id"], [[ids[0]], [value], [ids[1]]]))
    assert res.exit_code == 0, res
    (delete,) = api_requests(sf)
    assert delete.path == COLLECTION + "/"
    assert delete.query["ids"].split(",") == [ids[0], value, ids[1]]
    assert stored(sf) == {}
    for params in ({"selectedTableName": value}, {"fields": "Id;" + value}):
        sf.clear_log()
        res = app.run(read_graph(**dict({"fields": "Id"}, **params)))
        (query,) = api_requests(sf)
        assert query.path == QUERY_PATH
        assert value in soql(query)


# --- SalesforceOut --------------------------------------------------------------

def accounts(n, start=0):
    return (["Name", "Phone", "ext"], [["Acme %d" % i, "+1 555 %04d" % i, "k%d" % i] for i in range(start, start + n)])


def test_insert_450_rows_in_batches_of_200(app, sf):
    res = app.run(write_graph(key="ext"), input_rows=accounts(450))
    assert res.exit_code == 0, res
    posts = api_requests(sf, "/composite/sobjects")
    assert [r.method for r in posts] == ["POST"] * 3
    bodies = [r.json() for r in posts]
    assert [len(b["records"]) for b in bodies] == [200, 200, 50]
    for b in bodies:
        assert [r["attributes"] for r in b["records"]] == [
            {"type": "Account", "referenceId": "ref%d" % i} for i in range(len(b["records"]))]
    assert bodies[1]["records"][0] == {"attributes": {"type": "Account", "referenceId": "ref0"},
                                       "Name": "Acme 200", "Phone": "+1 555 0200", "ext": "k200"}
    assert res.header == RESULT_COLUMNS + ["ext"]
    records = stored(sf)
    assert len(res.rows) == 450
    for i, row in enumerate(res.rows):
        assert row["ext"] == "k%d" % i
        assert records[row["Id"]]["Name"] == "Acme %d" % i
        assert (row["Success"], row["statusCode"], row["message"]) == ("true", None, None)
    assert app.curl_calls()[1].args == ["-gsi", "-K", "-", "-X", "POST", "-H", "Content-Type: application/json"]
    assert len(grants(sf)) == 1
    assert_no_secrets(app, sf)


def test_one_row_gives_one_record_without_blanks_and_one_result(app, sf):
    res = app.run(write_graph(), input_rows=(["Name"], [["x"]]))
    assert res.exit_code == 0, res
    (post,) = api_requests(sf)
    assert post.body == b'{"records":[{"attributes":{"type":"Account","referenceId":"ref0"},"Name":"x"}]}'
    assert len(res.rows) == 1 and res.rows[0]["Success"] == "true"


def test_update_sends_patch_with_each_records_id(app, sf):
    ids = sf.control("seed", {"type": "Account", "records": [{"Name": "old %d" % i} for i in range(3)]})["ids"]
    rows = [[ids[0], "new 0"], ["001000000000999QAA", "ghost"], [ids[2], "new 2"]]
    for operation in (1, 3):                         # any value but 0 and 2 updates
        res = app.run(write_graph(operation=operation, key="Name"), input_rows=(["Id", "Name"], rows))
        assert res.exit_code == 0, res
    patches = api_requests(sf)
    assert [r.method for r in patches] == ["PATCH", "PATCH"]
    assert [r["Id"] for r in patches[0].json()["records"]] == [ids[0], "001000000000999QAA", ids[2]]
    assert [r["Id"] for r in res.rows] == [ids[0], "001000000000999QAA", ids[2]]
    assert [r["Success"] for r in res.rows] == ["true", "false", "true"]
    assert res.rows[1]["statusCode"] == "INVALID_CROSS_REFERENCE_KEY"
    assert res.rows[1]["Name"] == "ghost"
    assert stored(sf)[ids[2]]["Name"] == "new 2"


def test_delete_201_rows_in_two_requests_ids_encoded(app, sf):
    ids = sf.control("seed", {"type": "Account", "records": [{"Name": "n%d" % i} for i in range(200)]})["ids"]
    odd = "001&ids=001x#y"
    res = app.run(write_graph(operation=2, key="Name"),
                  input_rows=(["Id", "Name"], [[i, "n%d" % k] for k, i in enumerate(ids)] + [[odd, "odd"]]))
    assert res.exit_code == 0, res
    deletes = api_requests(sf)
    assert [r.method for r in deletes] == ["DELETE", "DELETE"]
    assert [r.query["ids"].split(",") for r in deletes] == [ids, [odd]]
    assert deletes[1].target == COLLECTION + "/?ids=001%26ids%3D001x%23y"
    assert stored(sf) == {}
    assert len(res.rows) == 201
    assert res.rows[0] == {"Id": ids[0], "Success": "true", "statusCode": None, "message": None, "Name": "n0"}
    assert res.rows[200] == {"Id": odd, "Success": "false", "statusCode": "ENTITY_IS_DELETED",
                             "message": "entity is deleted", "Name": "odd"}
    assert app.curl_calls()[1].args == ["-gsi", "-K", "-", "-X", "DELETE"]


def test_rejected_record_reports_and_the_run_goes_on(app, sf):
    rows = [["first", "k0"], [None, "k1"], ["third", "k2"]]
    res = app.run(write_graph(key="ext"), input_rows=(["Name", "ext"], rows))
    assert res.exit_code == 0, res
    (post,) = api_requests(sf)
    assert post.json()["records"][1] == {"attributes": {"type": "Account", "referenceId": "ref1"}, "ext": "k1"}
    assert res.rows[1] == {"Id": None, "Success": "false", "statusCode": "REQUIRED_FIELD_MISSING",
                           "message": "Required fields are missing: [Name]", "ext": "k1"}
    assert [r["Success"] for r in res.rows] == ["true", "false", "true"]
    assert [r["ext"] for r in res.rows] == ["k0", "k1", "k2"]


@pytest.mark.parametrize("operation,header,key,message", [
    (0, ["Id", "Name"], None, "Insert operation requires no column 'Id'"),
    (1, ["Name"], None, "Update operation requires column 'Id'"),
    (2, ["Name"], None, "Delete operation requires column 'Id'"),
    (0, ["Name"], "nope", "column 'nope' not found"),
])
def test_column_checks_come_before_any_request(app, sf, operation, header, key, message):
    res = app.run(write_graph(operation=operation, key=key), input_rows=(header, [["x"] * len(header)]))
    assert res.exit_code == 1
    assert errs(res) == [message]
    assert app.curl_calls() == []


def test_values_arrive_exactly_and_json_fields_raw_only_when_one_value(app, sf):
    text = 'say "hi"\\ back\ttab\r\nline\rcr \u00e9\u4e2d \x01'
    rows = [[text, '[1,"two",{"x":null}]', "", '1,"OwnerId":"005evil"', "v"]]
    res = app.run(write_graph(json_fields=["Tags", "Empty", "Sneaky", "NotAColumn"]),
                  input_rows=(["Name", "Tags", "Empty", "Sneaky", 'Odd"Name\\'], rows))
    assert res.exit_code == 0, res
    (rec,) = stored(sf).values()
    assert rec["Name"] == 'say "hi"\\ back\ttab\nline\ncr \u00e9\u4e2d \x01'
    assert rec["Tags"] == [1, "two", {"x": None}]
    assert rec["Empty"] == ""
    assert rec["Sneaky"] == '1,"OwnerId":"005evil"' and "OwnerId" not in rec
    assert rec['Odd"Name\\'] == "v"


def test_large_batch_arrives_whole(app, sf):
    # Bodies past a curl configuration line (about 100 KB) still go out in
    # one request: 200 records of about 3 KB.
    note = "line one\nsecond \"quoted\" line\t" + "x" * 3000
    rows = [["Big %d" % i, note] for i in range(200)]
    res = app.run(write_graph(), input_rows=(["Name", "Description"], rows))
    assert res.exit_code == 0, res
    (post,) = api_requests(sf)
    assert len(post.body) > 600000
    # The body on standard input, the address and the bearer in a private file.
    args = app.curl_calls()[1].args
    assert args[args.index("-K") + 1] != "-" and "--data-binary" in args
    assert b"Big 199" in app.curl_calls()[1].stdin
    assert len(res.rows) == 200 and all(r["Success"] == "true" for r in res.rows)
    assert sorted(r["Description"] for r in stored(sf).values()) == [note] * 200
    assert_no_secrets(app, sf)


@pytest.mark.parametrize("kind,count", [("short", 2), ("long", 4)])
def test_result_count_other_than_records_sent_fails(app, sf, kind, count):
    sf.control("fault", {"kind": kind, "path": "/composite/"})
    res = app.run(write_graph(key="ext"), input_rows=accounts(3))
    assert res.exit_code == 1
    assert errs(res) == ["Salesforce API: %d results for 3 records" % count]
    assert res.rows == []


def test_batch_error_answer_fails_with_first_error(app, sf):
    sf.control("fault", {"kind": "errors", "path": "/composite/", "status": 400, "errors": [
        {"message": "Number of records exceeds the limit", "errorCode": "EXCEEDED_ID_LIMIT"},
        {"message": "second", "errorCode": "OTHER"}]})
    res = app.run(write_graph(), input_rows=accounts(2))
    assert res.exit_code == 1
    assert errs(res) == ["Salesforce API:\nMessage: Number of records exceeds the limit\n\tCode: EXCEEDED_ID_LIMIT"]


def test_session_ended_mid_write_repeats_the_batch(app, sf):
    sf.control("fault", {"kind": "expire", "path": "/composite/", "skip": 1})
    res = app.run(write_graph(key="ext"), input_rows=accounts(450))
    assert res.exit_code == 0, res
    assert len(grants(sf)) == 2
    assert [len(r.json()["records"]) for r in api_requests(sf)] == [200, 200, 200, 50]
    assert len(stored(sf)) == 450
    assert [r["ext"] for r in res.rows] == ["k%d" % i for i in range(450)]
    assert_no_secrets(app, sf)


def test_write_then_read_back(app, sf):
    res = app.run(write_graph(), input_rows=accounts(5))
    assert res.exit_code == 0, res
    res = app.run(read_graph(fields="Name;Phone", paramWhere="Name LIKE 'Acme%'"))
    assert res.exit_code == 0, res
    assert [r["Name"] for r in res.rows] == ["Acme %d" % i for i in range(5)]


@pytest.mark.parametrize("fault, came_back", [
    ({"kind": "partial"}, "exit code 18; HTTP 200 (application/json;charset=UTF-8): [{"),
    ({"kind": "cut"}, 'HTTP 200 (application/json;charset=UTF-8): [{"id":"001'),
    ({"kind": "html"}, "HTTP 200 (text/html; charset=utf-8): <!DOCTYPE html>"),
    ({"kind": "html", "status": 502}, "HTTP 502 (text/html; charset=utf-8): <!DOCTYPE html>"),
])
def test_insert_whose_answer_is_lost_is_not_sent_again(app, sf, fault, came_back):
    sf.control("fault", dict(fault, path="/composite/", skip=1))
    res = app.run(write_graph(key="ext"), input_rows=accounts(450))
    assert res.exit_code == 1
    # Every record stored once: the second batch is not sent again, and the
    # third still goes.
    assert [len(r.json()["records"]) for r in api_requests(sf)] == [200, 200, 50]
    assert sorted(r["Name"] for r in stored(sf).values()) == sorted("Acme %d" % i for i in range(450))
    assert [r["ext"] for r in res.rows] == ["k%d" % i for i in range(450)]
    doubt = res.rows[200:400]
    assert all(r == {"Id": None, "Success": "false", "statusCode": None, "message": OUTCOME_UNKNOWN,
                     "ext": r["ext"]} for r in doubt), doubt[0]
    assert all(r["Success"] == "true" for r in res.rows[:200] + res.rows[400:])
    (warning,) = res.log(2)
    assert warning.startswith("Salesforce API: 200 record(s) in doubt, not sent again: %s (what came back: %s"
                              % (OUTCOME_UNKNOWN, came_back)), warning
    assert errs(res) == ["Salesforce API: 200 record(s) in doubt (%s); their result rows say so, and they were "
                         "not sent again" % OUTCOME_UNKNOWN]


def test_insert_refused_before_connecting_is_sent_again_and_stored_once(app, sf):
    app_dir = refusing_first(app, "/composite/sobjects/")
    res = app.run(write_graph(), input_rows=accounts(2), app_dir=app_dir)
    assert res.exit_code == 0, res
    assert os.path.exists(app.path("refused-first.done"))
    assert sorted(r["Name"] for r in stored(sf).values()) == ["Acme 0", "Acme 1"]
    assert len(api_requests(sf)) == 1
    assert [r["Success"] for r in res.rows] == ["true", "true"]


def test_update_whose_answer_is_lost_runs_again(app, sf):
    ids = sf.control("seed", {"type": "Account", "records": [{"Name": "old"}]})["ids"]
    sf.control("fault", {"kind": "partial", "path": "/composite/"})
    res = app.run(write_graph(operation=1), input_rows=(["Id", "Name"], [[ids[0], "new"]]))
    assert res.exit_code == 0, res
    assert [r.method for r in api_requests(sf)] == ["PATCH", "PATCH"]
    assert stored(sf)[ids[0]]["Name"] == "new"
    assert res.rows[0]["Success"] == "true"


# --- secrets in what the service echoes ---------------------------------------

SPELLINGS = sorted(spellings(AWKWARD))
SECRET = AWKWARD
# Not beginning with ">": the host takes such a parameter as an expression.
REFRESH = "R" + AWKWARD[::-1]
ACCESS = "00Dx!AQ+tok/en=&<y>"


def echo(spelling, *secrets):
    return "echo: " + " ".join("[%s]" % spellings(s)[spelling] for s in secrets)


@pytest.mark.parametrize("spelling", SPELLINGS)
@pytest.mark.parametrize("answer", ["grant 400", "grant HTML 500", "query 400"])
def test_secrets_echoed_in_any_spelling_are_never_shown(app, sf, answer, spelling):
    # A grant's answer may echo what the grant sent; a query's, the token too.
    if answer == "grant 400":
        sf.script(TOKEN_PATH, status=400, json={"error": "invalid_client",
                                                "error_description": echo(spelling, SECRET, REFRESH, REFRESH)})
    elif answer == "grant HTML 500":
        sf.script(TOKEN_PATH, status=500, headers={"Content-Type": "text/html"},
                  body="<html><body><h1>Server Error</h1><p>%s</p></body></html>" % echo(spelling, SECRET, REFRESH,
                                                                                         REFRESH))
    else:
        sf.script(TOKEN_PATH, json={"access_token": ACCESS, "instance_url": INSTANCE_URL, "token_type": "Bearer"})
        sf.script(QUERY_PATH, status=400, json=[{"message": echo(spelling, SECRET, REFRESH, ACCESS),
                                                 "errorCode": "MALFORMED_QUERY"}])
    res = app.run(read_graph(clientKey=SECRET, refreshToken=REFRESH))
    assert res.exit_code == 1
    shown = {"grant 400": ["SalesForce error\n\tMessage: echo: [***] [***] [***]"],
             "grant HTML 500": ["cURL ERROR: Error get access token",
                                "SalesForce token request: what came back: HTTP 500 (text/html): <html><body><h1>"
                                "Server Error</h1><p>echo: [***] [***] [***]</p></body></html>"],
             "query 400": ["Salesforce API:\nMessage: echo: [***] [***] [***]\n\tCode: MALFORMED_QUERY"]}[answer]
    assert errs(res) == shown
    assert_no_spelling(res.stderr + res.stdout + repr(res.rows), SECRET, REFRESH, ACCESS)


@pytest.mark.parametrize("body", [
    '{"access_token":"NEWTOKxyz123","expires_in":3599}garbage',
    '{"access_token":"NEWTOKxyz123","refresh_token":"5Aep-NEW-refresh","expires_in":3599}garbage',
    '{"access_token":"NEWTOKxyz123","refresh_token":"5Aep-NEW-refresh"',
])
def test_token_answer_that_does_not_parse_shows_no_token(app, sf, body):
    sf.script(TOKEN_PATH, body=body, headers={"Content-Type": "application/json"})
    res = app.run(read_graph())
    assert res.exit_code == 1
    failed, came_back = errs(res)
    assert failed == "cURL ERROR: Error get access token"
    assert came_back.startswith('SalesForce token request: what came back: HTTP 200 (application/json): '
                                '{"access_token":"***"'), came_back
    assert len(grants(sf)) == 41 and api_requests(sf) == []
    for token in ("NEWTOKxyz123", "5Aep-NEW-refresh"):
        assert token not in res.stderr + res.stdout
