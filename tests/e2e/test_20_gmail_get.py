"""GMailGet end to end: quillane-run, the real curl over HTTPS on loopback
and the fake Gmail API (token grant, list, batch, attachments, modify,
trash, batchDelete). Mails are built with the email package."""
import base64
import email.message
import os
import subprocess
import sys

import pytest

from testenv.env import action, graph
from testenv.gmail_service import (CLIENT_ID, CLIENT_SECRET, GMAIL_HOST, HTML_503, PREFIX, REFRESH_TOKEN,
                                   batch_items, plain_mail, start_gmail)
from testenv.google_service import OAUTH_HOST, GoogleService

PDF = b"%PDF-1.4\n" + bytes(range(256)) * 8 + b"\n%%EOF\n"


@pytest.fixture
def gmail(app):
    return start_gmail(app)


def gmail_graph(variables=None, **params):
    base = dict(easyMode=False, clientId=CLIENT_ID, clientSecret=CLIENT_SECRET, refreshToken=REFRESH_TOKEN)
    base.update(params)
    return graph(action("GMailGet", **base), variables=variables, clear_secrets=True)


def add_mail(svc, msg, labels=("INBOX", "UNREAD"), mid=None, date=None):
    payload = {"raw_b64": base64.b64encode(msg.as_bytes()).decode(), "labels": list(labels)}
    if mid:
        payload["id"] = mid
    if date:
        payload["date"] = date
    return svc.control("mail", payload)["id"]


def mixed_mail(subject="Quarterly report", filename="report.pdf", data=PDF):
    msg = plain_mail(subject, "Plain text body.\n")
    msg.add_alternative("<p>HTML body.</p>\n", subtype="html")
    msg.add_attachment(data, maintype="application", subtype="pdf", filename=filename)
    return msg


def lists(svc):
    return [r for r in svc.requests() if r.path == PREFIX]


def batches(svc):
    return [r for r in svc.requests() if r.path.startswith("/batch/gmail/v1")]


def issued_tokens(svc):
    return ["ya29.fake-access-%d" % i for i in range(1, svc.control("tokens")["issued"] + 1)]


def assert_no_secrets(app, svc, res):
    secrets = [CLIENT_SECRET, REFRESH_TOKEN, *issued_tokens(svc)]
    app.assert_no_secret_in_args(*secrets)
    for s in secrets:
        assert s not in res.stderr


def action_errors(res):
    return [t for t in res.errors() if not t.startswith("the action ") and "failed" not in t[:40]]


# --- reading ------------------------------------------------------------

def test_250_messages_in_pages_of_100(app, gmail):
    ids = gmail.control("generate", {"count": 250})["ids"]
    res = app.run(gmail_graph())
    assert res.exit_code == 0, res
    assert res.header == ["id", "threadId", "From", "To", "CC", "BCC", "Subject", "Date", "Snippet", "MimeType",
                          "labelIds", "text/plain", "text/html"]
    assert [r["id"] for r in res.rows] == ids
    first = res.rows[0]
    assert first["threadId"] == "th" + ids[0]
    assert first["From"] == "alice@example.com" and first["To"] == "bob@example.com"
    assert first["CC"] is None and first["BCC"] is None
    assert first["Subject"] == "Message 0"
    assert first["Date"] == "Fri, 01 Mar 2024 09:30:00 +0000"
    assert first["Snippet"] == "Body of message 0."
    assert first["MimeType"] == "text/plain"
    assert first["labelIds"] == "INBOX,UNREAD"
    assert first["text/plain"] == "Body of message 0.\n"
    assert first["text/html"] is None
    listed = lists(gmail)
    assert [r.query.get("pageToken") for r in listed] == ["", "%020d" % 100, "%020d" % 200]
    assert all(r.query_string.startswith("q=+in%3Ainbox&pageToken=") for r in listed)
    sent = batches(gmail)
    assert [len(batch_items(b)) for b in sent] == [100, 100, 50]
    items = batch_items(sent[0])
    assert [i.request_line for i in items[:2]] == ["GET %s/%s" % (PREFIX, ids[0]), "GET %s/%s" % (PREFIX, ids[1])]
    assert [i.part_header("Content-ID") for i in items[:2]] == ["<item-1>", "<item-2>"]
    assert res.log(3).count("Processing 100 mails ...") == 2
    assert res.log(3).count("Processing 50 mails ...") == 1
    # One token for the list client and one for the batch client, each
    # renewed once for the whole run.
    assert gmail.control("tokens")["issued"] == 2
    for r in gmail.requests():
        assert r.header("Authorization", "").startswith("Bearer ") or r.path == "/oauth2/v4/token"
        assert len(r.header_all("Authorization")) <= 1
    assert_no_secrets(app, gmail, res)


# --- the client: grant, settings, failures ----------------------------

def test_easy_mode_takes_the_client_from_the_settings(app, gmail):
    gmail.control("generate", {"count": 1})
    app.set_config("google/easyClientId", CLIENT_ID)
    app.set_config("google/easyClientSecret", CLIENT_SECRET)
    res = app.run(gmail_graph(easyMode=True, clientId="ignored", clientSecret="ignored-too"))
    assert res.exit_code == 0, res
    assert len(res.rows) == 1
    grant = [r for r in gmail.requests() if r.path == "/oauth2/v4/token"][0]
    assert grant.form() == {"client_id": CLIENT_ID, "client_secret": CLIENT_SECRET, "refresh_token": REFRESH_TOKEN,
                            "grant_type": "refresh_token"}
    assert_no_secrets(app, gmail, res)


@pytest.mark.parametrize("missing", ["google/easyClientId", "google/easyClientSecret"])
def test_easy_mode_without_its_settings_fails_clearly(app, gmail, missing):
    app.set_config("google/easyClientId", CLIENT_ID)
    app.set_config("google/easyClientSecret", CLIENT_SECRET)
    app.set_config(missing, None)
    res = app.run(gmail_graph(easyMode=True))
    assert res.exit_code == 1, res
    assert any(missing in t for t in res.errors()), res.errors()
    assert gmail.requests() == []


def test_secrets_saved_in_clear_under_a_sealing_graph(app, gmail):
    # Earlier saves wrote the client secret in clear: it is taken as
    # written; a refresh token that does not open is none.
    text = graph(action("GMailGet", easyMode=False, clientId=CLIENT_ID, clientSecret=CLIENT_SECRET,
                        refreshToken=REFRESH_TOKEN), clear_secrets=False)
    res = app.run(graph_file=app.write_graph(text))
    assert res.exit_code == 1
    grant = [r for r in gmail.requests() if r.path == "/oauth2/v4/token"][0]
    assert grant.form()["client_secret"] == CLIENT_SECRET
    assert grant.form()["refresh_token"] == ""


def test_invalid_grant_gives_the_token_message(app, gmail):
    res = app.run(gmail_graph(refreshToken="1//revoked"))
    assert res.exit_code == 1
    assert "Error get access token\nError Description : Bad Request\n" in res.stderr
    assert res.errors()[0] == "Error get access token\nError Description : Bad Request"
    assert lists(gmail) == []


def test_a_closed_port_is_run_again_then_reported(app):
    # Only the token host answers; the Gmail host lands on a closed port.
    svc = app.start_service(GoogleService, [OAUTH_HOST], name="oauth")
    res = app.run(gmail_graph(nRetry=2))
    assert res.exit_code == 1
    runs = [c for c in app.curl_calls() if any(GMAIL_HOST in a for a in c.args)]
    assert len(runs) == 3
    assert "cURL ERROR: SEND request" in res.errors()
    assert svc.control("tokens")["issued"] == 1


def test_a_dropped_connection_is_run_again_at_once(app, gmail):
    ids = gmail.control("generate", {"count": 3})["ids"]
    gmail.control("drop", {"path": "/batch/gmail/v1/users/me/messages", "count": 1})
    res = app.run(gmail_graph(curlParam="--speed-time 60"))
    assert res.exit_code == 0, res
    assert [r["id"] for r in res.rows] == ids
    assert len(batches(gmail)) == 2 and res.sleeps == []
    # The user's curl words go with every run, the token grants too.
    assert all(c.args[-4:-2] == ["--speed-time", "60"] or c.args[-2:] == ["--speed-time", "60"]
               for c in app.curl_calls())


def test_a_list_answer_503_with_a_page_fails_without_any_action(app, gmail):
    gmail.control("generate", {"count": 2})
    gmail.script(PREFIX, {"status": 503, "headers": [["Content-Type", "text/html"]], "body": HTML_503}, method="GET")
    res = app.run(gmail_graph(afterReadIdx=2, nRetry=2))
    assert res.exit_code == 1
    assert "Unknown error from Google GMail API: HTTP 503" in res.errors()
    assert len(lists(gmail)) == 3
    assert res.sleeps == [1000, 2000]
    assert batches(gmail) == [] and res.rows == []
    assert [r for r in gmail.requests() if r.method == "POST" and r.path != "/oauth2/v4/token"] == []


def list_answer(ids, token=None, body=None):
    """A scripted list page: the messages of these ids, a next-page token."""
    if body is not None:
        return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": body}
    page = {"messages": [{"id": i, "threadId": "th" + i} for i in ids], "resultSizeEstimate": len(ids)}
    if token:
        page["nextPageToken"] = token
    return {"status": 200, "json": page}


CUT_PAGE = '{"messages": [{"id": "%s", "threadId": "th1"}, {"id": "%s'


@pytest.mark.parametrize("answers, rows", [
    # Cut short after one whole record: asked for again, and read whole.
    (["cut", "whole"], True),
    # Cut every time, or no JSON at all: nothing from it.
    (["cut"], False),
    (["<html>"], False),
])
def test_a_list_page_cut_short_is_asked_for_again(app, gmail, answers, rows):
    ids = gmail.control("generate", {"count": 2})["ids"]
    scripted = [list_answer(ids) if a == "whole" else
                list_answer(None, body=CUT_PAGE % tuple(ids) if a == "cut" else a) for a in answers]
    gmail.script(PREFIX, *scripted, method="GET")
    res = app.run(gmail_graph(afterReadIdx=2, nRetry=2))
    if rows:
        assert res.exit_code == 0, res
        assert [r["id"] for r in res.rows] == ids
        assert len(lists(gmail)) == 2
    else:
        assert res.exit_code == 1
        assert "Google GMail API sent an answer cut short or not readable (HTTP 200)" in res.errors()
        assert len(lists(gmail)) == 3
        assert res.rows == [] and batches(gmail) == []
    assert res.sleeps == []


def test_a_token_answer_cut_short_is_never_used(app, gmail):
    gmail.control("generate", {"count": 1})
    gmail.script("/oauth2/v4/token", {"status": 200, "body": '{"access_token": "ya29.cut', "headers": [
        ["Content-Type", "application/json"]]})
    res = app.run(gmail_graph())
    assert res.exit_code == 1
    assert res.errors()[0] == "cURL ERROR: Error get access token"
    assert len([r for r in gmail.requests() if r.path == "/oauth2/v4/token"]) == 41
    assert [r for r in gmail.requests() if r.path != "/oauth2/v4/token"] == []


def test_save_writes_the_parameters_in_order_then_the_client(app):
    text = graph(action("GMailGet", getSpam=True, unseenOnly=True, userQuery="from:'a&b'", nbDays=30,
                        afterReadIdx=2, actionIdx=1, attachDir="/data/att", getInbox=False, delReadOnly=False,
                        easyMode=False, clientId="cid", clientSecret="sec", refreshToken="rt", nRetry=3,
                        curlParam="--limit-rate 1M"),
                 action("GMailGet"), clear_secrets=True)
    saved = app.run_raw(["--save", app.write_graph(text)])
    assert saved.returncode == 0, saved.stderr
    lines = [line.strip() for line in saved.stdout.splitlines() if "GMailGet" in line]
    assert lines == [
        "<GMailGet version='2.36' unseenOnly='1' afterReadIdx='2' actionIdx='1' attachDir='/data/att' "
        "delReadOnly='0' nbDays='30' userQuery='from:&apos;a&amp;b&apos;' getInbox='0' getSpam='1' easyMode='0' "
        "clientId='cid' ep='0' clientSecret='sec' refreshToken='rt' curlParam='--limit-rate 1M' nRetry='3'/>",
        "<GMailGet version='2.36'/>"]


def test_sealed_secrets_round_trip_through_a_save(app, gmail):
    gmail.control("generate", {"count": 1})
    text = graph(action("GMailGet", easyMode=False, clientId=CLIENT_ID, ep=False, clientSecret=CLIENT_SECRET,
                        refreshToken=REFRESH_TOKEN), clear_secrets=False)
    saved = app.run_raw(["--save", app.write_graph(text)])
    assert saved.returncode == 0, saved.stderr
    for secret in (CLIENT_SECRET, REFRESH_TOKEN):
        assert secret.replace("&", "&amp;") not in saved.stdout
    res = app.run(graph_file=app.write_graph(saved.stdout))
    assert res.exit_code == 0, res
    assert len(res.rows) == 1


# --- search ------------------------------------------------------------

@pytest.mark.parametrize("params, query", [
    (dict(unseenOnly=True, getSpam=True, userQuery="has:attachment"),
     "is%3Aunread+in%3Ainbox+in%3Aspam+has%3Aattachment"),
    (dict(getInbox=False), ""),
    (dict(getInbox=False, getStarred=True, getSnoozed=True, getSent=True, getDrafts=True, getBin=True, getAll=True,
          delReadOnly=False, nbDays=5), "+is%3Astarred+in%3Asnoozed+in%3Asent+in%3Adraft+in%3Atrash+in%3Aall"),
    (dict(actionIdx=1, nbDays=30, unseenOnly=True), "is%3Aread+in%3Ainbox+before%3A2024%2F02%2F14"),
])
def test_search_query(app, gmail, params, query):
    res = app.run(gmail_graph(**params), env={"QUILLANE_TODAY": "2024-03-15"})
    assert res.exit_code == 0, res
    (listed,) = lists(gmail)
    assert listed.query_string == "q=%s&pageToken=" % query
    # Nothing found: no batch and no action, the columns are still there.
    assert [r.path for r in gmail.requests() if r.path != "/oauth2/v4/token"] == [PREFIX]
    assert res.rows == []
    assert res.log(3) == ["Processing 0 mails ..."]


# --- message rows -----------------------------------------------------

def test_mixed_message_fills_both_bodies_and_saves_the_pdf(app, gmail):
    folder = app.path("attach", "x")[:-2]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "report.pdf"), "wb") as f:
        f.write(b"older report")
    mid = add_mail(gmail, mixed_mail())
    res = app.run(gmail_graph(saveNotInline=True, attachDir=folder, extractHeaders=True))
    assert res.exit_code == 0, res
    assert res.header[13:] == ["headers", "attachments"]
    (row,) = res.rows
    assert row["id"] == mid
    assert row["MimeType"] == "multipart/mixed"
    assert row["text/plain"] == "Plain text body.\n"
    assert row["text/html"] == "<p>HTML body.</p>\n"
    assert row["attachments"] == "report_2.pdf"
    with open(os.path.join(folder, "report_2.pdf"), "rb") as f:
        assert f.read() == PDF
    with open(os.path.join(folder, "report.pdf"), "rb") as f:
        assert f.read() == b"older report"
    assert '{"name":"Subject","value":"Quarterly report"}' in row["headers"]
    (download,) = [r for r in gmail.requests() if "/attachments/" in r.path]
    assert download.path.startswith("%s/%s/attachments/ANGjdJ8" % (PREFIX, mid))
    assert download.header("Authorization") == "Bearer ya29.fake-access-3"   # the attachment client's own
    assert_no_secrets(app, gmail, res)


def test_body_text_in_its_own_charset_and_exact_header_names(app, gmail):
    latin = email.message.Message()
    latin["From"] = "Zoé <zoe@example.com>"
    latin["To"] = "first@example.com"
    latin["To"] = "second@example.com"
    latin["Cc"] = "cc@example.com"
    latin["Subject"] = "Latin"
    latin.set_payload("Café crème, déjà vu.\n".encode("iso-8859-1"))
    latin["Content-Type"] = 'text/plain; charset="iso-8859-1"'
    latin["Content-Transfer-Encoding"] = "8bit"
    html_only = email.message.EmailMessage()
    html_only["Subject"] = "Only HTML"
    html_only.set_content("<p>\u00fcber</p>", subtype="html", charset="windows-1252", cte="quoted-printable")
    add_mail(gmail, latin, labels=["INBOX", "UNREAD", "CATEGORY_UPDATES"])
    add_mail(gmail, html_only, labels=[])
    res = app.run(gmail_graph(getInbox=False))
    assert res.exit_code == 0, res
    first, second = res.rows
    assert first["text/plain"] == "Café crème, déjà vu.\n"
    assert first["To"] == "first@example.com"
    assert first["CC"] is None           # the header is named "Cc"
    assert first["labelIds"] == "INBOX,UNREAD,CATEGORY_UPDATES"
    assert second["text/html"] == "<p>\u00fcber</p>\n"
    assert second["text/plain"] is None
    assert second["labelIds"] == ""


# --- sub-answers ------------------------------------------------------

def test_sub_answer_faults_shift_no_row(app, gmail):
    ids = gmail.control("generate", {"count": 5})["ids"]
    gmail.control("fault", {"kind": "get", "id": ids[1], "answers": [{"status": 429}]})
    gmail.control("fault", {"kind": "get", "id": ids[2], "answers": [{"status": 404}]})
    gmail.control("fault", {"kind": "get", "id": ids[3], "answers": [{"missing": True}]})
    gmail.control("fault", {"kind": "get", "id": ids[4], "answers": [{"nobody": True}]})
    res = app.run(gmail_graph())
    assert res.exit_code == 0, res
    assert [(r["id"], r["Subject"]) for r in res.rows] == [(ids[i], "Message %d" % i) for i in (0, 1, 3, 4)]
    assert "Gmail message %s could not be read: HTTP 404" % ids[2] in res.log(2)
    first, again = batches(gmail)
    assert [i.part_header("Content-ID") for i in batch_items(again)] == ["<item-2>", "<item-4>", "<item-5>"]
    assert [i.target for i in batch_items(again)] == ["%s/%s" % (PREFIX, ids[i]) for i in (1, 3, 4)]
    assert res.sleeps == [1000]


def test_a_message_still_busy_after_the_reruns_fails_the_run(app, gmail):
    ids = gmail.control("generate", {"count": 2})["ids"]
    gmail.control("fault", {"kind": "get", "id": ids[1], "answers": [{"status": 503}] * 5})
    res = app.run(gmail_graph(nRetry=2, afterReadIdx=2))
    assert res.exit_code == 1
    assert "Gmail message %s could not be read after 3 attempts: HTTP 503" % ids[1] in res.errors()
    assert len(batches(gmail)) == 3 and res.sleeps == [1000, 2000]
    assert res.rows == []
    assert {m["id"] for m in gmail.control("state")["messages"] if "TRASH" in m["labelIds"]} == set()


@pytest.mark.parametrize("fault, why", [
    ({"status": 200, "code": 500, "message": "Backend Error"}, "HTTP 200, the answer is an error: Backend Error"),
    ({"status": 200, "json": {"kind": "gmail#message", "labelIds": ["INBOX"]}}, "HTTP 200, the answer holds no message"),
], ids=["error-object", "no-message"])
def test_a_success_sub_answer_without_a_message_gives_no_row_and_no_action(app, gmail, fault, why):
    good, bad = gmail.control("generate", {"count": 2})["ids"]
    gmail.control("fault", {"kind": "get", "id": bad, "answers": [fault]})
    res = app.run(gmail_graph(afterReadIdx=2, hardDelete=True))
    assert res.exit_code == 0, res
    assert [r["id"] for r in res.rows] == [good]
    assert "Gmail message %s could not be read: %s" % (bad, why) in res.log(2)
    (deleted,) = [r for r in gmail.requests() if r.path.endswith("/batchDelete")]
    assert deleted.json() == {"ids": [good]}
    assert gmail.control("state")["deleted"] == [good]


def test_a_sub_answer_cut_short_is_fetched_again(app, gmail):
    ids = gmail.control("generate", {"count": 2})["ids"]
    gmail.control("fault", {"kind": "get", "id": ids[1], "answers": [
        {"status": 200, "body": '{"id": "%s", "payload": {"mimeType": "text/pl' % ids[1]}]})
    res = app.run(gmail_graph())
    assert res.exit_code == 0, res
    assert [(r["id"], r["text/plain"]) for r in res.rows] == [(i, "Body of message %d.\n" % k) for k, i in enumerate(ids)]
    first, again = batches(gmail)
    assert [i.target for i in batch_items(again)] == ["%s/%s" % (PREFIX, ids[1])]


def test_ids_that_are_no_path_segment_are_not_requested(app, gmail):
    (ordinary,) = gmail.control("generate", {"count": 1})["ids"]
    gmail.script(PREFIX, list_answer(["..", ordinary, ".", ""]), method="GET")
    res = app.run(gmail_graph(afterReadIdx=2))
    assert res.exit_code == 0, res
    assert [r["id"] for r in res.rows] == [ordinary]
    for hostile in ("..", ".", ""):
        assert any("its id '%s' cannot stand in an address" % hostile in w for w in res.log(2)), res.log(2)
    read, trash = batches(gmail)
    assert [i.target for i in batch_items(read)] == ["%s/%s" % (PREFIX, ordinary)]
    assert [i.target for i in batch_items(trash)] == ["%s/%s/trash" % (PREFIX, ordinary)]
    assert all(r.path in ("/oauth2/v4/token", PREFIX) or r.path.startswith("/batch/") for r in gmail.requests())


def test_mime_parts_nested_50000_deep(app, gmail):
    mid = gmail.control("deep", {"depth": 50000, "text": "at the bottom\n"})["id"]
    res = app.run(gmail_graph(extractHeaders=True), timeout=120)
    assert res.exit_code == 0, res
    (row,) = res.rows
    assert row["id"] == mid and row["MimeType"] == "multipart/mixed"
    assert row["text/plain"] == "at the bottom\n"
    assert '"name":"Subject","value":"Deep"' in row["headers"]


# --- paging that repeats ------------------------------------------------

@pytest.mark.parametrize("pages, read", [
    # The same page, token and all, again and again.
    ([[0, 1]], [0, 1]),
    # New messages, but the same next-page token each time.
    ([[0], [1], [2]], [0, 1]),
], ids=["same-page", "same-token"])
def test_a_service_that_repeats_its_paging_ends_the_read(app, gmail, pages, read):
    ids = gmail.control("generate", {"count": 3})["ids"]
    gmail.script(PREFIX, *[list_answer([ids[i] for i in page], token="00000000000000000007") for page in pages],
                 method="GET")
    res = app.run(gmail_graph(afterReadIdx=2), timeout=30)
    assert res.exit_code == 1
    assert "Gmail: the service repeated a page; the read stops here" in res.errors()
    assert [r["id"] for r in res.rows] == [ids[i] for i in read]
    assert len(lists(gmail)) == 2
    trashed = [i.target for b in action_batches(gmail) for i in batch_items(b)]
    assert trashed == ["%s/%s/trash" % (PREFIX, ids[i]) for i in read]
    state = {m["id"]: m["labelIds"] for m in gmail.control("state")["messages"]}
    assert [i for i in ids if "TRASH" in state[i]] == [ids[i] for i in read]


# --- attachments ------------------------------------------------------

def attachment_mail(*names, subject="With files"):
    msg = plain_mail(subject, "See the files.\n")
    for name in names:
        inline = name.startswith("inline:")
        name = name[7:] if inline else name
        msg.add_attachment(("content of %s" % name).encode(), maintype="application", subtype="octet-stream",
                           filename=name, disposition="inline" if inline else "attachment")
    return msg


def files_in(folder):
    return sorted(os.listdir(folder))


def test_name_filters_free_names_and_unusable_names(app, gmail):
    root = app.path("box", "attach", "x")[:-2]
    os.makedirs(root, exist_ok=True)
    parent_before = files_in(os.path.dirname(root))
    mid = add_mail(gmail, attachment_mail("x.pdf", "Photo.JPG", "logo.Png", "Re: minutes.eml", "..", "x.pdf",
                                          "inline:inline.pdf", "ctl\x01.txt"))
    res = app.run(gmail_graph(saveNotInline=True, attachDir=root, afterReadIdx=2))
    assert res.exit_code == 0, res
    (row,) = res.rows
    assert row["attachments"] == "x.pdf,x_2.pdf"
    assert files_in(root) == ["x.pdf", "x_2.pdf"]
    assert files_in(os.path.dirname(root)) == parent_before
    warnings = res.log(2)
    for name in ("Re: minutes.eml", "..", "ctl?.txt"):
        assert "attachment '%s' of message %s not saved: not a usable file name" % (name, mid) in warnings
    assert not any("Photo" in w or "logo" in w for w in warnings)
    # Not every file was saved: the message stays where it is.
    assert "Gmail message %s is left unchanged: not all of its attachments were saved" % mid in warnings
    assert batches(gmail)[1:] == []
    assert "TRASH" not in gmail.control("state")["messages"][0]["labelIds"]


@pytest.mark.parametrize("params, saved", [
    (dict(saveInline=True), {"inline.pdf": "inline.pdf"}),
    (dict(saveInline=True, saveNotInline=True, saveJpg=True, savePngGif=True),
     {"Photo.JPG": "Photo.JPG", "inline.pdf": "inline.pdf", "logo.Png": "logo.Png", "report_2.pdf": "report.pdf"}),
    (dict(saveNotInline=True, overwriteAttach=True), {"report.pdf": "report.pdf"}),
])
def test_which_parts_are_saved(app, gmail, params, saved):
    root = app.path("files", "x")[:-2]
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "report.pdf"), "wb") as f:
        f.write(b"old")
    add_mail(gmail, attachment_mail("report.pdf", "inline:inline.pdf", "Photo.JPG", "logo.Png"))
    res = app.run(gmail_graph(attachDir=root, **params))
    assert res.exit_code == 0, res
    assert sorted(res.rows[0]["attachments"].split(",")) == sorted(saved)
    for name, source in saved.items():
        with open(os.path.join(root, name), "rb") as f:
            assert f.read() == ("content of %s" % source).encode()


def test_a_part_that_carries_its_content_is_saved_without_a_download(app, gmail):
    root = app.path("small", "x")[:-2]
    gmail.control("small_inline", {"bytes": 100})
    add_mail(gmail, attachment_mail("small.txt"))
    res = app.run(gmail_graph(saveNotInline=True, attachDir=root))
    assert res.exit_code == 0, res
    assert res.rows[0]["attachments"] == "small.txt"
    with open(os.path.join(root, "small.txt"), "rb") as f:
        assert f.read() == b"content of small.txt"
    assert not any("/attachments" in r.path for r in gmail.requests())


def test_a_failed_download_is_not_listed_and_keeps_the_message(app, gmail):
    root = app.path("dl", "x")[:-2]
    first = add_mail(gmail, plain_mail("No files", "text\n"))
    failing = add_mail(gmail, attachment_mail("report.pdf"))
    never = add_mail(gmail, plain_mail("Not reached", "text\n"))
    gmail.script(PREFIX + "/*/attachments/*", {"status": 500, "json": {"error": {"code": 500, "message": "Backend Error"}}})
    res = app.run(gmail_graph(saveNotInline=True, attachDir=root, afterReadIdx=2, hardDelete=True, nRetry=1))
    assert res.exit_code == 1
    assert "Google API:\n\tMessage: Backend Error\n\tHTTP status: 500" in res.errors()
    assert [r["id"] for r in res.rows] == [first, failing]
    assert res.rows[1]["attachments"] == ""
    assert not os.path.exists(root) or files_in(root) == []
    # The run failed on that row: the end of the run deletes what was read.
    (deleted,) = [r for r in gmail.requests() if r.path.endswith("/batchDelete")]
    assert deleted.json() == {"ids": [first]}
    assert gmail.control("state")["deleted"] == [first]
    assert never in [m["id"] for m in gmail.control("state")["messages"]]


def test_an_attachment_answer_without_data_saves_nothing(app, gmail):
    root = app.path("nodata", "x")[:-2]
    mid = add_mail(gmail, attachment_mail("report.pdf"))
    gmail.script(PREFIX + "/*/attachments/*", {"status": 200, "json": {"size": 12}})
    res = app.run(gmail_graph(saveNotInline=True, attachDir=root))
    assert res.exit_code == 0, res
    assert res.rows[0]["attachments"] == ""
    assert files_in(root) == []
    assert "attachment 'report.pdf' of message %s not saved: the answer holds no data" % mid in res.log(2)


# --- after-read actions ---------------------------------------------------

def action_batches(svc):
    return [b for b in batches(svc) if batch_items(b)[0].method == "POST"]


def test_mark_read_sends_one_change_per_unread_message(app, gmail):
    a = add_mail(gmail, plain_mail("a", "a\n"))
    add_mail(gmail, plain_mail("read", "b\n"), labels=["INBOX"])
    c = add_mail(gmail, plain_mail("c", "c\n"))
    gmail.control("fault", {"kind": "modify", "id": c, "answers": [{"status": 404}]})
    res = app.run(gmail_graph(afterReadIdx=1))
    assert len(res.rows) == 3
    assert res.exit_code == 1
    assert "Gmail message %s could not be marked as read: HTTP 404" % c in res.errors()
    (sent,) = action_batches(gmail)
    assert len(sent.header_all("Authorization")) == 1
    items = batch_items(sent)
    assert [i.request_line for i in items] == ["POST %s/%s/modify" % (PREFIX, a), "POST %s/%s/modify" % (PREFIX, c)]
    for i in items:
        assert i.header("Content-Type") == "application/json"
        assert i.header("Authorization") is None
        assert i.body == b'{"removeLabelIds":["UNREAD"]}'
    labels = {m["id"]: m["labelIds"] for m in gmail.control("state")["messages"]}
    assert labels[a] == ["INBOX"] and "UNREAD" in labels[c]


def test_move_to_the_bin_gives_each_trash_a_length(app, gmail):
    ids = gmail.control("generate", {"count": 2})["ids"]
    res = app.run(gmail_graph(afterReadIdx=2))
    assert res.exit_code == 0, res
    (sent,) = action_batches(gmail)
    items = batch_items(sent)
    assert [i.request_line for i in items] == ["POST %s/%s/trash" % (PREFIX, m) for m in ids]
    assert [i.header("Content-Length") for i in items] == ["0", "0"]
    assert all("TRASH" in m["labelIds"] for m in gmail.control("state")["messages"])


def test_delete_for_good_leaves_out_what_was_not_read_or_saved(app, gmail):
    root = app.path("hd", "x")[:-2]
    good = add_mail(gmail, plain_mail("good", "g\n"))
    missing = add_mail(gmail, plain_mail("gone", "m\n"))
    dotdot = add_mail(gmail, attachment_mail(".."))
    saved = add_mail(gmail, attachment_mail("e.pdf"))
    gmail.control("fault", {"kind": "get", "id": missing, "answers": [{"status": 404}]})
    res = app.run(gmail_graph(saveNotInline=True, attachDir=root, afterReadIdx=2, hardDelete=True))
    assert res.exit_code == 0, res
    assert [r["id"] for r in res.rows] == [good, dotdot, saved]
    (deleted,) = [r for r in gmail.requests() if r.path.endswith("/batchDelete")]
    assert deleted.json() == {"ids": [good, saved]}
    assert deleted.header("Content-Type") == "application/json"
    assert sorted(gmail.control("state")["deleted"]) == sorted([good, saved])
    assert files_in(root) == ["e.pdf"]
    assert action_batches(gmail) == []


def test_a_busy_batch_delete_is_sent_again_then_judged_by_its_status(app, gmail):
    ids = gmail.control("generate", {"count": 2})["ids"]
    gmail.script(PREFIX + "/batchDelete", {"status": 503, "body": HTML_503}, {"status": 200, "json": {}},
                 method="POST")
    res = app.run(gmail_graph(afterReadIdx=2, hardDelete=True))
    assert res.exit_code == 1
    assert res.sleeps == [1000]
    assert "Unknown error from Google GMail API: HTTP 200" in res.errors()
    assert [r.json() for r in gmail.requests() if r.path.endswith("/batchDelete")] == [{"ids": ids}] * 2


# --- delete mode ------------------------------------------------------

@pytest.mark.parametrize("hard", [False, True])
def test_delete_mode_deletes_every_message_found_without_rows(app, gmail, hard):
    old = gmail.control("generate", {"count": 150, "labels": ["INBOX"]})["ids"]
    unread = gmail.control("generate", {"count": 2, "prefix": "u"})["ids"]
    res = app.run(gmail_graph(actionIdx=1, hardDelete=hard))
    assert res.exit_code == 0, res
    assert res.rows == [] and res.header == []
    assert res.log(3) == ["Processing 100 mails ..."]
    assert lists(gmail)[0].query_string == "q=is%3Aread+in%3Ainbox&pageToken="
    state = gmail.control("state")
    if hard:
        sent = [r.json()["ids"] for r in gmail.requests() if r.path.endswith("/batchDelete")]
        assert sent == [old[:100], old[100:]]
        assert state["deleted"] == old
    else:
        assert [len(batch_items(b)) for b in action_batches(gmail)] == [100, 50]
        trashed = [m["id"] for m in state["messages"] if "TRASH" in m["labelIds"]]
        assert trashed == old
    assert all(u in [m["id"] for m in state["messages"] if "TRASH" not in m["labelIds"]] for u in unread)


def test_delete_mode_older_than_days(app, gmail):
    old = add_mail(gmail, plain_mail("old", "o\n"), labels=["INBOX"], date="2024-02-01")
    add_mail(gmail, plain_mail("new", "n\n"), labels=["INBOX"], date="2024-03-01")
    res = app.run(gmail_graph(actionIdx=1, nbDays=30, hardDelete=True), env={"QUILLANE_TODAY": "2024-03-15"})
    assert res.exit_code == 0, res
    assert gmail.control("state")["deleted"] == [old]


def test_the_example_runs_against_the_fake(build_dir):
    script = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                          "examples", "gmail_inbox", "run_against_fake.py")
    run = subprocess.run([sys.executable, script, "--build", build_dir], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("id,threadId,From,To,CC,BCC,Subject,Date,Snippet,MimeType,labelIds,text/plain,"
                                 "text/html,headers,attachments\n")
    assert "report.pdf (32 bytes)" in run.stderr
    assert "Processing 2 mails ..." in run.stderr
