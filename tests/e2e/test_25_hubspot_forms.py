"""HubSpot forms end to end: HubSpotRead listing forms, form submissions and
contact profiles, and HubSpotWrite posting one form submission a row, through
quillane-run, the real curl over HTTPS on loopback and the fake HubSpot API
with its forms host."""
import json
import time
from xml.sax.saxutils import quoteattr

import pytest

from testenv.env import action, graph
from testenv.hubspot_service import (CLIENT_SECRET, FORMS_HOST, PORTAL_ID, REFRESH_TOKEN, SUBMIT_PATH,
                                     start_hubspot)
from testenv.refused_first import refusing_first

FORM_COLUMNS = ["form_portalId", "form_guid", "form_name", "form_createdAt", "form_updatedAt", "form_formType"]
SUBMISSION_COLUMNS = ["form_guid", "form_reponse_id", "form_submittedAt", "field_name", "field_value", "form_pageUrl"]
PROFILE_COLUMNS = ["vid", "canonical-vid", "portal-id", "is-contact", "property_name", "property_last_value",
                   "property_version_id", "property_version_value", "property_version_source-type",
                   "property_version_source-id", "property_version_source-label", "property_version_timestamp",
                   "property_version_selected"]
FORM_GUID = "3e8a9c5d-0000-4000-8000-00000000f001"
OUTCOME_UNKNOWN = "ERROR: no answer from the service; the record may have been created"
REPEATED = "Hubspot extraction: the service repeated a page; the read stops here."
# Values that percent-encoding leaves as they are, and that curl folds into
# the path around them.
HOSTILE_IDS = ["..", ".", ""]


@pytest.fixture
def hubspot(app):
    return start_hubspot(app)


def read_graph(mainjob, **params):
    params.setdefault("token", REFRESH_TOKEN)
    return graph(action("HubSpotRead", mainjob=mainjob, **params), clear_secrets=True)


def write_graph(fields, **params):
    params.setdefault("token", REFRESH_TOKEN)
    params.setdefault("formID", FORM_GUID)
    children = "<Fields>%s</Fields>" % "".join("<s v=%s/>" % quoteattr(n) for n in fields)
    return graph(action("HubSpotWrite", mjob="1", children=children, **params), clear_secrets=True)


def api_requests(svc, part=""):
    return [r for r in svc.requests() if r.path != "/oauth/v1/token" and part in r.target]


def grants(svc):
    return [r for r in svc.requests() if r.path == "/oauth/v1/token"]


def posts(svc):
    return [r for r in svc.requests() if r.path.startswith(SUBMIT_PATH)]


def assert_no_secrets(app, svc):
    issued = svc.control("tokens")["issued"]
    app.assert_no_secret_in_args(REFRESH_TOKEN, CLIENT_SECRET, *["fake-access-%d-token" % i for i in range(1, issued + 1)])
    for call in app.curl_calls():
        assert not any("Bearer" in a for a in call.args), call.args


def forms(n, start=1):
    return [{"portalId": PORTAL_ID, "guid": "g%d" % i, "name": "Form %d" % i, "createdAt": 1000 + i,
             "updatedAt": 2000 + i, "formType": "HUBSPOT"} for i in range(start, start + n)]


# --- forms ---------------------------------------------------------------------

def test_forms_listing_then_empty_page_ends_the_read(app, hubspot):
    hubspot.control("forms", {"count": 120})
    res = app.run(read_graph(1))
    assert res.exit_code == 0, res
    assert res.header == FORM_COLUMNS
    assert len(res.rows) == 120
    assert res.rows[0] == {"form_portalId": str(PORTAL_ID), "form_guid": "00000000-0000-4000-8000-000000000001",
                           "form_name": "Form 1", "form_createdAt": "1767225600001",
                           "form_updatedAt": "1767225601001", "form_formType": "HUBSPOT"}
    assert res.rows[-1]["form_name"] == "Form 120"
    assert [r.target for r in api_requests(hubspot)] == ["/forms/v2/forms", "/forms/v2/forms?limit=50&offset=120"]
    assert_no_secrets(app, hubspot)


@pytest.mark.parametrize("limit, rows, offsets", [
    ("0", 120, ["50", "100", "120"]),
    # tested between pages only: a page is never cut short
    ("60", 100, ["50"]),
    ("10", 50, []),
])
def test_forms_pages_by_offset_up_to_the_row_limit(app, hubspot, limit, rows, offsets):
    hubspot.script("/forms/v2/forms", {"json": forms(50)}, {"json": forms(50, 51)}, {"json": forms(20, 101)},
                   {"json": []}, method="GET")
    res = app.run(read_graph(1, paramLimit=limit))
    assert res.exit_code == 0, res
    assert [r["form_guid"] for r in res.rows] == ["g%d" % i for i in range(1, rows + 1)]
    pages = api_requests(hubspot)
    assert pages[0].target == "/forms/v2/forms"
    assert [p.query["offset"] for p in pages[1:]] == offsets
    assert all(p.query["limit"] == "50" for p in pages[1:])


@pytest.mark.parametrize("limit, requests", [("10", 1), ("0", 2)])
def test_forms_first_answer_holds_all(app, hubspot, limit, requests):
    hubspot.control("forms", {"count": 30})
    res = app.run(read_graph(1, paramLimit=limit))
    assert res.exit_code == 0, res
    assert len(res.rows) == 30
    assert len(api_requests(hubspot)) == requests


def test_forms_bad_row_limit_and_no_forms(app, hubspot):
    res = app.run(read_graph(1, paramLimit="x"))
    assert res.exit_code == 1
    assert "ERROR: row limit 'x' is not a number." in res.stderr
    assert hubspot.requests() == []
    res = app.run(read_graph(1))
    assert res.exit_code == 0, res
    assert res.rows == [] and len(api_requests(hubspot)) == 1


@pytest.mark.parametrize("setup, rows, requests", [
    # offset ignored: the first answer holds all 120, the next page forms already output
    pytest.param(lambda svc: (svc.control("forms", {"count": 120}),
                              svc.control("fault", {"kind": "ignore_offset", "times": 100})), 120, 2,
                 id="offset ignored"),
    # the same page whatever is asked
    pytest.param(lambda svc: svc.script("/forms/v2/forms", {"json": forms(50)}, method="GET"), 50, 2,
                 id="same page every time"),
])
def test_forms_page_repeated_by_the_service_ends_the_read(app, hubspot, setup, rows, requests):
    setup(hubspot)
    started = time.monotonic()
    res = app.run(read_graph(1))
    assert time.monotonic() - started < 20
    assert res.exit_code == 1, res
    assert REPEATED in res.errors()
    guids = [r["form_guid"] for r in res.rows]
    assert len(guids) == rows == len(set(guids))
    assert len(api_requests(hubspot)) == requests


# --- form submissions ----------------------------------------------------------

def seed_submissions(svc, guid, submissions):
    svc.control("forms", {"forms": [{"guid": guid}]})
    svc.control("submissions", {"guid": guid, "submissions": submissions})


def test_submissions_one_row_per_field_numbered_per_form(app, hubspot):
    seed_submissions(hubspot, "fa", [
        {"submittedAt": 11, "pageUrl": "https://x.test/a", "values": [["email", "a@x.org"], ["firstname", "Ann"],
                                                                       ["msg", "hi"]]},
        {"submittedAt": 12, "pageUrl": "https://x.test/b", "values": [["email", "b@x.org"], ["firstname", "Bo"],
                                                                       ["msg", None]]}])
    seed_submissions(hubspot, "fempty", [])
    seed_submissions(hubspot, "fb", [{"submittedAt": 21, "values": [["email", "c@x.org"]]},
                                     {"submittedAt": 22, "pageUrl": None, "values": []}])
    res = app.run(read_graph(2, formGUID="form"), input_rows=(["form", "other"], [["fa", "1"], ["fempty", "2"],
                                                                                   ["fb", "3"]]))
    assert res.exit_code == 0, res
    assert res.header == SUBMISSION_COLUMNS
    got = [tuple(r.values()) for r in res.rows]
    assert got == [
        ("fa", 0, "11", "email", "a@x.org", "https://x.test/a"),
        ("fa", 0, "11", "firstname", "Ann", "https://x.test/a"),
        ("fa", 0, "11", "msg", "hi", "https://x.test/a"),
        ("fa", 1, "12", "email", "b@x.org", "https://x.test/b"),
        ("fa", 1, "12", "firstname", "Bo", "https://x.test/b"),
        ("fa", 1, "12", "msg", None, "https://x.test/b"),
        ("fb", 0, "21", "email", "c@x.org", "https://www.example.com/contact?form=0"),
        # a submission without values still gives a row
        ("fb", 1, "22", None, None, None),
    ]
    assert [r.target for r in api_requests(hubspot)] == [
        "/form-integrations/v1/submissions/forms/%s?limit=50" % g for g in ("fa", "fempty", "fb")]
    assert_no_secrets(app, hubspot)


def test_submissions_follow_the_cursor_and_keep_counting(app, hubspot):
    hubspot.control("forms", {"forms": [{"guid": "big"}, {"guid": "small"}]})
    hubspot.control("submissions", {"guid": "big", "count": 120, "fields": 1})
    hubspot.control("submissions", {"guid": "small", "count": 2, "fields": 2})
    res = app.run(read_graph(2), input_rows=(["form_guid"], [["big"], ["small"]]))
    assert res.exit_code == 0, res
    big = [r for r in res.rows if r["form_guid"] == "big"]
    assert [r["form_reponse_id"] for r in big] == list(range(120))
    assert big[119]["field_value"] == "value 119.0"
    assert [r["form_reponse_id"] for r in res.rows[120:]] == [0, 0, 1, 1]
    pages = api_requests(hubspot, "/big")
    assert "after" not in pages[0].query
    # each later page asks with the cursor the page before gave, as a query value
    cursors = [p.query.get("after") for p in pages[1:]]
    assert len(cursors) == 2 and all(c.endswith("==") for c in cursors) and cursors[0] != cursors[1]
    assert all("%3D%3D" in p.target for p in pages[1:])
    assert [p.target.split("?")[0] for p in pages] == ["/form-integrations/v1/submissions/forms/big"] * 3


def test_submissions_form_id_is_one_path_segment(app, hubspot):
    seed_submissions(hubspot, "g1?limit=1", [{"values": [["email", "q@x.org"]]}])
    seed_submissions(hubspot, "../../forms/v2/forms", [])
    res = app.run(read_graph(2), input_rows=(["form_guid"], [["g1?limit=1"], ["../../forms/v2/forms"]]))
    assert res.exit_code == 0, res
    assert [r["field_value"] for r in res.rows] == ["q@x.org"]
    assert [r.target for r in api_requests(hubspot)] == [
        "/form-integrations/v1/submissions/forms/g1%3Flimit%3D1?limit=50",
        "/form-integrations/v1/submissions/forms/..%2F..%2Fforms%2Fv2%2Fforms?limit=50"]


def test_submissions_with_a_repeating_cursor_end_the_read(app, hubspot):
    hubspot.control("forms", {"forms": [{"guid": "big"}, {"guid": "next"}]})
    hubspot.control("submissions", {"guid": "big", "count": 170, "fields": 1})
    hubspot.control("submissions", {"guid": "next", "count": 1, "fields": 1})
    hubspot.control("fault", {"kind": "sticky_cursor", "path": "/submissions/forms/", "times": 1000})
    started = time.monotonic()
    res = app.run(read_graph(2), input_rows=(["form_guid"], [["big"], ["next"]]))
    assert time.monotonic() - started < 20
    assert res.exit_code == 1, res
    assert REPEATED in res.errors()
    # two distinct pages, each row once; the cursor they both named is not asked again
    assert [r["field_value"] for r in res.rows] == ["value %d.0" % i for i in range(100)]
    assert len(api_requests(hubspot)) == 2


def test_submissions_of_ids_that_would_name_another_address_are_not_read(app, hubspot):
    seed_submissions(hubspot, "fa", [{"values": [["email", "a@x.org"]]}])
    res = app.run(read_graph(2), input_rows=(["form_guid"], [[i] for i in HOSTILE_IDS] + [["fa"]] +
                                              [[i] for i in HOSTILE_IDS]))
    assert res.exit_code == 0, res
    assert [(r["form_guid"], r["field_value"]) for r in res.rows] == [("fa", "a@x.org")]
    assert [r.target for r in api_requests(hubspot)] == ["/form-integrations/v1/submissions/forms/fa?limit=50"]
    refused = [t for t in res.log(2) if t.startswith("Hubspot: the id")]
    assert len(refused) == 6
    assert refused[0] == "Hubspot: the id '..' in column 'form_guid' is not read: it would name another place in the address."


def test_submissions_expired_token_renewed_once(app, hubspot):
    hubspot.control("forms", {"forms": [{"guid": "big"}]})
    hubspot.control("submissions", {"guid": "big", "count": 120, "fields": 1})
    hubspot.control("fault", {"kind": "expired", "path": "after="})
    res = app.run(read_graph(2, nRetry="0"), input_rows=(["form_guid"], [["big"]]))
    assert res.exit_code == 0, res
    assert len(res.rows) == 120
    assert len(grants(hubspot)) == 2
    assert "Warning: Hubspot OAuth token renewed." in res.log(2)
    assert [r.bearer() for r in api_requests(hubspot)] == ["fake-access-1-token", "fake-access-1-token",
                                                           "fake-access-2-token", "fake-access-2-token"]
    assert_no_secrets(app, hubspot)


def test_submissions_without_key_column_or_rows(app, hubspot):
    res = app.run(read_graph(2), input_rows=(["guid"], [["fa"]]))
    assert res.exit_code == 1
    assert "ERROR: column 'form_guid' not found." in res.stderr
    res = app.run(read_graph(2), input_rows=(["form_guid"], []))
    assert res.exit_code == 0, res
    assert hubspot.requests() == []


# --- contact profiles ------------------------------------------------------------

PROFILES = [
    {"vid": 101, "properties": {"firstname": [["Ann", "CRM_UI", 1700000000002], ["Anne", "FORM", 1700000000001]],
                                "email": [["ann@x.org", "API", 1700000000003]]}},
    {"vid": 102, "canonical-vid": 100},
]


def test_profiles_one_row_per_property_version(app, hubspot):
    hubspot.control("profiles", {"profiles": PROFILES})
    res = app.run(read_graph(3, contactVID="cid"), input_rows=(["cid"], [["101"], ["102"]]))
    assert res.exit_code == 0, res
    assert res.header == PROFILE_COLUMNS
    contact = ("101", "101", str(PORTAL_ID), "true")
    assert [tuple(r.values()) for r in res.rows] == [
        contact + ("firstname", "Ann", 0, "Ann", "CRM_UI", "userId:7", None, "1700000000002", "false"),
        contact + ("firstname", "Ann", 1, "Anne", "FORM", "userId:8", None, "1700000000001", "false"),
        contact + ("email", "ann@x.org", 0, "ann@x.org", "API", "userId:7", None, "1700000000003", "false"),
        # a profile without properties gives one row of contact cells
        ("102", "100", str(PORTAL_ID), "true") + (None,) * 2 + (0,) + (None,) * 6,
    ]
    assert [r.target for r in api_requests(hubspot)] == ["/contacts/v1/contact/vid/101/profile",
                                                         "/contacts/v1/contact/vid/102/profile"]
    assert_no_secrets(app, hubspot)


def test_profiles_unknown_contact_fails(app, hubspot):
    hubspot.control("profiles", {"profiles": PROFILES})
    res = app.run(read_graph(3), input_rows=(["vid"], [["102"], ["5/profile"], ["101"]]))
    assert res.exit_code == 1
    assert len(res.rows) == 1
    (err,) = [t for t in res.errors() if t.startswith("Hubspot API: Message:")]
    assert "contact does not exist" in err
    assert [r.target for r in api_requests(hubspot)] == ["/contacts/v1/contact/vid/102/profile",
                                                         "/contacts/v1/contact/vid/5%2Fprofile/profile"]


def test_profiles_of_ids_that_would_name_another_address_are_not_read(app, hubspot):
    hubspot.control("profiles", {"profiles": PROFILES})
    rows = [[i] for i in HOSTILE_IDS] + [["102"]] + [[i] for i in HOSTILE_IDS] + [["101"]]
    res = app.run(read_graph(3), input_rows=(["vid"], rows))
    assert res.exit_code == 0, res
    assert [r["vid"] for r in res.rows] == ["102", "101", "101", "101"]
    assert [r.target for r in api_requests(hubspot)] == ["/contacts/v1/contact/vid/102/profile",
                                                         "/contacts/v1/contact/vid/101/profile"]
    assert len([t for t in res.log(2) if t.startswith("Hubspot: the id")]) == 6


def test_profiles_without_key_column(app, hubspot):
    res = app.run(read_graph(3), input_rows=(["id"], [["101"]]))
    assert res.exit_code == 1
    assert "ERROR: column 'vid' not found." in res.stderr
    assert hubspot.requests() == []


# --- form submission ----------------------------------------------------------------

def seed_form(svc, guid=FORM_GUID, **form):
    svc.control("forms", {"forms": [dict(form, guid=guid)]})


def test_submission_body_holds_the_fields_only(app, hubspot):
    seed_form(hubspot)
    rows = [["a%d@x.org" % i, "Ann %d" % i, "not sent"] for i in range(3)]
    res = app.run(write_graph(["email", "firstname"]), input_rows=(["email", "firstname", "note"], rows))
    assert res.exit_code == 0, res
    assert res.header == ["email", "firstname", "note", "HS_Status"]
    assert [r["HS_Status"] for r in res.rows] == ["OK"] * 3
    sent = posts(hubspot)
    assert len(sent) == 3
    assert sent[0].text == ('{"fields":[{"objectTypeId":"0-1","name":"email","value":"a0@x.org"},'
                            '{"objectTypeId":"0-1","name":"firstname","value":"Ann 0"}]}')
    assert sent[0].target == SUBMIT_PATH + "%d/%s" % (PORTAL_ID, FORM_GUID)
    assert sent[0].header("Host") == FORMS_HOST and sent[0].header("Content-Type") == "application/json"
    # every row: its own token, the portal lookup, the post
    assert [r.path.split("/")[1] for r in hubspot.requests()] == ["oauth", "integrations", "submissions"] * 3
    # posts spaced by the pause before the next row's renewal
    assert res.sleeps == [70, 70]
    assert res.log(3).count("Hubspot Throttling..") == 2
    assert_no_secrets(app, hubspot)


def test_submission_context_time_and_consent_in_order(app, hubspot):
    seed_form(hubspot)
    legal = '{ "consent": {"consentToProcess": true,\n "text": "I agree",\t"communications": [\n' \
            '{"value": true, "subscriptionTypeId": 999, "text": "Mail me"}]}}'
    header = ["email", "at", "ip", "url", "page", "pid", "legal"]
    rows = [["a@x.org", "1767225600000", "10.0.0.1", "https://x.test/p", "Page", "42", legal],
            ["b@x.org", "", "", "", "", "", ""]]
    res = app.run(write_graph(["email"], timestampCol="at", ipCol="ip", urlCol="url", pageNameCol="page",
                              pageIDCol="pid", legalCol="legal"), input_rows=(header, rows))
    assert res.exit_code == 0, res
    first, second = posts(hubspot)
    assert first.text == (
        '{"submittedAt": "1767225600000","fields":[{"objectTypeId":"0-1","name":"email","value":"a@x.org"}],'
        '"context":{"ipAddress":"10.0.0.1","pageUri":"https://x.test/p","pageName":"Page","pageId":"42"},'
        '"legalConsentOptions":{"consent":{"consentToProcess":true,"text":"I agree","communications":'
        '[{"value":true,"subscriptionTypeId":999,"text":"Mail me"}]}}}')
    # empty time and consent leave their members out
    assert second.text == ('{"fields":[{"objectTypeId":"0-1","name":"email","value":"b@x.org"}],'
                           '"context":{"ipAddress":"","pageUri":"","pageName":"","pageId":""}}')
    assert [r["HS_Status"] for r in res.rows] == ["OK", "OK"]


def test_submission_context_of_two_columns(app, hubspot):
    seed_form(hubspot)
    res = app.run(write_graph(["email"], urlCol="url", pageNameCol="page", prefix="f_"),
                  input_rows=(["page", "email", "url"], [["Home", "a@x.org", "https://x.test/"]]))
    assert res.exit_code == 0, res
    (sent,) = posts(hubspot)
    assert sent.text.endswith(',"context":{"pageUri":"https://x.test/","pageName":"Home"}}')
    assert res.rows[0]["f_Status"] == "OK"


@pytest.mark.parametrize("form", [
    {"inlineMessage": "Thanks for submitting the form."},
    {"inlineMessage": "Thank you! We will be in touch."},
    {"inlineMessage": "Vielen Dank f\u00fcr Ihre Nachricht."},
    {"redirect": "https://www.example.com/thank-you"},
])
def test_accepted_submission_is_ok_whatever_the_words(app, hubspot, form):
    seed_form(hubspot, **form)
    res = app.run(write_graph(["email"]), input_rows=(["email"], [["a@x.org"]]))
    assert res.exit_code == 0, res
    assert res.rows[0]["HS_Status"] == "OK"
    assert len(hubspot.control("submitted")["results"]) == 1


def test_refused_submission_marks_its_row_and_ends_the_run(app, hubspot):
    seed_form(hubspot)
    rows = [["a@x.org"], ["not-an-address"], ["c@x.org"]]
    res = app.run(write_graph(["email"]), input_rows=(["email"], rows))
    assert res.exit_code == 1
    assert [(r["email"], r["HS_Status"]) for r in res.rows] == [("a@x.org", "OK"), ("not-an-address", "ERROR")]
    (err,) = [t for t in res.errors() if t.startswith("Hubspot API: Message:")]
    assert "Invalid email address" in err
    assert len(posts(hubspot)) == 2
    assert [s["body"]["fields"][0]["value"] for s in hubspot.control("submitted")["results"]] == ["a@x.org"]


def test_refusal_that_is_not_an_error_object_ends_the_run_too(app, hubspot):
    seed_form(hubspot)
    hubspot.script(SUBMIT_PATH + "*", {"status": 503, "json": {"message": "try later"}}, {"status": 200, "json": {
        "inlineMessage": "Thanks"}}, method="POST")
    res = app.run(write_graph(["email"]), input_rows=(["email"], [["a@x.org"], ["b@x.org"]]))
    assert res.exit_code == 1
    assert [r["HS_Status"] for r in res.rows] == ["ERROR"]
    (err,) = [t for t in res.errors() if t.startswith("Hubspot API: Message:")]
    assert "try later" in err
    assert len(posts(hubspot)) == 1


def test_row_test_skips_without_posting(app, hubspot):
    seed_form(hubspot)
    rows = [["a@x.org", "yes"], ["b@x.org", "no"], ["c@x.org", "yes"]]
    res = app.run(write_graph(["email"], writeAllRows=False, testCol="send", testValue="yes"),
                  input_rows=(["email", "send"], rows))
    assert res.exit_code == 0, res
    assert [r["HS_Status"] for r in res.rows] == ["OK", "SKIPPED", "OK"]
    assert [json.loads(p.text)["fields"][0]["value"] for p in posts(hubspot)] == ["a@x.org", "c@x.org"]


@pytest.mark.parametrize("legal", ["not json", '{}, "fields":[{"objectTypeId":"0-1","name":"email","value":"x@y.z"}]',
                                   "[]", '{"a":1', '{"a":01}'])
def test_consent_that_is_not_one_json_object_is_not_sent(app, hubspot, legal):
    seed_form(hubspot)
    rows = [["a@x.org", legal], ["b@x.org", '{"consent":{"consentToProcess":true,"text":"ok"}}']]
    res = app.run(write_graph(["email"], legalCol="consent"), input_rows=(["email", "consent"], rows))
    # the rows after it are still sent, and the run counts the one not sent
    assert res.exit_code == 1
    assert [r["HS_Status"] for r in res.rows] == ["ERROR", "OK"]
    assert "ERROR: the legal consent in column 'consent' is not one JSON object; the row is not sent." in res.stderr
    assert "ERROR: 1 Hubspot form submission(s) failed." in res.stderr
    (sent,) = posts(hubspot)
    assert sent.json()["fields"][0]["value"] == "b@x.org"
    assert sent.json()["legalConsentOptions"] == {"consent": {"consentToProcess": True, "text": "ok"}}


def test_values_and_names_arrive_intact(app, hubspot):
    seed_form(hubspot)
    value = 'say "hi"\tthen\nbreak \\ \x01'
    res = app.run(write_graph(["email", 'a"b']), input_rows=(["email", 'a"b'], [["a@x.org", value]]))
    assert res.exit_code == 0, res
    (sub,) = hubspot.control("submitted")["results"]
    assert sub["body"]["fields"][1] == {"objectTypeId": "0-1", "name": 'a"b', "value": value}


def test_form_id_is_one_path_segment(app, hubspot):
    seed_form(hubspot, guid="f/1?x=2")
    res = app.run(write_graph(["email"], formID="f/1?x=2"), input_rows=(["email"], [["a@x.org"]]))
    assert res.exit_code == 0, res
    (sent,) = posts(hubspot)
    assert sent.target == SUBMIT_PATH + "%d/f%%2F1%%3Fx%%3D2" % PORTAL_ID
    assert res.rows[0]["HS_Status"] == "OK"


@pytest.mark.parametrize("form_id", HOSTILE_IDS)
def test_form_id_that_would_name_another_address_fails_before_any_request(app, hubspot, form_id):
    seed_form(hubspot)
    res = app.run(write_graph(["email"], formID=form_id), input_rows=(["email"], [["a@x.org"]]))
    assert res.exit_code == 1
    assert any(t.startswith("the form id '%s' cannot be used in a Hubspot address: " % form_id) for t in res.errors())
    assert hubspot.requests() == []


@pytest.mark.parametrize("fault, params", [
    pytest.param({"kind": "lost"}, {}, id="connection closed mid-answer"),
    pytest.param({"kind": "cut", "at": '"inlineMessage": "Tha'}, {}, id="answer cut short"),
    pytest.param({"kind": "html"}, {}, id="proxy page with status 200"),
    pytest.param({"kind": "slow", "seconds": 3}, {"timeOut": "1"}, id="no answer within the wait"),
])
def test_submission_whose_answer_is_lost_is_not_sent_again(app, hubspot, fault, params):
    seed_form(hubspot)
    hubspot.control("fault", dict(fault, path=SUBMIT_PATH))
    res = app.run(write_graph(["email"], **params), input_rows=(["email"], [["a@x.org"], ["b@x.org"]]))
    assert res.exit_code == 1, res
    # one submission a row, the lost one included
    assert [s["body"]["fields"][0]["value"] for s in hubspot.control("submitted")["results"]] == ["a@x.org", "b@x.org"]
    assert len(posts(hubspot)) == 2
    assert [r["HS_Status"] for r in res.rows] == [OUTCOME_UNKNOWN, "OK"]
    assert ("Hubspot form submission: no answer from the service for 1 row(s); they may have been written, "
            "and are not sent again.") in res.log(2)
    assert "ERROR: 1 Hubspot row(s) got no answer from the service; they may have been written." in res.stderr


def test_submission_runs_again_when_the_first_connection_was_refused(app, hubspot):
    seed_form(hubspot)
    res = app.run(write_graph(["email"]), input_rows=(["email"], [["a@x.org"]]),
                  app_dir=refusing_first(app, SUBMIT_PATH))
    assert res.exit_code == 0, res
    assert len(hubspot.control("submitted")["results"]) == 1
    assert res.errors() == ["cURL ERROR code 7: Retrying..."]
    assert res.rows[0]["HS_Status"] == "OK"


def test_unknown_form_ends_the_run(app, hubspot):
    res = app.run(write_graph(["email"], formID="nope"), input_rows=(["email"], [["a@x.org"], ["b@x.org"]]))
    assert res.exit_code == 1
    assert [r["HS_Status"] for r in res.rows] == ["ERROR"]
    assert any(t.startswith("Hubspot API: Message:") and "Form not found" in t for t in res.errors())
    assert len(posts(hubspot)) == 1


def test_expired_token_on_post_renewed_and_repeated(app, hubspot):
    seed_form(hubspot)
    hubspot.control("fault", {"kind": "expired", "path": SUBMIT_PATH})
    res = app.run(write_graph(["email"], nRetry="0"), input_rows=(["email"], [["a@x.org"]]))
    assert res.exit_code == 0, res
    assert res.rows[0]["HS_Status"] == "OK"
    assert [p.bearer() for p in posts(hubspot)] == ["fake-access-1-token", "fake-access-2-token"]
    assert len(grants(hubspot)) == 2
    assert_no_secrets(app, hubspot)


@pytest.mark.parametrize("fields, params, header, message", [
    ([], {}, ["email"], "ERROR: No fields selected"),
    (["email", "phone"], {}, ["email"], "ERROR: column 'phone' not found."),
    (["email"], {"writeAllRows": False, "testCol": "go"}, ["email"], "ERROR: column 'go' not found."),
    # a row test without a column is no test
    (["email"], {"writeAllRows": False, "testValue": "yes"}, ["email"], "ERROR: column '' not found."),
    (["email"], {"legalCol": "legal"}, ["email"], "ERROR: column 'legal' not found."),
    (["email"], {"pageIDCol": "pid"}, ["email"], "ERROR: column 'pid' not found."),
])
def test_bad_columns_fail_before_posting(app, hubspot, fields, params, header, message):
    seed_form(hubspot)
    res = app.run(write_graph(fields, **params), input_rows=(header, [["a@x.org"]]))
    assert res.exit_code == 1
    assert message in res.stderr
    assert posts(hubspot) == []
    assert res.rows == []


def test_portal_not_found_and_no_rows(app, hubspot):
    seed_form(hubspot)
    hubspot.script("/integrations/v1/me", {"json": {"timeZone": "Europe/Oslo"}})
    res = app.run(write_graph(["email"]), input_rows=(["email"], [["a@x.org"]]))
    assert res.exit_code == 1
    assert "ERROR: portalId not found" in res.stderr
    assert posts(hubspot) == []
    hubspot.clear_log()
    res = app.run(write_graph(["email"]), input_rows=(["email"], []))
    assert res.exit_code == 0, res
    assert hubspot.requests() == []
