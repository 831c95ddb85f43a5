"""The curl convention end to end: the test action TestCurlFetch run by
quillane-run, the real curl over HTTPS on loopback, a scripted fake."""
import time

import pytest

from testenv.env import action, graph

HOST = "api.quillane.test"
URL = "https://%s/v1/item" % HOST
ERROR = "cURL ERROR: TEST request"


def fetch(**params):
    params.setdefault("url", URL)
    return graph(action("TestCurlFetch", **params))


@pytest.fixture
def svc(fake_service):
    return fake_service(HOST)


def curl_errors(result):
    return [t for t in result.log(1) if t.startswith("cURL ERROR")]


def test_answer_reaches_the_row_and_argument_list_is_exact(app, svc, test_plugin):
    svc.script("/v1/item", status=200, json={"id": "42"})
    r = app.run(fetch(), plugin=test_plugin)
    assert r.exit_code == 0, r
    assert r.rows == [{"answer": '{"id": "42"}', "runs": 1}]
    calls = app.curl_calls()
    # The flag word first, the URL last; an empty curlParam adds nothing.
    assert [c.args for c in calls] == [["-gs", URL]]
    assert calls[0].stdin == b""
    reqs = svc.requests()
    assert [(q.method, q.target) for q in reqs] == [("GET", "/v1/item")]


@pytest.mark.parametrize("retries, runs", [(0, 1), (None, 6), (2, 3)])
def test_failing_run_is_retried_then_reported_once(app, test_plugin, retries, runs):
    # A host with no fake lands on a closed port: curl exits 7 every time.
    r = app.run(fetch(url="https://unmapped.quillane.test/x", nRetry=retries), plugin=test_plugin)
    assert len(app.curl_calls()) == runs
    assert curl_errors(r) == [ERROR]
    assert r.exit_code == 1, r          # run state 5 and the error flag
    assert r.rows == []


def test_retry_stops_at_the_first_good_run(app, svc, test_plugin):
    # Two dropped connections (curl exit 52), then an answer.
    svc.script("/v1/item", {"drop": True}, {"drop": True}, {"status": 200, "body": "third"})
    r = app.run(fetch(nRetry=5), plugin=test_plugin)
    assert r.exit_code == 0, r
    assert r.rows == [{"answer": "third", "runs": 3}]
    assert curl_errors(r) == []
    # The same argument list each time, at once: no pause between runs.
    assert [c.args for c in app.curl_calls()] == [["-gs", URL]] * 3
    assert r.sleeps == []


def test_stopped_graph_gives_up_quietly(app, test_plugin):
    # Another action stopped the graph (run state 3): one run, no message.
    r = app.run(fetch(url="https://unmapped.quillane.test/x", setRunState=3), plugin=test_plugin)
    assert len(app.curl_calls()) == 1
    assert r.log(1) == [] and r.log(2) == []
    assert r.rows == []


def test_stopped_graph_with_check_running_makes_no_run(app, svc, test_plugin):
    r = app.run(fetch(setRunState=3, checkRunning=True), plugin=test_plugin)
    assert app.curl_calls() == []
    assert svc.requests() == []
    assert r.log(1) == []


@pytest.mark.parametrize("fresh", [False, True], ids=["reused-child", "fresh-process"])
def test_curl_past_its_wait_is_killed_and_counted_failed(app, svc, test_plugin, fresh):
    svc.script("/v1/item", delay=20, body="late")
    t0 = time.monotonic()
    r = app.run(fetch(waitMs=600, nRetry=1, fresh=fresh), plugin=test_plugin)
    elapsed = time.monotonic() - t0
    # Two runs (the reused child starts again after the kill), then the error.
    assert len(app.curl_calls()) == 2
    assert len(svc.requests()) == 2
    assert curl_errors(r) == [ERROR]
    assert r.exit_code == 1, r
    assert r.rows == []
    assert elapsed < 10


def test_stall_then_answer_uses_the_same_child_again(app, svc, test_plugin):
    svc.script("/v1/item", {"delay": 20}, {"status": 200, "body": "on time"})
    r = app.run(fetch(waitMs=2500, nRetry=1), plugin=test_plugin)
    assert r.exit_code == 0, r
    assert r.rows == [{"answer": "on time", "runs": 2}]


CURLPARAM = '--max-time 5 "-H" "X-Test: a b"'


@pytest.mark.parametrize("send, prefix", [
    ("args", ["-gs", URL]),
    ("config", ["-gs", "-K", "-"]),
])
def test_curl_param_words_come_last(app, svc, test_plugin, send, prefix):
    svc.script("/v1/item", body="ok")
    r = app.run(fetch(curlParam=CURLPARAM, send=send, repeat=2), plugin=test_plugin)
    assert r.exit_code == 0, r
    words = ["--max-time", "5", "-H", "X-Test: a b"]
    assert [c.args for c in app.curl_calls()] == [prefix + words] * 2
    assert [q.header("X-Test") for q in svc.requests()] == ["a b", "a b"]


def test_curl_param_is_not_expanded(app, svc, test_plugin):
    svc.script("/v1/item", body="ok")
    r = app.run(graph(action("TestCurlFetch", url="https://${host}/v1/item", curlParam='-H "X-V: ${host}"'),
                      variables={"host": HOST}), plugin=test_plugin)
    assert r.exit_code == 0, r
    assert app.curl_calls()[0].args == ["-gs", URL, "-H", "X-V: ${host}"]


def test_repeated_requests_reuse_one_child(app, svc, test_plugin):
    svc.script("/v1/item", {"body": "a"}, {"body": "b"}, {"body": "c"})
    r = app.run(fetch(repeat=3), plugin=test_plugin)
    assert r.exit_code == 0, r
    assert [row["answer"] for row in r.rows] == ["a", "b", "c"]
    assert len(app.curl_calls()) == 3


def test_raw_body_goes_on_standard_input(app, svc, test_plugin):
    body = 'line one\r\nline "two" \\ end'
    svc.script("/v1/item", method="POST", status=201, body="made")
    r = app.run(fetch(method="POST", body=body), plugin=test_plugin)
    assert r.exit_code == 0, r
    call = app.curl_calls()[0]
    assert call.args == ["-gs", "-X", "POST", "--data-binary", "@-", URL]
    assert call.stdin == body.encode()
    assert svc.requests()[0].body == body.encode()


# Values that would end a configuration line, close its quotes or add an
# option if they were written unescaped.
HOSTILE = [
    'plain token',
    'with "double" quotes',
    'back\\slash\\',
    'ends with a backslash \\',
    'tab\there',
    'line\nurl = "https://evil.quillane.test/"',
    'cr\rlf\r\n-K /etc/passwd',
    '"\n--next\nurl = https://evil.quillane.test/',
    '  leading and trailing blanks  ',
]


@pytest.mark.parametrize("body", HOSTILE)
def test_config_data_reaches_the_service_whole(app, svc, test_plugin, body):
    evil = app.start_service("testenv.fakeservice:FakeService", ["evil.quillane.test"], name="evil")
    svc.script("/v1/item", method="POST", body="ok")
    r = app.run(fetch(method="POST", send="config", body=body), plugin=test_plugin)
    assert r.exit_code == 0, r
    reqs = svc.requests()
    assert [q.body for q in reqs] == [body.encode()]
    assert evil.requests() == []
    assert app.curl_calls()[0].args == ["-gs", "-X", "POST", "-K", "-"]


@pytest.mark.parametrize("token", [t for t in HOSTILE if "\n" not in t and "\r" not in t])
def test_bearer_token_travels_on_standard_input_only(app, svc, test_plugin, token):
    svc.script("/v1/item", body="ok")
    r = app.run(fetch(bearer=token, header='X-Q: a "b" \\ c'), plugin=test_plugin)
    assert r.exit_code == 0, r
    app.assert_no_secret_in_args(token.strip())
    call = app.curl_calls()[0]
    assert call.args == ["-gs", "-K", "-"]
    assert b"Bearer " in call.stdin
    req = svc.requests()[0]
    assert req.header("Authorization") == "Bearer " + token
    assert req.header("X-Q") == 'a "b" \\ c'


def test_config_writes_exact_lines(app, svc, test_plugin):
    svc.script("/v1/item", body="ok")
    app.run(fetch(bearer='t"k\\n', body="a=1&b=2"), plugin=test_plugin)
    assert app.curl_calls()[0].stdin == (
        b'url = "' + URL.encode() + b'"\n'
        b'header = "Authorization: Bearer t\\"k\\\\n"\n'
        b'data = "a=1&b=2"\n')


def test_header_line_break_cannot_add_a_header(app, svc, test_plugin):
    svc.script("/v1/item", body="ok")
    r = app.run(fetch(send="config", header="X-A: 1\r\nX-Injected: 2"), plugin=test_plugin)
    assert r.exit_code == 0, r
    req = svc.requests()[0]
    assert req.header("X-Injected") is None
    assert req.header("X-A") == "1  X-Injected: 2"


def test_config_data_beginning_with_at_is_sent_not_read_from_a_file(app, svc, test_plugin):
    secret_file = app.path("secret.txt")
    with open(secret_file, "w") as f:
        f.write("contents of a local file")
    svc.script("/v1/item", method="POST", body="ok")
    r = app.run(fetch(method="POST", send="config", body="@" + secret_file), plugin=test_plugin)
    assert r.exit_code == 0, r
    assert svc.requests()[0].body == ("@" + secret_file).encode()


def test_standard_error_is_read_after_standard_output(app, svc, test_plugin):
    svc.script("/v1/item", body="body text", headers={"X-RateLimit-Remaining": "9"})
    r = app.run(fetch(flag="-gsv", readError=True), plugin=test_plugin)
    assert r.exit_code == 0, r
    row = r.rows[0]
    assert row["answer"] == "body text"
    assert "< X-RateLimit-Remaining: 9" in row["error"]
    assert "> GET /v1/item" in row["error"]


CRASHING_CURL = "#!/bin/bash\ncat >/dev/null\nkill -SEGV $$\n"
EXITING_CURL = "#!/bin/bash\ncat >/dev/null\necho partial\nexit 35\n"


@pytest.mark.parametrize("script, runs", [
    (CRASHING_CURL, 2),     # ends on a signal
    (EXITING_CURL, 2),      # an exit code other than 0
    (None, 2),              # no program at all: fails to start
])
def test_crash_or_missing_program_is_a_failed_run(app, test_plugin, script, runs):
    other = app.other_app_dir(script)
    t0 = time.monotonic()
    r = app.run(fetch(nRetry=runs - 1), plugin=test_plugin, app_dir=other)
    assert curl_errors(r) == [ERROR]
    assert r.exit_code == 1, r
    assert r.rows == []
    assert time.monotonic() - t0 < 20


def test_certificate_of_another_authority_is_refused(app, test_ca, test_plugin, tmp_path):
    from testenv.certs import TestCA
    stranger = TestCA(tmp_path / "other-ca")
    # A service whose certificate the run's CA did not sign.
    cert, key = stranger.server_cert([HOST])
    from testenv.env import ServiceProcess, PYTHON
    log = str(tmp_path / "stranger.jsonl")
    proc = ServiceProcess([PYTHON, "-m", "testenv.fakeservice", "--cert", cert, "--key", key,
                           "--log", log, "--port", "0"], [HOST], cert, log, stranger.cert, "stranger")
    try:
        app.map_host(HOST, proc.port)
        r = app.run(fetch(nRetry=0), plugin=test_plugin)
        assert curl_errors(r) == [ERROR]
        assert r.exit_code == 1
        assert proc.requests() == []
    finally:
        proc.stop()


def test_several_services_each_get_their_own_requests(app, start_service, test_plugin):
    a = start_service("testenv.fakeservice:FakeService", ["a.quillane.test"], name="a")
    # A wildcard widens the certificate; the names used are mapped one by one.
    b = start_service("testenv.fakeservice:FakeService", ["*.b.quillane.test", "eu.b.quillane.test"], name="b")
    a.script("/x", body="from a")
    b.script("/y", body="from b")
    g = graph(action("TestCurlFetch", url="https://a.quillane.test/x"))
    assert app.run(g, plugin=test_plugin).rows[0]["answer"] == "from a"
    g = graph(action("TestCurlFetch", url="https://eu.b.quillane.test/y"))
    assert app.run(g, plugin=test_plugin).rows[0]["answer"] == "from b"
    assert [q.path for q in a.requests()] == ["/x"]
    assert [(q.path, q.header("Host")) for q in b.requests()] == [("/y", "eu.b.quillane.test")]
