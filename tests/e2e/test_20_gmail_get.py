"""GMailGet end to end: quillane-run, the real curl over HTTPS on loopback
and the fake Gmail API (token grant, list, batch, attachments, modify,
trash, batchDelete). Mails are built with the email package."""
import base64
import email.message
import os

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


def test_a_list_answer_that_is_not_json_fails(app, gmail):
    gmail.script(PREFIX, {"status": 200, "headers": [["Content-Type", "application/json"]], "body": "<html>"},
                 method="GET")
    res = app.run(gmail_graph())
    assert res.exit_code == 1
    assert "Google GMail API sent an answer that is not JSON (HTTP 200)" in res.errors()
