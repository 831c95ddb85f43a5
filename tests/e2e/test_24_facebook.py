"""Facebook and Instagram end to end: quillane-run, the real curl over HTTPS on
loopback and the fake Graph service."""
import urllib.parse
import xml.etree.ElementTree as ET

import pytest

from testenv.env import action, graph
from testenv.secret_spellings import AWKWARD, assert_no_spelling, spellings
from testenv.facebook_service import USER_TOKEN, FacebookService, start_facebook

FIELDS_SENT = ("reactions.summary(1).limit(0),comments.summary(1).limit(0),shares,created_time,message,"
               "permalink_url")


@pytest.fixture
def fb(app):
    return start_facebook(app)


def fb_graph(name="Facebook", variables=None, **params):
    params.setdefault("accessToken", USER_TOKEN)
    params.setdefault("startDate", "2024-01-01")
    params.setdefault("endDate", "2024-01-31")
    return graph(action(name, **params), clear_secrets=True, variables=variables)


def ids(*values):
    return (["PageID"], [[v] for v in values])


def graph_requests(svc, part=""):
    """Versioned Graph requests (not the page-token requests), in order."""
    return [r for r in svc.requests() if r.path.startswith("/v2") and part in r.target]


def token_requests(svc):
    return [r for r in svc.requests() if not r.path.startswith("/v2")]


def assert_no_tokens(app, svc, res):
    """No token on a command line, in a URL the fake saw, or in the log; every
    request carried its token as a bearer header."""
    tokens = [USER_TOKEN] + svc.control("tokens")["issued"]
    app.assert_no_secret_in_args(*tokens)
    for r in svc.requests():
        assert "access_token=" not in r.target, r.target
        assert not any(t in r.target for t in tokens), r.target
    assert not any(t in res.stderr for t in tokens), res.stderr
    assert all(a["via"] in ("header", "none") for a in svc.control("auth")["requests"])
    for call in app.curl_calls():
        assert call.args[:3] == ["-gs", "-K", "-"], call.args


def seed_page(svc, pid="111", posts=(), **extra):
    page = {"fields": {"about": "About %s" % pid, "name": "Page %s" % pid}, "posts": list(posts)}
    page.update(extra)
    svc.control("seed", {"pages": {pid: page}})


def post(pid, n, comments=0, **fields):
    p = {"id": "%s_%d" % (pid, n), "message": "post %d" % n,
         "comments": [{"id": "%s_%d_c%d" % (pid, n, i), "message": "comment %d.%d" % (n, i), "like_count": i}
                      for i in range(1, comments + 1)]}
    p.update(fields)
    return p


# --- page mode ---------------------------------------------------------------

def test_page_mode_rows_statuses_and_queries(app, fb):
    seed_page(fb, "111")
    seed_page(fb, "444")
    fb.control("fault", {"kind": "code", "id": "333", "code": 100})
    fb.script("/v20.0/444/", {"status": 503, "json": {"status": "unavailable"}}, {"json": {}},
              {"json": {"id": "444", "about": "About 444", "name": "Page 444"}})
    res = app.run(fb_graph(), input_rows=ids("111", "111_2", "", "333", "444"))
    assert res.exit_code == 0, res
    assert res.header == ["page_PageID", "page_about", "page_name", "page_status"]
    got = [(r["page_PageID"], r["page_about"], r["page_name"], r["page_status"]) for r in res.rows]
    assert got == [("111", "About 111", "Page 111", 0), ("111_2", "About 111", "Page 111", 0),
                   ("", None, None, 301), ("333", None, None, 100), ("444", "About 444", "Page 444", 0)]
    paths = [r.path for r in graph_requests(fb)]
    assert paths == ["/v20.0/111/", "/v20.0/111/", "/v20.0/333/"] + ["/v20.0/444/"] * 3
    for r in graph_requests(fb):
        assert r.query == {"fields": "about,name", "since": "01/01/2024", "until": "01/31/2024"}
    (error,) = [t for t in res.log(1) if t.startswith("Facebook Graph API when processing:")]
    assert error.startswith("Facebook Graph API when processing: https://graph.facebook.com/v20.0/333/"
                            "?fields=about,name&since=01/01/2024&until=01/31/2024\nMessage:{\"error\"")
    assert token_requests(fb) == []
    assert_no_tokens(app, fb, res)


def test_field_cells_text_nested_null_and_absent(app, fb):
    fb.control("seed", {"pages": {"111": {"fields": {"about": None, "name": "Ünïcode \"q\"\nline",
                                                     "location": {"city": "Oslo", "zip": "0150"},
                                                     "emails": ["a@x.org", "b@x.org"], "fan_count": 12}}}})
    res = app.run(fb_graph(selectedPageFields="about;NAME;location;emails;fan_count;website"),
                  input_rows=ids("111"))
    assert res.exit_code == 0, res
    (row,) = res.rows
    assert row["page_about"] == "null"
    assert row["page_NAME"] == "Ünïcode \"q\"\nline"      # members matched without regard to case
    assert row["page_location"] == '{"location":{"city":"Oslo","zip":"0150"}}'
    assert row["page_emails"] == '{"emails":["a@x.org","b@x.org"]}'
    assert row["page_fan_count"] == "12"
    assert row["page_website"] is None
    assert graph_requests(fb)[0].query["fields"] == "about,NAME,location,emails,fan_count,website"


@pytest.mark.parametrize("params, since, until", [
    ({"startDate": "", "endDate": "2024-13-45"}, "", "13/45/2024"),
    ({"startDate": "${from}", "endDate": "2024-02-01"}, "03/01/2023", "02/01/2024"),
])
def test_dates_as_the_service_reads_them(app, fb, params, since, until):
    seed_page(fb, "111")
    res = app.run(fb_graph(variables={"from": "2023-03-01"}, **params), input_rows=ids("111"))
    assert res.exit_code == 0, res
    (req,) = graph_requests(fb)
    assert req.target.endswith("&since=%s&until=%s" % (since, until))


def test_the_default_end_date_is_today(app, fb):
    # The shipped default is a host expression for the current date.
    seed_page(fb, "111")
    g = graph(action("Facebook", accessToken=USER_TOKEN, startDate="2024-01-01"), clear_secrets=True)
    res = app.run(g, input_rows=ids("111"), env={"QUILLANE_TODAY": "2024-03-05"})
    assert res.exit_code == 0, res
    (req,) = graph_requests(fb)
    assert req.target.endswith("&since=01/01/2024&until=03/05/2024")


def test_a_date_not_in_three_parts_fails_before_any_request(app, fb):
    res = app.run(fb_graph(startDate="2024/01/01"), input_rows=ids("111"))
    assert res.exit_code == 1, res
    assert 'Start/End Date was not formatted correctly. Should be "yyyy-MM-dd"' in res.log(1)[0]
    assert fb.requests() == [] and res.rows == []


def test_missing_input_column_fails(app, fb):
    res = app.run(fb_graph(pageId="Page"), input_rows=ids("111"))
    assert res.exit_code == 1, res
    assert res.log(1)[0].startswith("column 'Page' not found for Page ID")
    assert fb.requests() == []


def test_an_id_is_one_encoded_path_segment(app, fb):
    res = app.run(fb_graph(configID="app-config"), input_rows=ids("12/feed?x=1"))
    assert res.exit_code == 0, res
    (tok,) = token_requests(fb)
    assert tok.target == "/12%2Ffeed%3Fx%3D1?fields=access_token"
    assert res.rows[0]["page_status"] == 100
    fb.clear_log()
    res = app.run(fb_graph(), input_rows=ids("12/feed?x=1", "me\nx"))
    assert [r.path for r in graph_requests(fb)] == ["/v20.0/12%2Ffeed%3Fx%3D1/", "/v20.0/me%0Ax/"]
    assert [r["page_status"] for r in res.rows] == [100, 100]


@pytest.mark.parametrize("name, mode, config", [
    ("Facebook", dict(fbAction=0), None), ("Facebook", dict(fbAction=1), "app-config"),
    ("Facebook", dict(fbAction=2), None), ("Instagram", dict(igAction=0), None),
    ("Instagram", dict(igAction=1), "app-config")])
def test_ids_that_would_move_the_address_are_refused(app, fb, name, mode, config):
    # "." and ".." pass percent-encoding unchanged and curl folds them into
    # the path, so the request would leave the version path with the token.
    fb.control("seed", {"ig_users": {"111": {"fields": {"username": "shop"},
                                             "media": [{"id": "m1", "caption": "first"}]}}})
    seed_page(fb, "111", [post("111", 1, comments=1)])
    hostile = ["..", ".", ".._7", "._5"]
    res = app.run(fb_graph(name, configID=config, **mode), input_rows=ids("111", *hostile))
    assert res.exit_code == 0, res
    key, status = res.header[0], res.header[-1]
    assert [(r[key], r[status]) for r in res.rows if r[key] != "111"] == [(h, 301) for h in hostile]
    assert {r[status] for r in res.rows if r[key] == "111"} == {0}
    warnings = [t for t in res.log(2) if "cannot be used" in t]
    assert len(warnings) == len(hostile), res.log(2)
    assert warnings[0] == "%s: the id '..' cannot be used: it would name another place in the " \
                          "address" % name
    # Only the ordinary id reached the service.
    paths = [r.path for r in fb.requests()]
    assert paths and all("/111" in p for p in paths), paths


def test_a_page_token_answer_cut_short_is_not_used(app, fb):
    seed_page(fb, "111")
    fb.script("/111", body='{"access_token": "EAAP-cut', headers={"Content-Type": "application/json"})
    res = app.run(fb_graph(fbAction=1, configID="app-config"), input_rows=ids("111"))
    assert res.exit_code == 1, res
    assert "cURL ERROR: Error get access token" in res.log(1)
    assert len(token_requests(fb)) == 41
    assert graph_requests(fb) == []


def test_a_graph_answer_cut_short_is_asked_again(app, fb):
    whole = '{"id": "8", "about": "About 8", "name": "Page 8"}'
    fb.script("/v20.0/8/", {"body": whole[:20]}, {"body": whole})
    res = app.run(fb_graph(), input_rows=ids("8"))
    assert res.exit_code == 0, res
    assert [(r["page_about"], r["page_status"]) for r in res.rows] == [("About 8", 0)]
    assert len(graph_requests(fb)) == 2


# --- posts mode --------------------------------------------------------------

def test_posts_mode_with_page_tokens(app, fb):
    seed_page(fb, "111", [post("111", 1, likes=5, comment_count=2, shares=7, created_time="2024-01-02T10:00:00+0000"),
                          post("111", 2, likes=1, permalink_url="https://www.facebook.com/111/posts/2"),
                          post("111", 3)], page_size=2)
    res = app.run(fb_graph(fbAction=1, configID="app-config"), input_rows=ids("111", "111_2"))
    assert res.exit_code == 0, res
    assert res.header == ["post_PageID", "post_nLikes", "post_nComments", "post_nShares", "post_created_time",
                          "post_message", "post_permalink_url", "post_status"]
    got = [(r["post_PageID"], r["post_nLikes"], r["post_nComments"], r["post_nShares"], r["post_message"],
            r["post_status"]) for r in res.rows]
    # Only the feed's first page is read.
    assert got == [("111", "5", "2", "7", "post 1", 0), ("111", "1", "0", None, "post 2", 0),
                   ("111_2", "1", "0", None, "post 2", 0)]
    assert res.rows[0]["post_created_time"] == "2024-01-02T10:00:00+0000"
    assert res.rows[1]["post_permalink_url"] == "https://www.facebook.com/111/posts/2"
    # Each input row asks the token of its page; "111_2" is a post of page 111.
    tokens = token_requests(fb)
    assert [r.target for r in tokens] == ["/111?fields=access_token"] * 2
    assert all(r.bearer() == USER_TOKEN for r in tokens)
    issued = fb.control("tokens")["issued"]
    feed, single = graph_requests(fb)
    assert feed.path == "/v20.0/111/feed/" and feed.query["fields"] == FIELDS_SENT
    assert feed.bearer() == issued[0]
    assert single.path == "/v20.0/111_2/" and single.bearer() == issued[1]
    assert_no_tokens(app, fb, res)


def test_nshares_first_is_sent_first_and_names_stay(app, fb):
    seed_page(fb, "111", [post("111", 1, shares=3)])
    res = app.run(fb_graph(fbAction=1, selectedPostFields="nShares;message;nLikes"), input_rows=ids("111"))
    assert res.header == ["post_PageID", "post_nShares", "post_message", "post_nLikes", "post_status"]
    assert graph_requests(fb)[0].query["fields"] == "shares,message,reactions.summary(1).limit(0)"
    assert res.rows[0]["post_nShares"] == "3" and res.rows[0]["post_nLikes"] == "0"


def test_page_token_answer_without_token_gives_100(app, fb):
    seed_page(fb, "111")
    fb.script("/111", json={"id": "111"})
    res = app.run(fb_graph(fbAction=1, configID="app-config"), input_rows=ids("111", "999"))
    assert res.exit_code == 0, res
    assert [r["post_status"] for r in res.rows] == [100, 100]
    warnings = [t for t in res.log(2) if t.startswith("cURL ERROR: Error get page access token\nError: ")]
    assert len(warnings) == 2 and '{"id": "111"}' in warnings[0]
    assert graph_requests(fb) == []


# --- comments mode -----------------------------------------------------------

def test_comments_mode_pages_posts_and_renewal(app, fb):
    seed_page(fb, "111", [post("111", 1, comments=3), post("111", 2, comments=0), post("111", 3, comments=1)],
              page_size=2, comment_page_size=2)
    seed_page(fb, "222", [])
    seed_page(fb, "333", [post("333", 1, comments=2)], comment_page_size=1)
    fb.control("fault", {"kind": "expire_after_use", "page": "333"})
    res = app.run(fb_graph(fbAction=2, configID="app-config", debug=True), input_rows=ids("111", "222", "333"))
    assert res.exit_code == 0, res
    assert res.header == ["comments_PageID", "comments_like_count", "comments_message", "comments_user_likes",
                          "comments_status"]
    got = [(r["comments_PageID"], r["comments_message"], r["comments_status"]) for r in res.rows]
    assert got == [("111", "comment 1.1", 0), ("111", "comment 1.2", 0), ("111", "comment 1.3", 0),
                   ("111", "comment 3.1", 0), ("333", "comment 1.1", 0), ("333", "comment 1.2", 0)]
    assert [r.target.split("?")[0] for r in graph_requests(fb)] == [
        "/v20.0/111/posts/", "/v20.0/111/posts", "/v20.0/111_1/comments", "/v20.0/111_1/comments",
        "/v20.0/111_2/comments", "/v20.0/111_3/comments",
        "/v20.0/222/posts/",
        "/v20.0/333/posts/", "/v20.0/333_1/comments", "/v20.0/333_1/comments", "/v20.0/333_1/comments"]
    # The first token of page 333 expires after the posts list: one renewal,
    # and the comments request is repeated with the new token.
    issued = fb.control("tokens")["issued"]
    assert [t.rsplit("-", 2)[1] for t in issued] == ["111", "222", "333", "333"]
    c333 = graph_requests(fb, "333_1/comments")
    assert [r.bearer() for r in c333] == [issued[2], issued[3], issued[3]]
    # The comments request carries no dates; a followed link has no token.
    assert graph_requests(fb)[2].query == {"fields": "like_count,message,user_likes"}
    assert graph_requests(fb)[3].query["after"] and "access_token" not in graph_requests(fb)[3].query
    # The debug lines show the answers' links with the token masked.
    assert "/v20.0/111/posts?access_token=***&pretty=0" in res.stderr
    assert_no_tokens(app, fb, res)


def test_comments_failures_give_status_rows_and_the_run_goes_on(app, fb):
    seed_page(fb, "111", [post("111", 1, comments=1), post("111", 2, comments=1)])
    seed_page(fb, "555", [post("555", 1, comments=1), post("555", 2, comments=1)], page_size=1)
    seed_page(fb, "666", [post("666", 1, comments=1)])
    fb.control("fault", {"kind": "code", "id": "111_1", "code": 4})
    fb.script("/v20.0/555/posts", {"json": {"error": {"message": "Unsupported", "type": "GraphMethodException",
                                                       "code": 100, "error_subcode": 33, "fbtrace_id": "X"}}})
    res = app.run(fb_graph(fbAction=2), input_rows=ids("111", "555", "666"))
    assert res.exit_code == 0, res
    got = [(r["comments_PageID"], r["comments_message"], r["comments_status"]) for r in res.rows]
    assert got == [("111", None, 4), ("111", "comment 2.1", 0), ("555", None, 100), ("666", "comment 1.1", 0)]


def test_next_links_that_repeat_or_leave_the_host_end_the_list(app, fb):
    other = app.start_service(FacebookService, ["graph.facebook.com.example.net"], name="other")
    seed_page(fb, "111", [post("111", n, comments=1) for n in range(1, 4)], page_size=1, next="self")
    seed_page(fb, "222", [post("222", n, comments=1) for n in range(1, 4)], page_size=1, next="other_host")
    res = app.run(fb_graph(fbAction=2), input_rows=ids("111", "222"), timeout=60)
    assert res.exit_code == 0, res
    assert [(r["comments_PageID"], r["comments_message"]) for r in res.rows] == [
        ("111", "comment 1.1"), ("222", "comment 1.1")]
    warned = [t for t in res.log(2) if "next-page link" in t]
    assert any("it was followed before" in t for t in warned), warned
    assert any("it leads to another host" in t for t in warned), warned
    assert other.requests() == []
    assert all("example.net" not in c.stdin.decode() for c in app.curl_calls())
    assert_no_tokens(app, fb, res)


# --- error answers, renewal and retries ----------------------------------------

@pytest.mark.parametrize("config, graph_calls, token_calls", [("app-config", 2, 2), (None, 1, 0)])
def test_code_190_for_ever_is_renewed_at_most_once(app, fb, config, graph_calls, token_calls):
    seed_page(fb, "111")
    seed_page(fb, "777")
    fb.control("fault", {"kind": "code", "id": "777", "code": 190})
    fb.script("/777", json={"access_token": "EAAP-page-token-777-x", "id": "777"})
    res = app.run(fb_graph(configID=config, debug=True), input_rows=ids("777", "111"))
    assert res.exit_code == 0, res
    assert [(r["page_PageID"], r["page_status"]) for r in res.rows] == [("777", 190), ("111", 0)]
    assert len(graph_requests(fb, "/777/")) == graph_calls
    assert len([r for r in token_requests(fb) if r.path == "/777"]) == token_calls
    assert len([t for t in res.log(1) if t.startswith("Facebook Graph API")]) == 1
    assert ("Warning: renew Facebook page access token" in res.log(2)) == (config is not None)


@pytest.mark.parametrize("name, exit_code, later_row", [("Facebook", 1, None), ("Instagram", 0, ("9", 0))])
def test_dropped_connection_until_retries_are_used_up(app, fb, name, exit_code, later_row):
    fb.control("seed", {"ig_users": {"9": {"fields": {"username": "nine"}}}})
    seed_page(fb, "9")
    fb.script("/v2*/8/", drop=True)
    res = app.run(fb_graph(name, nRetry=2), input_rows=ids("8", "9"))
    assert res.exit_code == exit_code, res
    assert len(graph_requests(fb, "/8/")) == 3
    assert "cURL ERROR: No More retries" in res.log(1)
    status = res.header[-1]
    rows = [(r[res.header[0]], r[status]) for r in res.rows]
    assert rows[0] == ("8", 300)
    assert rows[1:] == ([later_row] if later_row else [])


def test_empty_answers_with_no_retry_give_300_at_once(app, fb):
    fb.script("/v20.0/8/", body="")
    res = app.run(fb_graph(nRetry=0), input_rows=ids("8"))
    assert res.exit_code == 1, res
    assert len(graph_requests(fb)) == 1 and res.rows[0]["page_status"] == 300


def test_error_reports_are_capped(app, fb):
    fb.control("fault", {"kind": "code", "id": "1", "code": 100})
    res = app.run(fb_graph("Instagram"), input_rows=ids(*["1"] * 7))
    assert res.exit_code == 0, res
    assert [r["user_status"] for r in res.rows] == [100] * 7
    assert len([t for t in res.log(1) if t.startswith("Instagram Graph API when processing:")]) == 5
    assert res.log(3).count("Some more Instagram errors won't be reported") == 1


@pytest.mark.parametrize("spelling", sorted(spellings(AWKWARD)))
def test_a_token_echoed_in_any_spelling_is_masked(app, fb, spelling):
    # The service's error quotes the token back, spelled its own way.
    # Written as it stands: the spelling is what the service's writer made.
    fb.script("/v20.0/8/", status=400, headers={"Content-Type": "application/json"},
              body='{"error": {"message": "Invalid OAuth access token %s.", "type": "OAuthException", "code": 100}}'
                   % spellings(AWKWARD)[spelling])
    res = app.run(fb_graph(accessToken=AWKWARD, debug=True), input_rows=ids("8"))
    assert [r["page_status"] for r in res.rows] == [100]
    assert any("Invalid OAuth access token ***." in t for t in res.log(1)), res.log(1)
    assert_no_spelling(res.stderr + res.stdout, AWKWARD)


# --- Instagram ---------------------------------------------------------------

def test_instagram_user_and_media(app, fb):
    media = [{"id": "m1", "caption": "first", "media_type": "IMAGE", "like_count": 4},
             {"id": "m2", "caption": "album", "media_type": "CAROUSEL_ALBUM",
              "children": {"data": [{"id": "c1"}, {"id": "c2"}]}},
             {"id": "m3", "caption": "clip", "media_type": "VIDEO"}]
    fb.control("seed", {"ig_users": {
        "17841": {"fields": {"username": "shop", "followers_count": 120}, "media": media},
        "17842": {"fields": {"username": "quiet"}, "media": []},
        "17843": {"fields": {"username": "odd"}}}})
    fb.script("/v21.0/17843/media/", json={"paging": {"cursors": {}}})
    res = app.run(fb_graph("Instagram", selectedUserFields="username;followers_count"),
                  input_rows=ids("17841", "17842"))
    assert res.exit_code == 0, res
    assert res.header == ["user_PageID", "user_username", "user_followers_count", "user_status"]
    assert [(r["user_username"], r["user_followers_count"], r["user_status"]) for r in res.rows] == [
        ("shop", "120", 0), ("quiet", None, 0)]
    assert [r.path for r in graph_requests(fb)] == ["/v21.0/17841/", "/v21.0/17842/"]
    requests = [t for t in res.log(3) if t.startswith("Request :")]
    assert requests[0] == ("Request :-gshttps://graph.instagram.com/v21.0/17841/?fields=username,followers_count"
                           "&since=01/01/2024&until=01/31/2024")

    fb.clear_log()
    res = app.run(fb_graph("Instagram", igAction=1, selectedMediaFields="id;caption;Children;like_count"),
                  input_rows=ids("17841", "17842", "17843"))
    assert res.exit_code == 0, res
    assert res.header == ["media_PageID", "media_id", "media_caption", "media_Children", "media_like_count",
                          "media_status"]
    got = [(r["media_PageID"], r["media_id"], r["media_Children"], r["media_like_count"], r["media_status"])
           for r in res.rows]
    assert got == [("17841", "m1", None, "4", 0),
                   ("17841", "m2", '{"children":{"data":[{"id":"c1"},{"id":"c2"}]}}', None, 0),
                   ("17841", "m3", None, None, 0),
                   ("17843", None, None, None, 0)]
    assert [r.path for r in graph_requests(fb)] == ["/v21.0/17841/media/", "/v21.0/17842/media/",
                                                    "/v21.0/17843/media/"]
    assert graph_requests(fb)[0].query["fields"] == "id,caption,Children,like_count"
    assert_no_tokens(app, fb, res)


def test_instagram_code_190_fails_the_run(app, fb):
    fb.control("seed", {"ig_users": {"5": {"fields": {"username": "five"}}}})
    fb.control("fault", {"kind": "code", "id": "4", "code": 190})
    res = app.run(fb_graph("Instagram"), input_rows=ids("4", "5"))
    assert res.exit_code == 1, res
    assert [(r["user_PageID"], r["user_status"]) for r in res.rows] == [("4", 1)]
    assert len(graph_requests(fb)) == 1
    assert any(t.startswith("Instagram Graph API when processing:") for t in res.log(1))
    assert_no_tokens(app, fb, res)


@pytest.mark.parametrize("name, mode", [("Facebook", "fbAction"), ("Instagram", "igAction")])
def test_a_mode_out_of_range_ends_after_the_first_id(app, fb, name, mode):
    seed_page(fb, "9")
    fb.control("seed", {"ig_users": {"9": {"fields": {}}}})
    res = app.run(fb_graph(name, configID="app-config", **{mode: 7}), input_rows=ids("", "9", "", "10"))
    assert res.exit_code == 0, res
    assert res.header == ["PageID", "status"]
    assert [r["status"] for r in res.rows] == [301]
    assert [r.path for r in fb.requests()] == ["/9"]


# --- saving ------------------------------------------------------------------

def test_save_keeps_field_lists_and_seals_the_token(app, fb):
    seed_page(fb, "111", [post("111", 1)])
    text = graph(action("Facebook", ep="0", fbAction=1, selectedPostFields="message;nLikes",
                        selectedPageFields="", accessToken=USER_TOKEN, appSecret="app-secret-1",
                        startDate="2024-01-01", endDate="2024-01-31", nRetry=2, debug=True,
                        curlParam="--http1.1"),
                 action("Instagram", ep="0", selectedMediaFields="id;Children", accessToken=USER_TOKEN))
    saved = app.run_raw(["--save", app.write_graph(text)])
    assert saved.returncode == 0, saved.stderr
    root = ET.fromstring(saved.stdout)
    fbe, ige = root.find("Facebook"), root.find("Instagram")
    assert fbe.get("version") == "3.63" and ige.get("version") == "3.67"
    for e in (fbe, ige):
        assert e.get("accessToken") and USER_TOKEN not in e.get("accessToken")
    assert fbe.get("appSecret") and "app-secret-1" not in saved.stdout
    assert fbe.get("selectedPostFields") == "message;nLikes" and fbe.get("selectedPageFields") == ""
    assert fbe.get("selectedCommentFields") is None and fbe.get("pageId") is None
    assert (fbe.get("fbAction"), fbe.get("nRetry"), fbe.get("debug"), fbe.get("curlParam")) == \
        ("1", "2", "1", "--http1.1")
    assert ige.get("selectedMediaFields") == "id;Children" and ige.get("selectedUserFields") is None
    # The reloaded graph opens the sealed token and reads with it.
    only_fb = ET.tostring(root, encoding="unicode").replace(ET.tostring(ige, encoding="unicode"), "")
    res = app.run(only_fb, input_rows=ids("111"))
    assert res.exit_code == 0, res
    assert res.header == ["post_PageID", "post_message", "post_nLikes", "post_status"]
    assert graph_requests(fb)[0].bearer() == USER_TOKEN
    assert "--http1.1" in app.curl_calls()[0].args
