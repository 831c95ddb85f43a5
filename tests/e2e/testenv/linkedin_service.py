"""Fake LinkedIn Marketing API (ad analytics) and the LinkedIn pages of the
maker's OAuth relay, in one process for both hosts (standard library only).

  GET /oauth/LIgetToken.php?state=S   the relay's token for the state S:
                                      {"access_token":"..."} when it holds one,
                                      {} when it holds none
  GET /oauth/LiGetToken.php?state=S   the same question while the user signs
                                      in; after `login_after` of these polls
                                      the relay holds the login's new token
  GET /v2/adAnalyticsV2?q=analytics&pivot=P&...&campaigns=urn:li:sponsoredCampaign:ID
  GET /v2/adAnalyticsV2?q=statistics&pivots[0]=P&pivots[1]=Q&...
                                      the campaign's analytics as
                                      {"paging":{...},"elements":[...]}, each
                                      element with the requested fields only
                                      (matched without regard to case, given
                                      with the element's own name)

A state other than the one seeded gets {} from the relay. The analytics need
a bearer token the API accepts; any other gets HTTP 401 with
{"serviceErrorCode":65600,"message":"Invalid access token","status":401}.
Answers are compact JSON, as the service writes it.

Control commands (POST /__control/<command>, JSON body) besides "script" and
"reset":
  seed   {"state": "<id>%5E<secret>" as the relay sees it,
          "tokens": [t1, t2, ...]  what LIgetToken.php answers at its 1st,
                                   2nd, ... call (the last repeats; [] none),
          "extra_member": true     LIgetToken.php adds "expires_in" beside the
                                   token, so its answer is not the one member,
          "login_after": n         polls before the login's token appears
                                   (default 1; -1 never),
          "login_token": "..."     the token the login brings,
          "valid": [tokens the API accepts] (default: every token seeded),
          "campaigns": {id: [element, ...]},
          "generate": n            campaigns not seeded get n elements}
  fault  {"campaign": id, "kind": K, "times"?: n (default: for ever)}
         kinds: unauthorized (401 for any token), service_error (400,
         serviceErrorCode 100), html502 (a proxy's 502 page), text500 (500
         with a text body), drop (connection closed without an answer),
         no_elements (200 with paging only), cut (200, the answer stops
         after its first element and the connection closes; curl ends
         well), elements_object, elements_values, elements_null ("elements"
         of another shape)
  relay_fault {"kind": "cut", "times"?: n}  LIgetToken.php answers its token
         cut short ({"access_token":"AQV-tr), the connection closed
  state  {} -> {"relay": [(page, state)], "polls": n, "analytics": n}
"""
import datetime
import json
import threading
import urllib.parse

try:
    from .fakeservice import Answer, FakeService, main
except ImportError:  # run as a script
    from testenv.fakeservice import Answer, FakeService, main

API_HOST = "api.linkedin.com"
RELAY_HOST = "relay.quillane.test"
CLIENT_ID = "77abcdefgh1234"
CLIENT_SECRET = "WPL_AP1.s3cr3tValue.Xy9Q"
TOKEN = "AQV-linkedin-token-0001"
CAMPAIGN_URN = "urn:li:sponsoredCampaign:"

HTML_502 = ("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
            "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n"
            "<script>var cfg = {\"retry\": true};</script>\r\n</body>\r\n</html>\r\n")


def compact(value, status=200):
    return Answer(status=status, body=json.dumps(value, separators=(",", ":")),
                  headers=[("Content-Type", "application/json"), ("X-RestLi-Protocol-Version", "2.0.0")])


def service_error(code, message, status):
    return compact({"serviceErrorCode": code, "message": message, "status": status}, status=status)


def element(campaign, day, n):
    """One analytics element as the service gives it for a daily pivot."""
    date = {"year": day.year, "month": day.month, "day": day.day}
    return {"impressions": 1000 + n, "clicks": 10 + n % 7, "costInLocalCurrency": "%.2f" % (n * 1.25),
            "dateRange": {"start": date, "end": date}, "pivotValues": [CAMPAIGN_URN + str(campaign)],
            "externalWebsiteConversions": 0, "likes": None}


def generated(campaign, count):
    first = datetime.date(2024, 1, 1)
    return [element(campaign, first + datetime.timedelta(days=i), i) for i in range(count)]


class LinkedinService(FakeService):
    def reset_state(self):
        self.state_lock = getattr(self, "state_lock", None) or threading.Lock()
        with self.state_lock:
            self.state = None
            self.tokens = [TOKEN]
            self.token_calls = 0
            self.extra_member = False
            self.login_after = 1
            self.login_token = "AQV-linkedin-login-token-0002"
            self.login_done = False
            self.polls = 0
            self.valid = None
            self.campaigns = {}
            self.generate = 0
            self.faults = []
            self.relay_faults = []
            self.relay_calls = []
            self.analytics = 0

    # --- control ------------------------------------------------------------
    def control(self, command, payload):
        with self.state_lock:
            if command == "seed":
                for key in ("state", "tokens", "extra_member", "login_after", "login_token", "valid",
                            "generate"):
                    if key in payload:
                        setattr(self, key, payload[key])
                self.campaigns.update(payload.get("campaigns", {}))
                return {"ok": True}
            if command == "fault":
                self.faults.append(dict(payload))
                return {"ok": True}
            if command == "relay_fault":
                self.relay_faults.append(dict(payload))
                return {"ok": True}
            if command == "state":
                return {"relay": self.relay_calls, "polls": self.polls, "analytics": self.analytics}
        return Answer(404, json_body={"error": "unknown control command %s" % command})

    # --- relay --------------------------------------------------------------
    def token_answer(self, token, extra=False):
        if token is None:
            return compact({})
        if extra:
            return compact({"access_token": token, "expires_in": 5184000})
        return compact({"access_token": token})

    def stored_token(self):
        if self.login_done:
            return self.login_token
        if not self.tokens:
            return None
        return self.tokens[min(self.token_calls, len(self.tokens)) - 1] if self.token_calls else self.tokens[0]

    def relay(self, req, page):
        # The state as it stands in the query, not decoded: "%5E" is what the
        # relay splits on.
        raw = ""
        for part in req.query_string.split("&"):
            if part.startswith("state="):
                raw = part[len("state="):]
        self.relay_calls.append((page, raw))
        if self.state is not None and raw != self.state:
            return compact({})
        if page == "LIgetToken.php":
            self.token_calls += 1
            ans = self.token_answer(self.stored_token(), self.extra_member)
            f = next((f for f in self.relay_faults if f.get("times", 1) != 0), None)
            if f and ans.body.startswith(b'{"access_token":"'):
                f["times"] = f.get("times", 1) - 1
                # Sent as if whole: the proxy closed the connection early.
                return Answer(200, body=ans.body[:len('{"access_token":"') + 6],
                              headers=[("Content-Type", "application/json")])
            return ans
        self.polls += 1
        if self.login_after >= 0 and self.polls >= self.login_after:
            self.login_done = True
        return self.token_answer(self.stored_token())

    # --- analytics ----------------------------------------------------------
    def accepted(self):
        if self.valid is not None:
            return set(self.valid)
        return set(self.tokens) | {self.login_token}

    def fault_for(self, campaign):
        for f in self.faults:
            if str(f.get("campaign")) != campaign:
                continue
            if "times" in f:
                if f["times"] <= 0:
                    continue
                f["times"] -= 1
            return f["kind"]
        return None

    def analytics_answer(self, req):
        self.analytics += 1
        query = dict(urllib.parse.parse_qsl(req.query_string, keep_blank_values=True))
        campaign = query.get("campaigns", "")
        if not campaign.startswith(CAMPAIGN_URN):
            return service_error(100, "Invalid value for field campaigns", 400)
        campaign = campaign[len(CAMPAIGN_URN):]
        kind = self.fault_for(campaign)
        if kind == "drop":
            return Answer(drop=True)
        if kind == "html502":
            return Answer(status=502, body=HTML_502, headers=[("Content-Type", "text/html")])
        if kind == "text500":
            return Answer(status=500, body="Internal error\n", headers=[("Content-Type", "text/plain")])
        if kind == "unauthorized" or req.bearer() not in self.accepted():
            return service_error(65600, "Invalid access token", 401)
        if kind == "service_error":
            return service_error(100, "Not enough permissions to access: GET-analytics /adAnalyticsV2", 400)
        if query.get("q") not in ("analytics", "statistics"):
            return service_error(100, "Unsupported finder", 400)
        if kind == "no_elements":
            return compact({"paging": {"start": 0, "count": 10, "links": []}})
        shapes = {"elements_object": {"impressions": 1}, "elements_values": [1, 2], "elements_null": None}
        if kind in shapes:
            return compact({"paging": {"start": 0, "count": 10, "links": []}, "elements": shapes[kind]})
        if campaign in self.campaigns:
            found = self.campaigns[campaign]
        else:
            found = generated(campaign, self.generate)
        wanted = [f.lower() for f in query.get("fields", "").split(",") if f]
        elements = [{k: v for k, v in e.items() if k.lower() in wanted} for e in found]
        ans = compact({"paging": {"start": 0, "count": 10, "links": []}, "elements": elements})
        if kind == "cut":
            # After the first element, mid-value, sent as if whole.
            text = ans.body.decode()
            first_end = text.index("}", text.index('"elements":[')) + 1
            ans.body = (text[:first_end] + ',{"impressions":3').encode()
        return ans

    def answer(self, req):
        with self.state_lock:
            if req.path in ("/oauth/LIgetToken.php", "/oauth/LiGetToken.php"):
                return self.relay(req, req.path.rsplit("/", 1)[1])
            if req.path == "/v2/adAnalyticsV2":
                return self.analytics_answer(req)
        return None


def start_linkedin(app, relay_host=RELAY_HOST, **seed):
    """Starts the fake for the API and relay hosts, points the plug-in's
    relay setting at it and seeds it (by default with the test client's
    state, so only that client gets tokens)."""
    svc = app.start_service(LinkedinService, [API_HOST, relay_host])
    app.set_config("relay/host", relay_host)
    seed.setdefault("state", CLIENT_ID + "%5E" + CLIENT_SECRET)
    svc.control("seed", seed)
    return svc


if __name__ == "__main__":
    main(LinkedinService)
