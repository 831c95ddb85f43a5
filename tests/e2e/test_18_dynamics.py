"""DynamicsCRMGet and DynamicsCRMSend end to end: quillane-run, the real curl
over HTTPS on loopback, the fake Dynamics 365 Web API with the maker's relay.
Reads follow "@odata.nextLink"; writes go in multipart $batch requests that
the fake reads with Python's email package and answers part by part."""
import json
import subprocess
import urllib.parse
import uuid

import pytest

from testenv.dynamics_service import DynamicsService
from testenv.env import action, graph
from testenv.multipart import parse_batch, parse_batch_groups

ORG_HOST = "contoso.crm4.dynamics.com"
ORG = "https://" + ORG_HOST
RELAY = "relay.quillane.test"
APP_ID = "5b2c8e1a-0f3d-4c6b-9a7e-2d1f0c9b8a76"
# Characters a form changes when the secret goes in unencoded.
SECRET = "dyn+s&cr%t=1 x"
API = "/api/data/v9.0/"
BATCH_PATH = "/api/data/v9.2/$batch"


@pytest.fixture
def svc(app):
    s = app.start_service(DynamicsService, [ORG_HOST, RELAY], name="dynamics")
    s.control("credentials", {"client_id": APP_ID, "secret": SECRET})
    app.set_config("relay/host", RELAY)
    return s


def connection(**params):
    params.setdefault("orgURI", ORG)
    params.setdefault("appID", APP_ID)
    params.setdefault("password", SECRET)
    return params


def run_get(app, **params):
    params.setdefault("selectedEntityUrl", "account (Account)")
    return app.run(graph(action("DynamicsCRMGet", **connection(**params)), clear_secrets=True))


def run_send(app, header, rows, children="", **params):
    params.setdefault("selectedEntityUrl", "account (Account)")
    return app.run(graph(action("DynamicsCRMSend", children=children, **connection(**params)), clear_secrets=True),
                   input_rows=(list(header), [list(r) for r in rows]))


def update_cols(*names):
    return "<updateCols>%s</updateCols>" % "".join("<s v=%s/>" % json.dumps(n) for n in names)


def state(svc, logical="account"):
    return svc.control("dynamics_state")[logical]


def seed(svc, **records):
    svc.control("seed_dynamics", {"records": records})


def batches(svc):
    """The parts of every $batch the fake received, read by the email package."""
    out = []
    for r in svc.requests():
        if r.path == BATCH_PATH:
            out.append(parse_batch(r.header("Content-Type"), r.body))
    return out


def reads(svc):
    return [r for r in svc.requests() if r.method == "GET" and not r.path.startswith("/oauth")]


def as_logged(message):
    for word in ("ERROR", "WARNING"):
        if message.startswith(word + ": "):
            message = message[len(word) + 2:]
    return message.rstrip("\n")


def assert_error(res, message):
    assert res.exit_code == 1, res
    want = as_logged(message)
    assert any(e.startswith(want) for e in res.errors()), (message, res.errors())


def assert_nothing_secret_on_command_lines(app, svc):
    tokens = svc.control("state")["tokens"]
    app.assert_no_secret_in_args(SECRET, urllib.parse.quote(SECRET, safe=""), *tokens)
    for call in app.curl_calls():
        assert not any("Authorization" in a or "Bearer" in a for a in call.args), call.args


def account_id(n):
    return str(uuid.UUID(int=n))


# --- DynamicsCRMGet ------------------------------------------------------------

FIVE_ACCOUNTS = [
    {"accountid": account_id(1), "name": "Alpha", "revenue": 1000.5, "_parentaccountid_value": account_id(5),
     "address": {"city": "Lyon", "lines": ["1 rue A", "B"]}},
    {"accountid": account_id(2), "name": "A B", "revenue": None},
    {"accountid": account_id(3), "name": "null", "revenue": 7},
    {"accountid": account_id(4), "name": 'Quote " and \\ and\nline', "revenue": 0},
    {"accountid": account_id(5), "name": "Epsilon", "revenue": -2.25},
]


def test_get_reads_every_page_with_the_selected_fields(app, svc):
    seed(svc, account=FIVE_ACCOUNTS)
    svc.control("page_size", {"size": 2})
    res = run_get(app, selectedLogicalFields="name,revenue,_parentaccountid_value,address", prefix="X_")
    assert res.exit_code == 0, res
    assert res.header == ["X_name", "X_revenue", "X__parentaccountid_value", "X_address", "X_ID"]
    assert [r["X_ID"] for r in res.rows] == [account_id(n) for n in range(1, 6)]
    first = res.rows[0]
    assert first["X_name"] == "Alpha"
    assert first["X_revenue"] == "1000.5"
    assert first["X__parentaccountid_value"] == account_id(5)
    # An object comes as the writer's JSON text of its member.
    assert json.loads(first["X_address"]) == {"address": {"city": "Lyon", "lines": ["1 rue A", "B"]}}
    # JSON null, the text "null" and an absent member give the missing cell.
    assert res.rows[1]["X_revenue"] is None
    assert res.rows[1]["X_address"] is None
    assert res.rows[2]["X_name"] is None
    assert res.rows[3]["X_name"] == 'Quote " and \\ and\nline'
    assert res.rows[4]["X_revenue"] == "-2.25"

    paths = [r.target for r in reads(svc)]
    assert paths[0] == API + "EntityDefinitions(LogicalName='account')?$select=EntitySetName,PrimaryIdAttribute"
    assert paths[1] == API + "accounts?$select=name,revenue,_parentaccountid_value,address"
    assert len(paths) == 4 and all("$skiptoken=" in p for p in paths[2:]), paths
    assert_nothing_secret_on_command_lines(app, svc)


def test_get_sends_top_and_the_filter_form_encoded(app, svc):
    seed(svc, account=FIVE_ACCOUNTS)
    # The filter is expanded before use.
    res = app.run(graph(action("DynamicsCRMGet", **connection(selectedEntityUrl="account", selectedLogicalFields="name",
                                                              limit=5, userFilter="name eq '${who}'")),
                        variables={"who": "A B"}, clear_secrets=True))
    assert res.exit_code == 0, res
    assert [r["ID"] for r in res.rows] == [account_id(2)]
    assert reads(svc)[-1].target == API + "accounts?$select=name&$top=5&$filter=name+eq+%27A+B%27"

    res = run_get(app, selectedLogicalFields="name", limit=2)
    assert [r["name"] for r in res.rows] == ["Alpha", "A B"]
    assert reads(svc)[-1].target == API + "accounts?$select=name&$top=2"


def test_get_activity_table_is_keyed_by_activityid(app, svc):
    seed(svc, task=[{"activityid": account_id(77), "subject": "Call back"}])
    res = run_get(app, selectedEntityUrl="task(Task)", selectedLogicalFields="subject")
    assert res.exit_code == 0, res
    assert res.rows == [{"subject": "Call back", "ID": account_id(77)}]


def test_get_empty_table_ends_without_a_message(app, svc):
    res = run_get(app, selectedLogicalFields="name")
    assert res.exit_code == 0, res
    assert res.rows == [] and res.header == ["name", "ID"]
    assert res.errors() == [] and res.log(2) == []


@pytest.mark.parametrize("params,message", [
    (dict(selectedLogicalFields=""), "ERROR: No fields selected"),
    (dict(selectedLogicalFields="name", selectedEntityUrl=""), "ERROR: you must first select a table/entity.\n"),
    (dict(selectedLogicalFields="name", appID=""), "ERROR: Missing connection parameter\n"),
    (dict(selectedLogicalFields="name", selectedEntityUrl="nosuchtable"), "ERROR: Microsoft Graph API: Error Message:"),
    (dict(selectedLogicalFields="nosuchfield"), "ERROR: Microsoft Graph API: Error Message:"),
], ids=["no fields", "no table", "no app id", "unknown table", "unknown field"])
def test_get_failures(app, svc, params, message):
    res = run_get(app, **params)
    assert_error(res, message)
    assert res.rows == []


def test_get_without_an_entity_set_reads_nothing(app, svc):
    svc.control("entity", {"logical": "msdyn_internal", "no_set": True, "key": "msdyn_internalid",
                           "attributes": [{"LogicalName": "name", "AttributeType": "String"}]})
    res = run_get(app, selectedEntityUrl="msdyn_internal", selectedLogicalFields="name")
    assert_error(res, "ERROR: table unknown?")
    assert len(reads(svc)) == 1  # no read of the service document


def test_get_quotes_the_logical_name_in_the_address(app, svc):
    res = run_get(app, selectedEntityUrl="o'x&y", selectedLogicalFields="name")
    assert res.exit_code == 1
    assert reads(svc)[0].target == API + "EntityDefinitions(LogicalName='o%27%27x%26y')?$select=EntitySetName,PrimaryIdAttribute"


def test_get_refuses_a_next_link_to_another_host(app, svc):
    seed(svc, account=FIVE_ACCOUNTS[:1])
    svc.script(API + "accounts", {"json": {"@odata.context": ORG + API + "$metadata#accounts(name)",
                                           "value": [{"@odata.etag": 'W/"1"', "name": "A", "accountid": "1"}],
                                           "@odata.nextLink": "https://evil.example.com/api/data/v9.0/accounts?x"}})
    res = run_get(app, selectedLogicalFields="name")
    assert res.exit_code == 1
    assert [r["name"] for r in res.rows] == ["A"]
    assert any("evil.example.com" in e and "refused" in e for e in res.errors()), res.errors()
    assert not any("evil" in a for c in app.curl_calls() for a in c.args)


# --- DynamicsCRMSend: creation ---------------------------------------------------

def test_create_sends_one_batch_and_gives_each_row_its_id(app, svc):
    parent, opp, contact = account_id(100), account_id(200), account_id(300)
    seed(svc, account=[{"accountid": parent, "name": "Parent"}],
         opportunity=[{"opportunityid": opp, "name": "Big deal"}],
         contact=[{"contactid": contact, "fullname": "Ann"}])
    header = ["CRM_name", "CRM_revenue", "CRM_donotemail", "CRM__parentaccountid_value",
              "CRM__new_opportunityid_value", "CRM__new_customerid_value", "CRM_numberofemployees:int"]
    rows = [["One", "1000.50", "true", parent, opp, "contacts(%s)" % contact, 12],
            ['Say "hi" \\ now\nand then\ttab', "", "", "", "", "", None],
            ["Three", "-7e2", "false", None, None, "accounts(%s)" % parent, -5]]
    res = run_send(app, header, rows, crop=4)
    assert res.exit_code == 0, res
    assert res.header == [h.split(":")[0] for h in header] + ["_DynStatus"]

    made = {r["accountid"]: r for r in state(svc)}
    ids = [r["_DynStatus"] for r in res.rows]
    assert all(i in made for i in ids), (ids, res.errors())
    # Every input cell comes back as it went in.
    for out, row in zip(res.rows, rows):
        assert [out[h.split(":")[0]] for h in header] == row

    [parts] = batches(svc)
    assert [(p.method, p.target, p.version) for p in parts] == [("POST", ORG + API + "accounts", "HTTP/1.1")] * 3
    assert all(p.header("Content-Type") == "application/json" and p.header("Accept") == "application/json"
               for p in parts)
    bodies = [json.loads(p.body, object_pairs_hook=list) for p in parts]
    assert bodies[0] == [("name", "One"), ("revenue", 1000.50), ("donotemail", True),
                         ("parentaccountid@odata.bind", "/accounts(%s)" % parent),
                         ("new_opportunityid@odata.bind", "/opportunities(%s)" % opp),
                         ("new_customerid@odata.bind", "/contacts(%s)" % contact), ("numberofemployees", 12)]
    # Empty values are left out.
    assert bodies[1] == [("name", 'Say "hi" \\ now\nand then\ttab')]
    assert bodies[2] == [("name", "Three"), ("revenue", -700), ("donotemail", False),
                         ("new_customerid@odata.bind", "/accounts(%s)" % parent), ("numberofemployees", -5)]
    assert made[ids[1]]["name"] == 'Say "hi" \\ now\nand then\ttab'
    assert made[ids[0]]["_new_opportunityid_value"] == opp

    # The lookups: the table, then each single target's entity set once.
    paths = [r.target for r in reads(svc)]
    assert paths == [API + "EntityDefinitions(LogicalName='account')?$select=EntitySetName&$expand=Attributes",
                     API + "EntityDefinitions(LogicalName='account')?$select=EntitySetName",
                     API + "EntityDefinitions(LogicalName='opportunity')?$select=EntitySetName"]
    batch = next(r for r in svc.requests() if r.path == BATCH_PATH)
    assert batch.header("Prefer") == "odata.continue-on-error"
    assert batch.header("OData-Version") == "4.0" and batch.header("OData-MaxVersion") == "4.0"
    assert_nothing_secret_on_command_lines(app, svc)


def test_a_refused_row_gets_the_services_message_and_its_neighbours_their_ids(app, svc):
    res = run_send(app, ["name", "revenue", "telephone9"], [["A", "1", ""], ["B", "lots", ""], ["C", "", "x"],
                                                            ["D", "2", ""]],
                   writeAllColumns=False, children=update_cols("name", "revenue"))
    assert res.exit_code == 0, res
    statuses = [r["_DynStatus"] for r in res.rows]
    made = [r["accountid"] for r in state(svc)]
    assert statuses[0] == made[0] and statuses[2] == made[1] and statuses[3] == made[2]
    assert statuses[1] == "ERROR: Cannot convert the literal 'lots' to the expected type 'Edm.Decimal'."
    # Not a number: sent as a string, so no text can add members.
    assert json.loads(batches(svc)[0][1].body) == {"name": "B", "revenue": "lots"}


def test_unknown_bind_set_and_unknown_record(app, svc):
    res = run_send(app, ["name", "_new_customerid_value"],
                   [["A", "opportunitys(%s)" % account_id(1)], ["B", "accounts(%s)" % account_id(9)], ["C", ""]])
    assert res.exit_code == 0, res
    st = [r["_DynStatus"] for r in res.rows]
    assert st[0] == "ERROR: Resource not found for the segment 'opportunitys'."
    assert st[1] == "ERROR: account With Id = %s Does Not Exist" % account_id(9)
    assert st[2] == state(svc)[0]["accountid"]


def test_1000_rows_go_in_batches_of_501_and_499(app, svc):
    rows = [["acct %d" % i, str(i), i] for i in range(1000)]
    res = run_send(app, ["name", "accountnumber", "numberofemployees:int"], rows)
    assert res.exit_code == 0, res
    assert [len(b) for b in batches(svc)] == [501, 499]
    assert len(res.rows) == 1000
    made = {r["accountid"]: r for r in state(svc)}
    for i, r in enumerate(res.rows):
        assert [r["name"], r["accountnumber"], r["numberofemployees"]] == rows[i]
        assert made[r["_DynStatus"]]["accountnumber"] == str(i)


def test_a_batch_refused_as_a_whole_fails_the_run(app, svc):
    for kind, status in (("unauthorized", "401"), ("unavailable", "503")):
        svc.control("fault", {"kind": kind, "path": BATCH_PATH})
        res = run_send(app, ["name"], [["A"], ["B"]])
        assert res.exit_code == 1, res
        assert any(e.startswith("Dynamics 365 Web API: the batch was refused with HTTP status " + status)
                   for e in res.errors()), res.errors()
        assert [r["_DynStatus"].startswith("ERROR: the batch was refused with HTTP status " + status)
                for r in res.rows] == [True, True]
        assert state(svc) == []
    assert_nothing_secret_on_command_lines(app, svc)


def test_a_lost_answer_is_not_sent_again(app, svc):
    svc.script(BATCH_PATH, {"drop": True})
    res = run_send(app, ["name"], [["A"], ["B"]], nRetry=3)
    assert res.exit_code == 1, res
    assert "cURL ERROR: SEND request" in [as_logged(e) for e in res.errors()]
    assert [r["_DynStatus"] for r in res.rows] == ["ERROR: no answer from the service"] * 2
    assert len([r for r in svc.requests() if r.path == BATCH_PATH]) == 1


@pytest.mark.parametrize("fault, answered", [
    ({"kind": "short_answer", "parts": 1}, 1),              # a whole answer, one part short of three
    ({"kind": "short_answer", "parts": 1, "cut": 60}, 1),   # cut inside the second part, curl ends well
    ({"kind": "no_entity_id"}, 0),                          # creations that name no record
], ids=["fewer-parts", "cut-mid-part", "no-entity-id"])
def test_rows_without_an_answer_of_their_own_fail_the_run(app, svc, fault, answered):
    svc.control("fault", dict(fault, path=BATCH_PATH))
    res = run_send(app, ["name"], [["A"], ["B"], ["C"]])
    assert res.exit_code == 1, res
    made = [r["accountid"] for r in state(svc)]
    assert len(made) == 3                                   # the service made every record, once
    statuses = [r["_DynStatus"] for r in res.rows]
    assert statuses[:answered] == made[:answered]
    assert statuses[answered:] == ["ERROR: no answer from the service"] * (3 - answered)
    assert not any(s in made for s in statuses[answered:])
    assert "Dynamics 365 Web API: %d of the 3 requests of the batch got no answer from the service; what they did " \
           "is not known" % (3 - answered) in res.errors(), res.errors()
    assert len([r for r in svc.requests() if r.path == BATCH_PATH]) == 1


def test_an_unanswered_batch_does_not_stop_the_next_one(app, svc):
    # 501 rows to a batch: the first batch is one part short, the second whole.
    svc.control("fault", {"kind": "short_answer", "parts": 500, "path": BATCH_PATH, "times": 1})
    res = run_send(app, ["name"], [["r%d" % i] for i in range(600)])
    assert res.exit_code == 1, res
    assert [len(b) for b in batches(svc)] == [501, 99]
    statuses = [r["_DynStatus"] for r in res.rows]
    assert statuses.count("ERROR: no answer from the service") == 1
    assert statuses[500] == "ERROR: no answer from the service"
    assert len(state(svc)) == 600


@pytest.mark.parametrize("params,header,message", [
    (dict(operation=1), ["name"], "ERROR: Update operation requires an ID column 'ID'"),
    (dict(operation=2, id="key"), ["name"], "ERROR: No 'key' column"),
    (dict(), ["name", "nosuchfield"], "ERROR: field 'nosuchfield' does not exists inside MS-Dynamics"),
    (dict(writeAllColumns=False), ["name"], "ERROR: No column to insert/Update?"),
    (dict(writeAllColumns=False, children=update_cols("nosuch")), ["name"], "ERROR: column 'nosuch' no found?"),
    (dict(selectedEntityUrl=""), ["name"], "ERROR: you must first select an entity.\n"),
    (dict(selectedEntityUrl="", operation=2), ["ID"], "ERROR: you must first select a table/entity.\n"),
    (dict(selectedEntityUrl="nosuchtable"), ["name"], "ERROR: table unknown?"),
], ids=["update without id", "delete without id", "unknown field", "no columns", "missing column",
        "no table", "no table for delete", "unknown table"])
def test_send_checks(app, svc, params, header, message):
    res = run_send(app, header, [["x"] * len(header)], **params)
    assert_error(res, message)
    assert batches(svc) == []


# --- update and deletion -----------------------------------------------------------

def test_update_by_id_and_by_alternate_key(app, svc):
    seed(svc, account=[{"accountid": account_id(1), "name": "Old", "accountnumber": "A1"},
                       {"accountid": account_id(2), "name": "Two", "accountnumber": "A2"}])
    res = run_send(app, ["ID", "name"], [[account_id(1), "New"], ["accountnumber='A2'", "Deux"],
                                         [account_id(3), "Ghost"], ["x) HTTP/1.1\r\nX-Injected: 1\r\n\r\n"
                                                                    "DELETE /api/data/v9.0/accounts(%s" % account_id(1),
                                                                    "Evil"]],
                   operation=1)
    assert res.exit_code == 0, res
    st = [r["_DynStatus"] for r in res.rows]
    assert st[:2] == [account_id(1), account_id(2)]
    # If-Match: * keeps an unknown id from creating a record.
    assert st[2] == "ERROR: account With Id = %s Does Not Exist" % account_id(3)
    assert st[3].startswith("ERROR: Invalid key")
    parts = batches(svc)[0]
    assert len(parts) == 4
    assert [p.method for p in parts] == ["PATCH"] * 4
    assert parts[0].request_line == "PATCH %s%saccounts(%s) HTTP/1.1" % (ORG, API, account_id(1))
    assert parts[1].target == ORG + API + "accounts(accountnumber='A2')"
    assert all(p.header("If-Match") == "*" for p in parts)
    assert parts[3].header("X-Injected") is None
    assert json.loads(parts[0].body) == {"name": "New"}
    assert {r["accountid"]: r["name"] for r in state(svc)} == {account_id(1): "New", account_id(2): "Deux"}


def test_1200_deletions_go_in_500_500_and_200_parts(app, svc):
    ids = [account_id(i) for i in range(1, 1201)]
    seed(svc, account=[{"accountid": i, "name": "n"} for i in ids])
    res = run_send(app, ["ID"], [[i] for i in ids], operation=2)
    assert res.exit_code == 0, res
    assert res.rows == []
    got = batches(svc)
    assert [len(b) for b in got] == [500, 500, 200]
    sent = [p.target for b in got for p in b]
    assert sent == [ORG + API + "accounts(%s)" % i for i in ids]
    assert all(p.method == "DELETE" and p.body == b"" for b in got for p in b)
    assert state(svc) == []


def test_hostile_ids_stay_inside_their_key(app, svc):
    # Each id becomes the key in parentheses, encoded: "..", "." and the rest
    # cannot step out of the entity set's address.
    ordinary = account_id(1)
    seed(svc, account=[{"accountid": ordinary, "name": "n"}])
    hostile = ["..", ".", "../contacts", "%2F", "a?b#c", "x) HTTP/1.1"]
    res = run_send(app, ["ID"], [[ordinary]] + [[h] for h in hostile], operation=2)
    sent = [p.target for b in batches(svc) for p in b]
    assert sent[0] == ORG + API + "accounts(%s)" % ordinary
    assert len(sent) == 1 + len(hostile)
    assert all(t.startswith(ORG + API + "accounts(") and t.endswith(")") and "/" not in t[len(ORG + API):]
               for t in sent), sent
    assert state(svc) == []                          # the ordinary record went
    assert res.exit_code == 0, res


def test_failed_deletions_are_warnings(app, svc):
    seed(svc, account=[{"accountid": account_id(1), "name": "n"}])
    res = run_send(app, ["ID"], [[account_id(1)], [account_id(2)]], operation=2)
    assert res.exit_code == 0, res
    assert res.log(2) == ["Dynamics 365 Web API: record '%s' was not deleted: account With Id = %s Does Not Exist"
                          % (account_id(2), account_id(2))]
    assert state(svc) == []


def test_saved_graph_keeps_every_parameter(app, svc):
    text = graph(action("DynamicsCRMSend", children=update_cols("a", "b"), operation=1, id="Key",
                        statusCol="St", crop="3", writeAllColumns=False, debug=True,
                        **connection(selectedEntityUrl="account (Account)")), clear_secrets=True)
    path = app.write_graph(text)
    out = app.run_raw(["--save", path])
    saved = out.stdout.decode() if isinstance(out.stdout, bytes) else out.stdout
    # "id" is also the host's own attribute, which it writes first.
    assert "<DynamicsCRMSend version='3.08' id='Key' operation='1' statusCol='St' crop='3' writeAllColumns='0' " \
           "debug='1' appID=" in saved, saved
    assert saved.count("id='Key'") == 1
    assert "orgURI='%s' selectedEntityUrl='account (Account)'>\n  <updateCols>" % ORG in saved, saved
    assert "<updateCols><s v='a'/><s v='b'/></updateCols>\n</DynamicsCRMSend>" in saved, saved


# --- the fake's change sets ----------------------------------------------------------

def post_batch(app, svc, body, boundary, prefer=None):
    """A batch posted by plain curl through the bench's wrapper; (status line, content type, answer body)."""
    curl = app.curl_dir + "/curl"
    form = urllib.parse.urlencode({"client_id": APP_ID, "secret": SECRET})
    token = subprocess.run([curl, "-gs", "https://%s/oauth/AzureRenewToken.php" % RELAY, "-d", "@-"],
                           input=form.encode(), capture_output=True).stdout.decode().split("|", 1)[1]
    config = 'header = "Authorization: Bearer %s"\nheader = "Content-Type: multipart/mixed; boundary=%s"\n' % (
        token, boundary)
    if prefer:
        config += 'header = "Prefer: %s"\n' % prefer
    path = app.path("batch-body.txt")
    with open(path, "wb") as f:
        f.write(body)
    out = subprocess.run([curl, "-gsi", ORG + BATCH_PATH, "-K", "-", "--data-binary", "@" + path],
                         input=config.encode(), capture_output=True).stdout
    head, _, answer = out.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    ctype = next(l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("content-type:"))
    return lines[0], ctype, answer


def request_part(line, body=None, cid=None):
    out = "Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n"
    if cid:
        out += "Content-ID: %s\r\n" % cid
    out += "\r\n%s HTTP/1.1\r\nContent-Type: application/json\r\n\r\n" % line
    return out + (body + "\r\n" if body is not None else "")


def test_the_fake_answers_change_sets_nested_and_rolls_back_a_failed_one(app, svc):
    cs_ok = "--cs1\r\n" + request_part("POST %saccounts" % API, '{"name":"In set"}', 1) + \
            "--cs1\r\n" + request_part("POST %saccounts" % API, '{"name":"In set too"}', 2) + "--cs1--\r\n"
    cs_bad = "--cs2\r\n" + request_part("POST %saccounts" % API, '{"name":"Rolled back"}', 3) + \
             "--cs2\r\n" + request_part("POST %saccounts" % API, '{"nosuch":1}', 4) + "--cs2--\r\n"
    body = ("--b1\r\nContent-Type: multipart/mixed; boundary=cs1\r\n\r\n" + cs_ok +
            "--b1\r\nContent-Type: multipart/mixed; boundary=cs2\r\n\r\n" + cs_bad +
            "--b1\r\n" + request_part("POST %saccounts" % API, '{"name":"After"}') + "--b1--\r\n").encode()
    status, ctype, answer = post_batch(app, svc, body, "b1", prefer="odata.continue-on-error")
    assert status == "HTTP/1.1 200 OK"
    assert ctype.startswith("multipart/mixed; boundary=batchresponse_")
    groups = parse_batch_groups(ctype, answer)
    assert [(cs, [p.request_line for p in parts]) for cs, parts in groups] == [
        (True, ["HTTP/1.1 204 No Content"] * 2), (False, ["HTTP/1.1 400 Bad Request"]),
        (False, ["HTTP/1.1 204 No Content"])]
    assert [p.part_header("Content-ID") for p in groups[0][1]] == ["1", "2"]
    assert sorted(r["name"] for r in state(svc)) == ["After", "In set", "In set too"]

    # Without continue-on-error the answer stops at the first failure.
    status, ctype, answer = post_batch(app, svc, body, "b1")
    assert [cs for cs, _ in parse_batch_groups(ctype, answer)] == [True, False]
