"""AzureAddContact end to end: quillane-run, the real curl over HTTPS on
loopback, and the fake Microsoft Graph service with its Outlook store and
the maker's relay. Contacts are created and deleted in JSON batches of 20,
read page by page through the service's next links; users and the profile
fill the 11-column user layout."""
import json
import os
import urllib.parse

import pytest

from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService
from testenv.refused_first import refusing_first
from testenv.secret_spellings import AWKWARD, assert_no_spelling, spellings

RELAY = "relay.quillane.test"
BATCH = "/v1.0/$batch"
CONTACT_COLUMNS = [
    "UserID", "contactID", "givenName", "emailAddresses", "businessPhones", "mobilePhone", "companyName", "jobTitle",
    "assistantName", "birthday", "businessAddress", "businessHomePage", "categories", "children", "department",
    "displayName", "fileAs", "generation", "homeAddress", "homePhones", "IMAddresses", "initials", "manager",
    "middleName", "nickName", "officeLocation", "otherAddresses", "personalNotes", "profession", "spouseName",
    "surname", "title", "createdDateTime", "lastModifiedDateTime"]
USER_COLUMNS = ["UserID", "givenName", "displayName", "email", "jobTitle", "businessPhones", "mobilePhone",
                "officeLocation", "preferredLanguage", "surname", "userPrincipalName"]
# The four fields whose columns are named by default.
DEFAULT_COLUMNS = ["givenName", "email", "mobilePhone", "companyName"]
GUEST = "o'brien#EXT#@fabrikam.test"


@pytest.fixture
def svc(app):
    s = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
    app.set_config("relay/host", RELAY)
    return s


def contact_graph(**params):
    params.setdefault("appID", CLIENT_ID)
    params.setdefault("password", CLIENT_SECRET)
    return graph(action("AzureAddContact", **params), variables={"empty": ""}, clear_secrets=True)


def run(app, rows=None, header=DEFAULT_COLUMNS, **params):
    if rows is None:
        return app.run(contact_graph(**params))
    return app.run(contact_graph(**params), input_rows=(list(header), rows))


def batches(svc):
    return [r.json()["requests"] for r in svc.requests() if r.path == BATCH]


def gets(svc, prefix="/v1.0/"):
    return [r.target for r in svc.requests() if r.method == "GET" and r.path.startswith(prefix)]


def relay_calls(svc):
    return [r for r in svc.requests() if r.path == "/oauth/AzureRenewToken.php"]


def state(svc):
    return svc.control("outlook_state")


def seed(svc, *users, me=None):
    svc.control("outlook_seed", {"users": list(users), "replace": True, "me": me})


def user(uid, name=None, contacts=(), folders=()):
    return {"id": uid, "displayName": name or uid, "userPrincipalName": uid, "contacts": list(contacts),
            "folders": list(folders)}


def people(n, prefix="P"):
    return [{"givenName": "%s%02d" % (prefix, i)} for i in range(n)]


def warnings(res):
    return [t for t in res.log(2) if "AzureAddContact on Row[" in t]


def assert_no_secrets(app, svc):
    app.assert_no_secret_in_args(CLIENT_SECRET, *svc.control("state")["tokens"])
    for call in app.curl_calls():
        assert not any("Bearer" in a for a in call.args), call.args


# --- creation ----------------------------------------------------------------

def test_create_45_rows_in_three_batches_with_a_rejection(app, svc):
    seed(svc, user("me-1"))
    rows = [["G%02d" % i, "Ann Lee <g%02d@x.test>" % i, "+1 555 %04d" % i, "Contoso"] for i in range(45)]
    # The third request of the second batch is the 23rd POST of the run.
    svc.control("fault", {"kind": "error", "path": "/v1.0/me/contacts", "method": "POST", "after": 22,
                          "status": 400, "code": "ErrorInvalidProperty", "message": "A property is not valid."})
    res = run(app, rows)
    assert res.exit_code == 0, res
    assert res.header == DEFAULT_COLUMNS
    assert [[r[h] for h in DEFAULT_COLUMNS] for r in res.rows] == rows

    sent = batches(svc)
    assert [len(b) for b in sent] == [20, 20, 5]
    for b in sent:
        assert [r["id"] for r in b] == [str(i) for i in range(1, len(b) + 1)]
        assert {(r["method"], r["url"], json.dumps(r["headers"])) for r in b} == {
            ("POST", "/me/contacts", '{"Content-Type": "application/json"}')}
    # Members in the field order, every request object byte for byte.
    raw = next(r for r in svc.requests() if r.path == BATCH).body.decode()
    assert raw.startswith('{"requests":[{"id":"1","method":"POST","url":"/me/contacts","headers":'
                          '{"Content-Type":"application/json"},"body":{"givenName":"G00","emailAddresses":'
                          '[{"address":"g00@x.test","name":"Ann Lee"}],"mobilePhone":"+1 555 0000",'
                          '"companyName":"Contoso"}},{"id":"2",')
    assert raw.endswith('"companyName":"Contoso"}}]}')
    batch_post = next(r for r in svc.requests() if r.path == BATCH)
    assert batch_post.header("Content-Length") == str(len(batch_post.body))

    assert warnings(res) == ["AzureAddContact on Row[22]: Error [ErrorInvalidProperty]: A property is not valid."]
    assert res.errors() == []
    created = state(svc)["users"]["me-1"]["contacts"]
    assert [c["givenName"] for c in created] == ["G%02d" % i for i in range(45) if i != 22]
    assert created[0]["emailAddresses"] == [{"name": "Ann Lee", "address": "g00@x.test"}]
    assert_no_secrets(app, svc)


def test_rejections_without_an_error_body_are_reported_in_one_entry(app, svc):
    seed(svc, user("me-1"))
    svc.control("batch_order", {"order": "shuffle", "seed": 3})
    svc.control("fault", {"kind": "empty", "status": 429, "path": "/v1.0/me/contacts", "method": "POST", "after": 1})
    svc.control("fault", {"kind": "non_json", "status": 503, "text": "Service Unavailable",
                          "path": "/v1.0/me/contacts", "method": "POST", "after": 2})
    rows = [["A", "", "", ""], ["B", "", "", ""], ["C", "", "", ""], ["D", "", "", ""],
            ["E", "", "", ""]]
    header = DEFAULT_COLUMNS + ["birthday"]
    rows = [r + [b] for r, b in zip(rows, ["1990-05-17", "1990-05-18", "1990-05-19", "1990-05-20", "the day after"])]
    res = run(app, rows, header=header, birthday="birthday")
    assert res.exit_code == 0, res
    assert len(res.rows) == 5
    (entry,) = warnings(res)
    assert sorted(entry.splitlines()) == [
        "AzureAddContact on Row[1]: Error [429]: ",
        "AzureAddContact on Row[3]: Error [503]: ",
        "AzureAddContact on Row[4]: Error [RequestBodyRead]: Cannot convert the literal 'the day after' to the "
        "expected type 'Edm.DateTimeOffset'.",
    ]
    created = state(svc)["users"]["me-1"]["contacts"]
    assert [(c["givenName"], c["birthday"]) for c in created] == [("A", "1990-05-17T11:59:00Z"),
                                                                   ("C", "1990-05-19T11:59:00Z")]


def test_cells_that_would_break_the_batch_stay_inside_their_strings(app, svc):
    seed(svc, user("me-1"))
    tricky = 'Ann "the \\ one"\nLee'
    crafted = 'x"}},{"id":"9","method":"DELETE","url":"/me/contacts/AAA'
    header = DEFAULT_COLUMNS + ["categories", "street"]
    rows = [[tricky, "", "", "", "red\tblue,gr\"een", "1 Main\nSt,98052,Redmond,WA,USA"],
            [crafted, "Bo <b@x.test>", "", "", "", ""]]
    res = run(app, rows, header=header, categories="categories", businessAddress="street")
    assert res.exit_code == 0, res
    (sent,) = batches(svc)  # the body parses as JSON
    assert [r["id"] for r in sent] == ["1", "2"] and {r["method"] for r in sent} == {"POST"}
    a, b = state(svc)["users"]["me-1"]["contacts"]
    assert a["givenName"] == tricky
    assert a["categories"] == ["red\tblue", "gr\"een"]
    assert a["businessAddress"] == {"street": "1 Main\nSt", "postalCode": "98052", "city": "Redmond",
                                    "state": "WA", "countryOrRegion": "USA"}
    assert a["emailAddresses"] == [] and a["mobilePhone"] == "" and a["companyName"] == ""
    assert b["givenName"] == crafted
    assert b["categories"] == [""] and b["businessAddress"] == {"street": ""}


def test_for_other_users_ids_are_one_encoded_path_segment(app, svc):
    seed(svc, user("me-1"), user(GUEST, contacts=people(2)), user("a/b", contacts=people(1, "Q")))
    res = run(app, [[GUEST, "New1"], ["a/b", "New2"], [GUEST, "New3"]], header=["UserID", "givenName"],
              forOther=1, email="", mobilePhone="", companyName="")
    assert res.exit_code == 0, res
    (sent,) = batches(svc)
    assert [r["url"] for r in sent] == ["/users/o%27brien%23EXT%23%40fabrikam.test/contacts",
                                        "/users/a%2Fb/contacts",
                                        "/users/o%27brien%23EXT%23%40fabrikam.test/contacts"]
    users = state(svc)["users"]
    assert [c["givenName"] for c in users[GUEST]["contacts"]] == ["P00", "P01", "New1", "New3"]
    assert [c["givenName"] for c in users["a/b"]["contacts"]] == ["Q00", "New2"]

    svc.clear_log()
    res = run(app, [[GUEST], ["a/b"]], header=["UserID"], mode=1, forOther=1)
    assert res.exit_code == 0, res
    assert gets(svc) == ["/v1.0/users/o%27brien%23EXT%23%40fabrikam.test/contacts", "/v1.0/users/a%2Fb/contacts"]
    assert [(r["UserID"], r["givenName"]) for r in res.rows] == [
        (GUEST, "P00"), (GUEST, "P01"), (GUEST, "New1"), (GUEST, "New3"), ("a/b", "Q00"), ("a/b", "New2")]


def test_for_other_with_a_folder_uses_each_users_own_folder(app, svc):
    # The signed-in account has no "Clients" folder; each user has their own.
    seed(svc, user("me-1"), user("u1", folders=[{"displayName": "Clients", "contacts": people(1, "F")}]),
         user("u2", folders=[{"displayName": "Other"}, {"displayName": "Clients"}]))
    res = run(app, [["u1", "N1"], ["u2", "N2"], ["u1", "N3"]], header=["UserID", "givenName"], forOther=1,
              folder="Clients", email="", mobilePhone="", companyName="")
    assert res.exit_code == 0, res
    users = state(svc)["users"]
    f1, f2 = users["u1"]["folders"]["Clients"], users["u2"]["folders"]["Clients"]
    assert [c["givenName"] for c in f1["contacts"]] == ["F00", "N1", "N3"]
    assert [c["givenName"] for c in f2["contacts"]] == ["N2"]
    (sent,) = batches(svc)
    assert [r["url"] for r in sent] == ["/users/u1/contactFolders/%s/contacts" % urllib.parse.quote(f1["id"], ""),
                                        "/users/u2/contactFolders/%s/contacts" % urllib.parse.quote(f2["id"], ""),
                                        "/users/u1/contactFolders/%s/contacts" % urllib.parse.quote(f1["id"], "")]
    # Each user's folders are read once.
    assert [g.split("?")[0] for g in gets(svc)] == ["/v1.0/users/u1/contactFolders", "/v1.0/users/u2/contactFolders"]

    svc.clear_log()
    res = run(app, [["u1"], ["u2"]], header=["UserID"], mode=1, forOther=1, folder="Clients")
    assert res.exit_code == 0, res
    assert [(r["UserID"], r["givenName"]) for r in res.rows] == [("u1", "F00"), ("u1", "N1"), ("u1", "N3"),
                                                                  ("u2", "N2")]


def test_an_expired_token_is_renewed_and_the_batch_sent_again(app, svc):
    seed(svc, user("me-1"))
    svc.control("fault", {"kind": "token_expired", "path": "/v1.0/$batch", "after": 1})
    rows = [["N%02d" % i, "", "", ""] for i in range(41)]
    res = run(app, rows)
    assert res.exit_code == 0, res
    assert len(res.rows) == 41
    assert [c["givenName"] for c in state(svc)["users"]["me-1"]["contacts"]] == ["N%02d" % i for i in range(41)]
    assert len(relay_calls(svc)) == 2
    assert [len(b) for b in batches(svc)] == [20, 20, 20, 1]
    assert_no_secrets(app, svc)


def test_a_dropped_batch_fails_the_run_and_keeps_what_was_sent(app, svc):
    seed(svc, user("me-1"))
    svc.control("fault", {"kind": "drop", "path": "/v1.0/$batch", "after": 1, "times": -1})
    rows = [["N%02d" % i, "", "", ""] for i in range(45)]
    res = run(app, rows)
    assert res.exit_code == 1
    assert res.errors()[0] == "Unknown error from Microsoft Graph API: Error Message: "
    assert len(res.rows) == 40  # every row up to the failed batch was passed on
    assert len(state(svc)["users"]["me-1"]["contacts"]) == 20


def test_a_batch_whose_answer_is_cut_is_not_sent_again(app, svc):
    # The service carried the batch out; only its answer was lost.
    seed(svc, user("me-1"))
    svc.control("fault", {"kind": "cut", "path": "/v1.0/$batch", "bytes": 30})
    res = run(app, [["N%02d" % i, "", "", ""] for i in range(3)])
    assert res.exit_code == 1
    assert res.errors()[0] == "cURL ERROR: SEND request"
    assert len(batches(svc)) == 1
    assert [c["givenName"] for c in state(svc)["users"]["me-1"]["contacts"]] == ["N00", "N01", "N02"]


UNKNOWN = "Error [outcomeUnknown]: no answer from the service; the record may have been created"
IN_DOUBT = "ERROR AzureAddContact: %d row(s) got no answer from the service; their contacts may have been created"


@pytest.mark.parametrize("fault", [
    {"kind": "cut", "bytes": 30},                  # curl 18: short of its length
    {"kind": "truncate", "after_items": 1},        # 200, cut after one response, curl ends well
])
def test_a_batch_answer_cut_short_leaves_its_rows_of_unknown_outcome(app, svc, fault):
    seed(svc, user("me-1"))
    svc.control("fault", dict(fault, path="/v1.0/$batch"))
    res = run(app, [["N%02d" % i, "", "", ""] for i in range(3)])
    assert res.exit_code == 1, res
    # Sent once: the service holds each contact once.
    assert len(batches(svc)) == 1
    assert [c["givenName"] for c in state(svc)["users"]["me-1"]["contacts"]] == ["N00", "N01", "N02"]
    (entry,) = warnings(res)
    assert sorted(entry.splitlines()) == ["AzureAddContact on Row[%d]: %s" % (i, UNKNOWN) for i in range(3)]
    assert IN_DOUBT % 3 in res.errors(), res.errors()


def test_a_batch_whose_first_connection_is_refused_is_sent_again(app, svc):
    # Nothing reached the service: the batch may go again, and is stored once.
    seed(svc, user("me-1"))
    res = app.run(contact_graph(), input_rows=(DEFAULT_COLUMNS, [["N%02d" % i, "", "", ""] for i in range(3)]),
                  app_dir=refusing_first(app, "/v1.0/$batch"))
    assert res.exit_code == 0, res
    assert os.path.exists(app.path("refused-first.done"))  # the first run was refused
    assert len(batches(svc)) == 1
    assert [c["givenName"] for c in state(svc)["users"]["me-1"]["contacts"]] == ["N00", "N01", "N02"]
    assert warnings(res) == []


def test_a_request_the_batch_answer_leaves_out_fails_the_run_at_its_end(app, svc):
    seed(svc, user("me-1"))
    answer = {"responses": [{"id": "1", "status": 201, "headers": {"Content-Type": "application/json"},
                             "body": {"id": "c1", "givenName": "A"}}]}
    svc.script(BATCH, {"json": answer}, {"json": {"responses": [
        {"id": "1", "status": 201, "headers": {}, "body": {"id": "c3"}}]}}, method="POST")
    rows = [["R%02d" % i, "", "", ""] for i in range(22)]
    res = run(app, rows)
    assert res.exit_code == 1, res
    assert len(res.rows) == 22        # the later batch is still sent
    assert [len(b) for b in batches(svc)] == [20, 2]
    lines = sorted(line for e in warnings(res) for line in e.splitlines())
    unanswered = sorted([i for i in range(1, 20)] + [21])
    assert lines == sorted("AzureAddContact on Row[%d]: %s" % (i, UNKNOWN) for i in unanswered)
    assert res.errors()[0] == IN_DOUBT % 20


@pytest.mark.parametrize("third_user, lookup_warning", [
    ("u3", None),                                  # a user without the folder
    ("nobody", "Microsoft Graph API: Error Message:"),  # no such user
])
def test_a_missing_folder_on_the_third_row_sends_what_was_queued(app, svc, third_user, lookup_warning):
    seed(svc, user("me-1"), user("u1", folders=[{"displayName": "Clients"}]),
         user("u2", folders=[{"displayName": "Clients"}]), user("u3", folders=[{"displayName": "Other"}]))
    rows = [["u1", "N1"], ["u2", "N2"], [third_user, "N3"], ["u1", "N4"]]
    res = run(app, rows, header=["UserID", "givenName"], forOther=1, folder="Clients", email="", mobilePhone="",
              companyName="")
    assert res.exit_code == 1, res
    assert "ERROR AzureAddContcat: cannot find ContactFolder" in res.errors(), res.logs
    users = state(svc)["users"]
    assert [c["givenName"] for c in users["u1"]["folders"]["Clients"]["contacts"]] == ["N1"]
    assert [c["givenName"] for c in users["u2"]["folders"]["Clients"]["contacts"]] == ["N2"]
    assert users["u3"]["contacts"] == [] and users["u3"]["folders"]["Other"]["contacts"] == []
    # The queue went out before the run stopped; the third row, whose
    # contact was not created, is not passed on.
    assert [len(b) for b in batches(svc)] == [2]
    assert [r["givenName"] for r in res.rows] == ["N1", "N2"]
    if lookup_warning:
        assert any(lookup_warning in t and "ResourceNotFound" in t for t in res.log(2)), res.logs
        assert any("AzureAddContact: the contact folders of user 'nobody' could not be read" in t for t in res.log())


# Values that curl would fold into another path: nothing is sent for them,
# and the ordinary value of the same run goes through.
HOSTILE = ["..", ".", ""]


@pytest.mark.parametrize("bad", HOSTILE)
def test_hostile_ids_reach_no_other_path(app, svc, bad):
    seed(svc, user("me-1", contacts=people(1)), user("u1", contacts=people(1, "U")))
    # Creation for other users.
    res = run(app, [[bad, "Bad"], ["u1", "Good"]], header=["UserID", "givenName"], forOther=1, email="",
              mobilePhone="", companyName="")
    assert res.exit_code == 0, res
    (sent,) = batches(svc)
    assert [r["url"] for r in sent] == ["/users/u1/contacts"]
    assert [line.split(": Error [")[1].split("]")[0] for e in warnings(res) for line in e.splitlines()] == [
        "invalidUserId"]
    assert [c["givenName"] for c in state(svc)["users"]["u1"]["contacts"]] == ["U00", "Good"]

    # Deletion: a hostile user or contact id.
    me_id = state(svc)["users"]["me-1"]["contacts"][0]["id"]
    svc.clear_log()
    res = run(app, [["me-1", bad], [bad, me_id], ["me-1", me_id]], header=["UserID", "contactID"], mode=2, forOther=1)
    assert res.exit_code == 0, res
    (sent,) = batches(svc)
    assert [r["url"] for r in sent] == ["/users/me-1/contacts/" + urllib.parse.quote(me_id, "")]
    assert state(svc)["users"]["me-1"]["contacts"] == []

    # Reading another user's contacts.
    svc.clear_log()
    res = run(app, [[bad], ["u1"]], header=["UserID"], mode=1, forOther=1)
    assert res.exit_code == 0, res
    assert gets(svc) == ["/v1.0/users/u1/contacts"]
    assert [r["givenName"] for r in res.rows] == ["U00", "Good"]
    assert any("the user id '%s' cannot name a user" % bad in t for t in res.log(2)), res.logs


def test_a_folder_whose_id_cannot_stand_in_a_path_sends_nothing(app, svc):
    seed(svc, user("me-1", folders=[{"displayName": "Clients"}]))
    svc.script("/v1.0/me/contactFolders", {"json": {"value": [{"id": "..", "displayName": "Clients"}],
                                                    "@odata.context": "x"}}, method="GET")
    res = run(app, [["A", "", "", ""]], folder="Clients")
    assert res.exit_code == 1, res
    assert res.errors()[0] == ("ERROR AzureAddContcat: ContactFolder 'Clients' has the id '..', which cannot be "
                               "used: it would name another place in the address")
    assert batches(svc) == []


# --- deletion ----------------------------------------------------------------

def test_delete_21_contacts_in_two_batches(app, svc):
    seed(svc, user("me-1", contacts=people(21)))
    ids = [c["id"] for c in state(svc)["users"]["me-1"]["contacts"]]
    res = run(app, [[i] for i in ids], header=["contactID"], mode=2)
    assert res.exit_code == 0, res
    assert res.rows == []
    sent = batches(svc)
    assert [[r["id"] for r in b] for b in sent] == [[str(i) for i in range(1, 21)], ["1"]]
    assert [r["url"] for b in sent for r in b] == ["/me/contacts/" + urllib.parse.quote(i, "") for i in ids]
    assert {r["method"] for b in sent for r in b} == {"DELETE"}
    assert all(set(r) == {"id", "method", "url"} for b in sent for r in b)
    assert state(svc)["users"]["me-1"]["contacts"] == []
    assert_no_secrets(app, svc)


def test_delete_keeps_odd_ids_inside_one_segment(app, svc):
    seed(svc, user("me-1", contacts=people(2)), user("u/2", contacts=people(1)))
    me_ids = [c["id"] for c in state(svc)["users"]["me-1"]["contacts"]]
    other = state(svc)["users"]["u/2"]["contacts"][0]["id"]
    rows = [["me-1", me_ids[0]], ["me-1", 'a"b/c?d'], ["me-1", ".."], ["u/2", other], ["me-1", "../" + me_ids[1]]]
    res = run(app, rows, header=["UserID", "contactID"], mode=2, forOther=1)
    assert res.exit_code == 0, res
    (sent,) = batches(svc)
    assert [r["url"] for r in sent] == ["/users/me-1/contacts/" + urllib.parse.quote(me_ids[0], ""),
                                        "/users/me-1/contacts/a%22b%2Fc%3Fd",
                                        "/users/u%2F2/contacts/" + urllib.parse.quote(other, ""),
                                        "/users/me-1/contacts/..%2F" + urllib.parse.quote(me_ids[1], "")]
    (entry,) = warnings(res)
    lines = sorted(entry.splitlines())
    assert lines[0] == "AzureAddContact on Row[1]: Error [ErrorItemNotFound]: The specified object was not found " \
                       "in the store."
    assert lines[1].startswith("AzureAddContact on Row[2]: Error [invalidContactId]: the contact id '..' ")
    assert lines[2].startswith("AzureAddContact on Row[4]: Error [ErrorItemNotFound]")
    users = state(svc)["users"]
    assert [c["id"] for c in users["me-1"]["contacts"]] == [me_ids[1]] and users["u/2"]["contacts"] == []


# --- reading -----------------------------------------------------------------

def full_contact(i):
    return {"givenName": "Given %02d" % i, "surname": "Sur", "mobilePhone": None, "companyName": "Contoso",
            "categories": ["Blue, dark", "Red"], "imAddresses": ["sip:g%02d@x.test" % i],
            "emailAddresses": [{"address": "ann@x.test", "name": "Ann Lee"}, {"address": "bob@x.test"}],
            "businessAddress": {"street": "1 Main St, Suite 2", "city": "Redmond, East", "state": "WA",
                                "postalCode": "98052", "countryOrRegion": "USA"},
            "homeAddress": {"street": "9 Elm", "city": "Paris", "countryOrRegion": "France"}}


def test_read_25_contacts_through_the_next_links(app, svc):
    seed(svc, user("me-1", contacts=[full_contact(i) for i in range(25)]))
    res = run(app, mode=1)
    assert res.exit_code == 0, res
    assert res.header == CONTACT_COLUMNS
    assert len(res.rows) == 25
    assert gets(svc) == ["/v1.0/me/contacts", "/v1.0/me/contacts?$skip=10", "/v1.0/me/contacts?$skip=20"]
    stored = state(svc)["users"]["me-1"]["contacts"]
    assert [r["contactID"] for r in res.rows] == [c["id"] for c in stored]
    first = res.rows[0]
    assert first["UserID"] == "me" and first["givenName"] == "Given 00"
    assert first["emailAddresses"] == "Ann Lee<ann@x.test>,bob@x.test"
    assert first["categories"] == "Blue  dark,Red" and first["IMAddresses"] == "sip:g00@x.test"
    assert first["businessAddress"] == "1 Main St  Suite 2,98052,Redmond, East,WA,USA"
    assert first["homeAddress"] == "9 Elm,,Paris,France"
    assert first["otherAddresses"] == ",,,"
    assert first["businessPhones"] == "" and first["mobilePhone"] is None and first["birthday"] is None
    assert first["createdDateTime"] == stored[0]["createdDateTime"]


def test_read_for_other_users_of_2_0_and_12_contacts(app, svc):
    seed(svc, user("me-1"), user("u-a", contacts=people(2, "A")), user("u-b"), user("u-c", contacts=people(12, "C")))
    res = run(app, [["u-a"], ["u-b"], ["u-c"]], header=["UserID"], mode=1, forOther=1)
    assert res.exit_code == 0, res
    assert [(r["UserID"], r["givenName"]) for r in res.rows] == (
        [("u-a", "A%02d" % i) for i in range(2)] + [("u-c", "C%02d" % i) for i in range(12)])
    assert gets(svc) == ["/v1.0/users/u-a/contacts", "/v1.0/users/u-b/contacts", "/v1.0/users/u-c/contacts",
                         "/v1.0/users/u-c/contacts?$skip=10"]


def test_a_folder_on_the_second_folder_page_is_found(app, svc):
    folders = [{"displayName": "Folder %02d" % i} for i in range(11)]
    folders.append({"displayName": "Clients", "contacts": people(3, "F")})
    seed(svc, user("me-1", contacts=people(2), folders=folders))
    res = run(app, mode=1, folder="Clients")
    assert res.exit_code == 0, res
    assert [r["givenName"] for r in res.rows] == ["F00", "F01", "F02"]
    fid = state(svc)["users"]["me-1"]["folders"]["Clients"]["id"]
    assert gets(svc) == ["/v1.0/me/contactFolders?$select=displayname,id",
                         "/v1.0/me/contactFolders?$select=displayname,id&$skip=10",
                         "/v1.0/me/contactFolders/%s/contacts" % urllib.parse.quote(fid, "")]


@pytest.mark.parametrize("link", ["https://graph.microsoft.com/v1.0/me/contacts?$skip=10",
                                  "https://graph.microsoft.com/v1.0/me/contacts"])
def test_a_service_that_repeats_a_page_ends_the_read(app, svc, link):
    # The same page again under another link, or the first link again: the
    # read ends with an error, and no contact is output twice.
    page = {"@odata.context": "https://graph.microsoft.com/v1.0/$metadata#users('me-1')/contacts",
            "@odata.nextLink": link, "value": [{"id": "c1", "givenName": "Loop"}]}
    svc.script("/v1.0/me/contacts", {"status": 200, "json": page}, method="GET")
    res = run(app, mode=1)
    assert res.exit_code == 1, res
    assert [r["givenName"] for r in res.rows] == ["Loop"]
    assert len(gets(svc)) == (2 if "skip" in link else 1)
    assert "AzureAddContact: the service repeated a page of the contacts; the read stops here" in res.errors()


def test_three_distinct_pages_give_every_contact_once(app, svc):
    seed(svc, user("me-1", contacts=people(25)))
    res = run(app, mode=1)
    assert res.exit_code == 0, res
    assert [r["givenName"] for r in res.rows] == ["P%02d" % i for i in range(25)]
    assert len(gets(svc)) == 3


def test_a_user_of_no_user_fails_the_read(app, svc):
    seed(svc, user("me-1"), user("u-a", contacts=people(1)))
    res = run(app, [["u-a"], ["nobody"], ["u-a"]], header=["UserID"], mode=1, forOther=1)
    assert res.exit_code == 1
    assert [r["UserID"] for r in res.rows] == ["u-a"]
    error = res.errors()[0]
    assert error.startswith("Microsoft Graph API: Error Message:") and '"code":"ResourceNotFound"' in error


# --- users and profile -------------------------------------------------------

def test_users_starting_with_an_apostrophe_name_in_pages(app, svc):
    users = [user("ob-%02d" % i, "O'Brien %02d" % i) for i in range(15)] + [user("x", "Oscar")]
    seed(svc, *users)
    svc.control("outlook_page_size", {"users": 10})
    res = run(app, mode=3, userStart="O'Brien")
    assert res.exit_code == 0, res
    assert res.header == USER_COLUMNS
    assert [r["UserID"] for r in res.rows] == ["ob-%02d" % i for i in range(15)]
    first, second = gets(svc)
    assert first == "/v1.0/users?$filter=startswith(displayName,'O%27%27Brien')"
    assert "$skiptoken=" in second


def test_users_without_filter_and_an_empty_list(app, svc):
    res = run(app, mode=3)
    assert res.exit_code == 0, res
    assert gets(svc) == ["/v1.0/users"]
    assert [r["displayName"] for r in res.rows] == ["Adele Vance", "Megan Bowen"]
    megan = res.rows[1]
    assert megan["businessPhones"] == "" and megan["mobilePhone"] is None and megan["email"] == "MeganB@contoso.test"

    svc.clear_log()
    res = run(app, mode=3, userStart="Nobody")
    assert res.exit_code == 0, res
    assert res.rows == [] and res.header == []


@pytest.mark.parametrize("mode", [4, 7, -1])
def test_other_modes_read_the_profile(app, svc, mode):
    res = run(app, mode=mode)
    assert res.exit_code == 0, res
    assert res.header == USER_COLUMNS
    assert res.rows == [{"UserID": "87d349ed-44d7-43e1-9a83-5f2406dee5bd", "givenName": "Adele",
                         "displayName": "Adele Vance", "email": "AdeleV@contoso.test", "jobTitle": "Retail Manager",
                         "businessPhones": "+1 425 555 0109", "mobilePhone": None, "officeLocation": "18/2111",
                         "preferredLanguage": "en-US", "surname": "Vance", "userPrincipalName": "AdeleV@contoso.test"}]
    assert gets(svc) == ["/v1.0/me"]


# --- the relay's token ---------------------------------------------------------

@pytest.mark.parametrize("fault", [
    {"kind": "truncate", "bytes": len("Success:3599|")},   # 200, nothing after the bar, curl ends well
    {"kind": "cut", "bytes": 20},                           # short of its length: curl 18
], ids=["empty token", "short of its length"])
def test_a_relay_token_cut_short_is_not_used(app, svc, fault):
    svc.control("fault", dict(fault, path="/oauth/AzureRenewToken.php"))
    res = run(app, mode=4)
    assert res.exit_code == 0, res
    issued = svc.control("state")["tokens"]
    assert len(relay_calls(svc)) == 2 and len(issued) == 2
    # The profile was read once, with the token of the whole answer.
    assert [r.bearer() for r in svc.requests() if r.path == "/v1.0/me"] == [issued[1]]
    assert res.rows[0]["displayName"] == "Adele Vance"


def test_a_relay_answer_wrapped_in_a_page_shows_no_token(app, svc):
    token = "eyJ0eXAi.AWK+t/k&n=v<x>.sig"
    svc.script("/oauth/AzureRenewToken.php", {"status": 200, "headers": {"Content-Type": "text/html"},
                                              "body": "<html>Success:3599|%s</html>" % token})
    res = run(app, mode=4)
    assert res.exit_code == 1, res
    assert res.errors()[0] == "Error get access token: <html>Success:***", res.errors()
    assert_no_spelling(res.stderr + res.stdout, token, CLIENT_SECRET)


# --- no secret in any spelling in the log -----------------------------------------

# Tokens the fake issues hold characters that every encoding changes.
TOKEN_PREFIX = "eyJ0eXAi.AWK+t/k&n=v<x>-"


def spelling_cases():
    return [pytest.param(name, id=name) for name in spellings(AWKWARD)]


WHERE = ["relay error text", "relay HTML 500", "Graph 400", "batch response", "sendMail warning",
         "attachment list error"]


@pytest.mark.parametrize("spelling", spelling_cases())
@pytest.mark.parametrize("where", WHERE)
def test_no_spelling_of_a_secret_in_any_log(app, svc, where, spelling):
    svc.control("credentials", {"secret": AWKWARD})
    svc.control("token_prefix", {"prefix": TOKEN_PREFIX})
    seed(svc, user("me-1"))
    fault = {"kind": "echo", "spelling": spelling}
    # The secret stands in a graph variable: masked as stored and as expanded.
    secret = dict(appID=CLIENT_ID, password="${sec}")
    rows = (["givenName", "email", "mobilePhone", "companyName"], [["A", "", "", ""]])
    element = action("AzureAddContact", mode=4, **secret)
    if where == "relay error text":
        fault.update(path="/oauth/AzureRenewToken.php")
    elif where == "relay HTML 500":
        fault.update(path="/oauth/AzureRenewToken.php", html=True)
    elif where == "Graph 400":
        fault.update(path="/v1.0/me")
    elif where == "batch response":
        fault.update(path="/v1.0/me/contacts", method="POST")
        element = action("AzureAddContact", **secret)
    elif where == "sendMail warning":
        fault.update(path="/v1.0/me/sendMail")
        element = action("sendMailOffice", continueWithStatus=True, **secret)
        rows = (["emailTo", "emailSubject", "emailMessage"], [["a@x.test", "S", "B"]])
    else:
        # The message's own requests carry the first connection's token.
        svc.control("mail_seed", {"replace": True, "folders": [{"displayName": "Inbox", "messages": [
            {"subject": "S", "attachments": [{"name": "a.txt", "text": "a"}]}]}]})
        fault.update(path="/v1.0/me/messages/*/attachments")
        element = action("getMailOffice", saveAttachments=True, attachDir=app.path("files"), **secret)
        rows = None
    svc.control("fault", fault)
    res = app.run(graph(element, variables={"sec": AWKWARD}, clear_secrets=True), input_rows=rows, log_level=4)
    # The echo made it into the log, masked.
    assert any("***" in t for t in res.log()), res.logs
    assert_no_spelling(res.stderr + res.stdout + repr(res.rows), AWKWARD, *svc.control("state")["tokens"])


# --- checks that end the run -------------------------------------------------

@pytest.mark.parametrize("params, rows, header, message, token_asked", [
    ({"password": ""}, [["A", "", "", ""]], DEFAULT_COLUMNS, "Missing connexion parameter", False),
    ({"appID": "${empty}"}, [["A", "", "", ""]], DEFAULT_COLUMNS, "Missing connexion parameter", False),
    ({}, [["A", "", ""]], ["givenName", "email", "mobilePhone"], "ERROR AzureAddContcat: cannot find column 'companyName'",
     False),
    ({"givenName": "", "displayName": "nope"}, [["A", "", "", ""]], DEFAULT_COLUMNS,
     "ERROR AzureAddContcat: cannot find column 'nope'", False),
    ({"givenName": ""}, [["A", "", "", ""]], DEFAULT_COLUMNS, "ERROR AzureAddContcat: givenName is required", False),
    ({"forOther": 1}, [["A", "", "", ""]], DEFAULT_COLUMNS, "ERROR AzureAddContcat: cannot find column 'UserID'", False),
    ({"folder": "clients"}, [["A", "", "", ""]], DEFAULT_COLUMNS, "ERROR AzureAddContcat: cannot find ContactFolder", True),
    ({"mode": 2}, [["x"]], ["id"], "ERROR AzureAddContcat: cannot find column 'contactID'", False),
    ({"mode": 1, "forOther": 1}, [["x"]], ["user"], "ERROR AzureAddContcat: cannot find column 'UserID'", False),
    ({"mode": 1, "folder": "Nope"}, None, None, "ERROR AzureAddContcat: cannot find ContactFolder", True),
    ({"mode": 1, "forOther": 1, "folder": "Suppliers"}, [["5bde3e51-d13b-4db1-9948-fe4b109d11a7"]], ["UserID"],
     "ERROR AzureAddContcat: cannot find ContactFolder", True),
])
def test_checks_that_end_the_run(app, svc, params, rows, header, message, token_asked):
    res = run(app, rows, header=header, **params)
    assert res.exit_code == 1, res
    assert res.errors()[0] == message, res.logs
    assert batches(svc) == []
    assert bool(relay_calls(svc)) == token_asked


def test_no_input_row_makes_no_request(app, svc):
    for mode in (0, 2):
        res = run(app, [], mode=mode)
        assert res.exit_code == 0, res
    assert svc.requests() == []


def test_saved_graph_round_trip(app, svc):
    params = dict(mode=1, forOther=5, UserID="uid", folder="displayName", givenName="", IMAddresses="im",
                  userStart="O'Brien", abortOnError=True)
    # action() takes "children" for the element's content: written here.
    text = contact_graph(**params).replace("<AzureAddContact ", "<AzureAddContact children='kids' ")
    path = app.write_graph(text)
    res = app.run_raw(["--save", path])
    assert res.returncode == 0, res.stderr
    saved = res.stdout
    assert ("mode='1' forOther='1' UserID='uid' folder='displayName' userStart='O&apos;Brien' givenName='' "
            "children='kids' IMAddresses='im' abortOnError='1' appID='%s' ep='0' password=" % CLIENT_ID) in saved, saved
