"""The fake Graph service's JSON batching, through the real curl: each inner
request runs through the fake's own routes, scripts and faults, dependencies
fail with 424, the responses come in another order than sent, and malformed
batches are refused whole. The batch actions build on this."""
import json
import urllib.parse

import pytest

from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService

RELAY = "relay.quillane.test"
BATCH_URL = "https://graph.microsoft.com/v1.0/$batch"
SALES = "contoso.sharepoint.com,00000001-1111-4111-8111-000000000001,00000001-2222-4222-8222-000000000001"


@pytest.fixture
def svc(app):
    return app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")


@pytest.fixture
def token(app, svc, test_plugin):
    form = "client_id=%s&secret=%s" % (urllib.parse.quote(CLIENT_ID), urllib.parse.quote_plus(CLIENT_SECRET))
    r = app.run(graph(action("TestCurlFetch", url="https://%s/oauth/AzureRenewToken.php" % RELAY, method="POST",
                             body=form)), plugin=test_plugin)
    assert r.exit_code == 0, r
    return r.rows[0]["answer"].split("|", 1)[1]


def post_batch(app, test_plugin, token, body, content_type="application/json"):
    text = body if isinstance(body, str) else json.dumps(body, separators=(",", ":"))
    r = app.run(graph(action("TestCurlFetch", url=BATCH_URL, method="POST", bearer=token, flag="-gsi",
                             header="Content-Type: " + content_type, body=text)), plugin=test_plugin)
    assert r.exit_code == 0, r
    head, _, answer = r.rows[0]["answer"].replace("\r\n", "\n").partition("\n\n")
    return int(head.split()[1]), json.loads(answer)


def request(rid, url, method="GET", **more):
    return dict({"id": rid, "method": method, "url": url}, **more)


def test_inner_requests_run_through_the_routes(app, svc, test_plugin, token):
    status, answer = post_batch(app, test_plugin, token, {"requests": [
        request("0", "sites/%s/lists" % SALES),
        request("1", "/sites/%s/drives?select=id,name" % SALES),
        request("2", "sites/no-such-site/lists"),
        request("3", "sites/%s/lists" % SALES, method="DELETE"),
    ]})
    assert status == 200
    responses = answer["responses"]
    assert [r["id"] for r in responses] == ["3", "2", "1", "0"]  # never the order sent
    by_id = {r["id"]: r for r in responses}
    assert by_id["0"]["status"] == 200
    assert [l["displayName"] for l in by_id["0"]["body"]["value"]] == ["Orders", "Customers"]
    assert by_id["0"]["headers"]["Content-Type"] == "application/json"
    assert by_id["1"]["body"]["value"][0] == {"id": "b!1-drive-1", "name": "Documents"}
    assert by_id["2"]["status"] == 400 and by_id["2"]["body"]["error"]["code"] == "invalidRequest"
    assert by_id["3"]["status"] == 405
    (logged,) = svc.requests()[-1:]
    assert logged.path == "/v1.0/$batch" and len(logged.json()["requests"]) == 4


def test_faults_scripts_and_dependencies_inside_a_batch(app, svc, test_plugin, token):
    svc.control("fault", {"kind": "throttle", "path": "/v1.0/sites/*/drives", "retry_after": 7})
    svc.script("/v1.0/sites/scripted", {"status": 201, "json": {"id": "new"}}, method="POST")
    svc.control("batch_order", {"order": "sent"})
    json_header = {"Content-Type": "application/json"}
    _, answer = post_batch(app, test_plugin, token, {"requests": [
        request("a", "sites/%s/drives" % SALES),
        request("b", "sites/%s/lists" % SALES, dependsOn=["a"]),
        request("c", "sites/scripted", method="POST", headers=json_header, body={"x": "\u00e9\n"}),
        request("d", "sites/%s/lists" % SALES, dependsOn=["c"]),
    ]})
    a, b, c, d = answer["responses"]
    assert (a["id"], a["status"], a["headers"]["Retry-After"]) == ("a", 429, "7")
    assert a["body"]["error"]["code"] == "TooManyRequests"
    assert (b["status"], b["body"]["error"]["code"]) == (424, "FailedDependency")
    assert (c["status"], c["body"]) == (201, {"id": "new"})
    assert d["status"] == 200


@pytest.mark.parametrize("body, message", [
    ("{\"requests\":[", "Invalid batch payload format."),
    ({"requests": []}, "Invalid batch payload format."),
    ({"requests": [request(str(i), "me") for i in range(21)]}, "Number of batch requests exceeds the maximum of 20."),
    ({"requests": [request("1", "me"), request("1", "me")]}, "Batch request ids must be unique."),
    ({"requests": [request("1", "me", dependsOn=["2"]), request("2", "me")]},
     "Request id 1 depends on an unknown request."),
    ({"requests": [request("1", "https://evil.test/x")]}, "Invalid request URL https://evil.test/x."),
    ({"requests": [request("1", "me", method="POST", body={})]},
     "Write request id : 1 does not contain Content-Type header or body."),
])
def test_malformed_batches_are_refused_whole(app, svc, test_plugin, token, body, message):
    status, answer = post_batch(app, test_plugin, token, body)
    assert status == 400
    assert answer["error"]["code"] == "BadRequest" and answer["error"]["message"] == message


def test_batch_needs_a_token_and_json(app, svc, test_plugin, token):
    status, answer = post_batch(app, test_plugin, "not-issued", {"requests": [request("1", "me")]})
    assert (status, answer["error"]["code"]) == (401, "InvalidAuthenticationToken")
    status, answer = post_batch(app, test_plugin, token, {"requests": [request("1", "me")]}, content_type="text/plain")
    assert status == 415
