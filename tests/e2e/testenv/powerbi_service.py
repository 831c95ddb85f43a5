#!/usr/bin/env python3
"""Fake Power BI REST API (push datasets) and the maker's OAuth relay, in one
process (standard library only). The relay is the Graph fake's; it also
checks the Power BI scopes of the form.

Hosts it answers:
  api.powerbi.com (or any)  /v1.0/myorg: GET groups; GET and POST datasets
                            (by themselves and under /groups/<id>); DELETE
                            and POST datasets/<id>/tables/<name>/rows
  <any>/oauth/AzureRenewToken.php
                            the relay: client_id, secret and scope

Answers have the real shapes: collections are {"@odata.context", "value"},
a new dataset is 201 with its "id", rows are 200 with no body, errors are
{"error":{"code":...,"message":...}} (or "pbi.error" in place of the
message). An expired token is a 403 with the code "TokenExpired".

A dataset definition is checked as the service checks it: "defaultMode"
"Push", at least one table, 1 to 75 columns of a known "dataType" with
unique names; rows are checked against the table's columns (every member a
column, values of the column's type), at most 10000 a request. Bodies must
be strict JSON (no raw control characters in strings).

Control commands (POST /__control/<command>, JSON body), besides the Graph
fake's (credentials, fault, state, reset):
  seed_powerbi {"groups": [{"name", "id"?}], "datasets": [{"name", "group"?
                 (a workspace name; none: My workspace), "push"? (true),
                 "id"?, "tables": [{"name", "columns": [{"name",
                 "dataType"}]}]}], "replace"? }
  powerbi_state            every dataset with its tables, their columns and
                           their rows
  scope {"scope": text}    the scope the relay expects
Fault kinds added here (fault {"kind": K, "path", "method", "times", ...}):
  token_expired (the Power BI 403), html (status: an HTML page), error
  (status, code, message: without a message the error carries "pbi.error"),
  and, taken once the request is carried out (a write is stored first):
  cut (bytes: the answer stops after that many body bytes, the connection
  closes; an answer without a body claims one), slow (seconds)
"""
import datetime
import json
import threading
import urllib.parse
import uuid

from testenv.fakeservice import Answer, main
from testenv.graph_service import GraphService, json_answer

RESOURCE = "https://analysis.windows.net"
SCOPE = "%s/powerbi/api/Dataset.ReadWrite.All %s/powerbi/api/Workspace.ReadWrite.All" % (RESOURCE, RESOURCE)
CONTEXT = "http://wabi-west-europe-e-primary-redirect.analysis.windows.net/v1.0/myorg/$metadata#"
DATA_TYPES = {"Int64", "Double", "Boolean", "Datetime", "DateTime", "String", "Decimal"}
MAX_COLUMNS = 75
MAX_ROWS = 10000

DEFAULT_GROUPS = [{"name": "Sales Team", "id": "f089354e-8366-4e18-aea3-4cb4a3a50b48"},
                  {"name": "Finance", "id": "3d9b93c6-7b6d-4801-a491-1738910904fd"}]
DEFAULT_DATASETS = [
    # A dataset that takes no pushed rows stands before a push dataset of
    # the same name.
    {"name": "Sales History", "push": False, "id": "cfafbeb1-8037-4d0c-896e-a46fb27ff229"},
    {"name": "Sales History", "id": "5f2e1a3b-0c4d-4e5f-8a9b-0c1d2e3f4a5b",
     "tables": [{"name": "Sales Table", "columns": [{"name": "Region", "dataType": "String"},
                                                     {"name": "Amount", "dataType": "Double"}]}]},
    {"name": "Team Archive", "group": "Sales Team", "push": False, "id": "7a1c2d3e-4f50-4617-8293-a4b5c6d7e8f9"},
]


def pbi_error(status, code, message=None, headers=None):
    err = {"code": code}
    if message is None:
        err["pbi.error"] = {"code": code, "parameters": {}, "details": [], "exceptionCulprit": 1}
    else:
        err["message"] = message
    return json_answer({"error": err}, status=status, headers=headers)


def parse_strict(body):
    """The body as JSON, or None when it is not strict JSON."""
    try:
        return json.loads(body.decode("utf-8"), strict=True)
    except (UnicodeDecodeError, ValueError):
        return None


def value_fits(data_type, v):
    if v is None:
        return True
    if data_type == "String":
        return isinstance(v, str)
    if data_type == "Boolean":
        return isinstance(v, bool) or v in ("true", "false")
    if data_type in ("Datetime", "DateTime"):
        if not isinstance(v, str):
            return False
        for fmt in ("%m/%d/%Y %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d"):
            try:
                datetime.datetime.strptime(v, fmt)
                return True
            except ValueError:
                pass
        return False
    if data_type == "Int64":
        if isinstance(v, bool):
            return False
        if isinstance(v, int):
            return True
        try:
            int(v)
            return True
        except (TypeError, ValueError):
            return False
    # Double, Decimal
    if isinstance(v, bool):
        return False
    try:
        float(v)
        return True
    except (TypeError, ValueError):
        return False


class PowerBIService(GraphService):
    def reset_state(self):
        super().reset_state()
        with self.state_lock:
            self.scope = SCOPE
            self.groups = []
            self.datasets = []
            self.seed_powerbi({"groups": DEFAULT_GROUPS, "datasets": DEFAULT_DATASETS})

    # --- state --------------------------------------------------------------
    def seed_powerbi(self, payload):
        if payload.get("replace"):
            self.groups, self.datasets = [], []
        for g in payload.get("groups", []):
            self.groups.append({"id": g.get("id") or str(uuid.uuid4()), "name": g["name"]})
        for d in payload.get("datasets", []):
            group_id = None
            if d.get("group"):
                group_id = next(g["id"] for g in self.groups if g["name"] == d["group"])
            tables = {t["name"]: {"columns": list(t.get("columns", [])), "rows": list(t.get("rows", []))}
                      for t in d.get("tables", [])}
            self.datasets.append({"id": d.get("id") or str(uuid.uuid4()), "name": d["name"], "group": group_id,
                                  "push": d.get("push", True), "tables": tables, "measures": []})

    def control(self, command, payload):
        with self.state_lock:
            if command == "seed_powerbi":
                self.seed_powerbi(payload)
                return {"ok": True}
            if command == "scope":
                self.scope = payload.get("scope", SCOPE)
                return {"ok": True}
            if command == "powerbi_state":
                return {"groups": self.groups, "datasets": self.datasets}
        return super().control(command, payload)

    # --- answers -------------------------------------------------------------
    def answer(self, req):
        # Any host: a sovereign cloud's API host as well as api.powerbi.com.
        if req.path.startswith("/v1.0/myorg"):
            path = urllib.parse.unquote(req.path)
            after = self.take_fault(req, path, slow=True)
            ans = self.powerbi(req, path)
            if after and isinstance(ans, Answer):
                if after["kind"] == "cut":
                    n = int(after.get("bytes", 20))
                    if len(ans.body) <= n:
                        ans.body += b" " * (n + 16)
                    ans.partial = n
                else:
                    ans.delay = float(after.get("seconds", 8))
            return ans
        return super().answer(req)

    def relay(self, req):
        if req.method == "POST" and req.form().get("scope") != self.scope:
            with self.state_lock:
                self.relay_calls += 1
            return Answer(200, body="Error: AADSTS70011: The provided value for the input parameter 'scope' "
                                    "is not valid.", headers=[("Content-Type", "text/plain")])
        return super().relay(req)

    def fault_answer(self, f):
        kind = f["kind"]
        if kind == "token_expired":
            return pbi_error(403, "TokenExpired", "Access token has expired, resubmit with a new access token",
                             headers=[("x-ms-routing-hint", "host001_imrs")])
        if kind == "html":
            return Answer(int(f.get("status", 500)),
                          body="<!DOCTYPE html><html><head><title>Internal Server Error</title></head>"
                               "<body><h1>Something went wrong</h1><p>{\"not\": \"json\"}</p></body></html>",
                          headers=[("Content-Type", "text/html; charset=utf-8")])
        if kind == "error":
            return pbi_error(int(f.get("status", 400)), f.get("code", "InvalidRequest"), f.get("message"))
        return super().fault_answer(f)

    def powerbi(self, req, path):
        f = self.take_fault(req, path)
        if f:
            return self.fault_answer(f)
        with self.state_lock:
            # None: a token the relay never issued; True: expired.
            issued = self.tokens.get(req.bearer() or "")
        if issued is None:
            return pbi_error(403, "PowerBINotAuthorizedException")
        if issued:
            return self.fault_answer({"kind": "token_expired"})
        parts = path[len("/v1.0/myorg"):].strip("/").split("/")
        with self.state_lock:
            if parts == ["groups"] and req.method == "GET":
                value = [{"id": g["id"], "isReadOnly": False, "isOnDedicatedCapacity": False, "type": "Workspace",
                          "name": g["name"]} for g in self.groups]
                return json_answer({"@odata.context": CONTEXT + "groups", "@odata.count": len(value),
                                    "value": value})
            group_id = None
            if parts[0] == "groups":
                if len(parts) < 3 or not any(g["id"] == parts[1] for g in self.groups):
                    return pbi_error(404, "PowerBIEntityNotFound")
                group_id = parts[1]
                parts = parts[2:]
            if parts[0] != "datasets":
                return pbi_error(404, "EntityNotFound", "No HTTP resource was found that matches the request URI")
            if len(parts) == 1:
                if req.method == "GET":
                    value = [self.dataset_json(d) for d in self.datasets if d["group"] == group_id]
                    return json_answer({"@odata.context": CONTEXT + "datasets", "value": value})
                if req.method == "POST":
                    return self.create_dataset(req, group_id)
                return pbi_error(405, "MethodNotAllowed", "The requested resource does not support the method")
            dataset = next((d for d in self.datasets if d["id"] == parts[1] and d["group"] == group_id), None)
            if dataset is None:
                return pbi_error(404, "ItemNotFound", "Dataset %s is not found! please verify datasetId is correct "
                                                      "and user have sufficient permissions." % parts[1])
            if len(parts) == 5 and parts[2] == "tables" and parts[4] == "rows":
                table = dataset["tables"].get(parts[3])
                if table is None or not dataset["push"]:
                    return pbi_error(404, "ItemNotFound", "Table '%s' is not found in dataset %s."
                                     % (parts[3], dataset["id"]))
                if req.method == "DELETE":
                    table["rows"] = []
                    return Answer(200, body=b"")
                if req.method == "POST":
                    return self.add_rows(req, table)
            return pbi_error(404, "EntityNotFound", "No HTTP resource was found that matches the request URI")

    @staticmethod
    def dataset_json(d):
        return {"id": d["id"], "name": d["name"], "addRowsAPIEnabled": d["push"],
                "configuredBy": "admin@contoso.onmicrosoft.com", "isRefreshable": not d["push"],
                "isEffectiveIdentityRequired": False, "isEffectiveIdentityRolesRequired": False,
                "isOnPremGatewayRequired": False, "targetStorageMode": "PushStreaming" if d["push"] else "Abf",
                "createdDate": "2026-01-05T09:00:00.000Z", "upstreamDatasets": [], "users": []}

    def create_dataset(self, req, group_id):
        definition = parse_strict(req.body)
        problem = self.check_definition(definition)
        if problem:
            return pbi_error(400, "InvalidRequest", problem)
        tables = {t["name"]: {"columns": t["columns"], "rows": []} for t in definition["tables"]}
        d = {"id": str(uuid.uuid4()), "name": definition["name"], "group": group_id, "push": True,
             "tables": tables, "measures": [m for t in definition["tables"] for m in t.get("measures", [])]}
        self.datasets.append(d)
        body = dict({"@odata.context": CONTEXT + "datasets/$entity"}, **self.dataset_json(d))
        body["defaultRetentionPolicy"] = "None"
        return json_answer(body, status=201)

    @staticmethod
    def check_definition(d):
        if not isinstance(d, dict):
            return "The request body is not valid JSON."
        if not isinstance(d.get("name"), str) or not d["name"]:
            return "Dataset name is missing."
        if d.get("defaultMode") != "Push":
            return "Only push datasets are created here, not %r." % d.get("defaultMode")
        tables = d.get("tables")
        if not isinstance(tables, list) or not tables:
            return "A dataset needs at least one table."
        for t in tables:
            if not isinstance(t, dict) or not isinstance(t.get("name"), str) or not t["name"]:
                return "Table name is missing."
            cols = t.get("columns")
            if not isinstance(cols, list) or not cols:
                return "Table '%s' has no columns." % t.get("name")
            if len(cols) > MAX_COLUMNS:
                return "Table '%s' has %d columns; at most %d are allowed." % (t["name"], len(cols), MAX_COLUMNS)
            names = set()
            for c in cols:
                if not isinstance(c, dict) or not isinstance(c.get("name"), str) or not c["name"]:
                    return "A column of table '%s' has no name." % t["name"]
                if c["name"] in names:
                    return "Column '%s' is defined twice." % c["name"]
                names.add(c["name"])
                if c.get("dataType") not in DATA_TYPES:
                    return "Column '%s' has the unknown data type %r." % (c["name"], c.get("dataType"))
                if "formatString" in c and not isinstance(c["formatString"], str):
                    return "Column '%s' has a format string that is not a text." % c["name"]
            measures = t.get("measures", [])
            if not isinstance(measures, list) or any(
                    not isinstance(m, dict) or not m.get("name") or not m.get("expression") for m in measures):
                return "The measures of table '%s' are not a list of names and expressions." % t["name"]
        return None

    @staticmethod
    def add_rows(req, table):
        body = parse_strict(req.body)
        rows = body.get("rows") if isinstance(body, dict) else None
        if not isinstance(rows, list):
            return pbi_error(400, "InvalidRequest", "The request body is not valid JSON with rows.")
        if len(rows) > MAX_ROWS:
            return pbi_error(400, "InvalidRequest", "A request may add at most %d rows, not %d." % (MAX_ROWS, len(rows)))
        types = {c["name"]: c["dataType"] for c in table["columns"]}
        for i, row in enumerate(rows):
            if not isinstance(row, dict):
                return pbi_error(400, "InvalidRequest", "Row %d is not an object." % i)
            for k, v in row.items():
                if k not in types:
                    return pbi_error(400, "InvalidRequest", "Column '%s' of row %d is not in the table." % (k, i))
                if not value_fits(types[k], v):
                    return pbi_error(400, "InvalidRequest", "Value %r of column '%s' in row %d is not a %s."
                                     % (v, k, i, types[k]))
        table["rows"].extend(rows)
        return Answer(200, body=b"")


if __name__ == "__main__":
    main(PowerBIService)
