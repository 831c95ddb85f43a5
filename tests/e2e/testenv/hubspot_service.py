"""Fake HubSpot API for the end-to-end tests (standard library only).

Speaks the shapes of the real service: the OAuth refresh-token grant, CRM v3
list, search, batch read/create/update, GDPR delete and delete by id, v4
objects with associations and v3 association listings. Numeric "after"
cursors, lower-case rate-limit headers on every answer. Every request but
the token grant must carry a bearer token the fake issued.

Start it with app.start_service(HubSpotService, ["api.hubapi.com"]).
Control commands (POST /__control/<command>, JSON body) besides the base's
"script" and "reset":
  credentials {"client_id", "client_secret", "refresh_token"}
  seed        {"type": T, "objects": [{"id"?: "7", "properties": {...},
               "associations"?: {"companies": [["7", "contact_to_company"]]}}]}
  generate    {"type"?: "contacts", "count": N, "start"?: 1}: numbered contacts
  fault       {"kind": K, "path"?: substring of the path with query,
               "method"?: "GET", "times"?: 1, ...}; kinds:
                 expired       the bearer of the request expires now
                 ten_secondly  the TEN_SECONDLY_ROLLING error object (429)
                 secondly      "You have reached your secondly limit." (429)
                 ratelimit     the real answer with remaining 0 and
                               "interval" ms (no interval header with "no_interval")
                 slow          the real answer after "seconds"
                 drop          the connection closes without an answer
                 reject        an error object with "status" and "message"
                 wrong_count   a batch answer with one result too few
                 reorder       a batch answer with its results reversed
  objects     {"type": T}: the stored objects
  tokens      {}: {"issued": number of access tokens granted}
"""
import json
import threading
import time
import urllib.parse

try:
    from .fakeservice import Answer, FakeService, serve
except ImportError:  # run as a script
    from testenv.fakeservice import Answer, FakeService, serve

ISO_BASE = 1767225600  # 2026-01-01T00:00:00Z
DEFAULT_PROPS = ("createdate", "hs_object_id", "lastmodifieddate")
CLIENT_ID = "00000000-0000-4000-8000-00000000c1d0"
CLIENT_SECRET = "00000000-0000-4000-8000-0000000005ec"
REFRESH_TOKEN = "test-refresh-token"
API_HOST = "api.hubapi.com"


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(seconds))


def error_body(message, category, **extra):
    body = {"status": "error", "message": message, "correlationId": "5b2a0c1e-fake", "category": category}
    body.update(extra)
    return body


def id_key(obj):
    return (0, int(obj["id"])) if obj["id"].isdigit() else (1, obj["id"])


def matches(obj, group):
    for flt in group.get("filters", []):
        name, op, value = flt.get("propertyName"), flt.get("operator", "EQ"), flt.get("value")
        have = obj["properties"].get(name)
        if op == "HAS_PROPERTY":
            if have is None:
                return False
            continue
        if have is None:
            return False
        if op in ("GTE", "GT", "LTE", "LT"):
            try:
                a, b = float(have), float(value)
            except (TypeError, ValueError):
                a, b = str(have), str(value)
            if not {"GTE": a >= b, "GT": a > b, "LTE": a <= b, "LT": a < b}[op]:
                return False
        elif op == "EQ":
            if str(have).lower() != str(value).lower():
                return False
        elif op == "NEQ":
            if str(have).lower() == str(value).lower():
                return False
        elif op == "CONTAINS_TOKEN":
            if str(value).strip("*").lower() not in str(have).lower():
                return False
        else:
            return False
    return True


class HubSpotService(FakeService):
    def reset_state(self):
        self.state_lock = getattr(self, "state_lock", None) or threading.Lock()
        self.objects = {}       # type -> {id: object}
        self.next_id = 1001
        self.client_id = CLIENT_ID
        self.client_secret = CLIENT_SECRET
        self.refresh_token = REFRESH_TOKEN
        self.tokens = set()
        self.expired = set()
        self.token_count = 0
        self.faults = []
        self.clock = 0
        self.changes = 0        # bumped by every change of the objects
        self.order_cache = {}

    # --- state ------------------------------------------------------------
    def table(self, kind):
        return self.objects.setdefault(kind, {})

    def ordered(self, kind):
        """The objects of a type by id; kept while the type is unchanged, so
        paging through a large table stays fast."""
        table = self.table(kind)
        cached = self.order_cache.get(kind)
        if cached is None or cached[0] != self.changes:
            cached = (self.changes, sorted(table.values(), key=id_key))
            self.order_cache[kind] = cached
        return cached[1]

    def new_object(self, kind, props, oid=None, assocs=None):
        if oid is None:
            oid = str(self.next_id)
            self.next_id += 1
        else:
            oid = str(oid)
            if oid.isdigit():
                self.next_id = max(self.next_id, int(oid) + 1)
        self.clock += 1
        stamp = iso(ISO_BASE + self.clock)
        obj = {"id": oid, "properties": dict(props), "createdAt": stamp, "updatedAt": stamp,
               "associations": assocs or {}}
        obj["properties"].setdefault("createdate", stamp)
        obj["properties"].setdefault("lastmodifieddate", stamp)
        obj["properties"]["hs_object_id"] = oid
        self.table(kind)[oid] = obj
        self.changes += 1
        return obj

    def take_fault(self, req, kinds):
        for f in self.faults:
            if f["kind"] not in kinds or f.get("times", 1) <= 0:
                continue
            if f.get("method", "*") not in ("*", req.method):
                continue
            if f.get("path", "") not in req.target:
                continue
            f["times"] = f.get("times", 1) - 1
            return f
        return None

    @staticmethod
    def shaped(obj, wanted, with_assocs=None):
        """An object as the API shows it: the requested properties it has and
        the three the service always adds, in alphabetical order."""
        props = {}
        for name in sorted(set(wanted) | set(DEFAULT_PROPS)):
            if name in obj["properties"]:
                props[name] = obj["properties"][name]
        out = {"id": obj["id"], "properties": props, "createdAt": obj["createdAt"],
               "updatedAt": obj["updatedAt"], "archived": False}
        if with_assocs is not None:
            assocs = {}
            for kind in with_assocs:
                plural = kind if kind.endswith("s") else kind[:-1] + "ies" if kind.endswith("y") else kind + "s"
                for key in (kind, plural):
                    if key in obj["associations"]:
                        assocs[plural] = {"results": [{"id": i, "type": t} for i, t in obj["associations"][key]]}
                        break
            if assocs:
                out["associations"] = assocs
        return out

    # --- control ----------------------------------------------------------
    def control(self, command, req):
        with self.state_lock:
            if command == "credentials":
                self.client_id = req.get("client_id", self.client_id)
                self.client_secret = req.get("client_secret", self.client_secret)
                self.refresh_token = req.get("refresh_token", self.refresh_token)
            elif command == "seed":
                for o in req.get("objects", []):
                    self.new_object(req["type"], o.get("properties", {}), o.get("id"), o.get("associations"))
            elif command == "generate":
                start = int(req.get("start", 1))
                for i in range(start, start + int(req["count"])):
                    self.new_object(req.get("type", "contacts"),
                                    {"email": "c%d@example.com" % i, "firstname": "First%d" % i,
                                     "lastname": "Last%d" % i, "lastmodifieddate": str(1000 + i)})
            elif command == "fault":
                self.faults.append(dict(req))
            elif command == "objects":
                return {"results": sorted(self.table(req["type"]).values(), key=id_key)}
            elif command == "tokens":
                return {"issued": self.token_count}
            else:
                return Answer(404, json_body={"error": "unknown control command %s" % command})
        return {"ok": True}

    # --- API --------------------------------------------------------------
    def answer(self, req):
        with self.state_lock:
            fault = self.take_fault(req, ("slow", "drop"))
            delay = float(fault.get("seconds", 5)) if fault and fault["kind"] == "slow" else 0
            if fault and fault["kind"] == "drop":
                return Answer(drop=True)
            status, body, rate = self.route(req)
        headers = [("content-type", "application/json;charset=utf-8"), ("x-hubspot-ratelimit-max", "100")]
        remaining, interval = rate or (99, 10000)
        headers.append(("x-hubspot-ratelimit-remaining", str(remaining)))
        if interval is not None:
            headers.append(("x-hubspot-ratelimit-interval-milliseconds", str(interval)))
        data = b"" if body is None else json.dumps(body).encode("utf-8")
        return Answer(status=status, body=data, headers=headers, delay=delay)

    def route(self, req):
        if req.path == "/oauth/v1/token" and req.method == "POST":
            return self.grant(req)
        token = req.bearer()
        if token in self.expired:
            return 401, error_body("The OAuth token used to make this call expired 3 second(s) ago.",
                                   "EXPIRED_AUTHENTICATION"), None
        if token not in self.tokens:
            return 401, error_body("Authentication credentials not found. This API supports OAuth 2.0 "
                                   "authentication.", "INVALID_AUTHENTICATION"), None
        fault = self.take_fault(req, ("expired", "ten_secondly", "secondly", "ratelimit", "reject"))
        rate = None
        if fault:
            kind = fault["kind"]
            if kind == "expired":
                self.tokens.discard(token)
                self.expired.add(token)
                return 401, error_body("The OAuth token used to make this call expired 3 second(s) ago.",
                                       "EXPIRED_AUTHENTICATION"), None
            if kind == "ten_secondly":
                return 429, {"status": "error", "message": "You have reached your ten_secondly_rolling limit.",
                             "errorType": "RATE_LIMIT", "correlationId": "5b2a0c1e-fake",
                             "policyName": "TEN_SECONDLY_ROLLING", "groupName": "api:crm"}, None
            if kind == "secondly":
                return 429, {"status": "error", "message": "You have reached your secondly limit.",
                             "errorType": "RATE_LIMIT", "correlationId": "5b2a0c1e-fake"}, None
            if kind == "reject":
                return int(fault.get("status", 400)), error_body(
                    fault.get("message", "Property values were not valid"), "VALIDATION_ERROR"), None
            if kind == "ratelimit":
                rate = (0, None if fault.get("no_interval") else int(fault.get("interval", 10000)))
        status, body = self.api(req)
        return status, body, rate

    def grant(self, req):
        form = req.form()
        if form.get("grant_type") != "refresh_token":
            return 400, {"status": "BAD_GRANT_TYPE", "message": "grant_type must be refresh_token"}, None
        if form.get("client_id") != self.client_id or form.get("client_secret") != self.client_secret:
            return 400, {"status": "BAD_CLIENT_ID", "message": "missing or unknown client_id"}, None
        if form.get("refresh_token") != self.refresh_token:
            return 400, {"status": "BAD_REFRESH_TOKEN", "message": "missing or unknown refresh token"}, None
        self.token_count += 1
        access = "fake-access-%d-token" % self.token_count
        self.tokens.add(access)
        return 200, {"token_type": "bearer", "refresh_token": self.refresh_token, "access_token": access,
                     "expires_in": 1800}, None

    @staticmethod
    def page(items, after, limit, link):
        start = int(after or 0)
        answer = {"results": items[start:start + limit]}
        if start + limit < len(items):
            answer["paging"] = {"next": {"after": str(start + limit), "link": link + "&after=%d" % (start + limit)}}
        return answer

    def api(self, req):
        parts = [urllib.parse.unquote(p) for p in req.path.split("/")[1:]]
        query = req.query
        if len(parts) < 4 or parts[0] != "crm" or parts[2] != "objects":
            return 404, error_body("unknown path %s" % req.path, "OBJECT_NOT_FOUND")
        version, kind, rest = parts[1], parts[3], parts[4:]
        table = self.table(kind)
        props = [p for p in query.get("properties", "").split(",") if p]
        base = "https://api.hubapi.com" + req.target.split("&after=")[0]
        if not rest and req.method == "GET":
            limit = int(query.get("limit", 10))
            if limit < 1 or limit > 100:
                return 400, error_body("limit must be between 1 and 100", "VALIDATION_ERROR")
            assocs = [a for a in query.get("associations", "").split(",") if a] if "associations" in query else None
            answer = self.page(self.ordered(kind), query.get("after"), limit, base)
            answer["results"] = [self.shaped(o, props, assocs) for o in answer["results"]]
            return 200, answer
        try:
            data = json.loads(req.body) if req.body else {}
        except ValueError as e:
            return 400, error_body("Invalid input JSON on line 1: %s" % e, "VALIDATION_ERROR")
        if rest == ["search"] and req.method == "POST":
            limit = int(data.get("limit", 10))
            if limit < 1 or limit > 200:
                return 400, error_body("limit must be between 1 and 200", "VALIDATION_ERROR")
            after = int(data.get("after", 0) or 0)
            if after >= 10000:
                return 400, error_body("Search results are limited to 10000", "VALIDATION_ERROR")
            groups = data.get("filterGroups", [])
            found = [o for o in self.ordered(kind) if not groups or any(matches(o, g) for g in groups)]
            answer = {"total": len(found),
                      "results": [self.shaped(o, data.get("properties", [])) for o in found[after:after + limit]]}
            if after + limit < len(found):
                answer["paging"] = {"next": {"after": str(after + limit), "link": "?after=%d" % (after + limit)}}
            return 200, answer
        if rest == ["batch", "read"] and req.method == "POST":
            inputs = data.get("inputs", [])
            if len(inputs) > 100:
                return 400, error_body("at most 100 inputs", "VALIDATION_ERROR")
            results = [self.shaped(table[i["id"]], data.get("properties", [])) for i in inputs if i.get("id") in table]
            return 200, {"status": "COMPLETE", "results": results, "startedAt": iso(ISO_BASE),
                         "completedAt": iso(ISO_BASE)}
        if rest in (["batch", "create"], ["batch", "update"]) and req.method == "POST":
            inputs = data.get("inputs", [])
            if len(inputs) > 100:
                return 400, error_body("at most 100 inputs", "VALIDATION_ERROR")
            results = []
            for item in inputs:
                if rest[1] == "create":
                    obj = self.new_object(kind, item.get("properties", {}))
                else:
                    obj = table.get(str(item.get("id")))
                    if obj is None:
                        return 400, error_body("Object %s not found" % item.get("id"), "VALIDATION_ERROR")
                    obj["properties"].update(item.get("properties", {}))
                    self.clock += 1
                    obj["updatedAt"] = iso(ISO_BASE + self.clock)
                results.append({"id": obj["id"], "properties": dict(obj["properties"]),
                                "createdAt": obj["createdAt"], "updatedAt": obj["updatedAt"], "archived": False})
            fault = self.take_fault(req, ("wrong_count", "reorder"))
            if fault and fault["kind"] == "wrong_count":
                results = results[:-1]
            elif fault:
                results.reverse()
            return 201 if rest[1] == "create" else 200, {
                "status": "COMPLETE", "results": results, "startedAt": iso(ISO_BASE), "completedAt": iso(ISO_BASE)}
        if rest == ["gdpr-delete"] and req.method == "POST":
            key = data.get("objectId")
            if data.get("idProperty") == "email":
                hit = [o for o in table.values() if o["properties"].get("email") == key]
            else:
                hit = [table[key]] if key in table else []
            if not hit:
                return 404, error_body("resource not found", "OBJECT_NOT_FOUND")
            del table[hit[0]["id"]]
            self.changes += 1
            return 204, None
        if version == "v3" and len(rest) == 1 and req.method == "DELETE":
            if rest[0] not in table:
                return 404, error_body("resource not found", "OBJECT_NOT_FOUND")
            del table[rest[0]]
            self.changes += 1
            return 204, None
        if version == "v3" and len(rest) == 3 and rest[1] == "associations" and req.method == "GET":
            obj = table.get(rest[0])
            if obj is None:
                return 404, error_body("resource not found", "OBJECT_NOT_FOUND")
            pairs = obj["associations"].get(rest[2]) or obj["associations"].get(rest[2] + "s") or []
            items = [{"id": i, "type": t} for i, t in pairs]
            return 200, self.page(items, query.get("after"), 100, "https://api.hubapi.com" + req.path + "?")
        return 404, error_body("unknown path %s" % req.path, "OBJECT_NOT_FOUND")


def start_hubspot(app):
    """Starts the fake for the API host on an AppEnv and gives the plug-in
    the fake's app credentials; returns the running service."""
    svc = app.start_service(HubSpotService, [API_HOST], name="hubspot")
    app.set_config("hubspot/clientId", CLIENT_ID)
    app.set_config("hubspot/clientSecret", CLIENT_SECRET)
    return svc


if __name__ == "__main__":
    serve(HubSpotService)
