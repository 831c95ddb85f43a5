"""The bench itself, where other tests lean on its less obvious behaviour:
the CSV forms of missing and empty cells, request bodies in every transfer
form, cut answers, host mapping that fails closed."""
import os
import subprocess

import pytest

from testenv.csvfile import read_csv, write_csv
from testenv.env import action, graph

HOST = "bench.quillane.test"


def curl(app, *args, stdin=b""):
    """The recording wrapper run directly, as the plug-in runs it."""
    return subprocess.run([os.path.join(app.curl_dir, "curl"), *args], input=stdin,
                          capture_output=True, timeout=30)


def test_csv_keeps_missing_apart_from_empty(tmp_path):
    p = str(tmp_path / "t.csv")
    rows = [["a", None, 1], ["", "x,\"y\"\nz", None]]
    write_csv(p, ["t", "u", "n:int"], rows)
    with open(p, newline="") as f:
        assert f.read().splitlines()[1:] == ['"a",,1', '"","x,""y""', 'z",']
    names, back = read_csv(p)
    assert names == ["t", "u", "n"]
    assert back == [{"t": "a", "u": None, "n": 1}, {"t": "", "u": 'x,"y"\nz', "n": None}]


@pytest.mark.parametrize("form", [
    ["--data-binary", "@-"],                         # length known
    ["-T", "-"],                                     # chunked
    ["-H", "Expect: 100-continue", "--data-binary", "@-"],
])
def test_request_bodies_arrive_whole(app, fake_service, form):
    svc = fake_service(HOST)
    svc.script("/up", status=201, body="stored")
    body = bytes(range(256)) * 5000                  # above curl's 1 MiB expect threshold
    r = curl(app, "-gs", *form, "https://%s/up" % HOST, stdin=body)
    assert r.returncode == 0 and r.stdout == b"stored", r.stderr
    assert svc.requests()[0].body == body
    assert app.curl_calls()[0].stdin == body


@pytest.mark.parametrize("answer, exit_code", [
    ({"drop": True}, 52),                            # no answer at all
    ({"body": "x" * 100, "partial": 10}, 18),        # cut in the middle
    ({"status": 503, "body": "busy"}, 0),            # an HTTP error is curl's success
])
def test_broken_answers_give_curls_own_exit_codes(app, fake_service, answer, exit_code):
    svc = fake_service(HOST)
    svc.script("/x", answer)
    assert curl(app, "-gs", "https://%s/x" % HOST).returncode == exit_code


def test_unmapped_host_fails_closed(app, fake_service):
    fake_service(HOST)
    r = curl(app, "-gs", "https://elsewhere.quillane.test/")
    assert r.returncode == 7                         # refused on the closed port
    r = curl(app, "-gs", "https://%s:8443/" % HOST)  # any port of a mapped host goes to its fake
    assert r.returncode == 0


def test_scripts_by_method_and_latest_wins(app, fake_service):
    svc = fake_service(HOST)
    svc.script("/items/*", body="any")
    svc.script("/items/*", method="DELETE", status=204)
    svc.script("/items/7", body="seven")
    outs = [curl(app, "-gs", "-X", m, "-w", " %{http_code}", "https://%s%s" % (HOST, p)).stdout
            for m, p in [("GET", "/items/1"), ("DELETE", "/items/1"), ("GET", "/items/7?q=1")]]
    assert outs == [b"any 200", b" 204", b"seven 200"]
    assert [(q.method, q.path, q.query) for q in svc.requests()] == [
        ("GET", "/items/1", {}), ("DELETE", "/items/1", {}), ("GET", "/items/7", {"q": "1"})]
    svc.reset()
    assert curl(app, "-gs", "-w", "%{http_code}", "-o", "/dev/null",
                "https://%s/items/1" % HOST).stdout == b"404"


def test_curl_reads_every_escape_the_configuration_writer_uses(app, fake_service):
    # The writer (toolkit CurlConfig) quotes \\ \" \t \n \r \v; curl must
    # read each back as the character itself.
    svc = fake_service(HOST)
    svc.script("/c", body="ok")
    cfg = b'url = "https://%s/c"\ndata-raw = "a\\\\b\\"c\\td\\ne\\rf\\vg"\n' % HOST.encode()
    r = curl(app, "-gs", "-K", "-", stdin=cfg)
    assert r.returncode == 0, r.stderr
    assert svc.requests()[0].body == b'a\\b"c\td\ne\rf\x0bg'


@pytest.mark.parametrize("fault, kind", [("leak", "LeakSanitizer: detected memory leaks"),
                                         ("overflow", "AddressSanitizer: heap-buffer-overflow")])
def test_a_memory_fault_in_a_plugin_is_reported(app, fake_service, test_plugin, sanitizer_reports, fault, kind):
    # Under the sanitizer build every run's reports are gathered, and any
    # one of them fails its test; this one takes them itself to look.
    if sanitizer_reports is None:
        pytest.skip("not a sanitizer build")
    svc = fake_service(HOST)
    svc.script("/x", body="fine")
    r = app.run(graph(action("TestCurlFetch", url="https://%s/x" % HOST, fault=fault)), plugin=test_plugin)
    reports = sanitizer_reports.take()
    assert len(reports) == 1 and kind in reports[0], (r, reports)
    assert "TestCurlFetch::memoryFault" in reports[0]
    # A clean run leaves none.
    r = app.run(graph(action("TestCurlFetch", url="https://%s/x" % HOST)), plugin=test_plugin)
    assert r.exit_code == 0 and sanitizer_reports.take() == [], r
