"""HubSpotWrite in its CRM modes, end to end: batch create and update, GDPR
delete and delete by id against the fake HubSpot API, a create whose answer
is lost, and a write-then-read round trip on one fake."""
import pytest

from testenv.env import action, graph
from testenv.hubspot_service import CLIENT_SECRET, REFRESH_TOKEN, start_hubspot
from testenv.refused_first import refusing_first

RESULT_COLUMNS = ["HS_id", "HS_createdAt", "HS_updatedAt"]
DUPLICATES = ("Hubspot ERROR: something went wrong. This is most certainly due to some duplicate rows "
              "(e.g. two contacts with the same email).")
OUTCOME_UNKNOWN = "ERROR: no answer from the service; the record may have been created"


@pytest.fixture
def hubspot(app):
    return start_hubspot(app)


def fields_child(names):
    return "<Fields>%s</Fields>" % "".join("<s v='%s'/>" % n for n in names)


def write_graph(fields=None, no_call=False, **params):
    params.setdefault("token", REFRESH_TOKEN)
    text = graph(action("HubSpotWrite", children=fields_child(fields) if fields is not None else "", **params),
                 clear_secrets=True)
    if no_call:
        text = text.replace("<GlobalParameters clearSecrets='1'>", "<GlobalParameters clearSecrets='1' noCall='1'>")
    return text


def api_requests(svc, part=""):
    return [r for r in svc.requests() if r.path != "/oauth/v1/token" and part in r.target]


def stored(svc, kind="contacts"):
    return svc.control("objects", {"type": kind})["results"]


def assert_no_secrets(app, svc):
    issued = svc.control("tokens")["issued"]
    app.assert_no_secret_in_args(REFRESH_TOKEN, CLIENT_SECRET, *["fake-access-%d-token" % i for i in range(1, issued + 1)])


def contacts(n, start=0):
    return (["email", "firstname"], [["p%d@x.org" % i, "Name %d" % i] for i in range(start, start + n)])


# --- batch create and update ------------------------------------------------

def test_create_in_batches_of_forty_nine(app, hubspot):
    res = app.run(write_graph(), input_rows=contacts(120))
    assert res.exit_code == 0, res
    creates = api_requests(hubspot, "/batch/create")
    assert [len(r.json()["inputs"]) for r in creates] == [49, 49, 22]
    assert creates[0].json()["inputs"][0] == {"properties": {"email": "p0@x.org", "firstname": "Name 0"}}
    assert res.header == ["email", "firstname"] + RESULT_COLUMNS
    assert len(res.rows) == 120
    by_email = {o["properties"]["email"]: o for o in stored(hubspot)}
    for row in res.rows:
        obj = by_email[row["email"]]
        assert (row["HS_id"], row["HS_createdAt"], row["HS_updatedAt"]) == (obj["id"], obj["createdAt"], obj["updatedAt"])
    assert [r["email"] for r in res.rows] == ["p%d@x.org" % i for i in range(120)]
    assert all(r.header("content-type") == "application/json" for r in creates)
    assert_no_secrets(app, hubspot)


def test_values_with_control_characters_arrive_intact(app, hubspot):
    value = 'line one\nline two\ttabbed "quoted" back\\slash\r\x01'
    res = app.run(write_graph(), input_rows=(["email", "note"], [["a@x.org", value]]))
    assert res.exit_code == 0, res
    (obj,) = stored(hubspot)
    assert obj["properties"]["note"] == value
    assert len(api_requests(hubspot)) == 1


def test_row_test_keeps_excluded_rows_in_place(app, hubspot):
    rows = [["p%d@x.org" % i, "yes" if i % 5 else "no"] for i in range(60)]
    res = app.run(write_graph(writeAllRows=False, testCol="send", testValue="yes", prefix="hs_"),
                  input_rows=(["email", "send"], rows))
    assert res.exit_code == 0, res
    (create,) = api_requests(hubspot, "/batch/create")
    sent = create.json()["inputs"]
    assert len(sent) == 48
    assert all(set(i["properties"]) == {"email"} for i in sent)  # the test column is no property
    assert [r["email"] for r in res.rows] == [r[0] for r in rows]
    for row, (_, send) in zip(res.rows, rows):
        if send == "no":
            assert (row["hs_id"], row["hs_createdAt"], row["hs_updatedAt"]) == ("SKIPPED", None, None)
        else:
            assert row["hs_id"].isdigit()


def test_row_test_excluding_everything_sends_nothing(app, hubspot):
    rows = [["p%d@x.org" % i, "no"] for i in range(2500)]
    res = app.run(write_graph(writeAllRows=False, testCol="send", testValue="yes"), input_rows=(["email", "send"], rows))
    assert res.exit_code == 0, res
    assert api_requests(hubspot) == []
    assert len(res.rows) == 2500 and all(r["HS_id"] == "SKIPPED" for r in res.rows)


def test_update_sends_key_as_id_and_matches_results_by_id(app, hubspot):
    hubspot.control("seed", {"type": "contacts", "objects": [
        {"id": str(i), "properties": {"email": "old%d@x.org" % i}} for i in range(1, 61)]})
    hubspot.control("fault", {"kind": "reorder", "path": "/batch/update"})
    rows = [[str(i), "X%d" % i, "new%d@x.org" % i] for i in range(1, 61)]
    res = app.run(write_graph(job="1"), input_rows=(["id", "ID", "email"], rows))
    assert res.exit_code == 0, res
    updates = api_requests(hubspot, "/batch/update")
    assert [len(u.json()["inputs"]) for u in updates] == [49, 11]
    assert updates[0].json()["inputs"][0] == {"id": "1", "properties": {"email": "new1@x.org"}}
    assert [r["HS_id"] for r in res.rows] == [str(i) for i in range(1, 61)]
    assert {o["properties"]["email"] for o in stored(hubspot)} == {"new%d@x.org" % i for i in range(1, 61)}


def test_wrong_number_of_results_fails_the_batch(app, hubspot):
    hubspot.control("fault", {"kind": "wrong_count", "path": "/batch/create"})
    res = app.run(write_graph(), input_rows=contacts(10))
    assert res.exit_code == 1
    assert DUPLICATES in res.errors()
    assert res.rows == []


def test_rejected_batch_fails_without_retry(app, hubspot):
    hubspot.control("fault", {"kind": "reject", "status": 400, "path": "/batch/create",
                              "message": "Property \"nope\" does not exist"})
    res = app.run(write_graph(), input_rows=contacts(3))
    assert res.exit_code == 1
    assert len(api_requests(hubspot)) == 1
    assert any(t.startswith("Hubspot API: Message:") and "does not exist" in t for t in res.errors())


@pytest.mark.parametrize("params, fields, header, message", [
    ({}, ["email", "id"], ["email", "id"], "ERROR: cannot insert a column named 'id' into Hubspot."),
    ({"writeAllColumns": False}, [], ["email"], "ERROR: No fields selected"),
    ({"writeAllColumns": False}, ["email", "phone"], ["email"], "ERROR: column 'phone' not found."),
    ({"job": "1", "key": "cid"}, None, ["email"], "ERROR: column 'cid' not found."),
    ({"job": "1", "key": "email"}, None, ["email"], "ERROR: no column is left to write as a Hubspot property."),
    ({"selectedTableName": ""}, None, ["email"], "ERROR: No table selected"),
])
def test_bad_settings_fail_before_sending(app, hubspot, params, fields, header, message):
    if fields is not None:
        params = dict(params, writeAllColumns=False)
    res = app.run(write_graph(fields=fields, **params), input_rows=(header, [["x"] * len(header)]))
    assert res.exit_code == 1
    assert message in res.stderr
    assert api_requests(hubspot) == []


# --- a create is carried out once ------------------------------------------------

@pytest.mark.parametrize("fault, params", [
    pytest.param({"kind": "lost"}, {}, id="connection closed mid-answer"),
    pytest.param({"kind": "cut"}, {}, id="answer cut short"),
    pytest.param({"kind": "html"}, {}, id="proxy page with status 200"),
    pytest.param({"kind": "slow", "seconds": 3}, {"timeOut": "1"}, id="no answer within the wait"),
])
def test_create_whose_answer_is_lost_is_not_sent_again(app, hubspot, fault, params):
    hubspot.control("fault", dict(fault, path="/batch/create"))
    res = app.run(write_graph(**params), input_rows=contacts(60))
    assert res.exit_code == 1, res
    # one copy of every contact, the lost batch's included
    assert sorted(o["properties"]["email"] for o in stored(hubspot)) == sorted("p%d@x.org" % i for i in range(60))
    assert [len(r.json()["inputs"]) for r in api_requests(hubspot, "/batch/create")] == [49, 11]
    # every row goes on; those of the lost batch say what is known of them
    assert [r["email"] for r in res.rows] == ["p%d@x.org" % i for i in range(60)]
    assert [(r["HS_id"], r["HS_createdAt"]) for r in res.rows[:49]] == [(OUTCOME_UNKNOWN, None)] * 49
    assert all(r["HS_id"].isdigit() for r in res.rows[49:])
    assert ("Hubspot batch create: no answer from the service for 49 row(s); they may have been written, "
            "and are not sent again.") in res.log(2)
    assert "ERROR: 49 Hubspot row(s) got no answer from the service; they may have been written." in res.stderr
    assert not any(t.endswith("Retrying...") for t in res.errors())


def test_create_runs_again_when_the_first_connection_was_refused(app, hubspot):
    res = app.run(write_graph(), input_rows=contacts(3), app_dir=refusing_first(app, "/batch/create"))
    assert res.exit_code == 0, res
    assert len(stored(hubspot)) == 3
    assert len(api_requests(hubspot, "/batch/create")) == 1
    assert res.errors() == ["cURL ERROR code 7: Retrying..."]
    assert all(r["HS_id"].isdigit() for r in res.rows)


def test_update_whose_answer_is_lost_is_sent_again(app, hubspot):
    # Sending the same values twice does no harm.
    hubspot.control("seed", {"type": "contacts", "objects": [{"id": str(i)} for i in range(1, 4)]})
    hubspot.control("fault", {"kind": "lost", "path": "/batch/update"})
    res = app.run(write_graph(job="1"), input_rows=(["id", "email"], [[str(i), "n%d@x.org" % i] for i in range(1, 4)]))
    assert res.exit_code == 0, res
    assert len(api_requests(hubspot, "/batch/update")) == 2
    assert [r["HS_id"] for r in res.rows] == ["1", "2", "3"]
    assert {o["properties"]["email"] for o in stored(hubspot)} == {"n1@x.org", "n2@x.org", "n3@x.org"}


@pytest.mark.parametrize("job, requests", [("0", 1), ("1", 6)])
def test_results_that_are_no_list_are_never_a_success(app, hubspot, job, requests):
    # As many members as objects sent, but no list of results.
    hubspot.control("seed", {"type": "contacts", "objects": [{"id": str(i)} for i in range(1, 4)]})
    results = {"r%d" % i: {"id": str(i), "createdAt": "x", "updatedAt": "y"} for i in range(1, 4)}
    hubspot.script("/crm/v3/objects/contacts/batch/*", {"status": 200, "json": {"status": "COMPLETE", "results": results}})
    res = app.run(write_graph(job=job), input_rows=(["id", "email"], [[str(i), "n%d@x.org" % i] for i in range(1, 4)]))
    assert res.exit_code == 1, res
    assert len(api_requests(hubspot, "/batch/")) == requests
    assert any(t.startswith('json Parsing Error: "results" is not a list') for t in res.errors())
    if job == "0":
        # the create may have been carried out: not sent again, rows in doubt
        assert [r["HS_id"] for r in res.rows] == [OUTCOME_UNKNOWN] * 3
    else:
        assert res.rows == []


# --- deletes ------------------------------------------------------------------

def test_delete_by_id_encodes_and_reports_each_status(app, hubspot):
    hubspot.control("seed", {"type": "contacts", "objects": [{"id": "41"}, {"id": "42"}]})
    hubspot.control("seed", {"type": "companies", "objects": [{"id": "7"}]})
    hubspot.control("fault", {"kind": "expired", "path": "/contacts/42"})
    rows = [["41"], ["../companies/7"], ["42"], ["99%2"]]
    res = app.run(write_graph(job="3"), input_rows=(["id"], rows))
    assert [r["id"] for r in res.rows] == ["41", "../companies/7", "42", "99%2"]
    assert res.header == ["id"]
    deletes = [r for r in api_requests(hubspot) if r.method == "DELETE"]
    assert [d.target for d in deletes] == [
        "/crm/v3/objects/contacts/41", "/crm/v3/objects/contacts/..%2Fcompanies%2F7",
        "/crm/v3/objects/contacts/42", "/crm/v3/objects/contacts/42",
        # the run's own arguments keep the first token: the client renews again
        "/crm/v3/objects/contacts/99%252", "/crm/v3/objects/contacts/99%252"]
    assert [d.bearer() for d in deletes[2:]] == ["fake-access-1-token", "fake-access-2-token",
                                                 "fake-access-1-token", "fake-access-3-token"]
    assert stored(hubspot) == [] and len(stored(hubspot, "companies")) == 1
    failed = [t for t in res.errors() if t.startswith("Hubspot delete of")]
    assert len(failed) == 2 and "'../companies/7'" in failed[0] and "404" in failed[0]
    assert failed[1].startswith("Hubspot delete of '99%2' failed with HTTP status 404: ")
    assert "ERROR: 2 Hubspot delete(s) failed." in res.stderr
    assert res.exit_code == 1  # the failed deletes show in the run's result
    assert_no_secrets(app, hubspot)


def test_delete_ids_that_would_name_another_address_are_not_sent(app, hubspot):
    hubspot.control("seed", {"type": "contacts", "objects": [{"id": "41"}]})
    rows = [[".."], ["."], [""], ["41"], ["a?b#c"], ["%2F"], ["\u00e9"]]
    res = app.run(write_graph(job="3"), input_rows=(["id"], rows))
    assert [r["id"] for r in res.rows] == [r[0] for r in rows]
    # ordinary ids, odd ones included, each stay one segment of the type's path
    assert [r.target for r in api_requests(hubspot)] == [
        "/crm/v3/objects/contacts/41", "/crm/v3/objects/contacts/a%3Fb%23c", "/crm/v3/objects/contacts/%252F",
        "/crm/v3/objects/contacts/%C3%A9"]
    assert stored(hubspot) == []
    refused = [t for t in res.log(2) if t.startswith("Hubspot delete of")]
    assert refused == ["Hubspot delete of '..' not sent: it would name another place in the address.",
                       "Hubspot delete of '.' not sent: it would name another place in the address.",
                       "Hubspot delete of '' not sent: it is empty."]
    # the refused and the unknown ids count as failed deletes
    assert "ERROR: 6 Hubspot delete(s) failed." in res.stderr
    assert res.exit_code == 1


@pytest.mark.parametrize("job", ["0", "1", "2", "3"])
@pytest.mark.parametrize("table", ["..", "."])
def test_table_that_would_name_another_address_fails_before_any_request(app, hubspot, job, table):
    res = app.run(write_graph(job=job, selectedTableName=table), input_rows=(["id", "email"], [["1", "a@x.org"]]))
    assert res.exit_code == 1
    assert ("ERROR: the table '%s' cannot be used in a Hubspot address: it would name another place in the address."
            % table) in res.stderr
    assert hubspot.requests() == []
    assert res.rows == []


def test_delete_with_invalid_token_fails_the_run(app, hubspot):
    hubspot.control("seed", {"type": "contacts", "objects": [{"id": "41"}]})
    hubspot.script("/crm/v3/objects/contacts/*", {"status": 401, "json": {
        "status": "error", "message": "Authentication credentials not found.", "category": "INVALID_AUTHENTICATION"}})
    res = app.run(write_graph(job="3"), input_rows=(["id"], [["41"], ["42"]]))
    assert res.exit_code == 1
    assert any(t.startswith("Hubspot API: Message:") for t in res.errors())
    assert len(api_requests(hubspot)) == 1


@pytest.mark.parametrize("by_email, key, rows, body", [
    (True, "email", [["a@x.org"]], {"objectId": "a@x.org", "idProperty": "email"}),
    (False, "id", [["5"]], {"objectId": "5"}),
])
def test_gdpr_delete(app, hubspot, by_email, key, rows, body):
    hubspot.control("seed", {"type": "contacts", "objects": [{"id": "5", "properties": {"email": "a@x.org"}}]})
    res = app.run(write_graph(job="2", key=key, deleteByEmail=by_email or None), input_rows=([key], rows))
    assert res.exit_code == 0, res
    (req,) = api_requests(hubspot)
    assert req.target == "/crm/v3/objects/contacts/gdpr-delete" and req.method == "POST"
    assert req.json() == body
    assert stored(hubspot) == []
    assert len(res.rows) == 1


def test_row_test_excludes_deletes(app, hubspot):
    hubspot.control("seed", {"type": "contacts", "objects": [{"id": "1"}, {"id": "2"}]})
    res = app.run(write_graph(job="3", writeAllRows=False, testCol="go", testValue="y"),
                  input_rows=(["id", "go"], [["1", "n"], ["2", "y"]]))
    assert res.exit_code == 0, res
    assert [r.target for r in api_requests(hubspot)] == ["/crm/v3/objects/contacts/2"]
    assert [r["id"] for r in res.rows] == ["1", "2"]


# --- dry run --------------------------------------------------------------------

@pytest.mark.parametrize("job, header", [("0", ["email", "firstname"] + RESULT_COLUMNS), ("3", ["email", "firstname"])])
def test_no_call_sends_nothing_and_passes_every_row(app, hubspot, job, header):
    res = app.run(write_graph(no_call=True, job=job, key="email"), input_rows=contacts(70))
    assert res.exit_code == 0, res
    assert hubspot.requests() == []
    assert res.header == header
    assert [r["email"] for r in res.rows] == ["p%d@x.org" % i for i in range(70)]
    if job == "0":
        assert all((r["HS_id"], r["HS_createdAt"]) == ("SKIPPED", None) for r in res.rows)


# --- save and load ----------------------------------------------------------------

def test_save_keeps_settings_and_seals_the_token(app):
    text = graph(action("HubSpotWrite", children=fields_child(["email"]), job="1", key="cid", prefix="hs_",
                        writeAllColumns=False, token=REFRESH_TOKEN, selectedTableName="deals"),
                 clear_secrets=True)
    res = app.run_raw(["--save", app.write_graph(text)])
    assert res.returncode == 0, res.stderr
    saved = res.stdout
    for part in ["job='1'", "key='cid'", "prefix='hs_'", "writeAllColumns='0'", "selectedTableName='deals'",
                 "<s v='email'/>", "</Fields>"]:
        assert part in saved
    assert "token='%s'" % REFRESH_TOKEN in saved  # the graph keeps secrets in clear
    sealed = app.run_raw(["--save", app.write_graph(text.replace("clearSecrets='1'", "clearSecrets='0'")
                                                    .replace(REFRESH_TOKEN, "plain-token"))])
    assert "plain-token" not in sealed.stdout


# --- write, then read ---------------------------------------------------------------

def test_written_contacts_read_back(app, hubspot):
    header = ["email", "firstname", "lastname"]
    rows = [["rt%d@x.org" % i, "Fïrst %d" % i, "O'Last\n%d" % i] for i in range(100)]
    res = app.run(write_graph(), input_rows=(header, rows))
    assert res.exit_code == 0, res
    ids = [r["HS_id"] for r in res.rows]
    back = app.run(graph(action("HubSpotRead", token=REFRESH_TOKEN), clear_secrets=True))
    assert back.exit_code == 0, back
    assert [r["id"] for r in back.rows] == ids
    assert [[r[h] for h in header] for r in back.rows] == rows
