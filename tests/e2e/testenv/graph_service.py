#!/usr/bin/env python3
"""Fake Microsoft Graph v1.0 service and the maker's OAuth relay, in one
process for several host names (standard library only).

Hosts it answers:
  graph.microsoft.com       Graph v1.0: site search, sites by address and by
                            id, lists, drives, drive items and their content;
                            Outlook contacts, contact folders, users and the
                            profile (graph_outlook.py, its outlook_* controls)
  <any>/oauth/AzureRenewToken.php
                            the relay: a form with client_id and secret gives
                            "Success:<seconds>|<token>", else an error text
  <tenant>/_layouts/15/download.aspx
                            the download address that item content redirects
                            to (on the tenant's SharePoint host, as the real
                            service does); it needs no bearer token

Answers have the real shapes: object answers carry "@odata.context" beside
their members, collections are {"@odata.context", "value": [...]} with
"@odata.nextLink" when paged, errors are compact
{"error":{"code":...,"message":...,"innerError":{...}}}.

Control commands (POST /__control/<command>, JSON body):
  reset                       back to the seeded state (the base's command)
  credentials {"client_id", "secret"}      what the relay accepts
  seed {"sites": [{"hostname", "path", "displayName", "name"?, "id"?,
         "lists": [names], "drives": {"Documents": {"a/b.txt": "text" |
         {"b64": "..."}}}}], "replace": true?}
  page_size {"size": n}       collections give n items a page (0: all)
  expire_tokens               every token issued so far answers TokenExpired
  fault {"kind": K, "path"?: fnmatch pattern on the decoded path (the
         relay's "/oauth/AzureRenewToken.php" too), "method"?: M,
         "after"?: n matching requests let through first (default 0),
         "times"?: n (default 1, -1 for ever), ...}
         kinds: token_expired, item_not_found, throttle (retry_after),
                unavailable_html, empty (status), non_json (status, text),
                drop, error (status, code, message)
  state                       tokens issued, relay calls, files served
  batch_order {"order": "reverse" | "sent" | "shuffle", "seed"?: n}
                              the order of a $batch answer's responses
                              (default "reverse": never the order sent)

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

GRAPH_HOST = "graph.microsoft.com"
CONTEXT = "https://graph.microsoft.com/v1.0/$metadata#"
CLIENT_ID = "6731de76-14a6-49ae-97bc-6eba6914391e"
# The default secret holds the characters a form changes when it is not
# encoded.
CLIENT_SECRET = "Zx8Q~a+b&c%d=e f"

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
            self.relay_calls = 0
            self.served = []          # item paths whose content was served
            self.faults = []
            self.page = 0
            self.sites = []
            self.downloads = {}       # download key -> bytes
            self.batch_order = ("reverse", 0)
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
            for i, name in enumerate(s.get("lists", [])):
                site["lists"].append({"id": "%08d-3333-4333-8333-%012d" % (n, i + 1), "displayName": name})
            for i, (name, files) in enumerate(s.get("drives", {}).items()):
                content = {}
                for path, data in files.items():
                    content[path] = base64.b64decode(data["b64"]) if isinstance(data, dict) else data.encode()
                site["drives"].append({"id": "b!%s-drive-%d" % (n, i + 1), "name": name, "files": content})
            self.sites.append(site)

    def site_by_id(self, site_id):
        return next((s for s in self.sites if s["id"] == site_id), None)

    def take_fault(self, req, path):
        with self.state_lock:
            for f in self.faults:
                if f.get("times", 1) == 0:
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
            elif command == "expire_tokens":
                for t in self.tokens:
                    self.tokens[t] = True
            elif command == "fault":
                self.faults.append(dict(payload))
            elif command == "batch_order":
                self.batch_order = (payload.get("order", "reverse"), int(payload.get("seed", 0)))
            elif command.startswith("outlook_"):
                return self.outlook.control(command, payload) or Answer(
                    404, json_body={"error": "unknown control command %s" % command})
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
        if host == GRAPH_HOST and req.path.startswith("/v1.0/"):
            return self.graph(req, urllib.parse.unquote(req.path[len("/v1.0/"):]))
        return None

    def relay(self, req):
        if req.method != "POST":
            return Answer(405, body="Method not allowed")
        f = self.take_fault(req, req.path)
        if f:
            with self.state_lock:
                self.relay_calls += 1
            return self.fault_answer(f)
        form = req.form()
        with self.state_lock:
            self.relay_calls += 1
            if form.get("client_id") != self.client_id or form.get("secret") != self.secret:
                return Answer(200, body="Error: AADSTS7000215: Invalid client secret provided.",
                              headers=[("Content-Type", "text/plain")])
            token = "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.fake-%d.sig" % next(self.counter)
            self.tokens[token] = False
        return Answer(200, body="Success:3599|" + token, headers=[("Content-Type", "text/plain")])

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
            items = [{"@odata.etag": '"%s,1"' % l["id"], "createdDateTime": "2026-01-05T09:00:00Z",
                      "description": "", "eTag": '"%s,1"' % l["id"], "id": l["id"],
                      "lastModifiedDateTime": "2026-01-05T09:00:00Z", "name": l["displayName"].replace(" ", ""),
                      "webUrl": "https://%s%s/Lists/%s" % (site["hostname"], site["path"], l["displayName"]),
                      "displayName": l["displayName"], "list": {"contentTypesEnabled": False, "hidden": False,
                                                                "template": "genericList"}}
                     for l in site["lists"]]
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
