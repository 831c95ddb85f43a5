"""Fake Odoo Online XML-RPC external API for the end-to-end tests.

A real XML-RPC server: requests are read and answers written by Python's
xmlrpc.server dispatcher (the standard parser and marshaller, as Odoo uses
them), so the plug-in's request bytes meet a real parser and its reader
meets the marshaller's layout, line breaks between elements included.

Endpoints (POST only):
  /xmlrpc/2/common   login(db, login, password) -> uid | False, version()
  /xmlrpc/2/object   execute_kw(db, uid, password, model, method, args, kwargs)
                     with search_read, search_count, read, fields_get,
                     create, write, unlink
Models: res.partner (char, text, boolean, integer and many2one fields) and
res.users (read-only). Faults carry Odoo's codes and texts: 1 with a
traceback for programming errors (unknown fields, bad values, unknown
databases), 2 for user errors (missing records, unknown models), 3 for
"Access Denied". write and create drop the magic members "id" and the
log columns, as Odoo does; a refused login answers false.

Control commands (POST /__control/<command>, JSON body) besides the base's
"script" and "reset":
  seed      {"model"?: "res.partner", "records": [{field: value, ...}]}
            values as create takes them; ids are given in turn unless the
            record names its "id"; answers {"ids": [...]}
  generate  {"count": N}: partners "Partner 1".. with e-mail, phone and flags
  records   {"model"?: "res.partner"}: {"records": {id: {field: value}}},
            the stored values (null for an empty field)
  trouble   {"kind": K, "times"?: 1, "method"?: "search_read", "after"?: 0,
             "stored"?: false};
            the matching calls (any method when none is named) after the
            first "after" of them get, "times" times, instead of the
            service's answer (with "stored", the call is carried out
            first, so a create stores its record and its answer is lost):
              drop           the connection closes without an answer
              empty          200 with an empty body
              html502        a proxy's HTML "502 Bad Gateway" page
              html200        a proxy's HTML page with status 200
              swapped_fault  a fault whose struct lists faultString before
                             faultCode ("code", "message" in the payload)
            and, always after the call was carried out:
              partial        the answer begins, then the connection drops
                             (its Content-Length is never reached)
              cut            the answer cut in the middle of a value after
                             its first complete record, sent as a whole
                             answer (its Content-Length is the cut length)
  reorder   {"ids": [...]}: these records are answered with their members
            in reverse order
  ignore_offset {}: search_read answers from the first record whatever
            offset it is given, as a service that does not page
"""
import threading
import xmlrpc.client
from xmlrpc.server import SimpleXMLRPCDispatcher

try:
    from .fakeservice import Answer, FakeService, serve
except ImportError:  # run as a script
    from testenv.fakeservice import Answer, FakeService, serve

DATABASE = "acme-erp"
DOMAIN = "odoo.com"
HOST = DATABASE + "." + DOMAIN
USER = "admin@acme.test"
PASSWORD = "s3cret&<pw>"
UID = 2

PARTNER_FIELDS = {
    "id": ("integer", None, "ID"),
    "name": ("char", None, "Name"),
    "email": ("char", None, "Email"),
    "phone": ("char", None, "Phone"),
    "street": ("char", None, "Street"),
    "comment": ("text", None, "Notes"),
    "is_company": ("boolean", None, "Is a Company"),
    "active": ("boolean", None, "Active"),
    "color": ("integer", None, "Color Index"),
    "parent_id": ("many2one", "res.partner", "Related Company"),
    "user_id": ("many2one", "res.users", "Salesperson"),
}
USER_FIELDS = {
    "id": ("integer", None, "ID"),
    "name": ("char", None, "Name"),
    "login": ("char", None, "Login"),
}
MAGIC = ("id", "parent_path", "create_uid", "create_date", "write_uid", "write_date")

XML_HEADERS = [("Content-Type", "text/xml; charset=utf-8")]
PROXY_PAGE = ("<!DOCTYPE html>\n<html><head><title>Access Gateway</title></head>\n<body><h1>Session check</h1>"
              "<p>Your request is being checked. Please wait.</p></body></html>\n")
BAD_GATEWAY = ("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
               "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n")
NOT_FOUND = ('<!doctype html>\n<html lang=en>\n<title>404 Not Found</title>\n<h1>Not Found</h1>\n'
             "<p>The requested URL was not found on the server. If you entered the URL manually please check your "
             "spelling and try again.</p>\n")


def traceback_text(last_line):
    """The faultString Odoo gives for an error that is not a user error."""
    return ("Traceback (most recent call last):\n"
            '  File "/home/odoo/src/odoo/odoo/addons/base/controllers/rpc.py", line 150, in xmlrpc_2\n'
            "    response = self._xmlrpc(service)\n"
            '  File "/home/odoo/src/odoo/odoo/service/model.py", line 156, in execute_cr\n'
            "    result = retrying(partial(odoo.api.call_kw, recs, method, args, kw), env)\n"
            + last_line + "\n")


def app_error(last_line):
    return xmlrpc.client.Fault(1, traceback_text(last_line))


def user_error(text):
    return xmlrpc.client.Fault(2, text)


class Model:
    def __init__(self, service, name, fields):
        self.service = service
        self.name = name
        self.fields = fields
        self.records = {}       # id -> {field: stored value}
        self.next_id = 1
        self.readonly = False

    # --- values ----------------------------------------------------------
    def to_store(self, field, value):
        ftype, relation, _ = self.fields[field]
        if ftype in ("char", "text"):
            if value is False or value is None:
                return None
            return value if isinstance(value, str) else str(value)
        if ftype == "boolean":
            return bool(value)
        if ftype == "integer":
            try:
                return int(value or 0)
            except (TypeError, ValueError):
                raise app_error("ValueError: invalid literal for int() with base 10: %r" % (value,))
        if ftype == "many2one":
            if value is False or value is None or value == "":
                return None
            if isinstance(value, (list, tuple)) and value and isinstance(value[0], int):
                value = value[0]
            if not isinstance(value, int) or isinstance(value, bool):
                raise app_error("ValueError: Wrong value for %s.%s: %r" % (self.name, field, value))
            if value not in self.service.models[relation].records:
                raise app_error('psycopg2.errors.ForeignKeyViolation: insert or update on table "%s" violates '
                                'foreign key constraint "%s_%s_fkey"\nDETAIL:  Key (%s)=(%d) is not present in table '
                                '"%s".' % (self.name.replace(".", "_"), self.name.replace(".", "_"), field, field,
                                           value, relation.replace(".", "_")))
            return value
        raise AssertionError(ftype)

    def to_read(self, rid, field):
        if field == "id":
            return rid
        ftype, relation, _ = self.fields[field]
        value = self.records[rid].get(field)
        if ftype in ("char", "text"):
            return False if value is None else value
        if ftype == "boolean":
            return bool(value)
        if ftype == "integer":
            return value or 0
        if value is None:
            return False
        return [value, self.service.models[relation].records[value].get("name") or ""]

    # --- domain ----------------------------------------------------------
    def leaf_matches(self, rid, leaf):
        if not isinstance(leaf, (list, tuple)) or len(leaf) != 3:
            raise app_error("ValueError: Invalid leaf %r" % (leaf,))
        field, op, want = leaf
        if field not in self.fields:
            raise app_error("ValueError: Invalid field %s.%s in leaf %s" % (self.name, field, str(tuple(leaf))))
        have = rid if field == "id" else self.records[rid].get(field)
        if want is False and self.fields[field][0] != "boolean":
            want = None
        if self.fields[field][0] == "boolean":
            have = bool(have)
        if op == "=":
            return have == want
        if op == "!=":
            return have != want
        if op in (">", ">=", "<", "<="):
            if have is None or want is None:
                return False
            return {">": have > want, ">=": have >= want, "<": have < want, "<=": have <= want}[op]
        if op in ("in", "not in"):
            inside = have in (want or [])
            return inside if op == "in" else not inside
        if op in ("like", "ilike", "not like", "not ilike", "=like", "=ilike"):
            text = "" if have is None else str(have)
            pattern = str(want)
            if "ilike" in op:
                text, pattern = text.lower(), pattern.lower()
            if op.startswith("="):
                import fnmatch
                found = fnmatch.fnmatchcase(text, pattern.replace("%", "*").replace("_", "?"))
            else:
                found = pattern in text
            return not found if op.startswith("not") else found
        raise app_error("ValueError: Invalid domain term %r" % (tuple(leaf),))

    def search(self, domain):
        if not isinstance(domain, (list, tuple)):
            raise app_error("ValueError: Invalid domain: %r" % (domain,))
        key = repr(domain)
        cached = self.service.search_cache.get((self.name, key))
        if cached is not None:
            return cached
        found = []
        for rid in sorted(self.records):
            stack = []
            for item in reversed(domain):
                if item == "!":
                    stack.append(not stack.pop())
                elif item in ("&", "|"):
                    a, b = stack.pop(), stack.pop()
                    stack.append((a and b) if item == "&" else (a or b))
                else:
                    stack.append(self.leaf_matches(rid, item))
            if all(stack):
                found.append(rid)
        self.service.search_cache[(self.name, key)] = found
        return found

    # --- methods ---------------------------------------------------------
    def check_fields(self, fields):
        for f in fields:
            if f not in self.fields:
                raise app_error("ValueError: Invalid field %r on model %r" % (f, self.name))

    def read_records(self, ids, fields):
        fields = list(fields) if fields else list(self.fields)
        self.check_fields(fields)
        out = []
        for rid in ids:
            names = ["id"] + [f for f in fields if f != "id"]
            if rid in self.service.reordered:
                names.reverse()
            out.append({f: self.to_read(rid, f) for f in names})
        return out

    def missing(self, ids):
        gone = [i for i in ids if i not in self.records]
        if gone:
            raise user_error("Record does not exist or has been deleted.\n(Record: %s(%s), User: %d)"
                             % (self.name, ", ".join(str(i) for i in gone) + ("," if len(gone) == 1 else ""), UID))

    def m_search_read(self, domain=None, fields=None, offset=0, limit=None, order=None):
        if self.service.ignore_offset:
            offset = 0
        ids = self.search(domain or [])
        ids = ids[offset:] if limit is None else ids[offset:offset + limit]
        return self.read_records(ids, fields)

    def m_search_count(self, domain=None, limit=None):
        return len(self.search(domain or []))

    def m_read(self, ids, fields=None):
        ids = [ids] if isinstance(ids, int) else list(ids)
        self.missing(ids)
        return self.read_records(ids, fields)

    def m_fields_get(self, allfields=None, attributes=None):
        out = {}
        for name, (ftype, relation, label) in self.fields.items():
            if allfields and name not in allfields:
                continue
            desc = {"type": ftype, "string": label, "readonly": name == "id", "required": False}
            if relation:
                desc["relation"] = relation
            if attributes:
                desc = {k: v for k, v in desc.items() if k in attributes}
            out[name] = desc
        return out

    def prepared(self, vals):
        if not isinstance(vals, dict):
            raise app_error("AttributeError: '%s' object has no attribute 'items'" % type(vals).__name__)
        vals = {k: v for k, v in vals.items() if k not in MAGIC}
        for k in vals:
            if k not in self.fields:
                raise app_error("ValueError: Invalid field %r on model %r" % (k, self.name))
        return {k: self.to_store(k, v) for k, v in vals.items()}

    def m_create(self, vals):
        if self.readonly:
            raise xmlrpc.client.Fault(4, "You are not allowed to create '%s' records." % self.name)
        many = isinstance(vals, list)
        ids = []
        for one in (vals if many else [vals]):
            stored = self.prepared(one)
            if "active" in self.fields:
                stored.setdefault("active", True)
            rid = self.next_id
            self.next_id += 1
            self.records[rid] = stored
            ids.append(rid)
        self.service.search_cache.clear()
        return ids if many else ids[0]

    def m_write(self, ids, vals):
        ids = [ids] if isinstance(ids, int) else list(ids)
        self.missing(ids)
        stored = self.prepared(vals)
        for rid in ids:
            self.records[rid].update(stored)
        self.service.search_cache.clear()
        return True

    def m_unlink(self, ids):
        ids = [ids] if isinstance(ids, int) else list(ids)
        self.missing(ids)
        for rid in ids:
            del self.records[rid]
        self.service.search_cache.clear()
        return True


class OdooService(FakeService):
    def reset_state(self):
        self.state_lock = threading.RLock()
        self.search_cache = {}
        self.reordered = set()
        self.troubles = []
        self.ignore_offset = False
        self.models = {
            "res.partner": Model(self, "res.partner", PARTNER_FIELDS),
            "res.users": Model(self, "res.users", USER_FIELDS),
        }
        users = self.models["res.users"]
        users.records = {UID: {"name": "Mitchell Admin", "login": USER}, 6: {"name": "Marc Demo", "login": "demo"}}
        users.next_id = 7
        users.readonly = True
        self.common = SimpleXMLRPCDispatcher(allow_none=False, encoding="utf-8")
        self.common.register_function(self.login, "login")
        self.common.register_function(self.version, "version")
        self.object = SimpleXMLRPCDispatcher(allow_none=False, encoding="utf-8")
        self.object.register_function(self.execute_kw, "execute_kw")

    # --- common ----------------------------------------------------------
    def check_database(self, db):
        if db != DATABASE:
            raise app_error('psycopg2.OperationalError: connection to server on socket "/var/run/postgresql/'
                            '.s.PGSQL.5432" failed: FATAL:  database "%s" does not exist' % (db,))

    def login(self, db, login, password):
        self.check_database(db)
        return UID if (login, password) == (USER, PASSWORD) else False

    def version(self):
        return {"server_version": "17.0+e", "server_version_info": [17, 0, 0, "final", 0, "e"],
                "server_serie": "17.0", "protocol_version": 1}

    # --- object ----------------------------------------------------------
    def execute_kw(self, db, uid, password, model, method, args=None, kwargs=None):
        self.check_database(db)
        if uid != UID or password != PASSWORD:
            raise xmlrpc.client.Fault(3, "Access Denied")
        target = self.models.get(model)
        if target is None:
            raise user_error("Object %s doesn't exist" % (model,))
        fn = getattr(target, "m_" + str(method), None)
        if fn is None:
            raise app_error("AttributeError: The method '%s' does not exist on the model '%s'" % (method, model))
        try:
            with self.state_lock:
                return fn(*(args or []), **(kwargs or {}))
        except TypeError as e:
            raise app_error("TypeError: %s" % e)

    # --- HTTP ------------------------------------------------------------
    def called_method(self, req):
        try:
            params, name = xmlrpc.client.loads(req.body)
        except Exception:
            return None
        if req.path.endswith("/object") and name == "execute_kw" and len(params) > 4:
            return params[4]
        return name

    def trouble_for(self, req):
        with self.state_lock:
            method = None
            for t in self.troubles:
                if t.get("method"):
                    method = method or self.called_method(req)
                    if method != t["method"]:
                        continue
                if t.get("after", 0) > 0:
                    t["after"] -= 1
                    continue
                t["times"] -= 1
                if t["times"] <= 0:
                    self.troubles.remove(t)
                return t
        return None

    def answer(self, req):
        dispatcher = {"/xmlrpc/2/common": self.common, "/xmlrpc/2/object": self.object}.get(req.path)
        if dispatcher is None or req.method != "POST":
            return Answer(404, body=NOT_FOUND, headers=[("Content-Type", "text/html; charset=utf-8")])
        t = self.trouble_for(req)
        if t is None:
            return Answer(200, body=dispatcher._marshaled_dispatch(req.body), headers=XML_HEADERS)
        kind = t["kind"]
        carried_out = t.get("stored") or kind in ("partial", "cut")
        real = dispatcher._marshaled_dispatch(req.body) if carried_out else None
        if kind == "partial":
            return Answer(200, body=real, headers=XML_HEADERS, partial=len(real) // 2)
        if kind == "cut":
            return cut_answer(real)
        if kind == "drop":
            return Answer(drop=True)
        if kind == "empty":
            return Answer(200, body=b"", headers=XML_HEADERS)
        if kind == "html502":
            return Answer(502, body=BAD_GATEWAY, headers=[("Content-Type", "text/html")])
        if kind == "html200":
            return Answer(200, body=PROXY_PAGE, headers=[("Content-Type", "text/html; charset=utf-8")])
        if kind == "swapped_fault":
            out = []
            xmlrpc.client.Marshaller("utf-8").dump_struct(
                {"faultString": t.get("message", "Swapped fault"), "faultCode": t.get("code", 2)}, out.append)
            body = "<?xml version='1.0'?>\n<methodResponse>\n<fault>\n%s</fault>\n</methodResponse>\n" % "".join(out)
            return Answer(200, body=body, headers=XML_HEADERS)
        raise AssertionError("unknown trouble %r" % kind)

    def control(self, command, payload):
        with self.state_lock:
            model = self.models[payload.get("model", "res.partner")]
            if command == "seed":
                ids = []
                for rec in payload["records"]:
                    rec = dict(rec)
                    rid = rec.pop("id", None)
                    if rid is None:
                        rid = model.next_id
                    model.next_id = max(model.next_id, rid + 1)
                    stored = {k: model.to_store(k, v) for k, v in rec.items()}
                    if "active" in model.fields:
                        stored.setdefault("active", True)
                    model.records[rid] = stored
                    ids.append(rid)
                self.search_cache.clear()
                return {"ids": ids}
            if command == "generate":
                for i in range(1, int(payload["count"]) + 1):
                    rid = model.next_id
                    model.next_id += 1
                    model.records[rid] = {"name": "Partner %d" % i, "email": "p%d@example.com" % i,
                                          "phone": "+1 555 %04d" % i, "is_company": i % 2 == 0, "active": True,
                                          "color": i % 12}
                self.search_cache.clear()
                return {"ok": True}
            if command == "records":
                return {"records": {str(k): v for k, v in model.records.items()}}
            if command == "trouble":
                t = dict(payload)
                t.setdefault("times", 1)
                self.troubles.append(t)
                return {"ok": True}
            if command == "reorder":
                self.reordered.update(payload["ids"])
                return {"ok": True}
            if command == "ignore_offset":
                self.ignore_offset = True
                return {"ok": True}
        return Answer(404, json_body={"error": "unknown control command %s" % command})


def cut_answer(body):
    """The answer cut two characters into the first string after its first
    complete record (or into its first value when it holds no record), as
    a proxy that loses the rest would pass it on: a whole answer by its
    Content-Length."""
    text = body.decode("utf-8") if isinstance(body, bytes) else body
    first = text.find("</struct></value>")
    start = text.find("<string>", first if first >= 0 else 0)
    if start < 0:
        start = text.find("<value>")
    cut = text[:start + len("<string>") + 2].encode("utf-8")
    return Answer(200, body=cut, headers=XML_HEADERS + [("Content-Length", str(len(cut)))])


def start_odoo(app, hosts=(HOST,)):
    """Starts the fake for the given Odoo Online hosts on an AppEnv."""
    return app.start_service(OdooService, list(hosts), name="odoo")


def call_of(req):
    """(method name, params) of a logged XML-RPC request, parsed by the
    standard parser."""
    params, name = xmlrpc.client.loads(req.body)
    return name, params


if __name__ == "__main__":
    serve(OdooService)
