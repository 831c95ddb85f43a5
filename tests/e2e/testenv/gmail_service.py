"""Fake Gmail API (standard library only), on top of the fake Google OAuth
grant of google_service (same client, refresh token and issued tokens).

Hosts: www.googleapis.com (POST /oauth2/v4/token) and gmail.googleapis.com:
  GET  /gmail/v1/users/me/messages?q=..&pageToken=..   list, pages of 100
       {"messages": [{"id","threadId"}...], "nextPageToken", "resultSizeEstimate"}
  GET  /gmail/v1/users/me/messages/{id}                 the message resource
  GET  /gmail/v1/users/me/messages/{id}/attachments/{a} {"size", "data"}
  POST /gmail/v1/users/me/messages/{id}/modify          {"removeLabelIds", "addLabelIds"}
  POST /gmail/v1/users/me/messages/{id}/trash           411 without a Content-Length
  POST /gmail/v1/users/me/messages/batchDelete          {"ids": [...]} -> 204
  POST /batch/gmail/v1[...]                             multipart/mixed batch of
       the requests above; the answer is multipart/mixed with its own boundary,
       one application/http part per item with "Content-ID: <response-...>",
       a status line, headers and a pretty-printed JSON body.
Every request needs a bearer token the grant issued (embedded requests of a
batch go with the batch's). Mails are raw MIME messages, parsed with the
email package into Gmail's payload form: nested parts, headers, base64url
bodies without padding, attachments by id.

Control commands besides those of GoogleService:
  mail      {"raw_b64": MIME bytes, "labels": [...], "id": optional, "date": "YYYY-MM-DD"}
  generate  {"count": N, "labels": [...], "prefix": "m"}: N plain-text mails
  fault     {"kind": "get"|"modify"|"trash", "id": ID, "answers": [{"status": 429} |
            {"status": 404} | {"missing": true} | {"nobody": true}, ...]}: the next
            embedded requests of that kind for ID get these sub-answers in turn,
            then the normal one
  page_size {"size": n}
  small_inline {"bytes": n}: attachments of at most n bytes carry their content in
            body.data instead of an attachment id (for mails added after it)
  drop      {"path": "/batch/gmail/v1/users/me/messages", "count": n}: the next n
            requests to that path are dropped without an answer (curl exit 52)
  state     {} -> {"messages": [{"id", "labelIds"}], "deleted": [ids]}
The send endpoint and its commands: gmail_send.py.
"""
import base64
import datetime
import email
import email.message
import email.policy
import email.utils
import json
import re
import urllib.parse
import uuid

try:
    from .fakeservice import Answer, serve
    from .google_service import CLIENT_ID, CLIENT_SECRET, OAUTH_HOST, REFRESH_TOKEN, GoogleService, google_error, strict_json  # noqa: F401
    from .multipart import parse_batch, write_batch_answer
    from .gmail_send import SEND_COMMANDS, SEND_PATH, SendRoute
except ImportError:  # run as a script
    from testenv.fakeservice import Answer, serve
    from testenv.google_service import CLIENT_ID, CLIENT_SECRET, OAUTH_HOST, REFRESH_TOKEN, GoogleService, google_error, strict_json  # noqa: F401
    from testenv.multipart import parse_batch, write_batch_answer
    from testenv.gmail_send import SEND_COMMANDS, SEND_PATH, SendRoute

GMAIL_HOST = "gmail.googleapis.com"
HOSTS = [OAUTH_HOST, GMAIL_HOST]
PREFIX = "/gmail/v1/users/me/messages"
HTML_411 = ("<!DOCTYPE html>\n<html lang=en>\n  <meta charset=utf-8>\n  <title>Error 411 (Length Required)!!1</title>\n"
            "  <p><b>411.</b> <ins>That's an error.</ins>\n  <p>POST requests require a <code>Content-length</code> "
            "header.  <ins>That's all we know.</ins>\n")
HTML_503 = ("<!DOCTYPE html>\n<html lang=en>\n  <meta charset=utf-8>\n  <title>Error 503 (Service Unavailable)!!1"
            "</title>\n  <p><b>503.</b> <ins>That's an error.</ins>\n  <p>The service is currently unavailable.  "
            "<ins>That's all we know.</ins>\n")
REASONS = {200: "OK", 204: "No Content", 400: "Bad Request", 404: "Not Found", 411: "Length Required",
           429: "Too Many Requests", 500: "Internal Server Error", 503: "Service Unavailable"}


def b64url(data):
    return base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")


def plain_mail(subject, text, sender="alice@example.com", to="bob@example.com", date=None):
    msg = email.message.EmailMessage()
    msg["From"] = sender
    msg["To"] = to
    msg["Subject"] = subject
    msg["Date"] = email.utils.format_datetime(date or datetime.datetime(2024, 3, 1, 9, 30, tzinfo=datetime.timezone.utc))
    msg["Message-ID"] = email.utils.make_msgid(domain="example.com")
    msg.set_content(text)
    return msg


def not_found():
    return google_error(404, "Requested entity was not found.", "NOT_FOUND",
                        errors=[{"message": "Requested entity was not found.", "domain": "global",
                                 "reason": "notFound"}])


class GmailService(SendRoute, GoogleService):
    def reset_state(self):
        super().reset_state()
        self.messages = []        # in list order
        self.by_id = {}
        self.deleted = []
        self.faults = {}          # (kind, id) -> [answer, ...]
        self.page_size = 100
        self.seq = 0
        self.drops = {}           # path -> requests still to drop
        self.small_inline = -1
        self.reset_send()

    # --- control ------------------------------------------------------
    def control(self, command, payload):
        if command in SEND_COMMANDS:
            return self.send_control(command, payload)
        if command == "mail":
            raw = base64.b64decode(payload["raw_b64"])
            return {"id": self.add_mail(raw, payload.get("labels", ["INBOX"]), payload.get("id"),
                                        payload.get("date"))}
        if command == "generate":
            prefix = payload.get("prefix", "m")
            ids = []
            for i in range(payload["count"]):
                mail = plain_mail("Message %d" % i, "Body of message %d.\n" % i)
                ids.append(self.add_mail(mail.as_bytes(), payload.get("labels", ["INBOX", "UNREAD"]),
                                         "%s%05d" % (prefix, self.seq)))
            return {"ids": ids}
        if command == "deep":
            return {"id": self.add_deep(payload["depth"], payload.get("text", "deep text\n"), payload.get("id"))}
        if command == "fault":
            self.faults[(payload["kind"], payload["id"])] = list(payload["answers"])
            return {"ok": True}
        if command == "drop":
            self.drops[payload["path"]] = payload.get("count", 1)
            return {"ok": True}
        if command == "small_inline":
            self.small_inline = payload["bytes"]
            return {"ok": True}
        if command == "page_size":
            self.page_size = payload["size"]
            return {"ok": True}
        if command == "state":
            return {"messages": [{"id": m["id"], "labelIds": m["labelIds"]} for m in self.messages],
                    "deleted": self.deleted}
        return super().control(command, payload)

    def add_mail(self, raw, labels, mid=None, date=None):
        self.seq += 1
        mid = mid or "18e%013x" % (0x1000 + self.seq)
        msg = email.message_from_bytes(raw, policy=email.policy.compat32)
        when = datetime.datetime.strptime(date, "%Y-%m-%d") if date else datetime.datetime(2024, 3, 1)
        entry = {"id": mid, "threadId": "th" + mid, "labelIds": list(labels), "seq": self.seq,
                 "internalDate": int(when.replace(tzinfo=datetime.timezone.utc).timestamp() * 1000),
                 "attachments": {}, "sizeEstimate": len(raw)}
        entry["payload"] = self.payload_of(msg, "", entry)
        entry["snippet"] = self.snippet_of(msg)
        entry["has_attachment"] = bool(entry["attachments"])
        entry["subject"] = msg.get("Subject", "")
        self.messages.append(entry)
        self.by_id[mid] = entry
        return mid

    def add_deep(self, depth, text, mid=None):
        shallow = plain_mail("Deep", "placeholder\n")
        mid = self.add_mail(shallow.as_bytes(), ["INBOX", "UNREAD"], mid)
        m = self.by_id[mid]
        leaf = json.dumps({"partId": "leaf", "mimeType": "text/plain", "filename": "",
                           "headers": [{"name": "Content-Type", "value": "text/plain; charset=utf-8"}],
                           "body": {"size": len(text.encode()), "data": b64url(text.encode())}})
        level = ('{"partId": "", "mimeType": "multipart/mixed", "filename": "", "headers": [], '
                 '"body": {"size": 0}, "parts": [')
        top = {k: v for k, v in m["payload"].items() if k != "parts"}
        top.update({"mimeType": "multipart/mixed", "body": {"size": 0}})
        m["payload_json"] = json.dumps(top)[:-1] + ', "parts": [' + level * depth + leaf + "]}" * depth + "]}"
        return mid

    def payload_of(self, part, part_id, entry):
        headers = [{"name": k, "value": re.sub(r"\r?\n[ \t]", " ", str(v))} for k, v in part.items()]
        out = {"partId": part_id, "mimeType": part.get_content_type(), "filename": part.get_filename() or "",
               "headers": headers, "body": {"size": 0}}
        if part.is_multipart():
            out["parts"] = [self.payload_of(sub, (part_id + "." if part_id else "") + str(i), entry)
                            for i, sub in enumerate(part.get_payload())]
            return out
        data = part.get_payload(decode=True) or b""
        out["body"]["size"] = len(data)
        if out["filename"] and len(data) > self.small_inline:
            att = "ANGjdJ8" + uuid.uuid4().hex
            entry["attachments"][att] = data
            out["body"]["attachmentId"] = att
        elif data:
            out["body"]["data"] = b64url(data)
        return out

    @staticmethod
    def snippet_of(msg):
        for part in msg.walk():
            if part.get_content_type() == "text/plain":
                text = (part.get_payload(decode=True) or b"").decode(part.get_content_charset() or "utf-8", "replace")
                return " ".join(text.split())[:100]
        return ""

    # --- search -------------------------------------------------------
    def matches(self, m, q):
        labels = set(m["labelIds"])
        words = q.split()
        folders = {w for w in words if w.startswith("in:")}
        if not folders & {"in:trash", "in:spam", "in:anywhere"} and labels & {"TRASH", "SPAM"}:
            return False
        for w in words:
            if w == "is:unread" and "UNREAD" not in labels:
                return False
            if w == "is:read" and "UNREAD" in labels:
                return False
            if w == "is:starred" and "STARRED" not in labels:
                return False
            if w.startswith("in:"):
                name = {"inbox": "INBOX", "spam": "SPAM", "trash": "TRASH", "sent": "SENT", "draft": "DRAFT",
                        "snoozed": "SNOOZED"}.get(w[3:])
                if name and name not in labels:
                    return False
            if w == "has:attachment" and not m["has_attachment"]:
                return False
            if w.startswith("before:"):
                limit = datetime.datetime.strptime(w[7:], "%Y/%m/%d").replace(tzinfo=datetime.timezone.utc)
                if m["internalDate"] >= limit.timestamp() * 1000:
                    return False
        return True

    def list_page(self, req):
        q = req.query.get("q", "")
        token = req.query.get("pageToken", "")
        after = int(token) if token else 0
        found = [m for m in self.messages if self.matches(m, q)]
        rest = [m for m in found if m["seq"] > after]
        page = rest[:self.page_size]
        out = {}
        if page:
            out["messages"] = [{"id": m["id"], "threadId": m["threadId"]} for m in page]
        if len(rest) > len(page):
            out["nextPageToken"] = "%020d" % page[-1]["seq"]
        out["resultSizeEstimate"] = len(found)
        return Answer(200, json.dumps(out, indent=2).encode(), [("Content-Type", "application/json; charset=UTF-8")])

    # --- requests -----------------------------------------------------
    def answer(self, req):
        host = (req.header("Host") or "").split(":")[0]
        if host != GMAIL_HOST:
            return super().answer(req)
        if self.drops.get(req.path, 0) > 0:
            self.drops[req.path] -= 1
            return Answer(drop=True)
        denied = self.authorized(req)
        if denied:
            return denied
        if req.path.startswith("/batch/gmail/v1"):
            return self.batch(req)
        if req.path == SEND_PATH:
            return self.send(req)
        if req.path == PREFIX and req.method == "GET":
            return self.list_page(req)
        status, value, ctype = self.api(req.method, req.path, req.headers, req.body)
        body = value if isinstance(value, bytes) else json.dumps(value, indent=2).encode()
        return Answer(status, body, [("Content-Type", ctype)] if body else [])

    def api(self, method, path, headers, body):
        """One Gmail API call: (status, JSON value or bytes, content type)."""
        json_type = "application/json; charset=UTF-8"
        hdr = {k.lower(): v for k, v in headers}
        parts = [urllib.parse.unquote(p) for p in path[len(PREFIX):].split("/")[1:]] \
            if path.startswith(PREFIX + "/") else None
        if parts is None:
            return 404, {"error": {"code": 404, "message": "Not Found", "status": "NOT_FOUND"}}, json_type
        if parts == ["batchDelete"] and method == "POST":
            if hdr.get("content-type", "").split(";")[0].strip().lower() != "application/json":
                return 400, {"error": {"code": 400, "message": "Invalid JSON payload received.",
                                       "status": "INVALID_ARGUMENT"}}, json_type
            try:
                ids = strict_json(body)["ids"]
            except (ValueError, KeyError, TypeError):
                return 400, {"error": {"code": 400, "message": "Invalid JSON payload received.",
                                       "status": "INVALID_ARGUMENT"}}, json_type
            for i in ids:
                self.drop(i)
            return 204, b"", ""
        m = self.by_id.get(parts[0])
        if m is None:
            return 404, json.loads(not_found().body), json_type
        if len(parts) == 1 and method == "GET":
            if "payload_json" in m:
                text = json.dumps(dict(self.resource(m), payload="@PAYLOAD@"))
                return 200, text.replace('"@PAYLOAD@"', m["payload_json"]).encode(), json_type
            return 200, self.resource(m), json_type
        if len(parts) == 3 and parts[1] == "attachments" and method == "GET":
            data = m["attachments"].get(parts[2])
            if data is None:
                return 404, json.loads(not_found().body), json_type
            return 200, {"size": len(data), "data": b64url(data)}, json_type
        if len(parts) == 2 and parts[1] == "modify" and method == "POST":
            try:
                change = strict_json(body)
                assert isinstance(change, dict) and set(change) <= {"addLabelIds", "removeLabelIds"}
            except (ValueError, AssertionError, UnicodeDecodeError):
                return 400, {"error": {"code": 400, "message": "Invalid JSON payload received.",
                                       "status": "INVALID_ARGUMENT"}}, json_type
            m["labelIds"] = [x for x in m["labelIds"] if x not in change.get("removeLabelIds", [])]
            m["labelIds"] += [x for x in change.get("addLabelIds", []) if x not in m["labelIds"]]
            return 200, {"id": m["id"], "threadId": m["threadId"], "labelIds": m["labelIds"]}, json_type
        if len(parts) == 2 and parts[1] == "trash" and method == "POST":
            if "content-length" not in hdr:
                return 411, HTML_411.encode(), "text/html; charset=UTF-8"
            m["labelIds"] = [x for x in m["labelIds"] if x != "INBOX"] + ["TRASH"]
            return 200, {"id": m["id"], "threadId": m["threadId"], "labelIds": m["labelIds"]}, json_type
        return 404, {"error": {"code": 404, "message": "Not Found", "status": "NOT_FOUND"}}, json_type

    def drop(self, mid):
        m = self.by_id.pop(mid, None)
        if m:
            self.messages.remove(m)
            self.deleted.append(mid)

    @staticmethod
    def resource(m):
        return {"id": m["id"], "threadId": m["threadId"], "labelIds": m["labelIds"], "snippet": m["snippet"],
                "payload": m["payload"], "sizeEstimate": m["sizeEstimate"], "historyId": "987654",
                "internalDate": str(m["internalDate"])}

    def batch(self, req):
        if req.method != "POST":
            return google_error(405, "Method Not Allowed", "METHOD_NOT_ALLOWED")
        try:
            items = parse_batch(req.header("Content-Type") or "", req.body)
        except ValueError as e:
            return google_error(400, "Failed to parse batch request: %s" % e, "INVALID_ARGUMENT")
        if len(items) > 100:
            return google_error(400, "Too many requests in batch (max 100).", "INVALID_ARGUMENT")
        out = []
        for item in items:
            kind = "get"
            target = item.target
            if target.endswith("/modify"):
                kind = "modify"
            elif target.endswith("/trash"):
                kind = "trash"
            mid = urllib.parse.unquote(target[len(PREFIX) + 1:].split("/")[0]) if target.startswith(PREFIX + "/") else ""
            cid = item.part_header("Content-ID")
            part_headers = [("Content-Type", "application/http")]
            if cid:
                part_headers.append(("Content-ID", "<response-%s>" % cid.strip("<>")))
            fault = self.faults.get((kind, mid))
            if fault:
                f = fault.pop(0)
                if f.get("missing"):
                    continue
                if f.get("nobody"):
                    out.append((part_headers, 200, "OK", [("Content-Type", "application/json; charset=UTF-8")], b""))
                    continue
                code = f["status"]
                if "json" in f or "body" in f:
                    body = json.dumps(f["json"]).encode() if "json" in f else f["body"].encode()
                    out.append((part_headers, code, REASONS.get(code, "Status"),
                                [("Content-Type", "application/json; charset=UTF-8")], body))
                    continue
                err = {"error": {"code": f.get("code", code), "message": f.get("message", REASONS.get(code, "Error")),
                                 "status": "RESOURCE_EXHAUSTED" if code == 429 else "NOT_FOUND"}}
                out.append((part_headers, code, REASONS.get(code, "Error"),
                            [("Content-Type", "application/json; charset=UTF-8")], json.dumps(err, indent=2)))
                continue
            status, value, ctype = self.api(item.method, target, item.headers, item.body)
            body = value if isinstance(value, bytes) else json.dumps(value, indent=2).encode()
            headers = [("Content-Type", ctype), ("Vary", "Origin"), ("Vary", "X-Origin"), ("Vary", "Referer")] \
                if ctype else []
            out.append((part_headers, status, REASONS.get(status, "Status"), headers, body))
        boundary = "batch_" + uuid.uuid4().hex[:20]
        return Answer(200, write_batch_answer(out, boundary),
                      [("Content-Type", "multipart/mixed; boundary=%s" % boundary), ("Vary", "Origin")])


def batch_items(req):
    """The embedded requests of a logged batch request, as the email package reads them."""
    return parse_batch(req.header("Content-Type"), req.body)


def start_gmail(app):
    """The fake for the Google OAuth grant and the Gmail API hosts."""
    return app.start_service(GmailService, HOSTS, name="gmail")


if __name__ == "__main__":
    serve(GmailService)
