"""What the HubSpot benchmarks share: the fake HubSpot API on loopback, one
timed quillane-run of a graph, and the same pages fetched by plain curl in a
loop and parsed by python3 -c 'import json', with the rates of both."""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv  # noqa: E402
from testenv.hubspot_service import start_hubspot  # noqa: E402


def plain_loop(curl, token, url_of, parse):
    """url_of(cursor) is the address of a page ("" for the first); parse a
    python3 -c program that prints the page's rows and the next cursor."""
    rows, after, pages = 0, "", 0
    while True:
        # The bearer and the address go on standard input, as the plug-in
        # sends them.
        config = 'header = "authorization: Bearer %s"\nurl = "%s"\n' % (token, url_of(after))
        fetch = subprocess.Popen([curl, "-gs", "-K", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        fetch.stdin.write(config.encode())
        fetch.stdin.close()
        out = subprocess.run(["/usr/bin/python3", "-c", parse], stdin=fetch.stdout, capture_output=True, text=True)
        fetch.stdout.close()
        fetch.wait()
        count, _, after = out.stdout.strip().partition(" ")
        rows += int(count)
        pages += 1
        if not after:
            return rows, pages


def compare(build, seed, graph_text, want, url_of, parse, what, input_rows=None):
    """seed(svc) fills the fake; want: the rows both sides must give; what:
    the first line of the figures, with %d for the number of pages."""
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start_hubspot(app)
            seed(svc)
            start = time.monotonic()
            res = app.run(graph_text, input_rows=input_rows, log_level=1, timeout=3600)
            plugin_s = time.monotonic() - start
            if res.exit_code != 0 or len(res.rows) != want:
                print("plug-in run failed: %r" % res, file=sys.stderr)
                return 1
            app.clear_curl_calls()

            token = "fake-access-%d-token" % svc.control("tokens")["issued"]
            start = time.monotonic()
            rows, pages = plain_loop(os.path.join(app.curl_dir, "curl"), token, url_of, parse)
            plain_s = time.monotonic() - start
            if rows != want:
                print("plain loop read %d rows" % rows, file=sys.stderr)
                return 1
            p_rate, c_rate = want / plugin_s, rows / plain_s
            print(what % pages)
            print("HubSpotRead via quillane-run: %.1f s, %.0f rows/s" % (plugin_s, p_rate))
            print("curl loop + python3 json:     %.1f s, %.0f rows/s" % (plain_s, c_rate))
            print("ratio (HubSpotRead / plain):  %.2f" % (p_rate / c_rate))
            return 0
        finally:
            app.close()
