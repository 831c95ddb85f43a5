"""Outlook contacts, contact folders and directory users of the fake
Microsoft Graph service (graph_service.py), in the real answer shapes.

Routes (below /v1.0/, each path segment percent-decoded on its own, so an
encoded "/" or "#" stays inside its id):
  GET    me, users                 the signed-in user; the directory's users
                                   ($filter=startswith(displayName,'...') with
                                   OData string literals, $top, $skiptoken)
  GET    me|users/{id}/contactFolders          ($select, $top, $skip)
  GET    me|users/{id}[/contactFolders/{fid}]/contacts   ($top, $skip)
  POST   me|users/{id}[/contactFolders/{fid}]/contacts   creates a contact
  DELETE me|users/{id}[/contactFolders/{fid}]/contacts/{cid}
A user is named by its id or its userPrincipalName; an unknown one answers
404 ResourceNotFound, an unknown folder or contact 404 ErrorItemNotFound.
Collections page by the service's own default (10 contacts or folders, 100
users) unless $top says otherwise; "@odata.nextLink" carries $skip (users:
an opaque $skiptoken). A created contact is checked as the service checks
it: unknown members, wrong types and a birthday that is no date-time answer
400 with an error body.

Control commands (through GraphService.control):
  outlook_seed {"users": [{"id", "displayName", ... user members,
                "contacts"?: [contact], "folders"?: [{"displayName",
                "contacts"?: [contact]}]}], "me"?: id, "replace"?: bool}
  outlook_page_size {"contacts"?: n, "folders"?: n, "users"?: n}
  outlook_generate {"user"?: id (default the signed-in user), "count": n}
  outlook_state    {"me", "users": {id: {"contacts": [...],
                    "folders": {displayName: {"id", "contacts": [...]}}}}}
"""
import base64
import datetime
import itertools
import re
import threading
import urllib.parse

from testenv.fakeservice import Answer

GRAPH_HOST = "graph.microsoft.com"
CONTEXT = "https://graph.microsoft.com/v1.0/$metadata#"

TEXT_MEMBERS = ["fileAs", "displayName", "givenName", "initials", "middleName", "nickName", "surname", "title",
                "yomiGivenName", "yomiSurname", "yomiCompanyName", "generation", "jobTitle", "companyName",
                "department", "officeLocation", "profession", "businessHomePage", "assistantName", "manager",
                "mobilePhone", "spouseName", "personalNotes"]
LIST_MEMBERS = ["categories", "imAddresses", "homePhones", "businessPhones", "children"]
ADDRESS_MEMBERS = ["homeAddress", "businessAddress", "otherAddress"]
ADDRESS_KEYS = ["street", "city", "state", "countryOrRegion", "postalCode"]
# The members of a contact in the order the service writes them.
CONTACT_ORDER = (["createdDateTime", "lastModifiedDateTime", "changeKey", "categories", "parentFolderId", "birthday",
                  "fileAs", "displayName", "givenName", "initials", "middleName", "nickName", "surname", "title",
                  "yomiGivenName", "yomiSurname", "yomiCompanyName", "generation", "imAddresses", "jobTitle",
                  "companyName", "department", "officeLocation", "profession", "businessHomePage", "assistantName",
                  "manager", "homePhones", "mobilePhone", "businessPhones", "spouseName", "personalNotes", "children",
                  "emailAddresses", "homeAddress", "businessAddress", "otherAddress"])
USER_MEMBERS = ["businessPhones", "displayName", "givenName", "jobTitle", "mail", "mobilePhone", "officeLocation",
                "preferredLanguage", "surname", "userPrincipalName", "id"]

ME = "87d349ed-44d7-43e1-9a83-5f2406dee5bd"
DEFAULT_USERS = [
    {"id": ME, "displayName": "Adele Vance", "givenName": "Adele", "surname": "Vance", "jobTitle": "Retail Manager",
     "mail": "AdeleV@contoso.test", "userPrincipalName": "AdeleV@contoso.test", "businessPhones": ["+1 425 555 0109"],
     "officeLocation": "18/2111", "preferredLanguage": "en-US",
     "contacts": [{"givenName": "Ann", "surname": "Lee", "emailAddresses": [{"address": "ann@x.test", "name": "Ann Lee"}]}],
     "folders": [{"displayName": "Suppliers"}]},
    {"id": "5bde3e51-d13b-4db1-9948-fe4b109d11a7", "displayName": "Megan Bowen", "givenName": "Megan",
     "surname": "Bowen", "jobTitle": "Marketing Manager", "mail": "MeganB@contoso.test",
     "userPrincipalName": "MeganB@contoso.test", "businessPhones": [], "mobilePhone": None,
     "officeLocation": "12/1110", "preferredLanguage": "en-US"},
]

DATE_TIME = re.compile(r"\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})?)?$")


class Refused(Exception):
    def __init__(self, status, code, message):
        Exception.__init__(self, message)
        self.status, self.code, self.message = status, code, message


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def odata_literal(text, start):
    """The OData string literal that opens at text[start] (a quote): its
    value and the position after its closing quote. A doubled quote stands
    for one quote."""
    out, i = [], start + 1
    while i < len(text):
        if text[i] == "'":
            if text[i + 1:i + 2] == "'":
                out.append("'")
                i += 2
                continue
            return "".join(out), i + 1
        out.append(text[i])
        i += 1
    raise Refused(400, "BadRequest", "Invalid filter clause: unterminated string literal in '%s'." % text)


def display_name_prefix(clause):
    head = re.match(r"\s*startswith\(\s*displayName\s*,\s*", clause, re.IGNORECASE)
    if not head or clause[head.end():head.end() + 1] != "'":
        raise Refused(400, "BadRequest", "Invalid filter clause: '%s' is not supported." % clause)
    value, after = odata_literal(clause, head.end())
    if clause[after:].strip() != ")":
        raise Refused(400, "BadRequest",
                      "Invalid filter clause: Syntax error at position %d in '%s'." % (after, clause))
    return value


class OutlookStore:
    def __init__(self, json_answer, graph_error):
        self.json_answer = json_answer
        self.graph_error = graph_error
        self.lock = threading.RLock()
        self.counter = itertools.count(1)
        self.pages = {"contacts": 10, "folders": 10, "users": 100}
        self.users = {}        # id -> user members
        self.boxes = {}        # id -> {"contacts": [...], "folders": [...]}
        self.me = ME
        self.seed(DEFAULT_USERS)

    # --- state --------------------------------------------------------------
    def new_id(self, kind):
        n = next(self.counter)
        return "AAMkAGI2" + kind + base64.urlsafe_b64encode(b"%s-%08d" % (kind.encode(), n)).decode()

    def seed(self, users, replace=False, me=None):
        with self.lock:
            if replace:
                self.users, self.boxes = {}, {}
            for u in users:
                user = {k: u.get(k) for k in USER_MEMBERS}
                user["businessPhones"] = list(u.get("businessPhones") or [])
                self.users[user["id"]] = user
                box = {"id": self.new_id("Contacts"), "contacts": [], "folders": []}
                self.boxes[user["id"]] = box
                for c in u.get("contacts", []):
                    box["contacts"].append(self.make_contact(c, box["id"]))
                for f in u.get("folders", []):
                    folder = {"id": self.new_id("Folder"), "displayName": f["displayName"], "contacts": []}
                    for c in f.get("contacts", []):
                        folder["contacts"].append(self.make_contact(c, folder["id"]))
                    box["folders"].append(folder)
            if me is not None:
                self.me = me
            elif replace and users:
                self.me = users[0]["id"]

    def control(self, command, payload):
        with self.lock:
            if command == "outlook_seed":
                self.seed(payload.get("users", []), payload.get("replace", False), payload.get("me"))
            elif command == "outlook_page_size":
                for k in ("contacts", "folders", "users"):
                    if k in payload:
                        self.pages[k] = int(payload[k])
            elif command == "outlook_generate":
                box = self.boxes[payload.get("user", self.me)]
                for i in range(int(payload["count"])):
                    box["contacts"].append(self.make_contact(
                        {"givenName": "Given%06d" % i, "surname": "Surname%06d" % i, "companyName": "Contoso",
                         "mobilePhone": "+1 555 %07d" % i, "categories": ["Blue", "Red"],
                         "emailAddresses": [{"address": "c%06d@x.test" % i, "name": "Contact %06d" % i}],
                         "businessAddress": {"street": "%d Main St" % i, "city": "Redmond", "state": "WA",
                                             "postalCode": "98052", "countryOrRegion": "USA"}}, box["id"]))
            elif command == "outlook_state":
                return {"me": self.me, "users": {
                    uid: {"contacts": [dict(c) for c in box["contacts"]],
                          "folders": {f["displayName"]: {"id": f["id"], "contacts": [dict(c) for c in f["contacts"]]}
                                      for f in box["folders"]}}
                    for uid, box in self.boxes.items()}}
            else:
                return None
            return {"ok": True}

    # --- contacts -------------------------------------------------------------
    def make_contact(self, body, folder_id):
        """A contact from a creation body, checked as the service checks it."""
        if not isinstance(body, dict):
            raise Refused(400, "RequestBodyRead", "The request body is not a JSON object.")
        known = set(TEXT_MEMBERS + LIST_MEMBERS + ADDRESS_MEMBERS + ["emailAddresses", "birthday"])
        for key, value in body.items():
            if key.startswith("@odata."):
                continue
            if key not in known:
                raise Refused(400, "RequestBodyRead",
                              "The property '%s' does not exist on type 'microsoft.graph.contact'. Make sure to "
                              "only use property names that are defined by the type or mark the type as open type."
                              % key)
            if key in TEXT_MEMBERS and value is not None and not isinstance(value, str):
                raise Refused(400, "RequestBodyRead", "Cannot convert a value to the expected type 'Edm.String'.")
            if key in LIST_MEMBERS and not (isinstance(value, list) and all(isinstance(x, str) for x in value)):
                raise Refused(400, "RequestBodyRead", "'%s' must be a collection of strings." % key)
            if key in ADDRESS_MEMBERS and not (isinstance(value, dict) and all(
                    k in ADDRESS_KEYS and isinstance(v, (str, type(None))) for k, v in value.items())):
                raise Refused(400, "RequestBodyRead", "'%s' is not a valid physicalAddress." % key)
            if key == "emailAddresses" and not (isinstance(value, list) and all(
                    isinstance(e, dict) and set(e) <= {"address", "name"} and isinstance(e.get("address"), str)
                    for e in value)):
                raise Refused(400, "RequestBodyRead", "'emailAddresses' is not a collection of emailAddress.")
            if key == "birthday" and value is not None and not (isinstance(value, str) and DATE_TIME.match(value)):
                raise Refused(400, "RequestBodyRead",
                              "Cannot convert the literal '%s' to the expected type 'Edm.DateTimeOffset'." % value)
        stamp = now()
        cid = self.new_id("Contact")
        contact = {"@odata.etag": 'W/"EQAAABYAAAB%s"' % cid[-12:], "id": cid}
        for key in CONTACT_ORDER:
            if key in ("createdDateTime", "lastModifiedDateTime"):
                contact[key] = body.get(key, stamp)
            elif key == "changeKey":
                contact[key] = "EQAAABYAAAB" + cid[-12:]
            elif key == "parentFolderId":
                contact[key] = folder_id
            elif key in LIST_MEMBERS:
                contact[key] = list(body.get(key) or [])
            elif key in ADDRESS_MEMBERS:
                contact[key] = {k: v for k, v in (body.get(key) or {}).items() if v is not None}
            elif key == "emailAddresses":
                # Without a name of its own an address is its own name.
                contact[key] = [{"name": e.get("name", e["address"]), "address": e["address"]}
                                for e in body.get(key) or []]
            elif key == "birthday":
                value = body.get(key)
                contact[key] = value + "T11:59:00Z" if value and "T" not in value else value
            else:
                contact[key] = body.get(key)
        return contact

    # --- answers --------------------------------------------------------------
    def answer(self, req):
        """The answer to a request below /v1.0/, or None when the path is not
        one of these routes."""
        raw = req.path[len("/v1.0/"):]
        segs = [urllib.parse.unquote(s) for s in raw.split("/")]
        if segs[0] == "users" and len(segs) == 1:
            return self.catch(lambda: self.list_users(req)) if req.method == "GET" else None
        if segs[0] == "me":
            rest = segs[1:]
        elif segs[0] == "users":
            rest = segs[2:]
        else:
            return None
        if rest and rest[0] not in ("contacts", "contactFolders"):
            return None
        return self.catch(lambda: self.mailbox(req, raw, segs[1] if segs[0] == "users" else None, rest))

    def catch(self, fn):
        try:
            with self.lock:
                return fn()
        except Refused as e:
            return self.graph_error(e.status, e.code, e.message)

    def user_of(self, name):
        if name is None:
            return self.users[self.me]
        user = self.users.get(name) or next(
            (u for u in self.users.values() if (u.get("userPrincipalName") or "").lower() == name.lower()), None)
        if not user:
            raise Refused(404, "ResourceNotFound",
                          "Resource '%s' does not exist or one of its queried reference-property objects are not "
                          "present." % name)
        return user

    def mailbox(self, req, raw, name, rest):
        user = self.user_of(name)
        box = self.boxes[user["id"]]
        owner = "users('%s')" % user["id"]
        if not rest:
            if req.method != "GET":
                raise Refused(405, "Request_BadRequest", "Specified HTTP method is not allowed for the request target.")
            return self.json_answer(dict({"@odata.context": CONTEXT + "users/$entity"}, **user))
        if rest[0] == "contactFolders":
            if len(rest) == 1:
                if req.method != "GET":
                    raise Refused(405, "ErrorInvalidRequest", "The OData request is not supported.")
                items = [{"id": f["id"], "displayName": f["displayName"], "parentFolderId": box["id"]}
                         for f in box["folders"]]
                return self.page(req, raw, owner + "/contactFolders", items, "folders")
            folder = next((f for f in box["folders"] if f["id"] == rest[1]), None)
            if folder is None:
                raise Refused(404, "ErrorItemNotFound", "The specified object was not found in the store.")
            if len(rest) < 3 or rest[2] != "contacts":
                raise Refused(400, "BadRequest", "Resource not found for the segment '%s'." % rest[-1])
            contacts, parent, rest = folder["contacts"], folder["id"], rest[2:]
            context = owner + "/contactFolders('%s')/contacts" % folder["id"]
        else:
            contacts, parent, context = box["contacts"], box["id"], owner + "/contacts"
        if len(rest) == 1:
            if req.method == "GET":
                return self.page(req, raw, context, contacts, "contacts")
            if req.method == "POST":
                try:
                    body = req.json()
                except ValueError:
                    raise Refused(400, "RequestBodyRead", "The request body is not valid JSON.")
                contact = self.make_contact(body, parent)
                contacts.append(contact)
                return self.json_answer(dict({"@odata.context": CONTEXT + context + "/$entity"}, **contact),
                                        status=201)
            raise Refused(405, "ErrorInvalidRequest", "The OData request is not supported.")
        contact = next((c for c in contacts if c["id"] == rest[1]), None) if len(rest) == 2 else None
        if contact is None:
            raise Refused(404, "ErrorItemNotFound", "The specified object was not found in the store.")
        if req.method == "DELETE":
            contacts.remove(contact)
            return Answer(204, body=b"")
        if req.method == "GET":
            return self.json_answer(dict({"@odata.context": CONTEXT + context + "/$entity"}, **contact))
        raise Refused(405, "ErrorInvalidRequest", "The OData request is not supported.")

    def list_users(self, req):
        users = list(self.users.values())
        if "$filter" in req.query:
            prefix = display_name_prefix(req.query["$filter"]).lower()
            users = [u for u in users if (u.get("displayName") or "").lower().startswith(prefix)]
        size = int(req.query.get("$top") or self.pages["users"])
        token = req.query.get("$skiptoken")
        skip = int(base64.urlsafe_b64decode(token.encode()).decode().split(":")[1]) if token else 0
        body = {"@odata.context": CONTEXT + "users"}
        if size and skip + size < len(users):
            query = [(k, v) for k, v in urllib.parse.parse_qsl(req.query_string, keep_blank_values=True)
                     if k != "$skiptoken"]
            query.append(("$skiptoken", base64.urlsafe_b64encode(b"RFNwdA:%d" % (skip + size)).decode()))
            body["@odata.nextLink"] = "https://%s%s?%s" % (GRAPH_HOST, req.path,
                                                            urllib.parse.urlencode(query, safe="$"))
        body["value"] = [dict(u) for u in (users[skip:skip + size] if size else users)]
        return self.json_answer(body)

    def page(self, req, raw, context, items, kind):
        size = int(req.query.get("$top") or self.pages[kind])
        skip = int(req.query.get("$skip") or 0)
        select = [s.strip().lower() for s in req.query.get("$select", "").split(",") if s.strip()]
        body = {"@odata.context": CONTEXT + context}
        if size and skip + size < len(items):
            query = [(k, v) for k, v in urllib.parse.parse_qsl(req.query_string, keep_blank_values=True)
                     if k != "$skip"]
            query.append(("$skip", str(skip + size)))
            body["@odata.nextLink"] = "https://%s/v1.0/%s?%s" % (GRAPH_HOST, raw,
                                                                  urllib.parse.urlencode(query, safe="$,"))
        chosen = items[skip:skip + size] if size else items[skip:]
        if select:
            chosen = [{k: v for k, v in item.items() if k.lower() in select or k == "@odata.etag"} for item in chosen]
        body["value"] = chosen
        return self.json_answer(body)
