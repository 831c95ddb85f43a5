"""The send endpoint of the fake Gmail API (mixed into GmailService).

  POST /upload/gmail/v1/users/me/messages/send   Content-Type: message/rfc822,
       the raw mail as the body -> {"id", "threadId", "labelIds": ["SENT"]}
Every mail received is parsed with the email package (policy.default, the
strict modern parser) and kept, with the defects the parser found in any of
its parts; a sent mail also joins the mailbox with the label SENT. A mail
without any To, Cc or Bcc address gets Gmail's 400 "Recipient address
required"; another media type gets its 400.

Control commands:
  sent         {} -> {"mails": [{"id", "raw_b64", "defects": [...], "answer"}]}
               every mail received, in order ("answer": the status given, or
               "drop")
  send_faults  {"answers": [{"status": 400, "message": ...} | {"status": 503}
               | {"drop": true} | {"status": 200, "json": {...}}
               | {"status": 200, "body": "text"} | {"pass": true},
               ...]}: the
               next sends, once their mail is read and kept, get these
               answers in turn (400: a Google error object, 5xx: Google's
               HTML error page, drop: the connection closes without an
               answer; pass: the normal answer), then the normal one
"""
import base64
import email.parser
import email.policy

try:
    from .fakeservice import Answer
    from .google_service import google_error
except ImportError:  # run as a script
    from testenv.fakeservice import Answer
    from testenv.google_service import google_error

SEND_PATH = "/upload/gmail/v1/users/me/messages/send"
SEND_COMMANDS = ("sent", "send_faults")
HTML_5XX = ("<!DOCTYPE html>\n<html lang=en>\n  <meta charset=utf-8>\n  <title>Error %d (%s)!!1</title>\n"
            "  <p><b>%d.</b> <ins>That's an error.</ins>\n  <p>The service is currently unavailable.  "
            "<ins>That's all we know.</ins>\n")


def parse_mail(raw):
    """A mail as a mail reader sees it (email.policy.default)."""
    return email.parser.BytesParser(policy=email.policy.default).parsebytes(raw)


def mail_defects(msg):
    return [type(d).__name__ for part in msg.walk() for d in part.defects]


def invalid_argument(message):
    return google_error(400, message, "INVALID_ARGUMENT",
                        errors=[{"message": message, "domain": "global", "reason": "invalidArgument"}])


class SendRoute:
    def reset_send(self):
        self.received = []
        self.send_faults = []

    def send_control(self, command, payload):
        if command == "sent":
            return {"mails": self.received}
        if command == "send_faults":
            self.send_faults = list(payload["answers"])
            return {"ok": True}
        return None

    def send(self, req):
        if req.method != "POST":
            return google_error(405, "Method Not Allowed", "METHOD_NOT_ALLOWED")
        ctype = (req.header("Content-Type") or "").split(";")[0].strip().lower()
        if ctype != "message/rfc822":
            return invalid_argument("Media type '%s' is not supported. Valid media types: [message/*]" % ctype)
        msg = parse_mail(req.body)
        entry = {"id": "", "raw_b64": base64.b64encode(req.body).decode("ascii"), "defects": mail_defects(msg),
                 "answer": None}
        self.received.append(entry)
        fault = self.send_faults.pop(0) if self.send_faults else {"pass": True}
        if not fault.get("pass"):
            if fault.get("drop"):
                entry["answer"] = "drop"
                return Answer(drop=True)
            code = fault.get("status", 400)
            entry["answer"] = code
            if "json" in fault:
                return Answer(code, json_body=fault["json"])
            if "body" in fault:
                return Answer(code, fault["body"].encode(), [("Content-Type", "application/json; charset=UTF-8")])
            if code >= 500:
                page = HTML_5XX % (code, "Service Unavailable", code)
                return Answer(code, page.encode(), [("Content-Type", "text/html; charset=UTF-8")])
            return invalid_argument(fault.get("message", "Invalid To header"))
        if not any(msg.get_all(h) and "".join(str(v) for v in msg.get_all(h)).strip(" ,")
                   for h in ("To", "Cc", "Bcc")):
            entry["answer"] = 400
            return invalid_argument("Recipient address required")
        mid = self.add_mail(req.body, ["SENT"])
        entry["id"] = mid
        entry["answer"] = 200
        m = self.by_id[mid]
        return Answer(200, json_body={"id": mid, "threadId": m["threadId"], "labelIds": ["SENT"]})
