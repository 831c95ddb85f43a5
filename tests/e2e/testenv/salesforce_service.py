"""Fake Salesforce for the end-to-end tests (standard library only).

Speaks the shapes of the real service on two hosts, the login host and the
instance: the OAuth refresh-token grant (POST /services/oauth2/token, a form
that must hold exactly grant_type, client_id, client_secret and
refresh_token; errors as {"error", "error_description"}), the REST query
resource (GET /services/data/v48.0/query?q=SOQL) with enough SOQL for a
field list, one object, a WHERE on one field and LIMIT, answered in pages
whose "nextRecordsUrl" is /services/data/v48.0/query/01g...-N, with
relationship fields ("Account.Name") as nested objects carrying their own
"attributes"; and the composite sObjects collection (POST insert, PATCH
update, DELETE ?ids=a,b) answering one result per record, in order, with
allOrNone false. Every API request needs a bearer token the fake granted,
else 401 [{"message": "Session expired or invalid", "errorCode":
"INVALID_SESSION_ID"}]. API errors are lists of {"message", "errorCode"}.

Start it with start_salesforce(app). Control commands (POST
/__control/<command>, JSON body) besides the base's "script" and "reset":
  credentials {"client_id", "client_secret", "refresh_token"}
  seed        {"type": T, "records": [{"Name": ..., "Account": {...} | None}]}
              (ids are given when a record has none)
  generate    {"type"?: "Account", "count": N, "relation"?: "Account"}:
              numbered records with Name, Phone (null for every 7th),
              Industry, IsPartner (false or true) and a parent object
              under the relation name
  batch_size  {"size": N}: records per query page (2000 at start)
  required    {"type": T, "fields": [...]}: fields an insert must carry
              (Account: Name, Contact: LastName at start)
  fault       {"kind": K, "method"?: "*", "path"?: substring of the path
               with query, "skip"?: 0 matching requests let through first,
               "times"?: 1}; kinds:
                 expire   the request's session ends now (401 INVALID_SESSION_ID)
                 drop     the connection closes without an answer
                 short    a composite answer with its last result left out
                 long     a composite answer with one result too many
                 errors   "status" (400) and "errors": a list of
                          {"message", "errorCode"} answered instead
               and, after the request was carried out (a write stored, a
               token granted):
                 partial  the answer begins, then the connection drops (its
                          Content-Length is never reached)
                 cut      the answer cut in the middle of a value after its
                          first complete record, sent as a whole answer (its
                          Content-Length is the cut length)
                 html     a proxy's HTML page with "status" (200) instead
  records     {"type": T}: the stored records, by id
  tokens      {}: {"issued": number of access tokens granted}
"""
import json
import re
import threading
import urllib.parse

try:
    from .fakeservice import Answer, FakeService, serve, take_scripted_fault
except ImportError:  # run as a script
    from testenv.fakeservice import Answer, FakeService, serve, take_scripted_fault

LOGIN_HOST = "login.salesforce.com"
INSTANCE_HOST = "acme.my.salesforce.com"
INSTANCE_URL = "https://" + INSTANCE_HOST
# Values with the characters a form encoding must carry exactly.
CLIENT_ID = "3MVG9fake+Client/Id==&x"
CLIENT_SECRET = "S3cret+Key/With=&Amp"
REFRESH_TOKEN = "5Aep861+Refresh/Token==&end"
API = "/services/data/v48.0"
PREFIXES = {"Account": "001", "Contact": "003", "Opportunity": "006", "User": "005"}
PROXY_PAGE = ("<!DOCTYPE html>\n<html><head><title>Access Gateway</title></head>\n<body><h1>Session check</h1>"
              "<p>Your request is being checked. Please wait.</p></body></html>\n")
SESSION_ERROR = [{"message": "Session expired or invalid", "errorCode": "INVALID_SESSION_ID"}]


def compact(value):
    return json.dumps(value, separators=(",", ":")).encode("utf-8")


def api_error(status, message, code):
    return status, [{"message": message, "errorCode": code}]


class SoqlError(Exception):
    def __init__(self, message, code="MALFORMED_QUERY"):
        super().__init__(message)
        self.code = code


SELECT = re.compile(r"^\s*SELECT\s+(.*?)\s+FROM\s+(\S+)(?:\s+WHERE\s+(.*?))?(?:\s+LIMIT\s+(\S+))?\s*$",
                    re.IGNORECASE | re.DOTALL)
CONDITION = re.compile(r"^\s*([A-Za-z_][\w.]*)\s*(=|!=|<>|<=|>=|<|>|\bLIKE\b)\s*(.*?)\s*$", re.IGNORECASE | re.DOTALL)


def soql_literal(text):
    if text.startswith("'"):
        if len(text) < 2 or not text.endswith("'"):
            raise SoqlError("unexpected token: %s" % text)
        body = text[1:-1]
        out, i = [], 0
        while i < len(body):
            c = body[i]
            if c == "\\" and i + 1 < len(body):
                out.append({"n": "\n", "t": "\t", "r": "\r"}.get(body[i + 1], body[i + 1]))
                i += 2
                continue
            if c == "'":
                raise SoqlError("unexpected token: %s" % text)
            out.append(c)
            i += 1
        return "".join(out)
    low = text.lower()
    if low in ("true", "false"):
        return low == "true"
    if low == "null":
        return None
    try:
        return float(text) if "." in text else int(text)
    except ValueError:
        raise SoqlError("unexpected token: %s" % text)


def like(value, pattern):
    rx = "".join(".*" if c == "%" else "." if c == "_" else re.escape(c) for c in pattern)
    return re.fullmatch(rx, value or "", re.IGNORECASE | re.DOTALL) is not None


class SalesforceService(FakeService):
    def reset_state(self):
        self.state_lock = getattr(self, "state_lock", None) or threading.Lock()
        self.objects = {}          # type -> {id: record}
        self.counters = {}
        self.client_id = CLIENT_ID
        self.client_secret = CLIENT_SECRET
        self.refresh_token = REFRESH_TOKEN
        self.tokens = set()
        self.token_count = 0
        self.page_size = 2000
        self.required = {"Account": ["Name"], "Contact": ["LastName"]}
        self.faults = []
        self.locators = {}         # locator -> (type, records, fields)
        self.locator_count = 0

    # --- state ------------------------------------------------------------
    def table(self, kind):
        return self.objects.setdefault(kind, {})

    def new_id(self, kind):
        n = self.counters.get(kind, 0) + 1
        self.counters[kind] = n
        return "%s%012dQAA" % (PREFIXES.get(kind, "a00"), n)

    def store(self, kind, fields, rid=None):
        rec = {k: v for k, v in fields.items() if k not in ("attributes", "Id")}
        rec["Id"] = rid or fields.get("Id") or self.new_id(kind)
        self.table(kind)[rec["Id"]] = rec
        return rec

    def take_fault(self, req, kinds):
        return take_scripted_fault(self.faults, req, kinds)

    # --- control ----------------------------------------------------------
    def control(self, command, req):
        with self.state_lock:
            if command == "credentials":
                self.client_id = req.get("client_id", self.client_id)
                self.client_secret = req.get("client_secret", self.client_secret)
                self.refresh_token = req.get("refresh_token", self.refresh_token)
            elif command == "seed":
                ids = [self.store(req["type"], r)["Id"] for r in req.get("records", [])]
                return {"ids": ids}
            elif command == "generate":
                kind = req.get("type", "Account")
                relation = req.get("relation", "Account")
                industries = ["Banking", "Energy", "Retail", "Media"]
                for i in range(1, int(req["count"]) + 1):
                    self.store(kind, {
                        "Name": "%s %d" % (kind, i),
                        "Phone": None if i % 7 == 0 else "+1 555 %04d" % i,
                        "Industry": industries[i % 4],
                        "IsPartner": i % 2 == 0,
                        relation: {"attributes": {"type": "Account"}, "Name": "Parent %d" % (i // 10),
                                   "Industry": industries[(i // 10) % 4]},
                    })
            elif command == "batch_size":
                self.page_size = int(req["size"])
            elif command == "required":
                self.required[req["type"]] = list(req.get("fields", []))
            elif command == "fault":
                self.faults.append(dict(req))
            elif command == "records":
                return {"records": self.table(req["type"])}
            elif command == "tokens":
                return {"issued": self.token_count}
            else:
                return Answer(404, json_body={"error": "unknown control command %s" % command})
        return {"ok": True}

    # --- API --------------------------------------------------------------
    def answer(self, req):
        headers = [("Content-Type", "application/json;charset=UTF-8")]
        with self.state_lock:
            fault = self.take_fault(req, ("drop",))
            if fault:
                return Answer(drop=True)
            after = self.take_fault(req, ("partial", "cut", "html"))
            status, body = self.route(req)
        body = b"" if body is None else compact(body)
        if after and after["kind"] == "partial":
            return Answer(status=status, body=body, headers=headers, partial=len(body) // 2)
        if after and after["kind"] == "cut":
            cut = cut_after_first_record(body)
            return Answer(status=status, body=cut, headers=headers + [("Content-Length", str(len(cut)))])
        if after:
            return Answer(status=int(after.get("status", 200)), body=PROXY_PAGE,
                          headers=[("Content-Type", "text/html; charset=utf-8")])
        return Answer(status=status, body=body, headers=headers)

    def route(self, req):
        if req.path == "/services/oauth2/token":
            if req.method != "POST":
                return 405, {"error": "invalid_request", "error_description": "must use HTTP POST"}
            return self.grant(req)
        if not req.path.startswith(API + "/"):
            return api_error(404, "The requested resource does not exist", "NOT_FOUND")
        if req.bearer() not in self.tokens:
            return 401, SESSION_ERROR
        fault = self.take_fault(req, ("expire", "errors"))
        if fault and fault["kind"] == "expire":
            self.tokens.discard(req.bearer())
            return 401, SESSION_ERROR
        if fault:
            return int(fault.get("status", 400)), fault.get("errors", [])
        rest = req.path[len(API):]
        if rest == "/query" and req.method == "GET":
            return self.query(req)
        if rest.startswith("/query/") and req.method == "GET":
            return self.next_page(rest[len("/query/"):])
        if rest.rstrip("/") == "/composite/sobjects":
            return self.composite(req)
        return api_error(404, "The requested resource does not exist", "NOT_FOUND")

    def grant(self, req):
        form = urllib.parse.parse_qs(req.body.decode("utf-8"), keep_blank_values=True)
        if sorted(form) != ["client_id", "client_secret", "grant_type", "refresh_token"] or \
                any(len(v) != 1 for v in form.values()):
            return 400, {"error": "invalid_request", "error_description": "unexpected form fields %s" % sorted(form)}
        form = {k: v[0] for k, v in form.items()}
        if form["grant_type"] != "refresh_token":
            return 400, {"error": "unsupported_grant_type", "error_description": "grant type not supported"}
        if form["client_id"] != self.client_id:
            return 400, {"error": "invalid_client_id", "error_description": "client identifier invalid"}
        if form["client_secret"] != self.client_secret:
            return 400, {"error": "invalid_client", "error_description": "invalid client credentials"}
        if form["refresh_token"] != self.refresh_token:
            return 400, {"error": "invalid_grant", "error_description": "expired access/refresh token"}
        self.token_count += 1
        token = "00Dfake0000001!AQ4AQ.session-%d" % self.token_count
        self.tokens.add(token)
        return 200, {"access_token": token, "signature": "fake-signature=", "scope": "refresh_token api",
                     "instance_url": INSTANCE_URL, "id": "https://%s/id/00Dfake0000001/005fake0000001" % LOGIN_HOST,
                     "token_type": "Bearer", "issued_at": "1767225600000"}

    # --- query ------------------------------------------------------------
    def query(self, req):
        q = req.query.get("q", "")
        try:
            kind, records, fields = self.run_soql(q)
        except SoqlError as e:
            return api_error(400, str(e), e.code)
        return 200, self.page(kind, records, fields, 0)

    def next_page(self, locator):
        key, _, offset = locator.rpartition("-")
        if key not in self.locators or not offset.isdigit():
            return api_error(400, "invalid query locator", "INVALID_QUERY_LOCATOR")
        kind, records, fields = self.locators[key]
        return 200, self.page(kind, records, fields, int(offset), key)

    def page(self, kind, records, fields, offset, key=None):
        chunk = records[offset:offset + self.page_size]
        out = {"totalSize": len(records), "done": offset + self.page_size >= len(records)}
        if not out["done"]:
            if key is None:
                self.locator_count += 1
                key = "01gD0000002HU%05dAW" % self.locator_count
                self.locators[key] = (kind, records, fields)
            out["nextRecordsUrl"] = "%s/query/%s-%d" % (API, key, offset + self.page_size)
        out["records"] = [self.shaped(kind, r, fields) for r in chunk]
        return out

    def field_names(self, kind):
        """Canonical field names of a type by lower-case name."""
        names = {"id": "Id"}
        for rec in self.table(kind).values():
            for k in rec:
                names.setdefault(k.lower(), k)
        return names

    def run_soql(self, q):
        m = SELECT.match(q)
        if not m:
            raise SoqlError("unexpected token: %s" % q.split(" ")[0] if q else "empty query")
        field_text, kind, where, limit = m.groups()
        if kind not in self.objects and kind not in PREFIXES:
            raise SoqlError("sObject type '%s' is not supported." % kind, "INVALID_TYPE")
        names = self.field_names(kind)
        fields = []
        for f in field_text.split(","):
            f = f.strip()
            if not f:
                raise SoqlError("unexpected token: ','")
            fields.append(self.resolve(kind, names, f))
        records = sorted(self.table(kind).values(), key=lambda r: r["Id"])
        if where:
            c = CONDITION.match(where)
            if not c:
                raise SoqlError("unexpected token: %s" % where)
            path = self.resolve(kind, names, c.group(1))
            op, value = c.group(2).upper(), soql_literal(c.group(3))
            records = [r for r in records if self.test(self.value(r, path), op, value)]
        if limit is not None:
            if not limit.isdigit():
                raise SoqlError("unexpected token: %s" % limit)
            records = records[:int(limit)]
        return kind, records, fields

    def resolve(self, kind, names, field):
        parts = field.split(".")
        head = names.get(parts[0].lower())
        if head is None or len(parts) > 2:
            raise SoqlError("\n%s\n^\nERROR at Row:1:Column:8\nNo such column '%s' on entity '%s'." % (field, field, kind),
                            "INVALID_FIELD")
        if len(parts) == 1:
            return (head,)
        sub = parts[1]
        for rec in self.table(kind).values():
            rel = rec.get(head)
            if isinstance(rel, dict):
                for k in rel:
                    if k.lower() == sub.lower():
                        return (head, k)
        return (head, sub)

    @staticmethod
    def value(rec, path):
        v = rec.get(path[0])
        if len(path) == 2:
            return v.get(path[1]) if isinstance(v, dict) else None
        return v

    @staticmethod
    def test(have, op, want):
        if op == "LIKE":
            return isinstance(have, str) and isinstance(want, str) and like(have, want)
        if op == "=":
            return have == want
        if op in ("!=", "<>"):
            return have != want
        if have is None or want is None:
            return False
        try:
            return {"<": have < want, ">": have > want, "<=": have <= want, ">=": have >= want}[op]
        except TypeError:
            return False

    @staticmethod
    def shaped(kind, rec, fields):
        out = {"attributes": {"type": kind, "url": "%s/sobjects/%s/%s" % (API, kind, rec["Id"])}}
        for path in fields:
            v = rec.get(path[0])
            if len(path) == 1:
                out[path[0]] = v
                continue
            # One member per relationship, holding every field asked of it.
            if not isinstance(v, dict):
                out[path[0]] = None
                continue
            rel = out.get(path[0])
            if not isinstance(rel, dict):
                rtype = v.get("attributes", {}).get("type", "Account")
                rel = out[path[0]] = {"attributes": {"type": rtype, "url": "%s/sobjects/%s/%s" % (
                    API, rtype, v.get("Id", "001000000000000QAA"))}}
            rel[path[1]] = v.get(path[1])
        return out

    # --- composite sObjects ----------------------------------------------
    def composite(self, req):
        if req.method == "DELETE":
            ids = req.query.get("ids", "")
            id_list = ids.split(",") if ids else []
            if not id_list:
                return api_error(400, "Missing required parameter: ids", "MISSING_ARGUMENT")
            if len(id_list) > 200:
                return api_error(400, "Number of ids exceeds the limit of 200", "EXCEEDED_ID_LIMIT")
            results = []
            for rid in id_list:
                kind = next((k for k, t in self.objects.items() if rid in t), None)
                if kind is None:
                    results.append({"id": rid, "success": False, "errors": [
                        {"statusCode": "ENTITY_IS_DELETED", "message": "entity is deleted", "fields": []}]})
                else:
                    del self.objects[kind][rid]
                    results.append({"id": rid, "success": True, "errors": []})
            return self.finish(req, results)
        if req.method not in ("POST", "PATCH"):
            return api_error(405, "HTTP Method '%s' not allowed. Allowed are GET,HEAD,POST,PATCH,DELETE" % req.method,
                             "METHOD_NOT_ALLOWED")
        try:
            data = json.loads(req.body.decode("utf-8"))
        except ValueError as e:
            return api_error(400, "Json Deserialization failed on token 'null' and has left off in the middle of "
                                  "parsing a row. Will go to end of row to begin parsing the next row: %s" % e,
                             "JSON_PARSER_ERROR")
        records = data.get("records") if isinstance(data, dict) else None
        if not isinstance(records, list):
            return api_error(400, "Required field is missing: records", "INVALID_FIELD")
        if len(records) > 200:
            return api_error(400, "Number of records exceeds the limit of 200", "EXCEEDED_ID_LIMIT")
        results = []
        for rec in records:
            kind = (rec.get("attributes") or {}).get("type")
            if not kind:
                return api_error(400, "When the collection contains sObjects, each one must have a type", "INVALID_TYPE")
            results.append(self.insert(kind, rec) if req.method == "POST" else self.update(kind, rec))
        return self.finish(req, results)

    def finish(self, req, results):
        fault = self.take_fault(req, ("short", "long"))
        if fault and fault["kind"] == "short":
            results = results[:-1]
        elif fault:
            results = results + [{"id": None, "success": False, "errors": []}]
        return 200, results

    def insert(self, kind, rec):
        if "Id" in rec:
            return {"success": False, "errors": [{"statusCode": "INVALID_FIELD_FOR_INSERT_UPDATE", "message":
                                                  "cannot specify Id in an insert call", "fields": ["Id"]}]}
        missing = [f for f in self.required.get(kind, []) if rec.get(f) in (None, "")]
        if missing:
            return {"success": False, "errors": [{"statusCode": "REQUIRED_FIELD_MISSING", "message":
                                                  "Required fields are missing: [%s]" % ", ".join(missing),
                                                  "fields": missing}]}
        stored = self.store(kind, rec, self.new_id(kind))
        return {"id": stored["Id"], "success": True, "errors": []}

    def update(self, kind, rec):
        rid = rec.get("Id")
        table = self.table(kind)
        if not rid or rid not in table:
            return {"id": rid, "success": False, "errors": [{"statusCode": "INVALID_CROSS_REFERENCE_KEY",
                                                            "message": "invalid cross reference id", "fields": []}]}
        table[rid].update({k: v for k, v in rec.items() if k not in ("attributes", "Id")})
        return {"id": rid, "success": True, "errors": []}


def cut_after_first_record(body):
    """The JSON text cut 20 characters into the record after its first
    one (query records and composite results alike follow each other as
    "},{"), or in its middle when it holds one record only."""
    at = body.find(b"},{")
    return body[:at + 2 + 20] if at >= 0 else body[:len(body) // 2]


def start_salesforce(app):
    """Starts the fake for the login host and the instance on an AppEnv;
    returns the running service."""
    return app.start_service(SalesforceService, [LOGIN_HOST, INSTANCE_HOST], name="salesforce")


if __name__ == "__main__":
    serve(SalesforceService)
