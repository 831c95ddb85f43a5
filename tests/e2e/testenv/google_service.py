"""Fake Google APIs for the report actions (standard library only).

One server answers every Google host the actions use:
  www.googleapis.com            POST /oauth2/v4/token, POST /oauth2/v3/token,
                                GET /youtube/v3/channels
  accounts.google.com           POST /o/oauth2/token
  analyticsdata.googleapis.com  POST /v1beta/properties/{id}:runReport
  googleads.googleapis.com      POST /v17/customers/{id}/googleAds:search
  youtubeanalytics.googleapis.com  GET /v2/reports
Its certificate names every one of them and *.googleapis.com and
*.google.com. Token grants must be form bodies with the configured client
and refresh token (else {"error":"invalid_grant",...} with 400); every API
request must carry a bearer token the fake issued; Ads requests also the
developer token and login customer id. JSON bodies are parsed strictly
(no duplicate members, no NaN, nothing after the value); a body that does
not parse gets the API's 400 error object.

Answers in the real shapes:
  runReport  dimensionHeaders, metricHeaders, rows (dimensionValues and
             metricValues of {"value": ...}), rowCount, metadata, kind;
             rows and rowCount are left out of an empty page
  search     results (resource object with resourceName, metrics, segments;
             int64 values as strings, zero metrics left out), fieldMask,
             nextPageToken, queryResourceConsumption
  channels   kind, etag, pageInfo, items [{kind, etag, id}]
  reports    kind, columnHeaders, rows (arrays, numbers as JSON numbers);
             rows left out when there are none
  errors     {"error": {"code", "message", "status", "details"|"errors"}}

Control commands (POST /__control/<command>, JSON body) besides "script"
and "reset":
  ga       {"rows": N | [[dims...], [mets...]] ..., "page_cap": n}
  ads      {"rows": [{"campaign.id": "1", "segments.date": "...",
            "metrics.clicks": 5, ...}], "page_size": n,
            "empty_page_after": k (an empty page with a token after page k)}
  youtube  {"rows": N | [[...], ...], "channel": "UC...", "columns": [...],
            "ignore_start": true (every page starts at the first row)}
  ga       also takes "ignore_offset": true (every page starts at the first
           row) and "claimed_count": n (the rowCount every page claims)
  tokens   {}: {"issued": number of access tokens granted}
  credentials {"client_secret", "refresh_token", "token_prefix"}: what the
           grant takes, and the access tokens it issues (prefix + number)
  echo     {"grant": bool, "api": bool}: the grant refuses, and every API
           request is refused with 401, with the secrets it was sent (the
           client secret and refresh token, the bearer token) in every
           spelling of testenv.secret_spellings in the error's text
"""
import json
import re
import urllib.parse

try:
    from .fakeservice import Answer, FakeService, json_answer, serve
    from .secret_spellings import spellings
except ImportError:  # run as a script
    from testenv.fakeservice import Answer, FakeService, json_answer, serve
    from testenv.secret_spellings import spellings

CLIENT_ID = "1234-fake.apps.googleusercontent.com"
# Characters a form body must carry encoded.
CLIENT_SECRET = "GOCSPX-s3cr+t&x=1%41"
REFRESH_TOKEN = "1//0refresh+token/with=&chars"
DEV_TOKEN = "dev-TOKEN-abc123"
LOGIN_CUSTOMER_ID = "1112223333"
CHANNEL_ID = "UCxyz"

OAUTH_HOST = "www.googleapis.com"
ACCOUNTS_HOST = "accounts.google.com"
GA_HOST = "analyticsdata.googleapis.com"
ADS_HOST = "googleads.googleapis.com"
YT_HOST = "youtubeanalytics.googleapis.com"
HOSTS = [OAUTH_HOST, ACCOUNTS_HOST, GA_HOST, ADS_HOST, YT_HOST, "*.googleapis.com", "*.google.com"]

KNOWN_METRICS = ("clicks", "impressions", "cost_micros", "ctr", "conversions")
TOKEN_PATHS = {("/oauth2/v4/token", OAUTH_HOST), ("/oauth2/v3/token", OAUTH_HOST),
               ("/o/oauth2/token", ACCOUNTS_HOST)}
HTML_502 = ("<!DOCTYPE html>\n<html lang=en>\n  <meta charset=utf-8>\n  <title>Error 502 (Server Error)!!1</title>\n"
            "  <p><b>502.</b> <ins>That's an error.</ins>\n  <p>The server encountered a temporary error and could "
            "not complete your request.<p>Please try again in 30 seconds.  <ins>That's all we know.</ins>\n")


def strict_json(raw):
    """The value of a JSON text, or raises ValueError."""
    def pairs(items):
        keys = [k for k, _ in items]
        if len(keys) != len(set(keys)):
            raise ValueError("duplicate member")
        return dict(items)

    def no_constant(name):
        raise ValueError("not JSON: %s" % name)

    return json.loads(raw.decode("utf-8"), object_pairs_hook=pairs, parse_constant=no_constant)


def every_spelling(secret):
    """The secret in each spelling a service or proxy may echo it."""
    return " | ".join(spellings(secret).values())


def google_error(code, message, status, **extra):
    err = {"code": code, "message": message, "status": status}
    err.update(extra)
    return json_answer({"error": err}, status=code)


def camel(name):
    head, *rest = name.split("_")
    return head + "".join(p[:1].upper() + p[1:] for p in rest)


def camel_path(field):
    return ".".join(camel(p) for p in field.split("."))


class GoogleService(FakeService):
    def reset_state(self):
        self.issued = 0
        self.tokens = set()
        self.ga_rows = []
        self.ga_page_cap = None
        self.ads_rows = []
        self.ads_page_size = 10000
        self.ads_empty_after = None
        self.yt_rows = []
        self.yt_columns = None
        self.yt_ignore_start = False
        self.ga_ignore_offset = False
        self.ga_claimed = None
        self.channel = CHANNEL_ID
        self.client_secret = CLIENT_SECRET
        self.refresh_token = REFRESH_TOKEN
        self.token_prefix = "ya29.fake-access-"
        self.echo_grant = False
        self.echo_api = False

    # --- control ------------------------------------------------------
    def control(self, command, payload):
        if command == "ga":
            rows = payload.get("rows", 0)
            self.ga_rows = rows if isinstance(rows, list) else None
            self.ga_count = rows if isinstance(rows, int) else len(rows)
            self.ga_page_cap = payload.get("page_cap")
            self.ga_ignore_offset = payload.get("ignore_offset", False)
            self.ga_claimed = payload.get("claimed_count")
            return {"ok": True}
        if command == "ads":
            self.ads_rows = payload.get("rows", [])
            self.ads_page_size = payload.get("page_size", 10000)
            self.ads_empty_after = payload.get("empty_page_after")
            return {"ok": True}
        if command == "youtube":
            rows = payload.get("rows", 0)
            self.yt_rows = rows if isinstance(rows, list) else None
            self.yt_count = rows if isinstance(rows, int) else len(rows)
            self.yt_columns = payload.get("columns")
            self.channel = payload.get("channel", CHANNEL_ID)
            self.yt_ignore_start = payload.get("ignore_start", False)
            return {"ok": True}
        if command == "tokens":
            return {"issued": self.issued}
        if command == "credentials":
            self.client_secret = payload.get("client_secret", self.client_secret)
            self.refresh_token = payload.get("refresh_token", self.refresh_token)
            self.token_prefix = payload.get("token_prefix", self.token_prefix)
            return {"ok": True}
        if command == "echo":
            self.echo_grant = payload.get("grant", False)
            self.echo_api = payload.get("api", False)
            return {"ok": True}
        return Answer(404, json_body={"error": "unknown control command %s" % command})

    # --- requests -----------------------------------------------------
    def answer(self, req):
        host = (req.header("Host") or "").split(":")[0]
        if (req.path, host) in TOKEN_PATHS:
            return self.grant(req)
        if host == OAUTH_HOST and req.path == "/youtube/v3/channels":
            return self.authorized(req) or self.channels(req)
        if host == GA_HOST and re.fullmatch(r"/v1beta/properties/[^/]+:runReport", req.path):
            return self.authorized(req) or self.run_report(req)
        if host == ADS_HOST and re.fullmatch(r"/v17/customers/[^/]+/googleAds:search", req.path):
            return self.authorized(req) or self.ads_search(req)
        if host == YT_HOST and req.path == "/v2/reports":
            return self.authorized(req) or self.reports(req)
        return None

    def grant(self, req):
        if req.method != "POST":
            return google_error(405, "Method Not Allowed", "METHOD_NOT_ALLOWED")
        ctype = (req.header("Content-Type") or "").split(";")[0].strip().lower()
        try:
            if ctype != "application/x-www-form-urlencoded":
                raise ValueError(ctype)
            pairs = urllib.parse.parse_qsl(req.body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
        except (ValueError, UnicodeDecodeError):
            return json_answer({"error": "invalid_request", "error_description": "Invalid form body"}, status=400)
        form = dict(pairs)
        if len(form) != len(pairs) or form.get("grant_type") != "refresh_token":
            return json_answer({"error": "unsupported_grant_type", "error_description": "Invalid grant_type: "},
                               status=400)
        if self.echo_grant:
            return json_answer({"error": "invalid_grant", "error_description": "Bad Request: client_secret %s, "
                                "refresh_token %s" % (every_spelling(form.get("client_secret", "")),
                                                      every_spelling(form.get("refresh_token", ""))),
                                "refresh_token": form.get("refresh_token", "")}, status=400)
        if form.get("client_id") != CLIENT_ID or form.get("client_secret") != self.client_secret:
            return json_answer({"error": "invalid_client", "error_description": "Unauthorized"}, status=401)
        if form.get("refresh_token") != self.refresh_token:
            return json_answer({"error": "invalid_grant", "error_description": "Bad Request"}, status=400)
        self.issued += 1
        token = "%s%d" % (self.token_prefix, self.issued)
        self.tokens.add(token)
        return json_answer({"access_token": token, "expires_in": 3599,
                            "scope": "https://www.googleapis.com/auth/analytics.readonly", "token_type": "Bearer"})

    def authorized(self, req):
        """None when the request may go on, else the error answer."""
        if req.bearer() not in self.tokens:
            return google_error(401, "Request had invalid authentication credentials. Expected OAuth 2 access "
                                     "token, login cookie or other valid authentication credential.",
                                "UNAUTHENTICATED")
        if "access_token" in req.query:
            return google_error(400, "access_token must not be in the address", "INVALID_ARGUMENT")
        if self.echo_api:
            return google_error(401, "Request had invalid authentication credentials: the token %s has expired"
                                % every_spelling(req.bearer()), "UNAUTHENTICATED")
        return None

    def body_json(self, req):
        try:
            return strict_json(req.body), None
        except (ValueError, UnicodeDecodeError) as e:
            return None, google_error(400, "Invalid JSON payload received. %s" % e, "INVALID_ARGUMENT")

    # --- Analytics ----------------------------------------------------
    def run_report(self, req):
        body, err = self.body_json(req)
        if err:
            return err
        allowed = {"dateRanges", "dimensions", "metrics", "dimensionFilter", "metricFilter", "keepEmptyRows",
                   "limit", "offset"}
        if not isinstance(body, dict) or set(body) - allowed:
            return google_error(400, "Invalid JSON payload received. Unknown name.", "INVALID_ARGUMENT")
        dims = [d["name"] for d in body.get("dimensions", [])]
        mets = [m["name"] for m in body.get("metrics", [])]
        if not mets:
            return google_error(400, "At least one metric is required.", "INVALID_ARGUMENT")
        limit, offset = int(body.get("limit", 10000)), int(body.get("offset", 0))
        if self.ga_ignore_offset:
            offset = 0
        count = self.ga_count if self.ga_rows is None else len(self.ga_rows)
        size = max(0, min(limit, count - offset))
        if self.ga_page_cap:
            size = min(size, self.ga_page_cap)
        rows = []
        for i in range(offset, offset + size):
            if self.ga_rows is None:
                dv = ["%s-%d" % (d, i) for d in dims]
                mv = [str(i * (j + 1)) for j in range(len(mets))]
            else:
                dv, mv = self.ga_rows[i]
            rows.append({"dimensionValues": [{"value": v} for v in dv],
                         "metricValues": [{"value": v} for v in mv]})
        out = {"dimensionHeaders": [{"name": d} for d in dims],
               "metricHeaders": [{"name": m, "type": "TYPE_INTEGER"} for m in mets]}
        if rows:
            out["rows"] = rows
            out["rowCount"] = self.ga_claimed or count
        out["metadata"] = {"currencyCode": "USD", "timeZone": "Europe/Paris"}
        out["kind"] = "analyticsData#runReport"
        return json_answer(out)

    # --- Ads ----------------------------------------------------------
    def ads_search(self, req):
        if req.header("developer-token") != DEV_TOKEN:
            return self.ads_error(401, "UNAUTHENTICATED", {"authenticationError": "DEVELOPER_TOKEN_INVALID"},
                                  "The developer token is not valid.")
        if req.header("login-customer-id") != LOGIN_CUSTOMER_ID:
            return self.ads_error(403, "PERMISSION_DENIED", {"authorizationError": "USER_PERMISSION_DENIED"},
                                  "User doesn't have permission to access customer.")
        body, err = self.body_json(req)
        if err:
            return err
        if not isinstance(body, dict) or set(body) - {"query", "pageToken"} or "query" not in body:
            return google_error(400, "Invalid JSON payload received. Unknown name.", "INVALID_ARGUMENT")
        m = re.fullmatch(r"SELECT (.*) FROM (\w+) WHERE segments\.date >= '(\d{4}-\d{2}-\d{2})' AND "
                         r"segments\.date <= '(\d{4}-\d{2}-\d{2})'(?: LIMIT (\d+))?", body["query"])
        if not m:
            return self.ads_error(400, "INVALID_ARGUMENT", {"queryError": "UNEXPECTED_INPUT"},
                                  "Error in query: unexpected input %s." % body["query"][:40])
        fields = [f.strip() for f in m.group(1).split(",") if f.strip()]
        resource = m.group(2)
        known = {k for row in self.ads_rows for k in row} | {resource + ".id", resource + ".name"} | \
            {"segments.date", "segments.device"} | {"metrics." + n for n in KNOWN_METRICS}
        for f in fields:
            if f not in known:
                return self.ads_error(400, "INVALID_ARGUMENT", {"queryError": "UNRECOGNIZED_FIELD"},
                                      "Unrecognized field in the query: '%s'." % f)
        rows = self.ads_rows[: int(m.group(5))] if m.group(5) else self.ads_rows
        token = body.get("pageToken", "page-0")
        tm = re.fullmatch(r"page-(\d+)(-empty)?", token)
        if not tm:
            return self.ads_error(400, "INVALID_ARGUMENT", {"requestError": "INVALID_PAGE_TOKEN"},
                                  "Page token is invalid.")
        start, empty = int(tm.group(1)), bool(tm.group(2))
        results = [] if empty else [self.ads_result(r, fields, resource, req)
                                    for r in rows[start:start + self.ads_page_size]]
        nxt = start + len(results)
        out = {}
        if results:
            out["results"] = results
        out["fieldMask"] = ",".join(camel_path(f) for f in fields)
        if empty:
            out["nextPageToken"] = "page-%d" % start
        elif nxt < len(rows):
            # The token after page k leads to an empty page first.
            page_number = start // self.ads_page_size + 1
            out["nextPageToken"] = "page-%d%s" % (nxt, "-empty" if page_number == self.ads_empty_after else "")
        out["queryResourceConsumption"] = str(120 + len(results))
        return json_answer(out)

    @staticmethod
    def ads_result(row, fields, resource, req):
        customer = req.path.split("/")[3]
        res_key = camel(resource)
        result = {res_key: {"resourceName": "customers/%s/%ss/%s" % (customer, res_key, row.get(resource + ".id", "0"))}}
        for f in fields:
            group, _, name = f.partition(".")
            value = row.get(f)
            if value is None:
                continue
            if group == "metrics" and value in (0, "0", 0.0):
                continue  # proto3 JSON leaves zero values out
            key = res_key if group == resource else group
            if isinstance(value, int) and not isinstance(value, bool):
                value = str(value)  # int64 travels as a string
            result.setdefault(key, {})[camel(name)] = value
        return result

    @staticmethod
    def ads_error(code, status, error_code, message):
        return google_error(code, "Request contains an invalid argument." if code == 400 else
                            "The caller does not have permission", status,
                            details=[{"@type": "type.googleapis.com/google.ads.googleads.v17.errors.GoogleAdsFailure",
                                      "errors": [{"errorCode": error_code, "message": message}],
                                      "requestId": "fake-request-1"}])

    # --- YouTube ------------------------------------------------------
    def channels(self, req):
        if req.query.get("part") != "id" or req.query.get("mine") != "true":
            return google_error(400, "No filter selected. Expected one of: mine, id, forUsername", "INVALID_ARGUMENT")
        return json_answer({"kind": "youtube#channelListResponse", "etag": "fake-etag-1",
                            "pageInfo": {"totalResults": 1, "resultsPerPage": 5},
                            "items": [{"kind": "youtube#channel", "etag": "fake-etag-2", "id": self.channel}]})

    def reports(self, req):
        q = req.query
        for name in ("startDate", "endDate"):
            if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", q.get(name, "")):
                return self.yt_error("Invalid value at '%s'" % name)
        if q.get("ids") != "channel==" + self.channel:
            return self.yt_error("Forbidden", code=403, reason="forbidden")
        dims = [d for d in q.get("dimensions", "").split(",")]
        mets = [m for m in q.get("metrics", "").split(",")]
        if "" in dims or "" in mets:
            return self.yt_error("Unknown identifier () given in field parameters.dimensions.")
        start = 1 if self.yt_ignore_start else int(q.get("startIndex", "1"))
        size = int(q.get("maxResults", "200"))
        if start < 1 or size < 1:
            return self.yt_error("Invalid value at 'startIndex'")
        columns = self.yt_columns or dims + mets
        headers = [{"name": c, "columnType": "DIMENSION" if c in dims else "METRIC",
                    "dataType": "STRING" if c in dims else "INTEGER"} for c in columns]
        count = self.yt_count if self.yt_rows is None else len(self.yt_rows)
        rows = []
        for i in range(start - 1, min(count, start - 1 + size)):
            if self.yt_rows is None:
                rows.append(["%s-%d" % (c, i + 1) if c in dims else (i + 1) * 10 + k for k, c in enumerate(columns)])
            else:
                rows.append(self.yt_rows[i])
        out = {"kind": "youtubeAnalytics#resultTable", "columnHeaders": headers}
        if rows:
            out["rows"] = rows
        return json_answer(out)

    @staticmethod
    def yt_error(message, code=400, reason="badRequest"):
        return json_answer({"error": {"code": code, "message": message,
                                      "errors": [{"message": message, "domain": "global", "reason": reason}]}},
                           status=code)


def start_google(app):
    """The fake for every Google host the report actions use."""
    return app.start_service(GoogleService, HOSTS, name="google")


if __name__ == "__main__":
    serve(GoogleService)
