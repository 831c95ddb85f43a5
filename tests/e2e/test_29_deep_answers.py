"""Answers nested far deeper than the call stack reaches, end to end:
quillane-run, the real curl over HTTPS on loopback and the fake services.
A member whose value is an object or an array is written back as JSON into
its cell; at 200000 levels that text must come whole, with no crash.

Python's json module recurses per level, so the deep answers are spelled
out as text and scripted as raw bodies."""
import pytest

from testenv.dynamics_service import DynamicsService
from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService

DEPTH = 200000
RELAY = "relay.quillane.test"
JSON = {"Content-Type": "application/json; charset=utf-8"}


def arrays(depth, leaf):
    return "[" * depth + leaf + "]" * depth


def mixed(depth):
    """Objects and arrays in turn, each level with a member beside the way
    down; only strings, so the text written back is the text sent."""
    down = "".join('{"k":"v","in":[' if i % 2 == 0 else '"s",' for i in range(depth))
    up = "".join("]}" if i % 2 == 0 else "" for i in reversed(range(depth)))
    return down + '"bottom \\"quoted\\" \\\\ end"' + up


# --- getMailOffice -------------------------------------------------------------

@pytest.fixture
def mail(app):
    s = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
    app.set_config("relay/host", RELAY)
    return s


def message_page(subject):
    message = ('{"id":"AAMkDeep=","createdDateTime":"2025-03-01T08:00:00Z","subject":%s,'
               '"bodyPreview":"deep","body":{"contentType":"html","content":"<p>deep</p>"},'
               '"from":{"emailAddress":{"name":"Ann Lee","address":"ann@contoso.test"}},'
               '"toRecipients":[{"emailAddress":{"name":"Me","address":"me@contoso.test"}}],'
               '"ccRecipients":[],"bccRecipients":[],"replyTo":[],"hasAttachments":false,"isRead":false}' % subject)
    return ('{"@odata.context":"https://graph.microsoft.com/v1.0/$metadata#me/mailFolders(\'Inbox\')/messages",'
            '"value":[%s]}' % message)


@pytest.mark.parametrize("subject", [arrays(DEPTH, '"x"'), mixed(DEPTH)], ids=["arrays", "mixed"])
def test_mail_subject_nested_deep_comes_whole_into_its_cell(app, mail, subject):
    mail.script("/v1.0/me/mailFolders/Inbox/messages", {"body": message_page(subject), "headers": JSON}, method="GET")
    res = app.run(graph(action("getMailOffice", appID=CLIENT_ID, password=CLIENT_SECRET), clear_secrets=True),
                  log_level=2)
    assert res.exit_code == 0, res.stderr[-2000:]
    assert len(res.rows) == 1
    row = res.rows[0]
    assert row["MailSubject"] == '{"subject":%s}' % subject
    assert (row["MailTextBody"], row["From_Name"], row["To"], row["MailBox"]) == ("deep", "Ann Lee", "Me", "Inbox")


# --- DynamicsCRMGet --------------------------------------------------------------

ORG_HOST = "contoso.crm4.dynamics.com"
ORG = "https://" + ORG_HOST
APP_ID = "5b2c8e1a-0f3d-4c6b-9a7e-2d1f0c9b8a76"
SECRET = "dyn-secret"
API = "/api/data/v9.0/"
ID = "00000000-0000-0000-0000-000000000001"


@pytest.fixture
def dynamics(app):
    s = app.start_service(DynamicsService, [ORG_HOST, RELAY], name="dynamics")
    s.control("credentials", {"client_id": APP_ID, "secret": SECRET})
    app.set_config("relay/host", RELAY)
    return s


def test_dynamics_record_member_nested_deep_comes_whole_into_its_cell(app, dynamics):
    address = mixed(DEPTH)
    lines = arrays(DEPTH, "[]")
    # Two records: the deep one, and a plain one after it on the same page.
    page = ('{"@odata.context":"%s%s$metadata#accounts(name,address,lines)","value":['
            '{"@odata.etag":"W/\\"1\\"","name":"Deep","address":%s,"lines":%s,"accountid":"%s"},'
            '{"@odata.etag":"W/\\"2\\"","name":"Flat","address":{"city":"Lyon"},"lines":[],"accountid":"2"}]}'
            % (ORG, API, address, lines, ID))
    dynamics.script(API + "accounts", {"body": page, "headers": JSON}, method="GET")
    res = app.run(graph(action("DynamicsCRMGet", orgURI=ORG, appID=APP_ID, password=SECRET,
                               selectedEntityUrl="account (Account)", selectedLogicalFields="name,address,lines"),
                        clear_secrets=True), log_level=2)
    assert res.exit_code == 0, res.stderr[-2000:]
    assert res.header == ["name", "address", "lines", "ID"]
    deep, flat = res.rows
    assert deep["name"] == "Deep" and deep["ID"] == ID
    assert deep["address"] == '{"address":%s}' % address
    assert deep["lines"] == '{"lines":%s}' % lines
    assert flat == {"name": "Flat", "address": '{"address":{"city":"Lyon"}}', "lines": '{"lines":[]}', "ID": "2"}
