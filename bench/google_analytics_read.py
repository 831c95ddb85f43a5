#!/usr/bin/python3
"""Rows per second of GoogleAnalytics reading a 100000-row report from the
fake Google APIs in pages of 10000, against the same pages fetched by plain
curl in a loop and parsed by python3 -c 'import json', in one run.

    /usr/bin/python3 bench/google_analytics_read.py [--build build] [--rows 100000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also parses each page into
its document and writes every row to the output table (a CSV file). Each
side runs --rounds times, in turn; the medians are compared."""
import argparse
import json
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
from testenv.google_service import CLIENT_ID, CLIENT_SECRET, REFRESH_TOKEN, start_google  # noqa: E402

URL = "https://analyticsdata.googleapis.com/v1beta/properties/123456:runReport"
PREFIX = ('{"dateRanges":[{"startDate":"2000-01-01","endDate":"2000-01-01"}],"dimensions": [{"name":"browser"},'
          '{"name":"country"}],"metrics":[{"name":"bounceRate"},{"name":"newUsers"},{"name":"sessions"},'
          '{"name":"totalUsers"}],"limit":10000,"offset":')
PARSE = "import json,sys; d=json.load(sys.stdin); print(len(d.get('rows', [])), d.get('rowCount', 0))"


def plain_loop(curl, token):
    rows, offset, pages = 0, 0, 0
    while True:
        # The bearer and the body go on standard input here too, as the
        # plug-in sends them.
        config = 'header = "Authorization:Bearer %s"\nheader = "Content-Type:application/json"\ndata = %s\n' % (
            token, json.dumps(PREFIX + "%d}" % offset))
        fetch = subprocess.Popen([curl, "-gs", URL, "-X", "POST", "-K", "-"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE)
        fetch.stdin.write(config.encode())
        fetch.stdin.close()
        parse = subprocess.run(["/usr/bin/python3", "-c", PARSE], stdin=fetch.stdout, capture_output=True, text=True)
        fetch.stdout.close()
        fetch.wait()
        count, total = (int(x) for x in parse.stdout.split())
        rows += count
        offset += count
        pages += 1
        if count == 0 or offset >= total:
            return rows, pages


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--rounds", type=int, default=5, help="runs of each side; the median counts")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start_google(app)
            svc.control("ga", {"rows": args.rows})
            text = graph(action("GoogleAnalytics", clientId=CLIENT_ID, clientSecret=CLIENT_SECRET,
                                refreshToken=REFRESH_TOKEN, propertyID="123456"), clear_secrets=True)
            graph_file = app.write_graph(text)
            out = app.path("rows.csv")
            cmd = [app.runner(), graph_file, "--app-dir", app.app_dir, "--output", out, "--log-level", "1"]
            env = dict(os.environ, QUILLANE_CLOUD_CONFIG=app.config_path)
            curl = os.path.join(app.curl_dir, "curl")
            plugin_times, plain_times = [], []
            # Turn about, so a drift of the machine's speed falls on both.
            for _ in range(args.rounds):
                start = time.monotonic()
                run = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=3600)
                plugin_times.append(time.monotonic() - start)
                with open(out, encoding="utf-8") as f:
                    written = sum(1 for _ in f) - 1
                if run.returncode != 0 or written != args.rows:
                    print("plug-in run failed (%d rows): %s" % (written, run.stderr), file=sys.stderr)
                    return 1
                app.clear_curl_calls()
                token = "ya29.fake-access-%d" % svc.control("tokens")["issued"]
                start = time.monotonic()
                rows, pages = plain_loop(curl, token)
                plain_times.append(time.monotonic() - start)
                if rows != args.rows:
                    print("plain loop read %d rows" % rows, file=sys.stderr)
                    return 1
                app.clear_curl_calls()
            plugin_s = sorted(plugin_times)[len(plugin_times) // 2]
            plain_s = sorted(plain_times)[len(plain_times) // 2]
            p_rate, c_rate = args.rows / plugin_s, rows / plain_s
            print("report rows: %d in %d pages of 10000; medians of %d runs" % (args.rows, pages, args.rounds))
            print("GoogleAnalytics via quillane-run: %.2f s, %.0f rows/s" % (plugin_s, p_rate))
            print("curl loop + python3 json:         %.2f s, %.0f rows/s" % (plain_s, c_rate))
            print("ratio (GoogleAnalytics / plain):  %.2f" % (p_rate / c_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
