"""Fake Facebook and Instagram Graph APIs for the end-to-end tests (standard
library only).

One process serves graph.facebook.com and graph.instagram.com, in the real
services' shapes:
  GET /{id}?fields=access_token            the page token for a page (user token)
  GET /v20.0/{id}/?fields=...              page fields, or one post ("page_post")
  GET /v20.0/{page}/feed/?fields=...       the page's posts, first page only read
  GET /v20.0/{page}/posts/?fields=...      the page's posts in pages
  GET /v20.0/{post}/comments?fields=...    a post's comments in pages
  GET /v21.0/{id}/?fields=...              an Instagram user
  GET /v21.0/{id}/media/?fields=...        an Instagram user's media
Lists come as {"data": [...], "paging": {"cursors": {...}, "next": ...}}; the
next link carries "access_token=" and an "after" cursor as the real service
writes it. Requested fields only (and "id"); "reactions.summary(1).limit(0)",
"comments.summary(1).limit(0)" and "shares" as the real summaries.

Every request must carry a token: as a bearer header or, as the real service
also takes it, an access_token query parameter; the control command "auth"
lists which was used for each request. A wrong token gets the error object
{"error": {"message", "type", "code": 190, "error_subcode", "fbtrace_id"}}.

Control commands (POST /__control/<command>, JSON body) besides "script" and
"reset":
  seed   {"user_token"?: "...",
          "pages": {id: {"fields": {...}, "posts": [{"id", ...fields,
                    "likes"?: n, "comment_count"?: n, "shares"?: n,
                    "comments": [{...}]}], "page_size"?: 25,
                    "comment_page_size"?: 25, "next"?: "self" | "other_host"}},
          "ig_users": {id: {"fields": {...}, "media": [{...}]}}}
  fault  {"kind": "expire_after_use", "page": id}: the next page token issued
                    for that page is good for one request, then answers
                    code 190 (later tokens stay good)
         {"kind": "code", "id": id, "code": 100 | 190 | 4, "times"?: n}:
                    requests naming that id (token or Graph request) get that
                    error object (for ever when no "times")
  auth   {}: [{"path", "via": "header" | "query" | "none", "token"}]
  tokens {}: {"issued": [page tokens issued, in order]}
"""
import base64
import json
import threading
import urllib.parse

try:
    from .fakeservice import Answer, FakeService, serve
except ImportError:  # run as a script
    from testenv.fakeservice import Answer, FakeService, serve

FACEBOOK_HOST = "graph.facebook.com"
INSTAGRAM_HOST = "graph.instagram.com"
USER_TOKEN = "EAAB-user-token-0123456789"
MESSAGES = {
    100: ("(#100) Tried accessing nonexisting field (access_token) on node type (Post)", "OAuthException", 33),
    190: ("Error validating access token: Session has expired on Tuesday, 02-Jan-24 10:00:00 PST.",
          "OAuthException", 463),
    4: ("(#4) Application request limit reached", "OAuthException", 2446079),
}


def error_answer(code, message=None):
    text, kind, sub = MESSAGES.get(code, ("(#%d) Unsupported get request." % code, "GraphMethodException", 33))
    body = {"error": {"message": message or text, "type": kind, "code": code, "error_subcode": sub,
                      "fbtrace_id": "AbCdEfGh123"}}
    return Answer(status=403 if code == 4 else 400, json_body=body)


def cursor(n):
    return base64.b64encode(("cursor:%d" % n).encode()).decode().rstrip("=")


def uncursor(text):
    try:
        raw = base64.b64decode(text + "=" * (-len(text) % 4)).decode()
        return int(raw.split(":", 1)[1])
    except (ValueError, IndexError, UnicodeDecodeError):
        return 0


class FacebookService(FakeService):
    def reset_state(self):
        self.state_lock = getattr(self, "state_lock", None) or threading.Lock()
        self.user_token = USER_TOKEN
        self.pages = {}
        self.posts = {}        # post id -> post (with "comments")
        self.ig_users = {}
        self.page_tokens = {}  # token -> page id
        self.issued = []
        self.used = {}         # token -> uses
        self.expiring = set()  # pages whose next token is good once
        self.once = set()      # tokens good for one request
        self.faults = []
        self.auth = []

    # --- control ------------------------------------------------------------
    def control(self, command, payload):
        with self.state_lock:
            if command == "seed":
                self.user_token = payload.get("user_token", self.user_token)
                for pid, page in payload.get("pages", {}).items():
                    self.pages[pid] = page
                    for post in page.get("posts", []):
                        self.posts[post["id"]] = post
                self.ig_users.update(payload.get("ig_users", {}))
            elif command == "fault":
                if payload["kind"] == "expire_after_use":
                    self.expiring.add(payload["page"])
                else:
                    self.faults.append(dict(payload))
            elif command == "auth":
                return {"requests": self.auth}
            elif command == "tokens":
                return {"issued": self.issued}
            else:
                return Answer(404, json_body={"error": "unknown control command %s" % command})
        return {"ok": True}

    # --- helpers ------------------------------------------------------------
    def token_of(self, req):
        bearer = req.bearer()
        if bearer is not None:
            return bearer, "header"
        if "access_token" in req.query:
            return req.query["access_token"], "query"
        return None, "none"

    def fault_for(self, ident):
        for f in self.faults:
            if f["id"] != ident:
                continue
            if "times" in f:
                if f["times"] <= 0:
                    continue
                f["times"] -= 1
            return error_answer(int(f["code"]))
        return None

    def check_token(self, token, page_id):
        """None when the token may read this page's data, else the error."""
        if token == self.user_token:
            return None
        owner = self.page_tokens.get(token)
        if owner is None:
            return error_answer(190, "Invalid OAuth access token - Cannot parse access token")
        if token in self.once:
            self.used[token] = self.used.get(token, 0) + 1
            if self.used[token] > 1:
                return error_answer(190)
        return None

    @staticmethod
    def wanted(req):
        text = req.query.get("fields", "")
        return [f for f in text.split(",") if f]

    @staticmethod
    def shape(obj, fields):
        out = {}
        if "id" in obj:
            out["id"] = obj["id"]
        for f in fields:
            if f == "reactions.summary(1).limit(0)":
                out["reactions"] = {"data": [], "summary": {"total_count": obj.get("likes", 0),
                                                            "viewer_reaction": "NONE"}}
            elif f == "comments.summary(1).limit(0)":
                out["comments"] = {"data": [], "summary": {"order": "ranked",
                                                           "total_count": obj.get("comment_count", 0),
                                                           "can_comment": True}}
            elif f == "shares":
                if "shares" in obj:
                    out["shares"] = {"count": obj["shares"]}
            else:
                # The tests ask "Children" for "children" as users do.
                key = next((k for k in obj if k.lower() == f.lower()), None)
                if key is not None and key not in ("comments", "media", "likes", "comment_count"):
                    out[key] = obj[key]
        return out

    def listing(self, req, host, version, ident, edge, items, size, token, next_kind=None):
        start = uncursor(req.query.get("after", "")) if req.query.get("after") else 0
        chunk = items[start:start + size]
        fields = self.wanted(req)
        body = {"data": [self.shape(x, fields) for x in chunk]}
        paging = {}
        if chunk:
            paging["cursors"] = {"before": cursor(start), "after": cursor(start + len(chunk))}
        if start + len(chunk) < len(items):
            query = urllib.parse.urlencode({"access_token": token, "pretty": "0", "fields": ",".join(fields),
                                            "limit": str(size), "after": cursor(start + len(chunk))},
                                           safe="(),.")
            link = "https://%s/%s/%s/%s?%s" % (host, version, ident, edge, query)
            if next_kind == "self":
                link = "https://%s%s" % (host, req.target)
            elif next_kind == "other_host":
                link = "https://graph.facebook.com.example.net/%s/%s/%s?%s" % (version, ident, edge, query)
            paging["next"] = link
        if paging:
            body["paging"] = paging
        return Answer(json_body=body)

    # --- API ----------------------------------------------------------------
    def answer(self, req):
        with self.state_lock:
            token, via = self.token_of(req)
            self.auth.append({"path": req.target, "via": via, "token": token})
            host = (req.header("Host") or FACEBOOK_HOST).split(":")[0]
            parts = req.path.strip("/").split("/")
            if req.method != "GET" or not parts or not parts[0]:
                return None
            if not parts[0].startswith("v"):
                return self.page_token(req, urllib.parse.unquote(parts[0]), token)
            version = parts[0]
            ident = urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
            edge = parts[2] if len(parts) > 2 else ""
            fault = self.fault_for(ident)
            if fault:
                return fault
            if host == INSTAGRAM_HOST:
                return self.instagram(req, version, ident, edge, token)
            return self.facebook(req, version, ident, edge, token)

    def page_token(self, req, ident, token):
        fault = self.fault_for(ident)
        if fault:
            return fault
        if token != self.user_token:
            return error_answer(190, "Invalid OAuth access token - Cannot parse access token")
        if req.query.get("fields") != "access_token":
            return error_answer(100, "(#100) Unknown fields")
        if ident in self.ig_users:
            issued = "IGQ-page-token-%s-%d" % (ident, len(self.issued) + 1)
        elif ident in self.pages:
            issued = "EAAP-page-token-%s-%d" % (ident, len(self.issued) + 1)
        else:
            return error_answer(100)
        self.issued.append(issued)
        self.page_tokens[issued] = ident
        if ident in self.expiring:
            self.expiring.discard(ident)
            self.once.add(issued)
        return Answer(json_body={"access_token": issued, "id": ident})

    def facebook(self, req, version, ident, edge, token):
        page_id = ident.split("_")[0]
        if ident not in self.pages and ident not in self.posts:
            return error_answer(100, "(#100) Object with ID '%s' does not exist" % ident)
        refused = self.check_token(token, page_id)
        if refused:
            return refused
        if edge == "":
            obj = self.pages[ident].get("fields", {}) if ident in self.pages else self.posts[ident]
            obj = dict(obj, id=ident)
            return Answer(json_body=self.shape(obj, self.wanted(req)))
        if edge in ("feed", "posts") and ident in self.pages:
            page = self.pages[ident]
            return self.listing(req, FACEBOOK_HOST, version, ident, edge, page.get("posts", []),
                                int(req.query.get("limit") or page.get("page_size", 25)), token,
                                page.get("next"))
        if edge == "comments" and ident in self.posts:
            page = self.pages.get(page_id, {})
            size = int(req.query.get("limit") or page.get("comment_page_size", 25))
            return self.listing(req, FACEBOOK_HOST, version, ident, edge, self.posts[ident].get("comments", []),
                                size, token, page.get("next"))
        return error_answer(100, "(#100) Unknown edge %s" % edge)

    def instagram(self, req, version, ident, edge, token):
        user = self.ig_users.get(ident)
        if user is None:
            return error_answer(100, "(#100) Object with ID '%s' does not exist" % ident)
        if token != self.user_token and self.page_tokens.get(token) != ident:
            return error_answer(190, "Invalid OAuth access token - Cannot parse access token")
        if edge == "":
            return Answer(json_body=self.shape(dict(user.get("fields", {}), id=ident), self.wanted(req)))
        if edge == "media":
            return self.listing(req, INSTAGRAM_HOST, version, ident, edge, user.get("media", []), 25, token)
        return error_answer(100, "(#100) Unknown edge %s" % edge)


def start_facebook(app):
    return app.start_service(FacebookService, [FACEBOOK_HOST, INSTAGRAM_HOST])


if __name__ == "__main__":
    serve(FacebookService)
