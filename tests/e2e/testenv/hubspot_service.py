"""Fake HubSpot API for the end-to-end tests (standard library only).

Speaks the shapes of the real service: the OAuth refresh-token grant, CRM v3
list, search, batch read/create/update, GDPR delete and delete by id, v4
objects with associations and v3 association listings; the marketing forms
(v2 forms by limit and offset, form submissions by opaque "after" cursor),
v1 contact profiles, the account ("/integrations/v1/me") and, on the forms
host, the authenticated form submission, which checks its body. Numeric
"after" cursors on CRM lists, lower-case rate-limit headers on every answer.
Every request but the token grant must carry a bearer token the fake issued.

Start it with start_hubspot(app) (both hosts, and the app's credentials).
Control commands (POST /__control/<command>, JSON body) besides the base's
"script" and "reset":
  credentials {"client_id", "client_secret", "refresh_token", "access_format"
              (the access tokens granted, "%d" their number)}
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
                 echo          an error answer ("status", default 400) that
                               echoes the grant's client secret and refresh
                               token, or on the API the bearer token, in the
                               spelling "spelling" of secret_spellings; as
                               "style" "json" (an error object) or "html"
               These fire after the request was carried out (a write is
               stored), on the answer:
                 lost          headers and half the body, then the
                               connection closes (curl exits 18)
                 cut           status 200, the body cut short and its length
                               to match: after the text "at", or "into"
                               (default 12) bytes past the first record
                 html          a proxy's HTML page, status "status" (200)
                 sticky_cursor every paging.next.after is the first one the
                               fake gave under this fault
                 ignore_offset the forms listing serves offset 0 whatever
                               it is asked
  objects     {"type": T}: the stored objects
  tokens      {}: {"issued": number of access tokens granted}
  forms       {"forms": [{"guid"?, "name"?, "inlineMessage"?, "redirect"?}]}
              or {"count": N}: forms of the account, in listing order; a
              form with "redirect" answers a submission with redirectUri only
  submissions {"guid": G, "submissions": [{"submittedAt"?, "values": [[name,
              value], ...], "pageUrl"?}]} or {"guid": G, "count": N,
              "fields"?: 3}: the submissions of form G, newest first
  profiles    {"profiles": [{"vid": V, "properties"?: {name: [[value,
              source-type, timestamp], ...]}}]}: contacts with versioned
              properties; without "properties" the profile has none
  submitted   {}: {"results": [{"portalId", "formGuid", "body"}]} the form
              submissions accepted
"""
import base64
import html
import json
import threading
import time
import urllib.parse

try:
    from .fakeservice import Answer, FakeService, serve, take_scripted_fault
    from .secret_spellings import spellings
except ImportError:  # run as a script
    from testenv.fakeservice import Answer, FakeService, serve, take_scripted_fault
    from testenv.secret_spellings import spellings

ISO_BASE = 1767225600  # 2026-01-01T00:00:00Z
DEFAULT_PROPS = ("createdate", "hs_object_id", "lastmodifieddate")
CLIENT_ID = "00000000-0000-4000-8000-00000000c1d0"
CLIENT_SECRET = "00000000-0000-4000-8000-0000000005ec"
REFRESH_TOKEN = "test-refresh-token"
API_HOST = "api.hubapi.com"
FORMS_HOST = "api.hsforms.com"
PORTAL_ID = 62515
MS_BASE = ISO_BASE * 1000
SUBMIT_PATH = "/submissions/v3/integration/secure/submit/"


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(seconds))


def error_body(message, category, **extra):
    body = {"status": "error", "message": message, "correlationId": "5b2a0c1e-fake", "category": category}
    body.update(extra)
    return body


class Raw:
    """A body sent as these bytes, not as JSON."""

    def __init__(self, data, content_type):
        self.data = data.encode("utf-8") if isinstance(data, str) else data
        self.content_type = content_type


def echo_body(fault, secrets):
    """An error answer quoting the secrets in one spelling."""
    shown = " and ".join(spellings(s)[fault.get("spelling", "as written")] for s in secrets if s)
    if fault.get("style", "json") == "html":
        return Raw("<html><head><title>%d Bad Gateway</title></head><body><h1>Bad Gateway</h1>"
                   "<p>The upstream refused %s.</p></body></html>" % (int(fault.get("status", 400)), shown),
                   "text/html")
    # Written by hand: the spelling goes out exactly as named.
    return Raw('{"status":"BAD_REQUEST","message":"The request with %s was refused",'
               '"correlationId":"5b2a0c1e-fake","category":"VALIDATION_ERROR"}' % shown,
               "application/json;charset=utf-8")


def proxy_page(status):
    return Raw("<!DOCTYPE html><html><head><title>%d</title></head><body><h1>%s</h1><p>The proxy could not "
               "read the answer of the upstream server.</p></body></html>"
               % (status, html.escape("Bad Gateway & co.")), "text/html")


def cut_body(data, body, fault):
    """The answer's bytes cut short: after the text fault["at"], or mid-way
    into the record after the first one."""
    if fault.get("at"):
        at = fault["at"].encode("utf-8")
        return data[:data.index(at) + len(at)]
    items = body["results"] if isinstance(body, dict) else body
    first = json.dumps(items[0]).encode("utf-8")
    return data[:data.index(first) + len(first) + int(fault.get("into", 12))]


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
        self.access_format = "fake-access-%d-token"
        self.tokens = set()
        self.expired = set()
        self.token_count = 0
        self.faults = []
        self.clock = 0
        self.changes = 0        # bumped by every change of the objects
        self.order_cache = {}
        self.forms = []         # in listing order
        self.submissions = {}   # form guid -> submissions, newest first
        self.profiles = {}      # vid (text) -> profile
        self.submitted = []     # accepted form submissions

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
        return take_scripted_fault(self.faults, req, kinds)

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
                self.access_format = req.get("access_format", self.access_format)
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
            elif command == "forms":
                self.add_forms(req)
            elif command == "submissions":
                self.add_submissions(req)
            elif command == "profiles":
                for p in req.get("profiles", []):
                    self.profiles[str(p["vid"])] = self.profile(p)
            elif command == "submitted":
                return {"results": list(self.submitted)}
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
            # What befalls the answer of a request already carried out.
            after = self.take_fault(req, ("lost", "cut", "html", "sticky_cursor"))
            if after and after["kind"] == "sticky_cursor":
                self.stick_cursor(body, after)
                after = None
        content_type = "application/json;charset=utf-8"
        if isinstance(body, Raw):
            content_type, data = body.content_type, body.data
        else:
            data = b"" if body is None else json.dumps(body).encode("utf-8")
        if after and after["kind"] == "html":
            page = proxy_page(int(after.get("status", 200)))
            return Answer(status=int(after.get("status", 200)), body=page.data,
                          headers=[("content-type", page.content_type)])
        headers = [("content-type", content_type), ("x-hubspot-ratelimit-max", "100")]
        remaining, interval = rate or (99, 10000)
        headers.append(("x-hubspot-ratelimit-remaining", str(remaining)))
        if interval is not None:
            headers.append(("x-hubspot-ratelimit-interval-milliseconds", str(interval)))
        if after and after["kind"] == "lost":
            return Answer(status=status, body=data, headers=headers, partial=len(data) // 2)
        if after and after["kind"] == "cut":
            return Answer(status=200, body=cut_body(data, body, after), headers=headers)
        return Answer(status=status, body=data, headers=headers, delay=delay)

    @staticmethod
    def stick_cursor(body, fault):
        after = body.get("paging", {}).get("next", {}) if isinstance(body, dict) else {}
        if "after" not in after:
            return
        if "cursor" not in fault:
            fault["cursor"] = after["after"]
        after["after"] = fault["cursor"]

    def route(self, req):
        if req.path == "/oauth/v1/token" and req.method == "POST":
            echo = self.take_fault(req, ("echo",))
            if echo:
                form = req.form()
                return int(echo.get("status", 400)), echo_body(
                    echo, [form.get("client_secret"), form.get("refresh_token")]), None
            return self.grant(req)
        token = req.bearer()
        if token in self.expired:
            return 401, error_body("The OAuth token used to make this call expired 3 second(s) ago.",
                                   "EXPIRED_AUTHENTICATION"), None
        if token not in self.tokens:
            return 401, error_body("Authentication credentials not found. This API supports OAuth 2.0 "
                                   "authentication.", "INVALID_AUTHENTICATION"), None
        fault = self.take_fault(req, ("expired", "ten_secondly", "secondly", "ratelimit", "reject", "echo"))
        rate = None
        if fault:
            kind = fault["kind"]
            if kind == "echo":
                return int(fault.get("status", 400)), echo_body(fault, [token]), None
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
        marketing = self.marketing(req)
        status, body = marketing if marketing is not None else self.api(req)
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
        access = self.access_format % self.token_count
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

    # --- forms, submissions, profiles --------------------------------------
    def add_forms(self, req):
        given = req.get("forms")
        if given is None:
            given = [{} for _ in range(int(req["count"]))]
        for f in given:
            n = len(self.forms) + 1
            guid = f.get("guid", "00000000-0000-4000-8000-%012d" % n)
            form = {"portalId": PORTAL_ID, "guid": guid, "name": f.get("name", "Form %d" % n),
                    "action": "", "method": "", "cssClass": "", "redirect": f.get("redirect", ""),
                    "submitText": "Submit", "followUpId": "", "notifyRecipients": "",
                    "leadNurturingCampaignId": "", "formFieldGroups": [
                        {"fields": [{"name": "email", "label": "Email", "type": "string", "fieldType": "text",
                                     "required": True}], "default": True, "isSmartGroup": False}],
                    "createdAt": MS_BASE + n, "updatedAt": MS_BASE + 1000 + n, "performableHtml": "",
                    "migratedFrom": "ld", "ignoreCurrentValues": False, "metaData": [], "deletable": True,
                    "inlineMessage": f.get("inlineMessage", "Thanks for submitting the form."),
                    "tmsId": "", "captchaEnabled": False, "campaignGuid": "", "cloneable": True,
                    "editable": True, "formType": f.get("formType", "HUBSPOT"), "deletedAt": 0,
                    "themeName": "", "parentId": 0, "style": "", "isPublished": True,
                    "publishAt": 0, "unpublishAt": 0, "publishedAt": MS_BASE + 2000 + n,
                    "multivariateTest": None, "kickbackEmailWorkflowId": None,
                    "kickbackEmailsJson": "", "customUid": None, "createMarketableContact": True,
                    "editVersion": 1, "thankYouMessageJson": "", "themeColor": "#ff7a59",
                    "alwaysCreateNewCompany": False, "internalUpdatedAt": MS_BASE + 1000 + n}
            self.forms.append(form)
            self.submissions.setdefault(guid, [])

    def add_submissions(self, req):
        guid = req["guid"]
        out = self.submissions.setdefault(guid, [])
        given = req.get("submissions")
        if given is None:
            fields = int(req.get("fields", 3))
            given = [{"values": [["field%d" % k, "value %d.%d" % (i, k)] for k in range(fields)]}
                     for i in range(int(req["count"]))]
        for sub in given:
            n = len(out)
            item = {"submittedAt": sub.get("submittedAt", MS_BASE - 60000 * n),
                    "values": [{"name": name, "value": value, "objectTypeId": "0-1"} for name, value in sub["values"]]}
            item["pageUrl"] = sub.get("pageUrl", "https://www.example.com/contact?form=%d" % n)
            out.append(item)

    @staticmethod
    def profile(p):
        vid = int(p["vid"])
        prof = {"vid": vid, "canonical-vid": int(p.get("canonical-vid", vid)), "merged-vids": [],
                "portal-id": PORTAL_ID, "is-contact": True}
        if p.get("properties") is not None:
            props = {}
            for name, versions in p["properties"].items():
                vs = [{"value": v[0], "source-type": v[1], "source-id": "userId:%d" % (7 + i),
                       "source-label": None, "updated-by-user-id": 7 + i, "timestamp": v[2],
                       "selected": False} for i, v in enumerate(versions)]
                props[name] = {"value": vs[0]["value"] if vs else "", "versions": vs}
            prof["properties"] = props
        prof.update({"form-submissions": [], "list-memberships": [],
                     "identity-profiles": [{"vid": vid, "saved-at-timestamp": MS_BASE, "deleted-changed-timestamp": 0,
                                            "identities": []}], "merge-audits": []})
        return prof

    @staticmethod
    def cursor(offset):
        # HubSpot's cursors are opaque text, not offsets one can add to.
        return base64.b64encode(("o:%d" % offset).encode()).decode().rstrip("=") + "=="

    @staticmethod
    def offset(cursor):
        try:
            return int(base64.b64decode(cursor.encode()).decode()[2:])
        except (ValueError, UnicodeDecodeError):
            return None

    def marketing(self, req):
        """The answers of the forms, profiles and account paths; None for any
        other path."""
        host = (req.header("Host") or "").split(":")[0]
        if host == FORMS_HOST:
            if req.method == "POST" and req.path.startswith(SUBMIT_PATH):
                return self.submit(req)
            return 404, error_body("unknown path %s" % req.path, "OBJECT_NOT_FOUND")
        query = req.query
        if req.path == "/forms/v2/forms" and req.method == "GET":
            if "offset" not in query and "limit" not in query:
                return 200, self.forms
            offset, limit = int(query.get("offset", 0)), int(query.get("limit", 20))
            if self.take_fault(req, ("ignore_offset",)):
                offset = 0
            return 200, self.forms[offset:offset + limit]
        prefix = "/form-integrations/v1/submissions/forms/"
        if req.path.startswith(prefix) and req.method == "GET":
            guid = urllib.parse.unquote(req.path[len(prefix):])
            if guid not in self.submissions:
                return 404, error_body("Form %s does not exist" % guid, "OBJECT_NOT_FOUND")
            limit = int(query.get("limit", 20))
            if limit < 1 or limit > 50:
                return 400, error_body("limit must be between 1 and 50", "VALIDATION_ERROR")
            start = self.offset(query["after"]) if "after" in query else 0
            if start is None:
                return 400, error_body("Invalid after cursor", "VALIDATION_ERROR")
            items = self.submissions[guid]
            answer = {"results": items[start:start + limit]}
            if start + limit < len(items):
                after = self.cursor(start + limit)
                answer["paging"] = {"next": {"after": after, "link": "https://%s%s?limit=%d&after=%s" % (
                    API_HOST, req.path, limit, urllib.parse.quote(after, safe=""))}}
            return 200, answer
        if req.path.startswith("/contacts/v1/contact/vid/") and req.path.endswith("/profile") and req.method == "GET":
            vid = urllib.parse.unquote(req.path[len("/contacts/v1/contact/vid/"):-len("/profile")])
            if vid not in self.profiles:
                return 404, {"status": "error", "message": "contact does not exist", "correlationId": "5b2a0c1e-fake",
                             "requestId": "f1d2-fake"}
            return 200, self.profiles[vid]
        if req.path == "/integrations/v1/me" and req.method == "GET":
            return 200, {"portalId": PORTAL_ID, "timeZone": "Europe/Oslo", "accountType": "STANDARD",
                         "currency": "NOK", "utcOffset": "+01:00", "utcOffsetMilliseconds": 3600000}
        return None

    def submit(self, req):
        parts = [urllib.parse.unquote(p) for p in req.path[len(SUBMIT_PATH):].split("/")]
        if len(parts) != 2:
            return 404, error_body("unknown path %s" % req.path, "OBJECT_NOT_FOUND")
        portal, guid = parts
        form = next((f for f in self.forms if f["guid"] == guid), None)
        if portal != str(PORTAL_ID) or form is None:
            return 404, error_body("Form not found", "OBJECT_NOT_FOUND")
        try:
            data = json.loads(req.body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError) as e:
            return 400, error_body("Invalid input JSON on line 1: %s" % e, "VALIDATION_ERROR")
        errors = []
        if not isinstance(data, dict) or not isinstance(data.get("fields"), list) or not data["fields"]:
            errors.append({"message": "Required field 'fields' is missing", "errorType": "REQUIRED_FIELD"})
        else:
            for f in data["fields"]:
                if not isinstance(f, dict) or set(f) != {"objectTypeId", "name", "value"}:
                    errors.append({"message": "Error in 'fields'. Invalid field object", "errorType": "INVALID_FIELD"})
                elif f["name"] == "email" and ("@" not in f["value"] or "." not in f["value"].split("@")[-1]):
                    errors.append({"message": "Error in 'fields.email'. Invalid email address",
                                   "errorType": "INVALID_EMAIL"})
            unknown = set(data) - {"submittedAt", "fields", "context", "legalConsentOptions", "skipValidation"}
            if unknown:
                errors.append({"message": "Unknown member(s) %s" % ", ".join(sorted(unknown)),
                               "errorType": "UNKNOWN_FIELD"})
            if "submittedAt" in data and not str(data["submittedAt"]).isdigit():
                errors.append({"message": "Error in 'submittedAt'. Not a timestamp", "errorType": "INVALID_TIMESTAMP"})
            if "legalConsentOptions" in data and not isinstance(data["legalConsentOptions"], dict):
                errors.append({"message": "Error in 'legalConsentOptions'", "errorType": "INVALID_JSON"})
        if errors:
            return 400, error_body("The request is not valid", "VALIDATION_ERROR", errors=errors)
        self.submitted.append({"portalId": portal, "formGuid": guid, "body": data})
        if form["redirect"]:
            return 200, {"redirectUri": form["redirect"]}
        return 200, {"inlineMessage": form["inlineMessage"]}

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
    svc = app.start_service(HubSpotService, [API_HOST, FORMS_HOST], name="hubspot")
    app.set_config("hubspot/clientId", CLIENT_ID)
    app.set_config("hubspot/clientSecret", CLIENT_SECRET)
    return svc


if __name__ == "__main__":
    serve(HubSpotService)
