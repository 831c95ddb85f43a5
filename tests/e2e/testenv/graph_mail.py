"""Outlook mail of the fake Microsoft Graph service (graph_service.py routes
these paths here, after its faults and token checks):

  GET    me/mailFolders                      folders, pages of 10 by $skip
  GET    me/mailFolders/{id}/messages        messages, pages of 10 by $skip
         ($filter=isRead eq true|false, $select=a,b,..., $top); the id may
         be a well-known name ("Inbox", any case). Each page is cut from the
         messages as they are at that request: deleting while paging shifts
         the later pages, as on the service.
  GET    me/messages/{id}/attachments        file attachments (contentBytes),
         attached messages (#microsoft.graph.itemAttachment, no content);
         all in one answer, or pages by $skip (mail_attachment_page_size)
  PATCH  me/messages/{id}                    JSON object; isRead applied; 200
  DELETE me/messages/{id}                    204, empty
  POST   me/sendMail                         {"message": {...}}; 202, empty.
         The mail is written as a MIME message with Python's email package
         and parsed back: what a header would carry is what the parser reads.
         Recipients with a "name" are written "Name <address>" (quoted where
         the name needs it). 400 BadRequest for a body that is no JSON (or a
         header value that holds a line break), 400 ErrorInvalidRecipients
         for a mail without recipients or with an empty address.

Answers have the service's shapes: collections {"@odata.context", "value",
"@odata.nextLink"?}, messages with every member, errors
{"error":{"code","message",...}}.

Control commands (POST /__control/<command>, JSON body):
  mail_seed {"folders": [{"displayName", "id"?, "messages": [message...],
             "generate"?: n}], "replace"?: true}
      a message: {"id"? (given as is), "subject", "body" (HTML), "preview"?,
      "from": [name, address]
      or null (no "from" member), "to"/"cc"/"bcc"/"replyTo": [[name,
      address]...], "isRead", "ageDays" or "createdDateTime",
      "attachments": [{"name", "b64" | "text" | "contentBytes" (sent as
      given), "kind": "file" | "item"}]}
  mail_page_size {"size": n}  default page size of message and folder lists
  mail_attachment_page_size {"size": n}   attachments a page (0: all, the
                              default)
  mail_state                  folders with their messages, mails sent (their
                              JSON, MIME text and parsed headers, parts),
                              ids deleted and patched
"""
import base64
import datetime
import email
import email.headerregistry
import email.message
import email.policy
import json
import threading
import urllib.parse

from testenv.fakeservice import Answer

GRAPH = "https://graph.microsoft.com/v1.0/"
CONTEXT = GRAPH + "$metadata#"
ME = "me@contoso.test"
WELL_KNOWN = {"inbox": "Inbox", "drafts": "Drafts", "sentitems": "Sent Items", "deleteditems": "Deleted Items",
              "archive": "Archive", "junkemail": "Junk Email", "outbox": "Outbox"}
# Twelve folders: the folder list has two pages of ten.
DEFAULT_FOLDERS = ["Inbox", "Drafts", "Sent Items", "Deleted Items", "Archive", "Junk Email", "Outbox",
                   "Conversation History", "Notes", "RSS Feeds", "Projects", "Receipts"]
PDF = b"%PDF-1.7\r\n" + bytes(range(256)) + b"\r\n%%EOF\n"
DEFAULT_INBOX = [
    {"subject": "Quarterly report", "body": "<p>The report is attached.</p>", "from": ["Ann Lee", "ann@contoso.test"],
     "to": [["Me", ME], ["Bob Stone", "bob@contoso.test"]], "cc": [["Carol", "carol@contoso.test"]],
     "ageDays": 2, "attachments": [{"name": "report.pdf", "b64": base64.b64encode(PDF).decode()},
                                   {"name": "photo.JPG", "b64": base64.b64encode(b"\xff\xd8\xff\xe0jpeg").decode()},
                                   {"name": "RE: hello", "kind": "item"}]},
    {"subject": "Lunch?", "body": "<p>12:30 at the usual place</p>", "from": ["Bob Stone", "bob@contoso.test"],
     "to": [["Me", ME]], "isRead": True, "ageDays": 40},
    {"subject": "Undelivered", "body": "<p>Delivery has failed.</p>", "from": None, "to": [], "ageDays": 5},
]


def _id(prefix, n):
    # Outlook ids are long Base64 texts with padding: "=" must survive the
    # trip through a URL path.
    return "AAMk" + prefix + base64.urlsafe_b64encode(("%s-%08d" % (prefix, n)).encode()).decode()


def _address(pair):
    return {"emailAddress": {"name": pair[0], "address": pair[1]}}


class MailStore:
    def __init__(self, json_answer, graph_error):
        # The service's own writers of answers and error answers.
        self.json = json_answer
        self.error = graph_error
        self.lock = threading.RLock()
        self.reset()

    def reset(self):
        with self.lock:
            self.folders = []
            self.sent = []
            self.deleted = []
            self.patched = []
            self.page = 10
            self.attachment_page = 0
            self.n = 0
            self.seed([{"displayName": name, "messages": DEFAULT_INBOX if name == "Inbox" else []}
                       for name in DEFAULT_FOLDERS])

    # --- state --------------------------------------------------------------
    def seed(self, folders):
        for f in folders:
            self.n += 1
            folder = {"id": f.get("id") or _id("Fo", self.n), "displayName": f["displayName"], "messages": []}
            self.folders.append(folder)
            given_messages = list(f.get("messages", []))
            given_messages += [{"subject": "Message %d" % (i + 1), "body": "<p>Text %d</p>" % (i + 1),
                       "from": ["Sender %d" % (i % 7), "sender%d@x.test" % (i % 7)], "to": [["Me", ME]],
                       "ageDays": i % 90} for i in range(int(f.get("generate", 0)))]
            for given in given_messages:
                folder["messages"].append(self.make_message(given, folder["id"]))

    def make_message(self, given, folder_id):
        self.n += 1
        created = given.get("createdDateTime")
        if not created:
            when = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=given.get("ageDays", 0))
            created = when.strftime("%Y-%m-%dT%H:%M:%SZ")
        attachments = []
        for a in given.get("attachments", []):
            self.n += 1
            att = {"id": _id("At", self.n), "name": a["name"], "kind": a.get("kind", "file")}
            if "contentBytes" in a:
                att["contentBytes"] = a["contentBytes"]
            elif "text" in a:
                att["contentBytes"] = base64.b64encode(a["text"].encode()).decode()
            else:
                att["contentBytes"] = a.get("b64", "")
            attachments.append(att)
        return {"id": given.get("id") or _id("Me", self.n), "folder": folder_id, "created": created, "given": dict(given),
                "isRead": bool(given.get("isRead", False)), "attachments": attachments}

    def folder(self, ident):
        with self.lock:
            name = WELL_KNOWN.get(ident.lower())
            for f in self.folders:
                if f["id"] == ident or (name and f["displayName"] == name):
                    return f
        return None

    def message(self, mid):
        with self.lock:
            for f in self.folders:
                for m in f["messages"]:
                    if m["id"] == mid:
                        return f, m
        return None, None

    def control(self, command, payload):
        with self.lock:
            if command == "mail_seed":
                if payload.get("replace"):
                    self.folders = []
                self.seed(payload.get("folders", []))
            elif command == "mail_page_size":
                self.page = int(payload.get("size", 10))
            elif command == "mail_attachment_page_size":
                self.attachment_page = int(payload.get("size", 0))
            elif command == "mail_state":
                return {"folders": [{"id": f["id"], "displayName": f["displayName"],
                                     "messages": [{"id": m["id"], "subject": m["given"].get("subject"),
                                                   "isRead": m["isRead"]} for m in f["messages"]]}
                                    for f in self.folders],
                        "sent": self.sent, "deleted": self.deleted, "patched": self.patched}
            else:
                return Answer(404, json_body={"error": "unknown control command %s" % command})
            return {"ok": True}

    # --- shapes ------------------------------------------------------------
    @staticmethod
    def folder_json(f):
        unread = sum(1 for m in f["messages"] if not m["isRead"])
        return {"id": f["id"], "displayName": f["displayName"], "parentFolderId": "AAMkAGroot=",
                "childFolderCount": 0, "unreadItemCount": unread, "totalItemCount": len(f["messages"]),
                "sizeInBytes": 4096 * len(f["messages"]), "isHidden": False}

    @staticmethod
    def message_json(m, select=None):
        s = m["given"]
        body = s.get("body", "")
        full = {"@odata.etag": 'W/"CQAAABYAAAA%s"' % m["id"][-8:], "id": m["id"], "createdDateTime": m["created"],
                "lastModifiedDateTime": m["created"], "changeKey": "CQAAABYAAAA" + m["id"][-8:],
                "categories": [], "receivedDateTime": m["created"], "sentDateTime": m["created"],
                "hasAttachments": bool(m["attachments"]), "internetMessageId": "<%s@contoso.test>" % m["id"][-12:],
                "subject": s.get("subject", ""),
                "bodyPreview": s.get("preview", body.replace("<p>", "").replace("</p>", "")),
                "importance": "normal", "parentFolderId": m["folder"], "conversationId": "AAQk" + m["id"][-10:],
                "isDeliveryReceiptRequested": False, "isReadReceiptRequested": False, "isRead": m["isRead"],
                "isDraft": False, "webLink": "https://outlook.office365.com/owa/?ItemID=" + urllib.parse.quote(m["id"]),
                "inferenceClassification": "focused", "body": {"contentType": "html", "content": body}}
        if s.get("from", ["Ann Lee", "ann@contoso.test"]) is not None:
            sender = _address(s.get("from", ["Ann Lee", "ann@contoso.test"]))
            full["sender"] = sender
            full["from"] = sender
        for key, member in (("to", "toRecipients"), ("cc", "ccRecipients"), ("bcc", "bccRecipients"),
                            ("replyTo", "replyTo")):
            full[member] = [_address(p) for p in s.get(key, [])]
        full["flag"] = {"flagStatus": "notFlagged"}
        if select:
            return dict({"@odata.etag": full["@odata.etag"], "id": m["id"]},
                        **{k: full[k] for k in select if k in full})
        return full

    @staticmethod
    def attachment_json(a):
        if a["kind"] == "item":
            return {"@odata.type": "#microsoft.graph.itemAttachment", "id": a["id"],
                    "lastModifiedDateTime": "2026-01-05T09:00:00Z", "name": a["name"], "contentType": None,
                    "size": 2048, "isInline": False}
        return {"@odata.type": "#microsoft.graph.fileAttachment", "@odata.mediaContentType": "application/octet-stream",
                "id": a["id"], "lastModifiedDateTime": "2026-01-05T09:00:00Z", "name": a["name"],
                "contentType": "application/octet-stream", "size": len(a["contentBytes"]) * 3 // 4,
                "isInline": False, "contentId": None, "contentLocation": None, "contentBytes": a["contentBytes"]}

    def page_of(self, req, path, context, items, shape, size=None):
        """One page of a collection, cut by $skip from the items as they are."""
        q = req.query
        size = int(q.get("$top") or size or self.page)
        skip = int(q.get("$skip") or 0)
        body = {"@odata.context": CONTEXT + context, "value": [shape(i) for i in items[skip: skip + size]]}
        if skip + size < len(items):
            nq = dict(q, **{"$skip": str(skip + size)})
            body["@odata.nextLink"] = GRAPH + urllib.parse.quote(path, safe="/") + "?" + urllib.parse.urlencode(nq)
        return self.json(body)

    # --- answers -----------------------------------------------------------
    def answer(self, req, path):
        """The answer for a mail path, None for any other path."""
        parts = path.split("/")
        if parts[0] != "me" or len(parts) < 2 or parts[1] not in ("mailFolders", "messages", "sendMail"):
            return None
        with self.lock:
            if parts[1] == "sendMail" and len(parts) == 2:
                if req.method != "POST":
                    return self.error(405, "ErrorInvalidRequest", "The OData request is not supported.")
                return self.send_mail(req)
            if parts[1] == "mailFolders":
                return self.folders_answer(req, path, parts)
            return self.message_answer(req, parts)

    def folders_answer(self, req, path, parts):
        if req.method != "GET":
            return self.error(405, "ErrorInvalidRequest", "The OData request is not supported.")
        if len(parts) == 2:
            return self.page_of(req, path, "users('me')/mailFolders", self.folders, self.folder_json)
        folder = self.folder(parts[2])
        if not folder:
            return self.error(404, "ErrorItemNotFound", "The specified object was not found in the store.")
        if len(parts) == 3:
            return self.json(dict({"@odata.context": CONTEXT + "users('me')/mailFolders/$entity"},
                                  **self.folder_json(folder)))
        if len(parts) != 4 or parts[3] != "messages":
            return self.error(400, "BadRequest", "Resource not found for the segment '%s'." % parts[-1])
        messages = folder["messages"]
        flt = req.query.get("$filter", "").strip()
        if flt:
            if flt not in ("isRead eq true", "isRead eq false"):
                return self.error(400, "BadRequest", "Invalid filter clause")
            wanted = flt.endswith("true")
            messages = [m for m in messages if m["isRead"] == wanted]
        select = [s for s in req.query.get("$select", "").split(",") if s]
        return self.page_of(req, path, "users('me')/mailFolders('%s')/messages" % folder["id"], messages,
                            lambda m: self.message_json(m, select))

    def message_answer(self, req, parts):
        if len(parts) < 3:
            return self.error(405, "ErrorInvalidRequest", "The OData request is not supported.")
        folder, m = self.message(parts[2])
        if not m:
            return self.error(404, "ErrorItemNotFound", "The specified object was not found in the store.")
        if len(parts) == 4 and parts[3] == "attachments" and req.method == "GET":
            context = "users('me')/messages('%s')/attachments" % m["id"]
            if self.attachment_page:
                return self.page_of(req, "/".join(parts), context, m["attachments"], self.attachment_json,
                                    size=self.attachment_page)
            return self.json({"@odata.context": CONTEXT + context,
                              "value": [self.attachment_json(a) for a in m["attachments"]]})
        if len(parts) != 3:
            return self.error(400, "BadRequest", "Resource not found for the segment '%s'." % parts[-1])
        if req.method == "DELETE":
            folder["messages"].remove(m)
            self.deleted.append(m["id"])
            return Answer(204, body=b"")
        if req.method == "PATCH":
            try:
                change = json.loads(req.body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                change = None
            if not isinstance(change, dict):
                return self.error(400, "BadRequest", "Unable to read JSON request payload.")
            if "isRead" in change:
                m["isRead"] = bool(change["isRead"])
            self.patched.append({"id": m["id"], "body": change})
            return self.json(dict({"@odata.context": CONTEXT + "users('me')/messages/$entity"},
                                  **self.message_json(m)))
        if req.method == "GET":
            return self.json(dict({"@odata.context": CONTEXT + "users('me')/messages/$entity"},
                                  **self.message_json(m)))
        return self.error(405, "ErrorInvalidRequest", "The OData request is not supported.")

    def send_mail(self, req):
        bad_json = self.error(400, "BadRequest", "Unable to read JSON request payload. Please ensure Content-Type "
                                                 "header is set and payload is of valid JSON format.")
        if (req.header("Content-Type") or "").split(";")[0].strip().lower() != "application/json":
            return bad_json
        try:
            doc = json.loads(req.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return bad_json
        message = doc.get("message") if isinstance(doc, dict) else None
        if not isinstance(message, dict):
            return bad_json
        recipients = {}
        for member in ("toRecipients", "ccRecipients", "bccRecipients"):
            items = message.get(member, [])
            if not isinstance(items, list):
                return bad_json
            addresses = []
            for r in items:
                entry = ((r or {}).get("emailAddress") or {}) if isinstance(r, dict) else {}
                address, name = entry.get("address", ""), entry.get("name") or ""
                if not isinstance(address, str) or not address.strip() or not isinstance(name, str):
                    return self.error(400, "ErrorInvalidRecipients",
                                      "At least one recipient isn't valid., Recipient '' is not resolved. All "
                                      "recipients must be resolved before a message can be submitted.")
                if "<" in address or "," in address or " " in address.strip():
                    return self.error(400, "ErrorInvalidRecipients",
                                      "At least one recipient isn't valid., Recipient '%s' is not resolved." % address)
                addresses.append((name, address))
            recipients[member] = addresses
        if not any(recipients.values()):
            return self.error(400, "ErrorInvalidRecipients",
                              "At least one recipient is required, but none were found.")
        attachments = []
        for a in message.get("attachments", []) or []:
            if not isinstance(a, dict) or a.get("@odata.type") != "#microsoft.graph.fileAttachment":
                return self.error(400, "ErrorInvalidRequest", "The attachment type is not supported.")
            try:
                data = base64.b64decode(a.get("contentBytes", ""), validate=True)
            except ValueError:
                return self.error(400, "ErrorInvalidRequest", "Cannot convert contentBytes.")
            attachments.append({"name": a.get("name", ""), "contentType": a.get("contentType"),
                                "isInline": a.get("isInline", False), "contentId": a.get("contentId"),
                                "bytes_b64": base64.b64encode(data).decode(), "data": data})
        body = message.get("body") or {}
        try:
            mime = self.mime_text(message.get("subject", ""), body, recipients, attachments)
        except ValueError as e:
            return self.error(400, "BadRequest", str(e))
        parsed = email.message_from_string(mime, policy=email.policy.default)
        for a in attachments:
            del a["data"]
        self.sent.append({"json": doc, "raw": req.body.decode("utf-8"), "mime": mime,
                          "headers": {k: str(v) for k, v in parsed.items()},
                          "to": [[a.display_name, a.addr_spec] for a in parsed["To"].addresses] if parsed["To"] else [],
                          "bcc": [a for _, a in recipients["bccRecipients"]], "attachments": attachments,
                          "bearer": req.bearer()})
        return Answer(202, body=b"")

    @staticmethod
    def mime_text(subject, body, recipients, attachments):
        """The mail as the service would hand it on: headers set through the
        email package, which refuses a value holding a line break."""
        msg = email.message.EmailMessage(policy=email.policy.SMTP)
        msg["From"] = ME
        for member, header in (("toRecipients", "To"), ("ccRecipients", "Cc")):
            if recipients[member]:
                msg[header] = [email.headerregistry.Address(display_name=n, addr_spec=a)
                               for n, a in recipients[member]]
        msg["Subject"] = subject
        html = str(body.get("contentType", "Text")).lower() == "html"
        msg.set_content(str(body.get("content", "")), subtype="html" if html else "plain")
        # Inline parts first: they join the body in a multipart/related,
        # which the other attachments then wrap in a multipart/mixed.
        for a in sorted(attachments, key=lambda a: not (a["isInline"] and a["contentId"])):
            maintype, _, subtype = (a["contentType"] or "application/octet-stream").partition("/")
            for value in (a["name"], a["contentId"] or ""):
                if "\r" in value or "\n" in value:
                    raise ValueError("Header values may not contain linefeed or carriage return characters")
            if a["isInline"] and a["contentId"]:
                msg.add_related(a["data"], maintype=maintype, subtype=subtype or "octet-stream",
                                filename=a["name"], cid="<%s>" % a["contentId"])
            else:
                msg.add_attachment(a["data"], maintype=maintype, subtype=subtype or "octet-stream",
                                   filename=a["name"])
        return msg.as_string()
