#!/usr/bin/python3
"""Rows per second of Linkedin reading the analytics of 2000 campaigns of 50
elements each from the fake LinkedIn API, against a plain curl loop over the
same requests, each answer parsed by python3 -c 'import json', in one run.

    /usr/bin/python3 bench/linkedin_campaigns.py [--build build] [--campaigns 2000] [--elements 50]

Both sides run curl through the bench's curl wrapper on loopback HTTPS with
the bearer token on standard input, so they pay the same per-run cost; the
plug-in side also parses each answer into its document and writes every
element's row (five fields, two of them JSON text) to the output table."""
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
from testenv.linkedin_service import API_HOST, CLIENT_ID, CLIENT_SECRET, TOKEN, start_linkedin  # noqa: E402

FIELDS = "impressions;clicks;costInLocalCurrency;dateRange;pivotValues"
PREFIX = ("https://%s/v2/adAnalyticsV2?q=analytics&pivot=CAMPAIGN&dateRange.start.day=1&dateRange.start.month=1"
          "&dateRange.start.year=2024&dateRange.end.day=31&dateRange.end.month=3&dateRange.end.year=2024"
          "&timeGranularity=DAILY&fields=%s&campaigns=urn:li:sponsoredCampaign:" % (API_HOST, FIELDS.replace(";", ",")))
PARSE = "import json,sys; print(len(json.load(sys.stdin)['elements']))"


def plain_loop(curl, ids):
    config = 'header = "Authorization: Bearer %s"\n' % TOKEN
    rows = 0
    for cid in ids:
        fetch = subprocess.Popen([curl, "-gs", PREFIX + cid, "-K", "-"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE)
        fetch.stdin.write(config.encode())
        fetch.stdin.close()
        parse = subprocess.run(["/usr/bin/python3", "-c", PARSE], stdin=fetch.stdout, capture_output=True, text=True)
        fetch.stdout.close()
        fetch.wait()
        rows += int(parse.stdout)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--campaigns", type=int, default=2000)
    ap.add_argument("--elements", type=int, default=50)
    args = ap.parse_args()
    ids = [str(500000 + i) for i in range(args.campaigns)]
    want = args.campaigns * args.elements
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            start_linkedin(app, generate=args.elements)
            text = graph(action("Linkedin", selectedFields=FIELDS, startDate="2024-01-01", endDate="2024-03-31",
                                clientId=CLIENT_ID, clientSecret=CLIENT_SECRET), clear_secrets=True)
            start = time.monotonic()
            res = app.run(text, input_rows=(["CampaignID"], [[i] for i in ids]), log_level=1, timeout=3600,
                          env={"QUILLANE_BROWSER": "/bin/true"})
            plugin_s = time.monotonic() - start
            if res.exit_code != 0 or len(res.rows) != want:
                print("plug-in run failed: %r" % res, file=sys.stderr)
                return 1
            app.clear_curl_calls()

            curl = os.path.join(app.curl_dir, "curl")
            start = time.monotonic()
            rows = plain_loop(curl, ids)
            plain_s = time.monotonic() - start
            if rows != want:
                print("plain loop read %d rows" % rows, file=sys.stderr)
                return 1
            p_rate, c_rate = want / plugin_s, rows / plain_s
            print("campaigns: %d of %d elements, %d rows" % (args.campaigns, args.elements, want))
            print("Linkedin via quillane-run:   %.1f s, %.0f rows/s" % (plugin_s, p_rate))
            print("curl loop + python3 json:    %.1f s, %.0f rows/s" % (plain_s, c_rate))
            print("ratio (Linkedin / plain):    %.2f" % (p_rate / c_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
