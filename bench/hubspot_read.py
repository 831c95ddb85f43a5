#!/usr/bin/python3
"""Rows per second of HubSpotRead listing contacts from the fake HubSpot API
in pages of 100, against the same pages fetched by plain curl in a loop and
parsed by python3 -c 'import json', in one run.

    /usr/bin/python3 bench/hubspot_read.py [--build build] [--contacts 100000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also parses each page into
its document and writes every row to the output table."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv, action, graph  # noqa: E402
from testenv.hubspot_service import REFRESH_TOKEN, start_hubspot  # noqa: E402

PARSE = ("import json,sys; d=json.load(sys.stdin); "
         "print(len(d['results']), d.get('paging',{}).get('next',{}).get('after',''))")


def plain_loop(app, curl, token):
    url = "https://api.hubapi.com/crm/v3/objects/contacts?archived=false&properties=email,firstname,lastname&limit=100"
    rows, after, pages = 0, "", 0
    config = 'header = "authorization: Bearer %s"\n' % token
    while True:
        page = url + ("&after=" + after if after else "")
        # The bearer goes on standard input here too, as the plug-in sends it.
        fetch = subprocess.Popen([curl, "-gs", "-K", "-", page], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        fetch.stdin.write(config.encode())
        fetch.stdin.close()
        parse = subprocess.run(["/usr/bin/python3", "-c", PARSE], stdin=fetch.stdout, capture_output=True, text=True)
        fetch.stdout.close()
        fetch.wait()
        count, _, after = parse.stdout.strip().partition(" ")
        rows += int(count)
        pages += 1
        if not after:
            return rows, pages


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--contacts", type=int, default=100000)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start_hubspot(app)
            svc.control("generate", {"count": args.contacts})

            text = graph(action("HubSpotRead", token=REFRESH_TOKEN), clear_secrets=True)
            start = time.monotonic()
            res = app.run(text, log_level=1, timeout=3600)
            plugin_s = time.monotonic() - start
            if res.exit_code != 0 or len(res.rows) != args.contacts:
                print("plug-in run failed: %r" % res, file=sys.stderr)
                return 1
            app.clear_curl_calls()

            token = "fake-access-%d-token" % svc.control("tokens")["issued"]
            curl = os.path.join(app.curl_dir, "curl")
            start = time.monotonic()
            rows, pages = plain_loop(app, curl, token)
            plain_s = time.monotonic() - start
            if rows != args.contacts:
                print("plain loop read %d rows" % rows, file=sys.stderr)
                return 1
            p_rate, c_rate = args.contacts / plugin_s, rows / plain_s
            print("contacts: %d in %d pages of 100" % (args.contacts, pages))
            print("HubSpotRead via quillane-run: %.1f s, %.0f rows/s" % (plugin_s, p_rate))
            print("curl loop + python3 json:     %.1f s, %.0f rows/s" % (plain_s, c_rate))
            print("ratio (HubSpotRead / plain):  %.2f" % (p_rate / c_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
