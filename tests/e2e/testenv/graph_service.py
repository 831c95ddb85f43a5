#!/usr/bin/env python3
"""Fake Microsoft Graph v1.0 service and the maker's OAuth relay, in one
process for several host names (standard library only).

Hosts it answers:
  graph.microsoft.com       Graph v1.0: site search, sites by address and by
                            id, lists (with select), list columns, list items
                            (with expand=fields), drives, drive items, their
                            content, and the children of a drive's root or of
                            a folder path (root:/<path>:/children);
                            Outlook contacts, contact folders, users and the
                            profile (graph_outlook.py, its outlook_* controls)
  <any>/oauth/AzureRenewToken.php
                            the relay: a form with client_id and secret gives
                            "Success:<seconds>|<token>", else an error text
  <tenant>/_layouts/15/download.aspx
                            the download address that item content redirects
                            to (on the tenant's SharePoint host, as the real
                            service does); it needs no bearer token
  <tenant>/.../_api/v2.0/drives/<drive>/items/root/uploadSession?...&tempauth=
                            the upload address of an upload session: chunk
                            PUTs without Authorization (401 with it), each
                            with Content-Range "bytes first-last/size" taking
                            up where the last one ended; 202 with
                            "nextExpectedRanges", then 201 with the item

Writes (Graph v1.0, also inside $batch):
  POST   sites/{site}/lists                 {"displayName", "columns":
         [{"name", "text": {}}], "list": {"template"}} -> 201 the list with a
         "Title" column and the named ones; 409 for a name in use
  DELETE sites/{site}/lists/{list}          204; 403 for a locked list
  GET    sites/{site}/lists/{list}/items    ?expand=fields or
         fields(select=a,b): pages of "item_page_size" items (200 by
         default) with "@odata.nextLink" whose $skiptoken names the last id
         read, as the service's does, so deleting the items of a page does
         not move the next one
  POST   sites/{site}/lists/{list}/items    {"fields": {...}} -> 201 the item
         (ids count from 1); 400 for a field that is not a column of a list
         whose columns are known
  PATCH  .../items/{id}/fields              200 the fields; 404 unknown id
  DELETE .../items/{id}                     204; 404 unknown; 423 locked
  PUT    sites/{site}/drives/{drive}/root:/{path}:/content   201 new, 200
         replaced, with the item
  POST   .../root:/{path}:/createUploadSession   200 {"uploadUrl" on the
         site's own host with its own tempauth key, ...}
  DELETE .../root:/{path}                   204; 404 missing; 423 locked

Answers have the real shapes: object answers carry "@odata.context" beside
their members, collections are {"@odata.context", "value": [...]} with
"@odata.nextLink" when paged, errors are compact
{"error":{"code":...,"message":...,"innerError":{...}}}.

Control commands (POST /__control/<command>, JSON body):
  reset                       back to the seeded state (the base's command)
  credentials {"client_id", "secret"}      what the relay accepts
  seed {"sites": [{"hostname", "path", "displayName", "name"?, "id"?,
         "lists": [name | {"displayName", "columns"?: [{"name",
                   "displayName"?, more members?}], "items"?: [{"id"?,
                   "fields": {...}, other members override the item's}]}],
         "drives": {"Documents": {"a/b.txt": "text" | {"b64": "..."} |
                   {"text"?, "meta": {member: value, null drops it}},
                   "empty/folder/": {} | {"meta": {...}}}}}],
         "replace": true?}
        Folders are the paths' parents and the names ending in "/"; a
        folder's entries come in the order the seed named them. A list
        seeded without columns has a title and some of the service's own.
  page_size {"size": n}       collections give n items a page (0: all); the
                              next link is the absolute Graph address
  expire_tokens               every token issued so far answers TokenExpired
  fault {"kind": K, "path"?: fnmatch pattern on the decoded path (the
         relay's "/oauth/AzureRenewToken.php" too), "method"?: M,
         "after"?: n matching requests let through first (default 0),
         "times"?: n (default 1, -1 for ever), ...}
         kinds: token_expired, item_not_found, throttle (retry_after),
                unavailable_html, empty (status), non_json (status, text),
                drop, error (status, code, message)
  state                       tokens issued, relay calls, files served
  item_page_size {"size": n}  list items a page (default 200)
  fields_order {"order": "seeded" | "rotate" | "reverse"}
                              the order of the members of list items'
                              "fields" (rotate: item i starts at member i)
  locks {"lists": [names], "items": [ids], "files": [paths]}
                              what refuses deletion (lists 403, items and
                              files 423)
  items {"list": name, "site"?: displayName}   {"items": [{"id","fields"}],
                              "columns": [names]} of a list; 404 when none
  files {"drive"?: name, "site"?: displayName} {"files": {path: base64}}
  fault kinds also: slow (seconds, default 8): the request is answered as
                usual, that much later; cut (bytes, default 20): the request
                is carried out as usual, then its answer is cut after that
                many bytes of the body (the connection closes); truncate
                (bytes, default 20, or after_items: n): carried out as
                usual, and its body cut there is sent as the whole answer
                (its length matches, curl ends well), as a proxy that lost
                the rest passes it on; after_items cuts a collection a few bytes into
                the item after the first n. The relay takes slow, cut and
                truncate too.
                echo (status, default 400; spelling: a name of
                secret_spellings.spellings): an error answer that quotes the
                request's bearer token and the client secret in that
                spelling (the relay's: an "Error:" text, or with "html" an
                HTML page of status 500, quoting the secret it was sent)
  token_prefix {"prefix": text}   tokens issued from now on are prefix + n
  batch_order {"order": "reverse" | "sent" | "shuffle", "seed"?: n}
                              the order of a $batch answer's responses
                              (default "reverse": never the order sent)

Outlook mail (me/mailFolders, me/messages, me/sendMail) and its control
commands (mail_seed, mail_page_size, mail_state): see graph_mail.py.

JSON batching: POST /v1.0/$batch takes {"requests":[{"id","method","url",
"dependsOn"?,"headers"?,"body"?}...]} (at most 20, ids unique, dependencies
on earlier ids, a Content-Type header with every body, relative urls) and
runs each request, in the order sent, through the service's own answers:
scripts, faults and routes match the inner request's path ("/v1.0/" + url)
as they match a direct one, and the batch's bearer token is the inner
requests' token. A request whose dependency failed (status 400 or more) is
answered 424 without being run. The answer is {"responses":[{"id","status",
"headers","body"}...]}: a JSON body as JSON, any other body in base64, no
"body" when there is none. Inner requests are not logged; the batch is.
A malformed batch is refused whole with 400 BadRequest.
"""
import base64
import fnmatch
import itertools
import json
import random
import threading
import urllib.parse
import uuid

from testenv.fakeservice import Answer, FakeService, Request, main
from testenv.graph_outlook import OutlookStore
from testenv.graph_mail import MailStore
from testenv.secret_spellings import spellings

GRAPH_HOST = "graph.microsoft.com"
CONTEXT = "https://graph.microsoft.com/v1.0/$metadata#"
CLIENT_ID = "6731de76-14a6-49ae-97bc-6eba6914391e"
# The default secret holds the characters a form changes when it is not
# encoded.
CLIENT_SECRET = "Zx8Q~a+b&c%d=e f"

# The columns of a list that the seed gives none: the title and a few of the
# service's own.
DEFAULT_COLUMNS = [{"name": "Title", "displayName": "Title"}, {"name": "ContentType", "displayName": "Content Type"},
                   {"name": "Modified", "displayName": "Modified"}, {"name": "Created", "displayName": "Created"},
                   {"name": "Author", "displayName": "Created By"}, {"name": "Editor", "displayName": "Modified By"},
                   {"name": "Attachments", "displayName": "Attachments"}]

DEFAULT_SITES = [
    {"hostname": "contoso.sharepoint.com", "path": "/sites/Sales", "displayName": "Sales",
     "lists": ["Orders", "Customers"],
     "drives": {"Documents": {"Shared Documents/Q1/report 1.pdf":
                              {"b64": base64.b64encode(bytes(range(256)) * 8 + b"%PDF-1.7\r\n\x00end").decode()},
                              "notes.txt": "plain notes\n"},
                "Archive": {}}},
    {"hostname": "contoso.sharepoint.com", "path": "/sites/Marketing", "displayName": "Marketing",
     "lists": ["Campaigns"], "drives": {"Documents": {}}},
]


def error_body(code, message):
    return {"error": {"code": code, "message": message,
                      "innerError": {"date": "2026-12-27T12:00:00", "request-id": str(uuid.uuid4()),
                                     "client-request-id": str(uuid.uuid4())}}}


def json_answer(value, status=200, headers=None):
    """A JSON answer written as the service writes it: no blank after ","
    and ":" (a client that reads error codes by their first bytes sees what
    it would see from the service)."""
    return Answer(status=status, body=json.dumps(value, separators=(",", ":")),
                  headers=list(headers or []) + [("Content-Type", "application/json")])


def graph_error(status, code, message, headers=None):
    return json_answer(error_body(code, message), status=status, headers=headers)


class GraphService(FakeService):
    def reset_state(self):
        self.state_lock = getattr(self, "state_lock", None) or threading.RLock()
        with self.state_lock:
            self.client_id = CLIENT_ID
            self.secret = CLIENT_SECRET
            self.counter = itertools.count(1)
            self.tokens = {}          # token -> expired?
            self.token_prefix = "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.fake-"
            self.relay_calls = 0
            self.served = []          # item paths whose content was served
            self.faults = []
            self.page = 0
            self.sites = []
            self.downloads = {}       # download key -> bytes
            self.batch_order = ("reverse", 0)
            self.item_page_size = 200
            self.locks = {"lists": set(), "items": set(), "files": set()}
            self.sessions = {}        # upload session key -> session
            self.list_counter = itertools.count(1)
            self.mail = MailStore(json_answer, graph_error)
            self.fields_order = "seeded"
            self.seed(DEFAULT_SITES)
            self.outlook = OutlookStore(json_answer, graph_error)

    # --- state --------------------------------------------------------------
    def seed(self, sites):
        for s in sites:
            n = len(self.sites) + 1
            site_id = s.get("id") or "%s,%08d-1111-4111-8111-%012d,%08d-2222-4222-8222-%012d" % (
                s["hostname"], n, n, n, n)
            site = {"id": site_id, "hostname": s["hostname"], "path": s.get("path", "/"),
                    "displayName": s["displayName"], "name": s.get("name", s["displayName"]),
                    "lists": [], "drives": []}
            for i, entry in enumerate(s.get("lists", [])):
                desc = entry if isinstance(entry, dict) else {"displayName": entry}
                lst = {"id": "%08d-3333-4333-8333-%012d" % (n, i + 1), "displayName": desc["displayName"],
                       "items": [dict(it) for it in desc.get("items", [])]}
                if "columns" in desc:
                    lst["columns"] = desc["columns"]
                site["lists"].append(lst)
            for i, (name, files) in enumerate(s.get("drives", {}).items()):
                content, meta, paths = {}, {}, []
                for path, data in files.items():
                    paths.append(path.rstrip("/"))
                    if isinstance(data, dict) and "meta" in data:
                        meta[path.rstrip("/")] = data["meta"]
                    if path.endswith("/"):
                        meta.setdefault(path.rstrip("/"), {})
                        continue
                    if isinstance(data, dict):
                        content[path] = base64.b64decode(data["b64"]) if "b64" in data else data.get("text", "").encode()
                    else:
                        content[path] = data.encode()
                site["drives"].append({"id": "b!%s-drive-%d" % (n, i + 1), "name": name, "files": content,
                                       "folders": [p for p in meta if p not in content], "meta": meta,
                                       "paths": paths})
            self.sites.append(site)

    def site_by_id(self, site_id):
        return next((s for s in self.sites if s["id"] == site_id), None)

    def take_fault(self, req, path, slow=False, named=False):
        """The next fault for the request; named: only one whose "path" was
        given (the relay takes no fault meant for every Graph request)."""
        with self.state_lock:
            for f in self.faults:
                if f.get("times", 1) == 0:
                    continue
                if named and "path" not in f:
                    continue
                if (f["kind"] in ("slow", "cut", "truncate")) != slow:
                    continue
                if f.get("method", "*") not in ("*", req.method):
                    continue
                if not fnmatch.fnmatchcase(path, f.get("path", "*")):
                    continue
                if f.get("after", 0) > 0:
                    f["after"] -= 1
                    continue
                if f.get("times", 1) > 0:
                    f["times"] = f.get("times", 1) - 1
                return f
        return None

    def control(self, command, payload):
        with self.state_lock:
            if command == "credentials":
                self.client_id = payload.get("client_id", self.client_id)
                self.secret = payload.get("secret", self.secret)
            elif command == "seed":
                if payload.get("replace"):
                    self.sites = []
                self.seed(payload.get("sites", []))
            elif command == "page_size":
                self.page = int(payload.get("size", 0))
            elif command == "token_prefix":
                self.token_prefix = payload.get("prefix", self.token_prefix)
            elif command == "expire_tokens":
                for t in self.tokens:
                    self.tokens[t] = True
            elif command == "fault":
                self.faults.append(dict(payload))
            elif command == "fields_order":
                self.fields_order = payload.get("order", "seeded")
            elif command == "batch_order":
                self.batch_order = (payload.get("order", "reverse"), int(payload.get("seed", 0)))
            elif command.startswith("outlook_"):
                return self.outlook.control(command, payload) or Answer(
                    404, json_body={"error": "unknown control command %s" % command})
            elif command == "item_page_size":
                self.item_page_size = int(payload.get("size", 200))
            elif command == "locks":
                for k in ("lists", "items", "files"):
                    self.locks[k].update(str(x) for x in payload.get(k, []))
            elif command in ("items", "files"):
                return self.dump(command, payload)
            elif command.startswith("mail_"):
                return self.mail.control(command, payload)
            elif command == "state":
                return {"tokens": list(self.tokens), "relay_calls": self.relay_calls, "served": self.served}
            else:
                return Answer(404, json_body={"error": "unknown control command %s" % command})
            return {"ok": True}

    # --- answers -------------------------------------------------------------
    def answer(self, req):
        host = (req.header("Host") or "").split(":")[0].lower()
        if req.path == "/oauth/AzureRenewToken.php":
            return self.relay(req)
        if req.path.endswith("/_layouts/15/download.aspx"):
            return self.download(req)
        if "/_api/v2.0/" in req.path and req.path.endswith("/uploadSession"):
            return self.upload_chunk(req)
        if host == GRAPH_HOST and req.path.startswith("/v1.0/"):
            path = urllib.parse.unquote(req.path[len("/v1.0/"):])
            slow = self.take_fault(req, "/v1.0/" + path, slow=True)
            return self.after_fault(slow, self.graph(req, path))
        return None

    @staticmethod
    def after_fault(f, ans):
        """An answer as a fault that lets the request through changes it."""
        if not f or not isinstance(ans, Answer):
            return ans
        if f["kind"] == "cut":
            ans.partial = int(f.get("bytes", 20))
        elif f["kind"] == "truncate":
            at = int(f.get("bytes", 20))
            if "after_items" in f:
                doc = json.loads(ans.body.decode("utf-8"))
                items = doc.get("value") or doc.get("responses")
                n = int(f["after_items"])
                last = json.dumps(items[n - 1], separators=(",", ":")).encode("utf-8")
                at = ans.body.index(last) + len(last) + 12
            ans.body = ans.body[:at]
        else:
            ans.delay = float(f.get("seconds", 8))
        return ans

    def echo_answer(self, f, req, secret):
        """An error answer quoting the bearer token and the secret in one
        spelling."""
        spelling = f.get("spelling", "as written")
        token = req.bearer() or ""
        said_token = spellings(token)[spelling] if token else ""
        said_secret = spellings(secret)[spelling] if secret else ""
        if f.get("html"):
            return Answer(int(f.get("status", 500)), headers=[("Content-Type", "text/html")],
                          body="<html><body><h1>500 Internal Server Error</h1><p>client_secret=%s</p>"
                               "<p>token %s</p></body></html>" % (said_secret, said_token))
        if req.path == "/oauth/AzureRenewToken.php":
            return Answer(int(f.get("status", 200)), headers=[("Content-Type", "text/plain")],
                          body="Error: AADSTS7000215: Invalid client secret provided: '%s'." % said_secret)
        # The spellings stand in the body as the service wrote them: JSON
        # escapes stay escapes, not escaped once more.
        body = ('{"error":{"code":"invalidRequest","message":"The request was refused: token \'%s\', client '
                'secret \'%s\'.","innerError":{"date":"2026-12-27T12:00:00","request-id":"%s"}}}'
                % (said_token, said_secret, uuid.uuid4()))
        return Answer(int(f.get("status", 400)), body=body, headers=[("Content-Type", "application/json")])

    def relay(self, req):
        if req.method != "POST":
            return Answer(405, body="Method not allowed")
        f = self.take_fault(req, req.path)
        form = req.form()
        if f:
            with self.state_lock:
                self.relay_calls += 1
            if f["kind"] == "echo":
                return self.echo_answer(f, req, form.get("secret", ""))
            return self.fault_answer(f)
        slow = self.take_fault(req, req.path, slow=True, named=True)
        with self.state_lock:
            self.relay_calls += 1
            if form.get("client_id") != self.client_id or form.get("secret") != self.secret:
                return Answer(200, body="Error: AADSTS7000215: Invalid client secret provided.",
                              headers=[("Content-Type", "text/plain")])
            token = "%s%d.sig" % (self.token_prefix, next(self.counter))
            self.tokens[token] = False
        return self.after_fault(slow, Answer(200, body="Success:3599|" + token, headers=[("Content-Type", "text/plain")]))

    def fault_answer(self, f):
        kind = f["kind"]
        if kind == "token_expired":
            return graph_error(401, "TokenExpired", "Access token has expired or is not yet valid.")
        if kind == "item_not_found":
            return graph_error(404, "itemNotFound", "The resource could not be found.")
        if kind == "throttle":
            return graph_error(429, "TooManyRequests", "Too many requests.",
                               headers=[("Retry-After", str(f.get("retry_after", 1)))])
        if kind == "unavailable_html":
            return Answer(503, body="<html><head><title>503 Service Unavailable</title></head>"
                                    "<body><h1>Service Unavailable</h1></body></html>",
                          headers=[("Content-Type", "text/html")])
        if kind == "empty":
            return Answer(int(f.get("status", 500)), body=b"")
        if kind == "non_json":
            return Answer(int(f.get("status", 502)), body=f.get("text", "Bad Gateway"),
                          headers=[("Content-Type", "text/plain")])
        if kind == "drop":
            return Answer(drop=True)
        if kind == "error":
            return graph_error(int(f.get("status", 400)), f.get("code", "invalidRequest"),
                               f.get("message", "Invalid request"))
        raise ValueError("unknown fault kind %s" % kind)

    def graph(self, req, path):
        f = self.take_fault(req, "/v1.0/" + path)
        if f and f["kind"] == "echo":
            return self.echo_answer(f, req, self.secret)
        if f:
            return self.fault_answer(f)
        token = req.bearer()
        with self.state_lock:
            expired = self.tokens.get(token)
        if token is None or expired is None:
            return graph_error(401, "InvalidAuthenticationToken", "Access token validation failure.")
        if expired:
            return graph_error(401, "TokenExpired", "Access token has expired or is not yet valid.")
        if path == "$batch":
            return self.batch(req)
        outlook = self.outlook.answer(req)
        if outlook is not None:
            return outlook
        written = self.write(req)
        if written is not None:
            return written
        mail = self.mail.answer(req, path)
        if mail is not None:
            return mail
        listed = self.listing(req, path)
        if listed is not None:
            return listed
        if req.method != "GET":
            return graph_error(405, "BadRequest", "Only reads are served here.")
        parts = path.split("/")
        if path == "sites":
            return self.collection(req, "sites", [self.site_json(s) for s in self.search(req.query.get("search"))])
        if parts[0] != "sites" or len(parts) < 2:
            return graph_error(400, "BadRequest", "Invalid request")
        # sites/{host}:/{path} and sites/{host}/:/{path}
        if ":" in parts[1] or (len(parts) > 2 and parts[2].startswith(":")):
            rest = path[len("sites/"):]
            host, _, site_path = rest.partition(":")
            host = host.rstrip("/")
            site_path = "/" + site_path.lstrip("/")
            site = next((s for s in self.sites if s["hostname"] == host and
                         s["path"].rstrip("/") == site_path.rstrip("/")), None)
            if not site:
                return graph_error(404, "itemNotFound", "Requested site could not be found")
            return json_answer(dict({"@odata.context": CONTEXT + "sites/$entity"}, **self.site_json(site)))
        site = self.site_by_id(parts[1])
        if not site:
            return graph_error(400, "invalidRequest", "Invalid hostname for this tenancy")
        if len(parts) == 2:
            return json_answer(dict({"@odata.context": CONTEXT + "sites/$entity"}, **self.site_json(site)))
        if parts[2] == "lists" and len(parts) == 3:
            select = [x for x in req.query.get("select", "").split(",") if x]
            items = [self.list_json(site, l) for l in site["lists"]]
            if select:
                items = [{k: full[k] for k in select if k in full} for full in items]
            return self.collection(req, "sites('%s')/lists" % site["id"], items)
        if parts[2] == "drives" and len(parts) == 3:
            select = [x for x in req.query.get("select", "").split(",") if x]
            items = []
            for d in site["drives"]:
                full = {"createdDateTime": "2026-01-05T09:00:00Z", "description": "", "id": d["id"],
                        "lastModifiedDateTime": "2026-01-05T09:00:00Z", "name": d["name"],
                        "webUrl": "https://%s%s/%s" % (site["hostname"], site["path"], d["name"]),
                        "driveType": "documentLibrary"}
                items.append({k: full[k] for k in select if k in full} if select else full)
            return self.collection(req, "drives(%s)" % ",".join(select) if select else "drives", items)
        if parts[2] == "drives" and len(parts) >= 5 and parts[4].startswith("root:"):
            drive = next((d for d in site["drives"] if d["id"] == parts[3]), None)
            if not drive:
                return graph_error(404, "itemNotFound", "The resource could not be found.")
            item = "/".join(parts[4:])[len("root:"):]
            content = item.endswith(":/content")
            item = item[: -len(":/content")] if content else item.rstrip(":")
            item = item[1:] if item.startswith("/") else item
            if item not in drive["files"]:
                return graph_error(404, "itemNotFound", "The resource could not be found.")
            if not content:
                return json_answer({"@odata.context": CONTEXT + "drives('%s')/root/$entity" % drive["id"],
                                    "id": "01" + uuid.uuid5(uuid.NAMESPACE_URL, item).hex[:30].upper(),
                                    "name": item.rsplit("/", 1)[-1], "size": len(drive["files"][item]),
                                    "file": {"mimeType": "application/octet-stream"}})
            key = str(uuid.uuid4())
            with self.state_lock:
                self.downloads[key] = (item, drive["files"][item])
            location = "https://%s%s/_layouts/15/download.aspx?UniqueId=%s&Translate=false&tempauth=%s&ApiVersion=2.0" % (
                site["hostname"], site["path"], key, "v1." + uuid.uuid4().hex)
            return Answer(302, body=b"", headers=[("Location", location),
                                                  ("Cache-Control", "no-store, no-cache")])
        return graph_error(400, "BadRequest", "Resource not found for the segment '%s'." % parts[-1])

    # --- JSON batching ------------------------------------------------------
    MAX_BATCH = 20

    def batch(self, req):
        if req.method != "POST":
            return graph_error(405, "BadRequest", "Only POST is allowed on $batch.")
        if (req.header("Content-Type") or "").split(";")[0].strip().lower() != "application/json":
            return graph_error(415, "BadRequest", "Content-Type must be application/json.")
        try:
            doc = json.loads(req.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return graph_error(400, "BadRequest", "Invalid batch payload format.")
        requests = doc.get("requests") if isinstance(doc, dict) else None
        if not isinstance(requests, list) or not requests:
            return graph_error(400, "BadRequest", "Invalid batch payload format.")
        if len(requests) > self.MAX_BATCH:
            return graph_error(400, "BadRequest", "Number of batch requests exceeds the maximum of 20.")
        seen = set()
        for r in requests:
            if not isinstance(r, dict) or not all(isinstance(r.get(k), str) and r.get(k) for k in ("id", "method", "url")):
                return graph_error(400, "BadRequest", "Invalid batch payload format.")
            if r["id"] in seen:
                return graph_error(400, "BadRequest", "Batch request ids must be unique.")
            deps = r.get("dependsOn", [])
            if not isinstance(deps, list) or any(d not in seen for d in deps):
                return graph_error(400, "BadRequest", "Request id %s depends on an unknown request." % r["id"])
            seen.add(r["id"])
            if "://" in r["url"]:
                return graph_error(400, "BadRequest", "Invalid request URL %s." % r["url"])
            headers = r.get("headers", {})
            if not isinstance(headers, dict):
                return graph_error(400, "BadRequest", "Invalid batch payload format.")
            if "body" in r and not any(k.lower() == "content-type" for k in headers):
                return graph_error(400, "BadRequest",
                                   "Write request id : %s does not contain Content-Type header or body." % r["id"])
        status_of = {}
        responses = []
        for r in requests:
            failed = next((d for d in r.get("dependsOn", []) if status_of[d] >= 400), None)
            if failed is not None:
                resp = {"id": r["id"], "status": 424, "headers": {"Content-Type": "application/json"},
                        "body": error_body("FailedDependency", "Depends on request %s, which failed." % failed)}
            else:
                resp = self.batch_response(r["id"], self._answer_for(self.inner_request(req, r)))
            status_of[r["id"]] = resp["status"]
            responses.append(resp)
        with self.state_lock:
            order, seed = self.batch_order
        if order == "reverse":
            responses.reverse()
        elif order == "shuffle":
            random.Random(seed).shuffle(responses)
        return json_answer({"responses": responses})

    @staticmethod
    def inner_request(outer, r):
        headers = [("Host", GRAPH_HOST)]
        if outer.header("Authorization"):
            headers.append(("Authorization", outer.header("Authorization")))
        headers += list(r.get("headers", {}).items())
        body = b""
        if "body" in r:
            ctype = next((v for k, v in r["headers"].items() if k.lower() == "content-type"), "")
            if "json" in ctype.lower():
                body = json.dumps(r["body"], separators=(",", ":")).encode("utf-8")
            elif isinstance(r["body"], str):
                try:
                    body = base64.b64decode(r["body"], validate=True)
                except ValueError:
                    body = r["body"].encode("utf-8")
        return Request(r["method"].upper(), "/v1.0/" + r["url"].lstrip("/"), headers, body)

    @staticmethod
    def batch_response(rid, ans):
        if ans.drop:
            return {"id": rid, "status": 502, "headers": {"Content-Type": "application/json"},
                    "body": error_body("BadGateway", "The request could not be completed.")}
        headers = {k: v for k, v in ans.headers if k.lower() != "content-length"}
        resp = {"id": rid, "status": ans.status, "headers": headers}
        if ans.body:
            ctype = next((v for k, v in ans.headers if k.lower() == "content-type"), "")
            if "json" in ctype.lower():
                resp["body"] = json.loads(ans.body.decode("utf-8"))
            else:
                resp["body"] = base64.b64encode(ans.body).decode("ascii")
        return resp

    # --- writes: lists, list items, drive files, upload sessions ----------------
    def write(self, req):
        """The routes that change lists and drives, and the reads of list
        items; None for any other request. Segments are taken from the path
        as sent, each decoded on its own, so an encoded "/" stays inside its
        segment."""
        raw = req.path[len("/v1.0/"):]
        seg = [urllib.parse.unquote(x) for x in raw.split("/")]
        if len(seg) < 3 or seg[0] != "sites":
            return None
        site = self.site_by_id(seg[1])
        if not site:
            return None
        with self.state_lock:
            if seg[2] == "lists":
                return self.list_write(req, site, seg[3:])
            if seg[2] == "drives" and len(seg) >= 5 and seg[4].startswith("root:"):
                drive = next((d for d in site["drives"] if d["id"] == seg[3]), None)
                if drive is not None:
                    return self.drive_write(req, site, drive, urllib.parse.unquote("/".join(raw.split("/")[4:])))
        return None

    def list_write(self, req, site, rest):
        if not rest:
            return self.create_list(req, site) if req.method == "POST" else None
        lst = next((l for l in site["lists"] if l["id"] == rest[0]), None)
        if lst is None:
            if req.method == "GET":
                return None
            return graph_error(404, "itemNotFound", "The resource could not be found.")
        if len(rest) == 1:
            if req.method != "DELETE":
                return None
            if lst["displayName"] in self.locks["lists"]:
                return graph_error(403, "accessDenied", "Access denied. You do not have permission to perform this action "
                                                        "or access this resource.")
            site["lists"].remove(lst)
            return Answer(204)
        if rest[1] != "items":
            return None
        items = self.items_of(lst)
        if len(rest) == 2:
            if req.method == "GET":
                return self.item_page(req, site, lst, items)
            if req.method != "POST":
                return graph_error(405, "BadRequest", "Method not allowed.")
            fields = self.fields_of(req)
            if not isinstance(fields, dict) or "fields" not in fields:
                return graph_error(400, "invalidRequest", "Invalid request")
            bad = self.unknown_field(lst, fields["fields"])
            if bad:
                return graph_error(400, "invalidRequest", "Field '%s' is not recognized" % bad)
            item = {"id": str(lst["next_id"]), "fields": dict(fields["fields"])}
            lst["next_id"] += 1
            items.append(item)
            return json_answer(self.written_item(site, lst, item), status=201)
        item = next((i for i in items if str(i["id"]) == rest[2]), None)
        if item is None:
            return graph_error(404, "itemNotFound", "The resource could not be found.")
        if len(rest) == 3 and req.method == "DELETE":
            if item["id"] in self.locks["items"]:
                return graph_error(423, "resourceLocked", "The resource you are attempting to access is locked")
            items.remove(item)
            return Answer(204)
        if len(rest) == 4 and rest[3] == "fields" and req.method == "PATCH":
            fields = self.fields_of(req)
            if not isinstance(fields, dict):
                return graph_error(400, "invalidRequest", "Invalid request")
            bad = self.unknown_field(lst, fields)
            if bad:
                return graph_error(400, "invalidRequest", "Field '%s' is not recognized" % bad)
            item["fields"].update(fields)
            return json_answer(dict({"@odata.context": CONTEXT + "sites('%s')/lists('%s')/items('%s')/fields/$entity" % (
                site["id"], lst["id"], item["id"])}, id=item["id"], **item["fields"]))
        return graph_error(400, "BadRequest", "Resource not found for the segment '%s'." % rest[-1])

    @staticmethod
    def fields_of(req):
        try:
            return json.loads(req.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None

    @staticmethod
    def items_of(lst):
        """The list's items, each with its id; ids count on from the highest."""
        items = lst.setdefault("items", [])
        if "next_id" not in lst:
            for i, it in enumerate(items):
                it.setdefault("id", str(i + 1))
                it["id"] = str(it["id"])
                it.setdefault("fields", {})
            lst["next_id"] = max([int(i["id"]) for i in items if str(i["id"]).isdigit()] + [0]) + 1
        return items

    @staticmethod
    def unknown_field(lst, fields):
        columns = lst.get("columns")
        if columns is None:
            return None
        names = {c["name"] if isinstance(c, dict) else c for c in columns} | {"Title"}
        return next((k for k in fields if k not in names), None)

    def create_list(self, req, site):
        doc = self.fields_of(req)
        if not isinstance(doc, dict) or not isinstance(doc.get("displayName"), str) or not doc["displayName"]:
            return graph_error(400, "invalidRequest", "Invalid request")
        columns = doc.get("columns", [])
        if not isinstance(columns, list) or not all(isinstance(c, dict) and isinstance(c.get("name"), str)
                                                    and c["name"] for c in columns):
            return graph_error(400, "invalidRequest", "Invalid request")
        if (doc.get("list") or {}).get("template", "genericList").lower() != "genericlist":
            return graph_error(400, "invalidRequest", "Invalid list template")
        if any(l["displayName"] == doc["displayName"] for l in site["lists"]):
            return graph_error(409, "nameAlreadyExists", "The specified name is already in use.")
        n = next(self.list_counter)
        lst = {"id": "%08d-5555-4555-8555-%012d" % (n, n), "displayName": doc["displayName"],
               "columns": [{"name": "Title", "displayName": "Title"}] +
                          [{"name": c["name"], "displayName": c["name"]} for c in columns],
               "items": [], "created": doc}
        site["lists"].append(lst)
        return json_answer({"@odata.context": CONTEXT + "sites('%s')/lists/$entity" % site["id"],
                            "@odata.etag": '"%s,0"' % lst["id"], "createdDateTime": "2026-12-27T12:00:00Z",
                            "description": "", "eTag": '"%s,0"' % lst["id"], "id": lst["id"],
                            "lastModifiedDateTime": "2026-12-27T12:00:00Z",
                            "name": lst["displayName"].replace(" ", ""),
                            "webUrl": "https://%s%s/Lists/%s" % (site["hostname"], site["path"], lst["displayName"]),
                            "displayName": lst["displayName"],
                            "list": {"contentTypesEnabled": False, "hidden": bool((doc.get("list") or {}).get("hidden")),
                                     "template": "genericList"}}, status=201)

    @staticmethod
    def written_item(site, lst, item):
        etag = '"%s,1"' % uuid.uuid5(uuid.NAMESPACE_URL, lst["id"] + item["id"])
        return {"@odata.context": CONTEXT + "sites('%s')/lists('%s')/items/$entity" % (site["id"], lst["id"]),
                "@odata.etag": etag, "createdDateTime": "2026-12-27T12:00:00Z", "eTag": etag, "id": item["id"],
                "lastModifiedDateTime": "2026-12-27T12:00:00Z",
                "webUrl": "https://%s%s/Lists/%s/%s_.000" % (site["hostname"], site["path"], lst["displayName"],
                                                             item["id"]),
                "createdBy": {"user": {"displayName": "Quillane Upload"}},
                "parentReference": {"id": "p-1", "siteId": site["id"]},
                "contentType": {"id": "0x0100", "name": "Item"},
                "fields": dict({"@odata.etag": etag, "id": item["id"]}, **item["fields"])}

    def item_page(self, req, site, lst, items):
        after = 0
        token = req.query.get("$skiptoken")
        if token:
            try:
                after = int(dict(urllib.parse.parse_qsl(
                    base64.b64decode(token + "=" * (-len(token) % 4)).decode()))["p_ID"])
            except (ValueError, KeyError):
                return graph_error(400, "invalidRequest", "Invalid skip token")
        ordered = sorted((i for i in items if int(i["id"]) > after), key=lambda i: int(i["id"]))
        page, more = ordered[:self.item_page_size], len(ordered) > self.item_page_size
        expand = req.query.get("expand", "")
        select = None
        if expand.startswith("fields(select=") and expand.endswith(")"):
            select = [x for x in expand[len("fields(select="):-1].split(",") if x]
        value = []
        for n, it in enumerate(page):
            j = self.written_item(site, lst, it)
            del j["@odata.context"]
            j.update({k: v for k, v in it.items() if k not in ("id", "fields")})
            if not expand:
                del j["fields"]
            elif select is not None:
                j["fields"] = {k: v for k, v in j["fields"].items() if k in select or k == "@odata.etag"}
            if expand:
                pairs = list(j["fields"].items())
                if self.fields_order == "rotate" and pairs:
                    pairs = pairs[n % len(pairs):] + pairs[:n % len(pairs)]
                elif self.fields_order == "reverse":
                    pairs.reverse()
                j["fields"] = dict(pairs)
            value.append(j)
        body = {"@odata.context": CONTEXT + "sites('%s')/lists('%s')/items" % (site["id"], lst["id"])}
        if more:
            token = base64.b64encode(("Paged=TRUE&p_ID=%s" % page[-1]["id"]).encode()).decode().rstrip("=")
            query = dict(req.query, **{"$skiptoken": token})
            body["@odata.nextLink"] = "https://%s%s?%s" % (GRAPH_HOST, req.path, urllib.parse.urlencode(query))
        body["value"] = value
        return json_answer(body)

    def drive_write(self, req, site, drive, rest):
        """PUT root:/{path}:/content, POST root:/{path}:/createUploadSession,
        DELETE root:/{path}; None for reads."""
        item = rest[len("root:"):]
        action = None
        for suffix in (":/content", ":/createUploadSession"):
            if item.endswith(suffix):
                item, action = item[: -len(suffix)], suffix[2:]
        item = item.rstrip(":").lstrip("/")
        if action == "content" and req.method == "PUT":
            if not item:
                return graph_error(400, "invalidRequest", "Invalid request")
            existed = item in drive["files"]
            self.store_file(drive, item, req.body)
            return json_answer(self.file_json(site, drive, item), status=200 if existed else 201)
        if action == "createUploadSession" and req.method == "POST":
            if not item:
                return graph_error(400, "invalidRequest", "Invalid request")
            key = str(uuid.uuid4())
            tempauth = "v1." + uuid.uuid4().hex + uuid.uuid4().hex
            self.sessions[key] = {"site": site, "drive": drive, "path": item, "tempauth": tempauth,
                                  "received": bytearray(), "size": None}
            url = ("https://%s%s/_api/v2.0/drives/%s/items/root/uploadSession?guid='%s'&overwrite=True"
                   "&rename=False&dc=0&tempauth=%s") % (site["hostname"], site["path"], drive["id"], key, tempauth)
            return json_answer({"@odata.context": "https://graph.microsoft.com/v1.0/$metadata#microsoft.graph.uploadSession",
                                "expirationDateTime": "2026-12-28T12:00:00Z", "nextExpectedRanges": ["0-"],
                                "uploadUrl": url})
        if action is None and req.method == "DELETE":
            if item not in drive["files"]:
                return graph_error(404, "itemNotFound", "The resource could not be found.")
            if item in self.locks["files"]:
                return graph_error(423, "resourceLocked", "The resource you are attempting to access is locked")
            del drive["files"][item]
            drive.pop("tree", None)
            return Answer(204)
        return None

    @staticmethod
    def store_file(drive, path, data):
        drive["files"][path] = bytes(data)
        drive.pop("tree", None)  # a folder listing made earlier is stale

    @staticmethod
    def file_json(site, drive, path):
        return {"@odata.context": CONTEXT + "drives('%s')/items/$entity" % drive["id"],
                "id": "01" + uuid.uuid5(uuid.NAMESPACE_URL, drive["id"] + "/" + path).hex[:30].upper(),
                "name": path.rsplit("/", 1)[-1], "size": len(drive["files"][path]),
                "webUrl": "https://%s%s/%s/%s" % (site["hostname"], site["path"], urllib.parse.quote(drive["name"]),
                                                  urllib.parse.quote(path)),
                "file": {"mimeType": "application/octet-stream"}}

    def upload_chunk(self, req):
        f = self.take_fault(req, req.path)
        if f:
            return self.fault_answer(f)
        with self.state_lock:
            key = req.query.get("guid", "").strip("'")
            session = self.sessions.get(key)
            if session is None or req.query.get("tempauth") != session["tempauth"]:
                return graph_error(404, "itemNotFound", "The upload session was not found.")
            if req.header("Authorization") is not None:
                # The address is pre-authorised: a token sent with it is refused.
                return graph_error(401, "unauthenticated", "Unauthenticated")
            if req.method != "PUT":
                return graph_error(405, "BadRequest", "Method not allowed.")
            content_range = (req.header("Content-Range") or "").strip()
            try:
                unit, _, rng = content_range.partition(" ")
                span, _, total = rng.partition("/")
                first, _, last = span.partition("-")
                first, last, total = int(first), int(last), int(total)
                if unit != "bytes":
                    raise ValueError(content_range)
            except ValueError:
                return graph_error(400, "invalidRange", "Invalid Content-Range header: %s" % content_range)
            received = session["received"]
            if session["size"] not in (None, total) or first != len(received) or last < first or last >= total:
                return graph_error(416, "invalidRange", "The uploaded fragment does not fit: expected %d-" %
                                   len(received))
            if last - first + 1 != len(req.body) or int(req.header("Content-Length") or -1) != len(req.body):
                return graph_error(400, "invalidRange", "The fragment length does not match its range.")
            if last + 1 < total and len(req.body) % 327680:
                return graph_error(400, "invalidRange", "Fragments must be a multiple of 320 KiB.")
            session["size"] = total
            received += req.body
            if len(received) < total:
                return json_answer({"expirationDateTime": "2026-12-28T12:00:00Z",
                                    "nextExpectedRanges": ["%d-" % len(received)]}, status=202)
            del self.sessions[key]
            self.store_file(session["drive"], session["path"], received)
            return json_answer(self.file_json(session["site"], session["drive"], session["path"]), status=201)

    def find_site(self, payload):
        name = payload.get("site")
        return next((s for s in self.sites if name in (None, s["displayName"])), None)

    def dump(self, command, payload):
        site = self.find_site(payload)
        if site is None:
            return Answer(404, json_body={"error": "no such site"})
        if command == "items":
            lst = next((l for l in site["lists"] if l["displayName"] == payload.get("list")), None)
            if lst is None:
                return Answer(404, json_body={"error": "no such list"})
            columns = lst.get("columns")
            return {"items": [{"id": i["id"], "fields": i["fields"]} for i in self.items_of(lst)],
                    "columns": [c["name"] if isinstance(c, dict) else c for c in columns] if columns else None,
                    "created": lst.get("created")}
        drive = next((d for d in site["drives"] if d["name"] == payload.get("drive", "Documents")), None)
        if drive is None:
            return Answer(404, json_body={"error": "no such drive"})
        return {"files": {p: base64.b64encode(b).decode() for p, b in drive["files"].items()}}

    def download(self, req):
        f = self.take_fault(req, req.path)
        if f:
            return self.fault_answer(f)
        with self.state_lock:
            found = self.downloads.get(req.query.get("UniqueId", ""))
            if found:
                self.served.append(found[0])
        if not found or not req.query.get("tempauth"):
            return Answer(401, body='{"error_description":"Invalid audience Uri."}',
                          headers=[("Content-Type", "application/json")])
        return Answer(200, body=found[1], headers=[("Content-Type", "application/octet-stream")])

    # --- list columns and items, drive folders ------------------------------
    def listing(self, req, path):
        """GET sites/{site}/lists/{list}/columns,
        sites/{site}/drives/{drive}/root/children and
        .../root:/{folder}:/children; None for any other request."""
        if req.method != "GET":
            return None
        parts = path.split("/")
        if len(parts) < 4 or parts[0] != "sites":
            return None
        site = self.site_by_id(parts[1])
        if not site:
            return None
        if parts[2] == "lists" and len(parts) == 5 and parts[4] == "columns":
            lst = next((l for l in site["lists"] if l["id"] == parts[3]), None)
            if not lst:
                return graph_error(404, "itemNotFound", "List not found")
            # A list's columns come in one answer, whatever the page size.
            return json_answer({"@odata.context": CONTEXT + "sites('%s')/lists('%s')/columns" % (site["id"], lst["id"]),
                                "value": [self.column_json(c) for c in lst.get("columns") or DEFAULT_COLUMNS]})
        if parts[2] != "drives" or len(parts) < 5:
            return None
        drive = next((d for d in site["drives"] if d["id"] == parts[3]), None)
        if not drive:
            return None
        rest = "/".join(parts[4:])
        if rest == "root/children":
            folder = ""
        elif rest.startswith("root:") and rest.endswith(":/children"):
            folder = rest[len("root:"):-len(":/children")].strip("/")
        else:
            return None
        tree = self.folder_tree(drive)
        if folder not in tree:
            return graph_error(404, "itemNotFound", "The resource could not be found.")
        items = [self.drive_item_json(site, drive, p) for p in tree[folder]]
        return self.collection(req, "sites('%s')/drives('%s')/root/children" % (site["id"], drive["id"]), items)

    @staticmethod
    def folder_tree(drive):
        """Folder path ("" the root) to the paths of its entries, in the order
        the seed named them; made once per drive."""
        if "tree" not in drive:
            tree = {"": []}
            seen = set()
            for path in drive["paths"]:
                names = path.split("/")
                for k in range(1, len(names) + 1):
                    p = "/".join(names[:k])
                    if p in seen:
                        continue
                    seen.add(p)
                    tree.setdefault("/".join(names[:k - 1]), []).append(p)
                    if k < len(names) or path in drive["folders"]:
                        tree.setdefault(p, [])
            sizes = {}
            for path, data in drive["files"].items():
                names = path.split("/")
                for k in range(1, len(names)):
                    folder = "/".join(names[:k])
                    sizes[folder] = sizes.get(folder, 0) + len(data)
            drive["tree"], drive["sizes"] = tree, sizes
        return drive["tree"]

    def drive_item_json(self, site, drive, path):
        tree = drive["tree"]
        item_id = "01" + uuid.uuid5(uuid.NAMESPACE_URL, drive["id"] + "/" + path).hex[:30].upper()
        parent = path.rpartition("/")[0]
        base = "https://%s%s" % (site["hostname"], site["path"])
        j = {"@odata.etag": '"{%s},1"' % item_id, "createdDateTime": "2024-05-30T16:02:11Z",
             "eTag": '"{%s},1"' % item_id, "id": item_id, "lastModifiedDateTime": "2024-06-02T08:15:00Z",
             "name": path.rpartition("/")[2],
             "webUrl": "%s/%s/%s" % (base, urllib.parse.quote(drive["name"]), urllib.parse.quote(path)),
             "cTag": '"c:{%s},1"' % item_id,
             "createdBy": {"user": {"email": "adele@contoso.com", "id": "u-1", "displayName": "Adele Vance"}},
             "lastModifiedBy": {"user": {"email": "megan@contoso.com", "id": "u-2", "displayName": "Megan Bowen"}},
             "parentReference": {"driveType": "documentLibrary", "driveId": drive["id"],
                                 "path": "/drives/%s/root:%s" % (drive["id"], "/" + parent if parent else ""),
                                 "siteId": site["id"]},
             "fileSystemInfo": {"createdDateTime": "2024-05-30T16:02:11Z",
                                "lastModifiedDateTime": "2024-06-02T08:15:00Z"}}
        if path in tree:
            j["size"] = drive["sizes"].get(path, 0)
            j["folder"] = {"childCount": len(tree[path])}
        else:
            j["size"] = len(drive["files"][path])
            j["@microsoft.graph.downloadUrl"] = "%s/_layouts/15/download.aspx?UniqueId=%s&tempauth=v1.fake" % (
                base, item_id)
            j["file"] = {"mimeType": "application/pdf" if path.lower().endswith(".pdf") else "text/plain",
                         "hashes": {"quickXorHash": "AAAAAAAAAAAAAAAAAAAAAAAAAAA="}}
        for k, v in drive["meta"].get(path, {}).items():
            if v is None:
                j.pop(k, None)
            else:
                j[k] = v
        return j

    @staticmethod
    def list_json(site, l):
        return {"@odata.etag": '"%s,1"' % l["id"], "createdDateTime": "2026-01-05T09:00:00Z",
                "description": "", "eTag": '"%s,1"' % l["id"], "id": l["id"],
                "lastModifiedDateTime": "2026-01-05T09:00:00Z", "name": l["displayName"].replace(" ", ""),
                "webUrl": "https://%s%s/Lists/%s" % (site["hostname"], site["path"], l["displayName"]),
                "displayName": l["displayName"],
                "createdBy": {"user": {"displayName": "System Account"}},
                "parentReference": {"siteId": site["id"]},
                "list": {"contentTypesEnabled": False, "hidden": False, "template": "genericList"}}

    @staticmethod
    def column_json(c):
        c = c if isinstance(c, dict) else {"name": c}
        j = {"columnGroup": "Custom Columns", "description": "", "displayName": c.get("displayName", c["name"]),
             "enforceUniqueValues": False, "hidden": False,
             "id": str(uuid.uuid5(uuid.NAMESPACE_URL, c["name"])), "indexed": False, "name": c["name"],
             "readOnly": False, "required": False, "text": {"allowMultipleLines": False, "maxLength": 255}}
        j.update({k: v for k, v in c.items() if k not in ("name", "displayName")})
        return j

    # --- shapes ------------------------------------------------------------
    def search(self, text):
        text = (text or "").lower()
        return [s for s in self.sites if text in s["displayName"].lower() or text in s["name"].lower()]

    @staticmethod
    def site_json(s):
        return {"createdDateTime": "2026-01-05T09:00:00Z", "description": "", "id": s["id"],
                "lastModifiedDateTime": "2026-01-05T09:00:00Z", "name": s["name"],
                "webUrl": "https://%s%s" % (s["hostname"], s["path"]), "displayName": s["displayName"],
                "siteCollection": {"hostname": s["hostname"]}}

    def collection(self, req, context, items):
        with self.state_lock:
            size = self.page
        skip = int(req.query.get("$skiptoken", "0") or 0)
        body = {"@odata.context": CONTEXT + context}
        if size and skip + size < len(items):
            query = dict(req.query, **{"$skiptoken": str(skip + size)})
            body["@odata.nextLink"] = "https://%s%s?%s" % (GRAPH_HOST, req.path, urllib.parse.urlencode(query))
        body["value"] = items[skip: skip + size] if size else items
        return json_answer(body)


if __name__ == "__main__":
    main(GraphService)
