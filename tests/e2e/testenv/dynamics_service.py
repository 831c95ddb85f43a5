#!/usr/bin/env python3
"""Fake Dynamics 365 Web API and the maker's OAuth relay (the Graph fake's),
in one process (standard library only).

Hosts it answers:
  <org>.crm*.dynamics.com (or any)  /api/data/v9.x/: EntityDefinitions,
                            record reads of an entity set, and $batch
  <any>/oauth/AzureRenewToken.php   the relay (the Graph fake's)

Metadata: GET EntityDefinitions(LogicalName='<name>') with "$select" (any of
EntitySetName, PrimaryIdAttribute, LogicalName, "MetadataId" always comes)
and "$expand=Attributes": each attribute with "@odata.type", LogicalName,
AttributeType, DisplayName and Description ({"LocalizedLabels": [...],
"UserLocalizedLabel": ...}) and, for Lookup and Customer attributes,
"Targets". An unknown table is a 404 error object.

Records: GET <set>?$select=a,b[&$top=n][&$filter=...]. Each record starts
with "@odata.etag", then the selected members in the order asked, then the
table's key member; lookups come as "_<name>_value", missing values as
null. Pages hold "page_size" records (0: all) and end with
"@odata.nextLink": the same address with a "$skiptoken" paging cookie.
Filters: comparisons "<field> eq|ne '<text>'|<number>|null" joined by
"and"; anything else is a 400 error.

$batch (POST /api/data/v9.x/$batch): the body is read with Python's email
package (testenv.multipart). Parts are "application/http" requests
("METHOD <absolute or relative address> HTTP/1.1"), at most 1000; change sets
are carried out as a whole (rolled back on a failure). POST <set> creates a
record; PATCH <set>(<key>) updates one, or creates it (an upsert) unless the
part asks "If-Match: *"; DELETE <set>(<key>) deletes one. A key is a GUID or
an alternate key (accountnumber='A1'). Bodies are strict JSON; members are
attributes of the table (values of the attribute's type) or
"<lookup>@odata.bind": "/<set>(<key>)" with a set of one of the lookup's
targets and an existing record. The answer is 200 "multipart/mixed" with a
"batchresponse_<uuid>" boundary: per request "HTTP/1.1 204 No Content"
with "OData-EntityId" and "Location" (the record's address), or "HTTP/1.1
400 Bad Request" / "404 Not Found" with {"error":{"code","message"}};
change sets answer in a nested "changesetresponse_<uuid>" part (their parts
carry their Content-ID), or with the one failure. Without "Prefer:
odata.continue-on-error" the answer stops after the first failure.

Control commands (POST /__control/<command>, JSON body), besides the Graph
fake's (credentials, fault, state, reset):
  seed_dynamics {"records": {"<logical>": [{member: value}]}, "replace"?}
                    records keyed by their key member (made when absent)
  page_size {"size": n}
  dynamics_state    {"<logical>": [records]} in creation order, and "batches":
                    the number of parts of every $batch carried out
  entity {"logical": ..., "set"?: ..., "no_set"?: true, ...}  adds or
                    replaces a table (see ENTITIES for the shape)
Fault kinds added here (fault {"kind", "path", "method", "times"}):
  unauthorized      401 with an empty body, as the service refuses a token
  unavailable       503 with an error object
  too_large         413 with an error object
Taken once the batch is carried out (its records are made first):
  short_answer      {"parts": n, "cut": bytes?}: the answer holds only its
                    first n parts, then the closing delimiter; with "cut",
                    that many bytes of the next part and no closing
                    delimiter (a body cut short, sent whole: curl ends well)
  no_entity_id      creations are answered 204 without their record's
                    address ("OData-EntityId", "Location")
"""
import copy
import fnmatch
import json
import re
import threading
import urllib.parse
import uuid

from testenv.fakeservice import Answer, main
from testenv.graph_service import GraphService, json_answer
from testenv.multipart import RawPart, changeset_part, parse_batch_groups, write_batch_answer

# Faults taken once the request is carried out.
AFTER_KINDS = ("short_answer", "no_entity_id")

MAX_BATCH = 1000
VERSIONS = ("v9.0", "v9.1", "v9.2")


def attr(logical, kind, label=None, description=None, targets=None):
    a = {"LogicalName": logical, "AttributeType": kind, "Label": label, "DescriptionText": description}
    if targets is not None:
        a["Targets"] = targets
    return a


# Logical name -> the table: its set, key, attributes and alternate keys.
ENTITIES = {
    "account": {"set": "accounts", "key": "accountid", "alternate": ["accountnumber"], "attributes": [
        attr("accountid", "Uniqueidentifier", "Account"),
        attr("name", "String", "Account Name", "Type the company or business name."),
        attr("accountnumber", "String", "Account Number"),
        attr("revenue", "Money", "Annual Revenue"),
        attr("numberofemployees", "Integer", "Number of Employees"),
        attr("donotemail", "Boolean", "Do not allow Emails"),
        attr("description", "Memo"),   # no localized label
        attr("address", "Virtual", "Address"),
        attr("parentaccountid", "Lookup", "Parent Account", targets=["account"]),
        attr("primarycontactid", "Lookup", "Primary Contact", targets=["contact"]),
        attr("new_opportunityid", "Lookup", "Main Opportunity", targets=["opportunity"]),
        attr("new_billingaddressid", "Lookup", "Billing Address", targets=["customeraddress"]),
        attr("new_customerid", "Customer", "Customer", targets=["account", "contact"]),
    ]},
    "contact": {"set": "contacts", "key": "contactid", "attributes": [
        attr("contactid", "Uniqueidentifier", "Contact"),
        attr("fullname", "String", "Full Name"),
        attr("parentcustomerid", "Customer", "Company Name", targets=["account", "contact"]),
    ]},
    "opportunity": {"set": "opportunities", "key": "opportunityid", "attributes": [
        attr("opportunityid", "Uniqueidentifier", "Opportunity"),
        attr("name", "String", "Topic"),
    ]},
    "customeraddress": {"set": "customeraddresses", "key": "customeraddressid", "attributes": [
        attr("customeraddressid", "Uniqueidentifier", "Address"),
        attr("city", "String", "City"),
    ]},
    "task": {"set": "tasks", "key": "activityid", "attributes": [
        attr("activityid", "Uniqueidentifier", "Task"),
        attr("subject", "String", "Subject"),
        attr("regardingobjectid", "Lookup", "Regarding", targets=["account", "contact"]),
    ]},
}

METADATA_TYPES = {"String": "StringAttributeMetadata", "Memo": "MemoAttributeMetadata",
                  "Money": "MoneyAttributeMetadata", "Integer": "IntegerAttributeMetadata",
                  "Boolean": "BooleanAttributeMetadata", "Lookup": "LookupAttributeMetadata",
                  "Customer": "LookupAttributeMetadata", "Uniqueidentifier": "UniqueIdentifierAttributeMetadata",
                  "Double": "DoubleAttributeMetadata", "Virtual": "AttributeMetadata"}
GUID = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")


def dyn_error(status, code, message):
    return json_answer({"error": {"code": code, "message": message}}, status=status,
                       headers=[("OData-Version", "4.0")])


def metadata_id(*names):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "/".join(names)))


def labels(text, *names):
    if not text:
        return {"LocalizedLabels": [], "UserLocalizedLabel": None}
    label = {"Label": text, "LanguageCode": 1033, "IsManaged": True, "MetadataId": metadata_id(*names),
             "HasChanged": None}
    return {"LocalizedLabels": [label], "UserLocalizedLabel": label}


class Failure(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


class DynamicsService(GraphService):
    def reset_state(self):
        super().reset_state()
        with self.state_lock:
            self.entities = copy.deepcopy(ENTITIES)
            self.records = {name: {} for name in self.entities}   # logical -> {id: record}
            self.page = 0
            self.batches = []

    # --- state --------------------------------------------------------------
    def seed_records(self, payload):
        if payload.get("replace"):
            self.records = {name: {} for name in self.entities}
        for logical, rows in payload.get("records", {}).items():
            key = self.entities[logical]["key"]
            for r in rows:
                r = dict(r)
                r.setdefault(key, str(uuid.uuid4()))
                self.records.setdefault(logical, {})[r[key]] = r

    def control(self, command, payload):
        with self.state_lock:
            if command == "seed_dynamics":
                self.seed_records(payload)
                return {"ok": True}
            if command == "page_size":
                self.page = int(payload.get("size", 0))
                return {"ok": True}
            if command == "entity":
                e = dict(payload)
                logical = e.pop("logical")
                self.entities[logical] = e
                self.records.setdefault(logical, {})
                return {"ok": True}
            if command == "dynamics_state":
                out = {name: list(recs.values()) for name, recs in self.records.items()}
                out["batches"] = list(self.batches)
                return out
        return super().control(command, payload)

    def fault_answer(self, f):
        kind = f["kind"]
        if kind == "unauthorized":
            return Answer(401, body=b"", headers=[
                ("WWW-Authenticate", 'Bearer authorization_uri=https://login.microsoftonline.com/common/oauth2/'
                                     'authorize, resource_id=https://contoso.crm4.dynamics.com/')])
        if kind == "unavailable":
            return dyn_error(503, "0x80044151", "The service is temporarily unavailable. Please try again later.")
        if kind == "too_large":
            return dyn_error(413, "0x80048306", "The request is too large.")
        return super().fault_answer(f)

    # --- answers -------------------------------------------------------------
    def answer(self, req):
        m = re.match(r"^/api/data/(v9\.\d)/(.*)$", req.path)
        if not m:
            return super().answer(req)
        f = self.take_fault(req, urllib.parse.unquote(req.path))
        self.answer_fault = None
        if f and f["kind"] in AFTER_KINDS:
            self.answer_fault, f = f, None
        if f:
            return self.fault_answer(f)
        with self.state_lock:
            issued = self.tokens.get(req.bearer() or "")
        if issued is None or issued:
            return self.fault_answer({"kind": "unauthorized"})
        if m.group(1) not in VERSIONS:
            return dyn_error(404, "0x8006088a", "Resource not found for the segment '%s'." % m.group(1))
        host = (req.header("Host") or "").split(":")[0]
        base = "https://%s/api/data/%s/" % (host, m.group(1))
        path = urllib.parse.unquote(m.group(2))
        with self.state_lock:
            try:
                if path == "$batch":
                    return self.batch(req, "https://%s" % host)
                if req.method != "GET":
                    return dyn_error(405, "0x80060888", "The requested resource does not support http method '%s'."
                                     % req.method)
                if path.startswith("EntityDefinitions("):
                    return self.definition(req, base, path)
                return self.read(req, base, path)
            except Failure as e:
                return dyn_error(e.status, e.code, e.message)

    def entity_by_set(self, set_name):
        return next(((n, e) for n, e in self.entities.items() if e.get("set") == set_name), (None, None))

    # --- metadata ----------------------------------------------------------------
    def definition(self, req, base, path):
        m = re.match(r"^EntityDefinitions\(LogicalName='((?:[^']|'')*)'\)$", path)
        if not m:
            raise Failure(400, "0x80060888", "Bad Request - Error in query syntax.")
        logical = m.group(1).replace("''", "'")
        e = self.entities.get(logical)
        if e is None:
            raise Failure(404, "0x80040217", "Could not find entity with LogicalName = '%s'." % logical)
        select = [s for s in req.query.get("$select", "").split(",") if s]
        known = {"EntitySetName": None if e.get("no_set") else e.get("set"), "PrimaryIdAttribute": e.get("key"),
                 "LogicalName": logical}
        for s in select:
            if s not in known:
                raise Failure(400, "0x80060888", "Could not find a property named '%s' on type "
                                                 "'Microsoft.Dynamics.CRM.EntityMetadata'." % s)
        ctx = ",".join(select + (["Attributes"] if req.query.get("$expand") == "Attributes" else []))
        out = {"@odata.context": base + "$metadata#EntityDefinitions(%s)/$entity" % ctx}
        for s in select or known:
            if s == "EntitySetName" and e.get("no_set"):
                continue
            out[s] = known[s]
        out["MetadataId"] = metadata_id(logical)
        expand = req.query.get("$expand")
        if expand:
            if expand != "Attributes":
                raise Failure(400, "0x80060888", "Could not find a property named '%s' on type "
                                                 "'Microsoft.Dynamics.CRM.EntityMetadata'." % expand)
            out["Attributes"] = [self.attribute_json(logical, a) for a in e["attributes"]]
        return json_answer(out)

    @staticmethod
    def attribute_json(logical, a):
        j = {"@odata.type": "#Microsoft.Dynamics.CRM." + METADATA_TYPES.get(a["AttributeType"], "AttributeMetadata"),
             "LogicalName": a["LogicalName"], "AttributeType": a["AttributeType"], "SchemaName": a["LogicalName"],
             "EntityLogicalName": logical, "IsValidForCreate": True,
             "DisplayName": labels(a.get("Label"), logical, a["LogicalName"], "d"),
             "Description": labels(a.get("DescriptionText"), logical, a["LogicalName"], "t"),
             "MetadataId": metadata_id(logical, a["LogicalName"])}
        if "Targets" in a:
            j["Targets"] = a["Targets"]
        return j

    # --- reads -------------------------------------------------------------------------
    def member_names(self, e):
        """Attribute name -> the member that holds its value."""
        out = {}
        for a in e["attributes"]:
            n = a["LogicalName"]
            out["_%s_value" % n if a["AttributeType"] in ("Lookup", "Customer") else n] = a
        return out

    def read(self, req, base, path):
        logical, e = self.entity_by_set(path)
        if e is None:
            raise Failure(404, "0x8006088a", "Resource not found for the segment '%s'." % path)
        members = self.member_names(e)
        select = req.query.get("$select")
        fields = select.split(",") if select is not None else list(members)
        for f in fields:
            if f not in members:
                raise Failure(400, "0x80060888", "Could not find a property named '%s' on type "
                                                 "'Microsoft.Dynamics.CRM.%s'." % (f, logical))
        rows = list(self.records[logical].values())
        if req.query.get("$filter"):
            test = self.filter(req.query["$filter"], members, logical)
            rows = [r for r in rows if test(r)]
        if "$top" in req.query:
            try:
                top = int(req.query["$top"])
            except ValueError:
                raise Failure(400, "0x80060888", "Invalid value '%s' for $top." % req.query["$top"])
            rows = rows[:top]
        page = 1
        if "$skiptoken" in req.query:
            m = re.search(r'pagenumber="(\d+)"', req.query["$skiptoken"])
            if not m:
                raise Failure(400, "0x80060888", "Invalid paging cookie.")
            page = int(m.group(1))
        size = self.page or len(rows) or 1
        chunk = rows[(page - 1) * size: page * size]
        value = []
        for r in chunk:
            rec = {"@odata.etag": 'W/"%d"' % (uuid.UUID(r[e["key"]]).int % 9000000 + 1000000)}
            for f in fields:
                rec[f] = r.get(f)
            rec[e["key"]] = r[e["key"]]
            value.append(rec)
        out = {"@odata.context": base + "$metadata#%s(%s)" % (path, ",".join(fields)), "value": value}
        if page * size < len(rows):
            query = [(k, v) for k, v in urllib.parse.parse_qsl(req.query_string, keep_blank_values=True)
                     if k != "$skiptoken"]
            cookie = '<cookie pagenumber="%d" pagingcookie="%%3ccookie%%20page%%3d%%22%d%%22%%3e%%3c%%2fcookie%%3e" ' \
                     'istracking="False" />' % (page + 1, page)
            query.append(("$skiptoken", cookie))
            out["@odata.nextLink"] = base + path + "?" + urllib.parse.urlencode(query, safe="$,", quote_via=urllib.parse.quote)
        return json_answer(out)

    @staticmethod
    def filter(text, members, logical):
        tests = []
        for clause in re.split(r"\s+and\s+", text.strip()):
            m = re.match(r"^(\w+)\s+(eq|ne)\s+('(?:[^']|'')*'|-?\d+(?:\.\d+)?|null|true|false)$", clause)
            if not m or m.group(1) not in members:
                raise Failure(400, "0x80060888", "Invalid filter: '%s' on type 'Microsoft.Dynamics.CRM.%s'."
                              % (clause, logical))
            field, op, lit = m.groups()
            if lit.startswith("'"):
                want = lit[1:-1].replace("''", "'")
            else:
                want = json.loads(lit)
            tests.append((field, op, want))

        def test(r):
            for field, op, want in tests:
                v = r.get(field)
                if (v == want) != (op == "eq"):
                    return False
            return True
        return test

    # --- $batch ----------------------------------------------------------------------
    def batch(self, req, origin):
        if req.method != "POST":
            raise Failure(405, "0x80060888", "The requested resource does not support http method '%s'."
                          % req.method)
        ctype = req.header("Content-Type") or ""
        if not ctype.lower().startswith("multipart/mixed"):
            raise Failure(400, "0x80048d19", "The batch request must have a \"Content-Type\" header of "
                                             "\"multipart/mixed\".")
        try:
            groups = parse_batch_groups(ctype, req.body)
        except ValueError as e:
            raise Failure(400, "0x80048d19", "The batch request body is not a valid multipart body: %s" % e)
        count = sum(len(parts) for _, parts in groups)
        if count > MAX_BATCH:
            raise Failure(400, "0x80048d19", "Number of requests in a batch cannot exceed %d." % MAX_BATCH)
        go_on = "odata.continue-on-error" in (req.header("Prefer") or "")
        self.batches.append(count)
        items = []
        for changeset, parts in groups:
            if changeset:
                saved = copy.deepcopy(self.records)
                answers = []
                failed = None
                for p in parts:
                    ans = self.run_part(p, origin)
                    if ans[1] >= 400:
                        failed = ans
                        break
                    answers.append(ans)
                if failed:
                    self.records = saved
                    items.append(failed)
                else:
                    items.append(changeset_part(answers, "changesetresponse_%s" % uuid.uuid4()))
            else:
                failed = self.run_part(parts[0], origin)
                items.append(failed)
                failed = failed if failed[1] >= 400 else None
            if failed and not go_on:
                break
        boundary = "batchresponse_%s" % uuid.uuid4()
        after = self.answer_fault or {}
        if after.get("kind") == "no_entity_id":
            items = [it if isinstance(it, RawPart) else
                     (it[0], it[1], it[2], [(k, v) for k, v in it[3] if k not in ("Location", "OData-EntityId")], it[4])
                     for it in items]
        body = write_batch_answer(items, boundary)
        if after.get("kind") == "short_answer":
            n = int(after.get("parts", 0))
            body = write_batch_answer(items[:n], boundary)
            if "cut" in after and n < len(items):
                whole = write_batch_answer(items[:n + 1], boundary)
                start = len(body) - len(b"--" + boundary.encode() + b"--\r\n")
                body = whole[:start + int(after["cut"])]
        return Answer(200, body=body,
                      headers=[("Content-Type", "multipart/mixed; boundary=%s" % boundary),
                               ("OData-Version", "4.0"), ("REQ_ID", str(uuid.uuid4()))])

    def run_part(self, p, origin):
        part_headers = [("Content-Type", "application/http"), ("Content-Transfer-Encoding", "binary")]
        cid = p.part_header("Content-ID")
        if cid is not None:
            part_headers.append(("Content-ID", cid))
        try:
            if (p.part_header("Content-Type") or "").lower() != "application/http":
                raise Failure(400, "0x80048d19", "A batch part must have the content type application/http.")
            if p.version != "HTTP/1.1" or len(p.request_line.split(" ")) != 3:
                raise Failure(400, "0x80048d19", "The request line '%s' is not valid." % p.request_line)
            status, headers = self.run_request(p, origin)
            return (part_headers, status, "No Content", headers, b"")
        except Failure as e:
            reason = {400: "Bad Request", 404: "Not Found", 412: "Precondition Failed"}.get(e.status, "Error")
            body = json.dumps({"error": {"code": e.code, "message": e.message}}, separators=(",", ":"))
            return (part_headers, e.status, reason,
                    [("REQ_ID", str(uuid.uuid4())), ("Content-Type", "application/json; odata.metadata=minimal"),
                     ("OData-Version", "4.0")], body)

    def run_request(self, p, origin):
        target = p.target
        if target.startswith(origin + "/"):
            target = target[len(origin):]
        elif "://" in target:
            raise Failure(400, "0x80048d19", "The address '%s' is not on this organization." % target)
        m = re.match(r"^/api/data/(v9\.\d)/(.*)$", target)
        if not m or m.group(1) not in VERSIONS:
            raise Failure(404, "0x8006088a", "Resource not found for the segment '%s'." % target)
        version = m.group(1)
        path = urllib.parse.unquote(m.group(2))
        km = re.match(r"^(\w+)(?:\((.*)\))?$", path, re.S)
        if not km:
            raise Failure(404, "0x8006088a", "Resource not found for the segment '%s'." % path)
        set_name, key = km.group(1), km.group(2)
        logical, e = self.entity_by_set(set_name)
        if e is None:
            raise Failure(404, "0x8006088a", "Resource not found for the segment '%s'." % set_name)
        method = p.method
        if method == "POST" and key is None:
            record = {e["key"]: str(uuid.uuid4())}
            self.apply(logical, e, record, p)
            self.records[logical][record[e["key"]]] = record
        elif method == "PATCH" and key is not None:
            rid = self.find(logical, e, key)
            if rid is None:
                if p.header("If-Match") == "*":
                    raise Failure(404, "0x80040217", "%s With Id = %s Does Not Exist" % (logical, key))
                if not GUID.match(key):
                    raise Failure(400, "0x80048d19", "Invalid key '%s'." % key)
                record = {e["key"]: key.lower()}
            else:
                record = copy.deepcopy(self.records[logical][rid])
            self.apply(logical, e, record, p)
            self.records[logical][record[e["key"]]] = record
        elif method == "DELETE" and key is not None:
            rid = self.find(logical, e, key)
            if rid is None:
                raise Failure(404, "0x80040217", "%s With Id = %s Does Not Exist" % (logical, key))
            del self.records[logical][rid]
            return 204, [("OData-Version", "4.0")]
        else:
            raise Failure(400, "0x80060888", "The request '%s' is not supported here." % p.request_line)
        url = "%s/api/data/%s/%s(%s)" % (origin, version, set_name, record[e["key"]])
        return 204, [("OData-Version", "4.0"), ("Location", url), ("OData-EntityId", url)]

    def find(self, logical, e, key):
        recs = self.records[logical]
        if GUID.match(key):
            k = key.lower()
            return k if k in recs else None
        m = re.match(r"^(\w+)='((?:[^']|'')*)'$", key)
        if not m or m.group(1) not in e.get("alternate", []):
            raise Failure(400, "0x80048d19", "Invalid key '%s' for the entity '%s'." % (key, logical))
        want = m.group(2).replace("''", "'")
        return next((rid for rid, r in recs.items() if r.get(m.group(1)) == want), None)

    def apply(self, logical, e, record, p):
        if (p.header("Content-Type") or "").split(";")[0].strip().lower() != "application/json":
            raise Failure(400, "0x80048d19", "The content type of the request must be application/json.")
        try:
            data = json.loads(p.body.decode("utf-8"), strict=True)
        except (UnicodeDecodeError, ValueError) as err:
            raise Failure(400, "0x80048d19", "Error identified in Payload provided by the user for Entity :'%s', "
                                             "The payload is not valid JSON: %s" % (e["set"], err))
        if not isinstance(data, dict):
            raise Failure(400, "0x80048d19", "The payload is not a JSON object.")
        attributes = {a["LogicalName"]: a for a in e["attributes"]}
        for name, value in data.items():
            if name.endswith("@odata.bind"):
                nav = name[: -len("@odata.bind")]
                a = attributes.get(nav)
                if a is None or a["AttributeType"] not in ("Lookup", "Customer"):
                    raise Failure(400, "0x80060888", "An undeclared property '%s' which only has property "
                                                     "annotations in the payload but no property value was found "
                                                     "in the payload." % nav)
                record["_%s_value" % nav] = self.bind(a, value)
                continue
            a = attributes.get(name)
            if a is None or a["AttributeType"] in ("Lookup", "Customer"):
                raise Failure(400, "0x80060888", "The property '%s' does not exist on type "
                                                 "'Microsoft.Dynamics.CRM.%s'. Make sure to only use property "
                                                 "names that are defined by the type or mark the type as open "
                                                 "type." % (name, logical))
            self.check_type(a, value)
            record[name] = value

    def bind(self, a, value):
        if not isinstance(value, str):
            raise Failure(400, "0x80048d19", "The value of '%s@odata.bind' is not an address." % a["LogicalName"])
        m = re.match(r"^(?:https://[^/]+/api/data/v9\.\d/|/)?(\w+)\((.*)\)$", value)
        if not m:
            raise Failure(400, "0x80048d19", "The address '%s' of '%s@odata.bind' is not valid."
                          % (value, a["LogicalName"]))
        set_name, key = m.groups()
        logical, e = self.entity_by_set(set_name)
        if e is None:
            raise Failure(400, "0x80060888", "Resource not found for the segment '%s'." % set_name)
        if logical not in a.get("Targets", []):
            raise Failure(400, "0x80048d19", "The entity '%s' is not a target of the lookup '%s'."
                          % (logical, a["LogicalName"]))
        rid = self.find(logical, e, key)
        if rid is None:
            raise Failure(404, "0x80040217", "%s With Id = %s Does Not Exist" % (logical, key))
        return rid

    @staticmethod
    def check_type(a, value):
        kind = a["AttributeType"]
        edm = {"String": "Edm.String", "Memo": "Edm.String", "Money": "Edm.Decimal", "Double": "Edm.Double",
               "Integer": "Edm.Int32", "Boolean": "Edm.Boolean"}.get(kind)
        if value is None or edm is None:
            return
        ok = {"Edm.String": isinstance(value, str),
              "Edm.Decimal": isinstance(value, (int, float)) and not isinstance(value, bool),
              "Edm.Double": isinstance(value, (int, float)) and not isinstance(value, bool),
              "Edm.Int32": isinstance(value, int) and not isinstance(value, bool) and -2**31 <= value < 2**31,
              "Edm.Boolean": isinstance(value, bool)}[edm]
        if not ok:
            raise Failure(400, "0x80048d19", "Cannot convert the literal '%s' to the expected type '%s'."
                          % (value, edm))


if __name__ == "__main__":
    main(DynamicsService)
