"""getMailOffice and sendMailOffice end to end: quillane-run, the real curl
over HTTPS on loopback, the fake Graph service's Outlook mail (pages by
$skip over the messages as they are, attachments, marking, deleting,
sendMail parsed into a MIME message by Python's email package) and the
maker's relay."""
import base64
import os
import subprocess
import urllib.parse

import pytest

from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService
from testenv.refused_first import refusing_first

RELAY = "relay.quillane.test"
HOSTS = ["graph.microsoft.com", RELAY]
COLUMNS = ["MailReceiveTime", "MailSubject", "MailTextBody", "MailHtmlBody", "From_Name", "From_Address",
           "NbRecip", "To", "CC", "BCC", "Reply-to", "Attachments", "MailBox"]
PDF = b"%PDF-1.7\r\n\x00\x01\xfe\xff binary\r\n%%EOF"
GRAPH_PAGE = "https://graph.microsoft.com/v1.0/me/mailFolders/Inbox/messages?%%24skip=%d"
B64 = base64.b64encode


@pytest.fixture
def svc(app):
    s = app.start_service(GraphService, HOSTS, name="graph")
    app.set_config("relay/host", RELAY)
    return s


def seed(svc, *folders):
    """Replaces the mailbox: folders given as (name, [message givens])."""
    svc.control("mail_seed", {"replace": True, "folders": [{"displayName": n, "messages": m} for n, m in folders]})


def msgs(n, **given):
    out = []
    for i in range(n):
        m = {"subject": "Message %d" % (i + 1), "body": "<p>%d</p>" % (i + 1), "to": [["Me", "me@contoso.test"]]}
        m.update({k: (v(i) if callable(v) else v) for k, v in given.items()})
        out.append(m)
    return out


def run(app, name, input_rows=None, **params):
    params.setdefault("appID", CLIENT_ID)
    params.setdefault("password", CLIENT_SECRET)
    return app.run(graph(action(name, **params), clear_secrets=True), input_rows=input_rows)


def requests(svc, method=None, contains=""):
    return [r for r in svc.requests() if r.path.startswith("/v1.0/me/") and (method is None or r.method == method)
            and contains in r.target]


def mkdir(app, *parts):
    p = os.path.join(app.root, *parts)
    os.makedirs(p, exist_ok=True)
    return p


def state(svc):
    return svc.control("mail_state")


def assert_no_secret_on_command_line(app, svc):
    app.assert_no_secret_in_args(CLIENT_SECRET, *svc.control("state")["tokens"])
    for call in app.curl_calls():
        assert not any("Authorization" in a or "Bearer" in a for a in call.args), call.args


def warnings(res, text):
    return [t for t in res.log() if text in t]


# --- read mode ---------------------------------------------------------------

def test_read_defaults_every_page_of_the_inbox(app, svc):
    given = msgs(23)
    given[0]["to"] = [["Ann", "ann@x.test"], ["Bob", "bob@x.test"]]
    given[1]["cc"] = [["Carol", "carol@x.test"], ["", "nameless@x.test"]]
    given[2].update(to=[], **{"from": None})
    given[3]["subject"] = "Line one\nline \"two\""
    seed(svc, ("Inbox", given), ("Archive", msgs(2)))
    res = run(app, "getMailOffice")
    assert res.exit_code == 0, res
    assert res.header == COLUMNS
    assert len(res.rows) == 23
    assert [r["MailSubject"] for r in res.rows] == [m["subject"] for m in given]
    assert [r["NbRecip"] for r in res.rows[:4]] == [2, 1, 0, 1]
    first, second, third = res.rows[:3]
    assert (first["To"], first["CC"], first["From_Name"]) == ("Ann,Bob", None, "Ann Lee")
    assert second["CC"] == "Carol,"
    assert third["To"] is None and third["From_Name"] is None and third["From_Address"] is None
    assert first["MailHtmlBody"] == "<p>1</p>" and first["MailTextBody"] == "1"
    assert first["Attachments"] == "" and first["BCC"] is None
    assert {r["MailBox"] for r in res.rows} == {"Inbox"}
    pages = requests(svc, "GET")
    assert pages[0].target == "/v1.0/me/mailFolders/Inbox/messages?"
    assert [p.query.get("$skip") for p in pages] == [None, "10", "20"]
    assert not requests(svc, "PATCH") and not requests(svc, "DELETE")
    assert_no_secret_on_command_line(app, svc)


def test_mailboxes_named_by_the_input_over_both_folder_pages(app, svc):
    seed(svc, *[("Folder %d" % i, []) for i in range(11)], ("Inbox", msgs(2)), ("Archive", msgs(1)))
    res = run(app, "getMailOffice", processMailFromIdx=1,
              input_rows=(["box"], [["Archive"], ["Nothing"], ["inbox"], ["Inbox"]]))
    assert res.exit_code == 0, res
    assert [r["MailBox"] for r in res.rows] == ["Archive", "Inbox", "Inbox"]
    assert warnings(res, "Mail box 'Nothing' does not exist ?")
    assert warnings(res, "Mail box 'inbox' does not exist ?")
    folder_pages = [r for r in requests(svc, "GET") if r.path == "/v1.0/me/mailFolders"]
    assert [p.query.get("$skip") for p in folder_pages] == [None, "10"]
    # The folder ids end in "=": they reach the service intact.
    ids = {f["displayName"]: f["id"] for f in state(svc)["folders"]}
    assert ids["Archive"].endswith("=")
    archive = "/v1.0/me/mailFolders/%s/messages" % urllib.parse.quote(ids["Archive"], safe="")
    assert archive in [r.path for r in requests(svc, "GET")]


def test_token_expired_while_paging_is_renewed(app, svc):
    seed(svc, ("Inbox", msgs(15)))
    svc.control("fault", {"kind": "token_expired", "path": "/v1.0/me/mailFolders/Inbox/messages", "after": 1})
    res = run(app, "getMailOffice")
    assert res.exit_code == 0, res
    assert len(res.rows) == 15
    assert len(svc.control("state")["tokens"]) == 3      # both connections, then one renewal


# --- attachments -----------------------------------------------------------------

def attachment_message(*attachments):
    return {"subject": "With files", "body": "<p>see</p>", "to": [["Me", "me@contoso.test"]],
            "attachments": list(attachments)}


def test_attachments_saved_filtered_and_given_free_names(app, svc):
    folder = mkdir(app, "mail", "files")
    with open(os.path.join(folder, "report.pdf"), "wb") as f:
        f.write(b"older report")
    seed(svc, ("Inbox", [attachment_message(
        {"name": " report.pdf ", "b64": B64(PDF).decode()},
        {"name": "photo.JPG", "b64": B64(b"jpeg").decode()},
        {"name": "../evil.txt", "b64": B64(b"evil").decode()},
        {"name": "..", "b64": B64(b"dots").decode()},
        {"name": "RE: hello", "b64": B64(b"reply").decode()},
        {"name": "tab\there.txt", "b64": B64(b"tab").decode()},
        {"name": "notes.txt", "text": "plain notes\n"})]))
    res = run(app, "getMailOffice", saveAttachments=True, attachDir=folder)
    assert res.exit_code == 0, res
    assert res.rows[0]["Attachments"] == "report_2.pdf,notes.txt"
    with open(os.path.join(folder, "report_2.pdf"), "rb") as f:
        assert f.read() == PDF
    with open(os.path.join(folder, "report.pdf"), "rb") as f:
        assert f.read() == b"older report"
    assert sorted(os.listdir(folder)) == ["notes.txt", "report.pdf", "report_2.pdf"]
    # Nothing lands beside or above the folder.
    assert sorted(os.listdir(os.path.dirname(folder))) == ["files"]
    assert not os.path.exists(app.path("mail", "evil.txt")) and not os.path.exists(app.path("evil.txt"))
    assert len(requests(svc, "GET", "/attachments")) == 1


def test_default_attachment_folder_lies_beside_the_graph(app, svc):
    # The default attachDir ":/attachement" names a folder in the graph's own folder.
    seed(svc, ("Inbox", [attachment_message({"name": "notes.txt", "text": "plain notes\n"})]))
    res = run(app, "getMailOffice", saveAttachments=True)
    assert res.exit_code == 0, res
    assert res.rows[0]["Attachments"] == "notes.txt"
    with open(app.path("attachement", "notes.txt"), "rb") as f:
        assert f.read() == b"plain notes\n"


def test_pictures_only_when_asked_and_overwrite(app, svc):
    folder = mkdir(app, "att")
    with open(os.path.join(folder, "photo.JPG"), "wb") as f:
        f.write(b"old")
    seed(svc, ("Inbox", [attachment_message({"name": "photo.JPG", "b64": B64(b"new jpeg").decode()},
                                            {"name": "logo.Gif", "b64": B64(b"gif").decode()})]))
    res = run(app, "getMailOffice", saveAttachments=True, attachDir=folder, saveJpg=True, overwriteAttach=True)
    assert res.exit_code == 0, res
    assert res.rows[0]["Attachments"] == "photo.JPG"
    with open(os.path.join(folder, "photo.JPG"), "rb") as f:
        assert f.read() == b"new jpeg"
    assert sorted(os.listdir(folder)) == ["photo.JPG"]


def test_delete_after_read_runs_once_every_page_is_read(app, svc):
    seed(svc, ("Inbox", msgs(25)))
    res = run(app, "getMailOffice", afterReadIdx=2)
    assert res.exit_code == 0, res
    assert len(res.rows) == 25
    deletes = requests(svc, "DELETE")
    assert len(deletes) == 25
    assert len({d.path for d in deletes}) == 25
    assert state(svc)["folders"][0]["messages"] == []
    # Every page was read before the first deletion shifted them.
    kinds = [r.method for r in requests(svc)]
    assert kinds == ["GET"] * 3 + ["DELETE"] * 25


def test_messages_whose_attachments_were_not_saved_are_kept(app, svc):
    folder = mkdir(app, "keep")
    os.makedirs(os.path.join(folder, "locked.pdf"), exist_ok=True)   # a folder: the file cannot be opened
    given = msgs(6)
    given[1].update(attachments=[{"name": "locked.pdf", "b64": B64(b"x").decode()}])
    given[2].update(attachments=[{"name": "forwarded mail", "kind": "item"}])
    given[3].update(attachments=[{"name": "broken.bin", "contentBytes": "not*base64"}])
    given[4].update(attachments=[{"name": "fine.txt", "text": "fine"}, {"name": "RE: skipped", "text": "x"}])
    seed(svc, ("Inbox", given))
    ids = [m["id"] for m in state(svc)["folders"][0]["messages"]]
    res = run(app, "getMailOffice", saveAttachments=True, attachDir=folder, overwriteAttach=True, afterReadIdx=2)
    assert res.exit_code == 0, res
    assert [r["Attachments"] for r in res.rows] == ["", "locked.pdf", "forwarded mail", "broken.bin", "fine.txt", ""]
    deleted = {urllib.parse.unquote(d.path.rsplit("/", 1)[1]) for d in requests(svc, "DELETE")}
    assert deleted == {ids[0], ids[5]}
    for i in (1, 2, 3, 4):
        assert warnings(res, "getMailOffice: message %s kept: attachments not saved" % ids[i])
    assert "getMailOffice: attachment 'RE: skipped' is not saved: its name is left out by the name filter" in res.log(2)
    assert warnings(res, "Cannot save attachment 'broken.bin'")
    assert sorted(os.listdir(folder)) == ["fine.txt", "locked.pdf"]
    assert os.path.isdir(os.path.join(folder, "locked.pdf"))


def test_delete_after_read_only_for_mails_saved_whole(app, svc):
    """Each mail is either kept or fully saved: attachments the name filter
    leaves out keep their mail, two attachments of one name are both saved,
    and an attachment list of several pages is read to its end."""
    folder = mkdir(app, "whole")
    with open(os.path.join(folder, "scan.pdf"), "wb") as f:
        f.write(b"from an earlier run")
    seed(svc, ("Inbox", [
        attachment_message({"name": "Q1+Q2 report.xlsx", "text": "q"}, {"name": "Minutes 10:30.docx", "text": "m"}),
        attachment_message({"name": "scan.pdf", "text": "first scan"}, {"name": "scan.pdf", "text": "second scan"},
                           {"name": "SCAN.PDF", "text": "third scan"}),
        attachment_message(*[{"name": "part%d.txt" % i, "text": "part %d" % i} for i in range(5)]),
    ]))
    svc.control("mail_attachment_page_size", {"size": 2})
    ids = [m["id"] for m in state(svc)["folders"][0]["messages"]]
    res = run(app, "getMailOffice", saveAttachments=True, attachDir=folder, overwriteAttach=True, afterReadIdx=2)
    assert res.exit_code == 0, res
    assert [r["Attachments"] for r in res.rows] == [
        "", "scan.pdf,scan_2.pdf,SCAN_2.PDF", ",".join("part%d.txt" % i for i in range(5))]
    deleted = {urllib.parse.unquote(d.path.rsplit("/", 1)[1]) for d in requests(svc, "DELETE")}
    assert deleted == {ids[1], ids[2]}
    left = [m["id"] for m in state(svc)["folders"][0]["messages"]]
    assert left == [ids[0]]
    for name in ("Q1+Q2 report.xlsx", "Minutes 10:30.docx"):
        assert "getMailOffice: attachment '%s' is not saved: its name is left out by the name filter" % name \
            in res.log(2), res.logs
    files = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    # The earlier run's file is replaced; the second and third take free
    # names (letter case counts in the names of this file system).
    assert files == {"scan.pdf": b"first scan", "scan_2.pdf": b"second scan", "SCAN_2.PDF": b"third scan",
                     **{"part%d.txt" % i: b"part %d" % i for i in range(5)}}
    pages = [r for r in requests(svc, "GET", "/attachments") if ids[2] in urllib.parse.unquote(r.path)]
    assert [p.query.get("$skip") for p in pages] == [None, "2", "4"]


@pytest.mark.parametrize("link, repeats", [("first", True), ("other host", False)])
def test_an_attachment_list_that_loops_or_leaves_the_host_keeps_its_mail(app, svc, link, repeats):
    seed(svc, ("Inbox", [attachment_message({"name": "a.txt", "text": "a"}), msgs(1)[0]]))
    ids = [m["id"] for m in state(svc)["folders"][0]["messages"]]
    path = "/v1.0/me/messages/%s/attachments" % urllib.parse.quote(ids[0], safe="")
    host = "https://graph.microsoft.com" if repeats else "https://graph.example.test"
    svc.script(path, {"json": {"value": [{"@odata.type": "#microsoft.graph.fileAttachment", "name": "a.txt",
                                          "contentBytes": B64(b"a").decode()}],
                               "@odata.nextLink": host + path}}, method="GET")
    res = run(app, "getMailOffice", saveAttachments=True, attachDir=mkdir(app, "loop"), afterReadIdx=2)
    assert len(requests(svc, "GET", "/attachments")) == 1
    if repeats:
        # The run ends with the error; nothing is deleted.
        assert res.exit_code == 1, res
        assert "getMailOffice: the service repeated a page of the attachments of a message; the read stops here" \
            in res.errors()
        assert requests(svc, "DELETE") == []
    else:
        assert res.exit_code == 0, res
        assert warnings(res, "of the attachments of a message is refused: it leads to another host")
        assert [urllib.parse.unquote(d.path.rsplit("/", 1)[1]) for d in requests(svc, "DELETE")] == [ids[1]]


@pytest.mark.parametrize("times, rows, exit_code", [(1, 15, 0), (-1, 10, 1)])
def test_a_page_cut_after_one_message_gives_no_row_from_its_rest(app, svc, times, rows, exit_code):
    # The second page is answered 200 with a body cut a few bytes into its
    # second message, its length as sent: curl ends well.
    seed(svc, ("Inbox", msgs(15)))
    svc.control("fault", {"kind": "truncate", "after_items": 1, "path": "/v1.0/me/mailFolders/Inbox/messages",
                          "after": 1, "times": times})
    res = run(app, "getMailOffice", afterReadIdx=2)
    assert res.exit_code == exit_code, res
    assert [r["MailSubject"] for r in res.rows] == ["Message %d" % (i + 1) for i in range(rows)]
    if exit_code:
        assert res.errors()[0].startswith("Microsoft Graph API: the answer cannot be read: "), res.errors()
        # Five reruns of the read, then the run stops: nothing is deleted.
        assert len([p for p in requests(svc, "GET") if p.query.get("$skip") == "10"]) == 6
        assert requests(svc, "DELETE") == []
    else:
        assert len(requests(svc, "DELETE")) == 15


def test_ids_that_would_move_a_request_are_refused(app, svc):
    folder = mkdir(app, "odd")
    att = [{"name": "a.txt", "text": "a"}]
    seed(svc, ("Inbox", [dict(attachment_message(*att), id=".."), dict(attachment_message(*att), id="."),
                         dict(attachment_message(*att), subject="ordinary")]))
    ordinary = state(svc)["folders"][0]["messages"][2]["id"]
    res = run(app, "getMailOffice", saveAttachments=True, attachDir=folder, afterReadIdx=2)
    assert res.exit_code == 0, res
    assert [r["Attachments"] for r in res.rows] == ["", "", "a.txt"]
    # Only the ordinary id reaches a message address; nothing lands on
    # me/messages or me/attachments.
    per_message = [r for r in requests(svc) if not r.path.startswith("/v1.0/me/mailFolders/")]
    assert [(r.method, urllib.parse.unquote(r.path)) for r in per_message] == [
        ("GET", "/v1.0/me/messages/%s/attachments" % ordinary), ("DELETE", "/v1.0/me/messages/%s" % ordinary)]
    for bad in ("..", "."):
        assert warnings(res, "the attachments of a message are not read: its id '%s' cannot be used" % bad)
        assert warnings(res, "a message is left as it is: its id '%s' cannot be used" % bad)

    svc.clear_log()
    svc.control("mail_seed", {"folders": [{"displayName": "Weird", "id": "..", "messages": msgs(1)},
                                          {"displayName": "Odd", "id": ".", "messages": msgs(1)}]})
    res = run(app, "getMailOffice", processMailFromIdx=1, actionIdx=2, delReadOnly=False,
              input_rows=(["box"], [["Weird"], ["Odd"], ["Inbox"]]))
    assert res.exit_code == 0, res
    assert warnings(res, "Mail box 'Weird' is skipped: its id '..' cannot be used")
    assert warnings(res, "Mail box 'Odd' is skipped: its id '.' cannot be used")
    inbox = next(f["id"] for f in state(svc)["folders"] if f["displayName"] == "Inbox")
    assert {urllib.parse.unquote(r.path) for r in requests(svc, "GET")} == {
        "/v1.0/me/mailFolders", "/v1.0/me/mailFolders/%s/messages" % inbox}
    # The Inbox holds the two odd messages only now: neither is deleted.
    assert requests(svc, "DELETE") == []
    for bad in ("..", "."):
        assert warnings(res, "a message is not deleted: its id '%s' cannot be used" % bad)


def test_failed_attachment_list_deletes_nothing(app, svc):
    given = msgs(3)
    given[1]["attachments"] = [{"name": "a.txt", "text": "a"}]
    seed(svc, ("Inbox", given))
    svc.control("fault", {"kind": "unavailable_html", "path": "/v1.0/me/messages/*/attachments", "times": -1})
    res = run(app, "getMailOffice", saveAttachments=True, attachDir=mkdir(app, "f503"), afterReadIdx=2)
    assert res.exit_code == 1, res
    assert requests(svc, "DELETE") == []
    assert len(state(svc)["folders"][0]["messages"]) == 3


def test_mark_read_only_the_unread_ones(app, svc):
    given = msgs(30, isRead=lambda i: i % 6 == 5)
    seed(svc, ("Inbox", given))
    res = run(app, "getMailOffice", unseenOnly=True, afterReadIdx=1)
    assert res.exit_code == 0, res
    assert len(res.rows) == 25
    pages = requests(svc, "GET")
    assert pages[0].target == "/v1.0/me/mailFolders/Inbox/messages?$filter=isRead%20eq%20false"
    assert len(pages) == 3
    patches = requests(svc, "PATCH")
    assert len(patches) == 25
    assert {p.body for p in patches} == {b'{"isRead":true}'}
    assert all(p.header("Content-Type") == "application/json" for p in patches)
    assert all(m["isRead"] for m in state(svc)["folders"][0]["messages"])


# --- delete old, list -------------------------------------------------------------------

@pytest.mark.parametrize("read_only, deleted", [(True, {0, 4, 8, 12, 16, 20, 24}),
                                                (False, {0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24})])
def test_delete_old_across_pages(app, svc, read_only, deleted):
    # Message i: read when i is even; older than 30 days when i % 4 < 2.
    given = msgs(25, isRead=lambda i: i % 2 == 0, ageDays=lambda i: 45 if i % 4 < 2 else 20)
    seed(svc, ("Inbox", given))
    before = [m["id"] for m in state(svc)["folders"][0]["messages"]]
    res = run(app, "getMailOffice", actionIdx=2, nbDays=30, delReadOnly=read_only)
    assert res.exit_code == 0, res
    assert res.rows == []
    query = "$select=id,isRead,createdDateTime"
    if read_only:
        query = "$filter=isRead%20eq%20true&" + query
    assert requests(svc, "GET")[0].target == "/v1.0/me/mailFolders/Inbox/messages?" + query
    left = {m["id"] for m in state(svc)["folders"][0]["messages"]}
    assert left == {before[i] for i in range(25) if i not in deleted}


def test_list_mode_every_folder_over_two_pages(app, svc):
    res = run(app, "getMailOffice", actionIdx=1, processMailFromIdx=1)
    assert res.exit_code == 0, res
    assert res.header == ["MailBox Name"]
    assert [r["MailBox Name"] for r in res.rows] == [f["displayName"] for f in state(svc)["folders"]]
    assert len(res.rows) == 12


@pytest.mark.parametrize("link, reason", [
    ("https://graph.microsoft.com/v1.0/me/mailFolders", "it was followed before"),
    ("https://graph.example.test/v1.0/me/mailFolders?$skip=10", "it leads to another host")])
def test_list_mode_refuses_a_link_it_must_not_follow(app, svc, link, reason):
    svc.script("/v1.0/me/mailFolders", {"json": {"value": [{"id": "A=", "displayName": "Only"}],
                                                 "@odata.nextLink": link}})
    res = run(app, "getMailOffice", actionIdx=1)
    assert [r["MailBox Name"] for r in res.rows] == ["Only"]
    if reason == "it was followed before":
        # The service named the first page again: the read ends with an error.
        assert res.exit_code == 1, res
        assert "getMailOffice: the service repeated a page of the mail folders; the read stops here" in res.errors()
    else:
        assert res.exit_code == 0, res
        assert warnings(res, reason)
    assert len(requests(svc, "GET")) == 1


def test_mailbox_pages_that_repeat_end_the_read_and_delete_nothing(app, svc):
    # A service that ignores $skip: every page holds the first messages.
    seed(svc, ("Inbox", msgs(3)))
    ids = [m["id"] for m in state(svc)["folders"][0]["messages"]]
    page = {"@odata.context": "x", "value": [{"id": i, "subject": "S"} for i in ids]}
    svc.script("/v1.0/me/mailFolders/Inbox/messages",
               {"json": dict(page, **{"@odata.nextLink": GRAPH_PAGE % 10})},
               {"json": dict(page, **{"@odata.nextLink": GRAPH_PAGE % 20})}, method="GET")
    res = run(app, "getMailOffice", afterReadIdx=2)
    assert res.exit_code == 1, res
    assert len(res.rows) == 3
    assert "getMailOffice: the service repeated a page of mailbox 'Inbox'; the read stops here" in res.errors()
    assert requests(svc, "DELETE") == []


def test_list_mode_empty_folder_page(app, svc):
    seed(svc)
    res = run(app, "getMailOffice", actionIdx=1)
    assert res.exit_code == 0, res
    assert res.rows == []


# --- sendMailOffice ---------------------------------------------------------------

def send(app, rows, header=("emailTo", "emailSubject", "emailMessage"), **params):
    return run(app, "sendMailOffice", input_rows=(list(header), rows), **params)


def sent(svc):
    return state(svc)["sent"]


def test_send_recipients_subject_and_body(app, svc):
    res = send(app, [["a@x.test, b@x.test,,", "Q1\r\nBcc: leak@x.test", 'He said "hi"\r\nbye\\now\t\x01', ""]],
               header=("emailTo", "emailSubject", "emailMessage", "copy"), CC="copy")
    assert res.exit_code == 0, res
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK"]
    [mail] = sent(svc)
    message = mail["json"]["message"]
    assert [r["emailAddress"]["address"] for r in message["toRecipients"]] == ["b@x.test", "a@x.test"]
    assert message["ccRecipients"] == [] and "bccRecipients" not in message
    assert message["subject"] == "Q1  Bcc: leak@x.test"
    assert message["body"] == {"contentType": "Text", "content": 'He said "hi"\r\nbye\\now\t\x01'}
    assert mail["headers"]["Subject"] == "Q1  Bcc: leak@x.test"
    assert "Bcc" not in mail["headers"] and mail["bcc"] == []
    post = requests(svc, "POST")[0]
    assert post.header("Content-Length") == str(len(post.body))
    assert_no_secret_on_command_line(app, svc)


def test_send_address_lists_keep_quoted_names_whole(app, svc):
    cell = '"Doe, John" <john@x.test>, b@x.test (Bee, B), J\u00f6rg M\u00fcller <jm@x.test>,'
    res = send(app, [[cell, "Names", "B", "a@x.test, b@y.test"]],
               header=("emailTo", "emailSubject", "emailMessage", "copy"), CC="copy")
    assert res.exit_code == 0, res
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK"]
    [mail] = sent(svc)
    # Last first, as the cell's order is sent; each display name reads back
    # exactly through the mail's own headers.
    assert mail["to"] == [["J\u00f6rg M\u00fcller", "jm@x.test"], ["", "b@x.test"], ["Doe, John", "john@x.test"]]
    assert [r["emailAddress"] for r in mail["json"]["message"]["ccRecipients"]] == [
        {"address": "b@y.test"}, {"address": "a@x.test"}]


def test_send_files_that_cannot_be_read_or_held(app, svc):
    files = mkdir(app, "big")
    huge = os.path.join(files, "huge.bin")
    with open(huge, "wb") as f:
        f.truncate(3 << 30)           # sparse: 3 GiB that take no room
    folder = mkdir(app, "big", "a folder")
    small = os.path.join(files, "small.txt")
    with open(small, "w") as f:
        f.write("small")
    rows = [["a@x.test", "S1", "B", huge], ["b@x.test", "S2", "B", small], ["c@x.test", "S3", "B", folder],
            ["d@x.test", "S4", "B", ""]]
    res = send(app, rows, header=("emailTo", "emailSubject", "emailMessage", "files"), p2AttachmentFileCol="files")
    assert res.exit_code == 0, res
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["ERROR", "OK", "ERROR", "OK"]
    assert warnings(res, "sendMailOffice: row 1 not sent: the attachment '%s' could not be read" % huge)
    assert warnings(res, "attachment '%s' is too large to be sent (3221225472 bytes)" % huge)
    assert warnings(res, "sendMailOffice: row 3 not sent: the attachment '%s' could not be read" % folder)
    assert [m["json"]["message"]["subject"] for m in sent(svc)] == ["S2", "S4"]
    assert base64.b64decode(sent(svc)[0]["attachments"][0]["bytes_b64"]) == b"small"


def test_send_attachments_with_types_and_content_ids(app, svc):
    files = mkdir(app, "files")
    for name, data in (("logo.png", b"\x89PNG\r\n\x1a\n"), ("report.pdf", PDF), ("data.bin", b"\x00\x01")):
        with open(os.path.join(files, name), "wb") as f:
            f.write(data)
    paths = ",".join(os.path.join(files, n) for n in ("logo.png", "report.pdf", "data.bin"))
    res = send(app, [["a@x.test", "Files", "<img src='cid:logo'>", paths.replace("/", "\\")]],
               header=("emailTo", "emailSubject", "emailMessage", "files"), p2AttachmentFileCol="files",
               CIDmode=1, isHTML=True)
    assert res.exit_code == 0, res
    [mail] = sent(svc)
    got = [(a["name"], a["contentType"], a["isInline"], a["contentId"]) for a in mail["attachments"]]
    assert got == [("logo.png", "image/png", True, "logo"), ("report.pdf", "application/pdf", True, "report"),
                   ("data.bin", "application/octet-stream", True, "data")]
    assert base64.b64decode(mail["attachments"][1]["bytes_b64"]) == PDF
    assert mail["json"]["message"]["body"]["contentType"] == "HTML"
    assert "Content-ID: <logo>" in mail["mime"]


def test_send_content_ids_from_a_column(app, svc):
    files = mkdir(app, "cid")
    for name in ("a.txt", "b.csv"):
        with open(os.path.join(files, name), "w") as f:
            f.write(name)
    paths = "%s, %s" % (os.path.join(files, "a.txt"), os.path.join(files, "b.csv"))
    res = send(app, [["a@x.test", "Ids", "body", paths, " pic\r\n1 "]],
               header=("emailTo", "emailSubject", "emailMessage", "files", "ids"), p2AttachmentFileCol="files",
               CIDmode=2, CID="ids")
    assert res.exit_code == 0, res
    got = [(a["name"], a["contentType"], a["isInline"], a["contentId"]) for a in sent(svc)[0]["attachments"]]
    assert got == [("a.txt", "text/plain", True, "pic  1"), ("b.csv", "text/csv", False, None)]


def test_missing_attachment_is_not_sent(app, svc):
    missing = app.path("nowhere", "gone.pdf")
    res = send(app, [["a@x.test", "S", "B", missing], ["b@x.test", "S2", "B2", ""]],
               header=("emailTo", "emailSubject", "emailMessage", "files"), p2AttachmentFileCol="files",
               continueWithStatus=True)
    assert res.exit_code == 0, res
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["ERROR", "OK"]
    assert warnings(res, "Cannot find file '%s' used as attachment" % missing)
    assert warnings(res, "sendMailOffice: row 1 not sent")
    assert [m["json"]["message"]["subject"] for m in sent(svc)] == ["S2"]


def test_only_rows_with_the_test_value_are_sent(app, svc):
    res = send(app, [["a@x.test", "S1", "B", "yes"], ["b@x.test", "S2", "B", "Yes"], ["c@x.test", "S3", "B", "yes"]],
               header=("emailTo", "emailSubject", "emailMessage", "go"), writeAllRows=False, testCol="go",
               testValue="yes")
    assert res.exit_code == 0, res
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK", "SKIPPED", "OK"]
    assert [m["json"]["message"]["subject"] for m in sent(svc)] == ["S1", "S3"]


@pytest.mark.parametrize("carry_on", [True, False])
def test_row_without_recipient(app, svc, carry_on):
    res = send(app, [["a@x.test", "S1", "B"], [" , ,", "S2", "B"], ["c@x.test", "S3", "B"]],
               continueWithStatus=carry_on)
    assert warnings(res, "sendMailOffice: row 2 has no recipient")
    if carry_on:
        assert res.exit_code == 0, res
        assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK", "ERROR", "OK"]
        assert len(sent(svc)) == 2
    else:
        assert res.exit_code == 1, res
        assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK", "ERROR"]
        assert len(sent(svc)) == 1


IN_DOUBT = "sendMailOffice: 1 mail(s) got no answer from the service and may have been sent"


@pytest.mark.parametrize("fault, reason, in_doubt", [
    ({"kind": "throttle", "retry_after": 3}, "status 429, TooManyRequests: Too many requests.", False),
    ({"kind": "empty", "status": 500}, "the service answered with status 500", False),
    ({"kind": "drop"}, "no answer from the service; the mail may have been sent (curl exit code 52)", True),
])
@pytest.mark.parametrize("carry_on", [True, False])
def test_failed_send(app, svc, fault, reason, in_doubt, carry_on):
    svc.control("fault", dict(fault, path="/v1.0/me/sendMail"))
    res = send(app, [["a@x.test", "S1", "B"], ["b@x.test", "S2", "B"]], continueWithStatus=carry_on)
    [warning] = warnings(res, "sendMailOffice: row 1 not sent: ")
    assert reason in warning
    # A mail whose answer was lost fails the run at its end, never sent twice.
    assert bool(warnings(res, IN_DOUBT)) == in_doubt
    if carry_on:
        assert res.exit_code == (1 if in_doubt else 0), res
        assert [r["EMAIL_STATUS"] for r in res.rows] == ["ERROR", "OK"]
        assert [m["json"]["message"]["subject"] for m in sent(svc)] == ["S2"]
    else:
        assert res.exit_code == 1, res
        assert [r["EMAIL_STATUS"] for r in res.rows] == ["ERROR"]
        assert sent(svc) == []
    # A failed send is never posted again.
    assert len(requests(svc, "POST")) == (2 if carry_on else 1)


def test_a_mail_whose_first_connection_is_refused_is_sent_once(app, svc):
    params = dict(appID=CLIENT_ID, password=CLIENT_SECRET)
    res = app.run(graph(action("sendMailOffice", **params), clear_secrets=True),
                  input_rows=(["emailTo", "emailSubject", "emailMessage"], [["a@x.test", "S1", "B"]]),
                  app_dir=refusing_first(app, "/v1.0/me/sendMail"))
    assert res.exit_code == 0, res
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK"]
    assert os.path.exists(app.path("refused-first.done"))  # the first run was refused
    assert [m["json"]["message"]["subject"] for m in sent(svc)] == ["S1"]


def test_expired_token_is_renewed_and_the_mail_sent_once(app, svc):
    svc.control("fault", {"kind": "token_expired", "path": "/v1.0/me/sendMail"})
    res = send(app, [["a@x.test", "S1", "B"]])
    assert res.exit_code == 0, res
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK"]
    assert len(sent(svc)) == 1
    assert sent(svc)[0]["bearer"] == svc.control("state")["tokens"][-1]
    assert_no_secret_on_command_line(app, svc)


@pytest.mark.parametrize("params, message", [
    ({"subject": ""}, "sendMailOffice: no subject column"),
    ({"body": ""}, "sendMailOffice: no body column"),
    ({"To": "", "CC": "", "BCC": ""}, "no recipient?"),
])
def test_setting_errors_end_the_run(app, svc, params, message):
    res = send(app, [["a@x.test", "S1", "B"]], **params)
    assert res.exit_code == 1, res
    assert res.rows == []
    assert any(message in e for e in res.errors()), res.errors()
    assert sent(svc) == []


# --- the example ---------------------------------------------------------------

def test_example_graphs_run_against_the_fake(build_dir):
    script = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                          "examples", "outlook_mail", "run_against_fake.py")
    done = subprocess.run(["/usr/bin/python3", script, "--build", build_dir], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert "report.pdf (" in done.stdout and "photo.JPG (" in done.stdout
    assert done.stdout.count(",OK\n") == 2 and ",SKIPPED\n" in done.stdout
    assert "logo.png (image/png, inline)" in done.stdout
