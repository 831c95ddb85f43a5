#!/usr/bin/python3
"""Rows per second of PowerBI pushing 100000 rows (ten chunks of 10000) into
a new push dataset of the fake Power BI service through quillane-run,
against plain curl posting the same ten chunk bodies, prepared beforehand,
to the same fake, in one run.

    /usr/bin/python3 bench/powerbi_push.py [--build build] [--rows 100000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also reads the input
table, converts every cell (a date-time with two date parts, a boolean, a
text, an integer and a double a row), writes the output table and makes the
token request and the lookups."""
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
from testenv.powerbi_service import PowerBIService  # noqa: E402

RELAY = "relay.quillane.test"
APP_ID = "bench-app"
SECRET = "bench+secret"


def input_rows(n):
    regions = ["North", "South", "East", "West"]
    return [[regions[i % 4], "2024-%02d-%02d" % (i % 12 + 1, i % 28 + 1), "yes" if i % 3 else "no",
             "order %d, \"rush\"" % i if i % 5 == 0 else "order %d" % i, i, i * 0.25] for i in range(n)]


def plain_posts(curl, url, token, bodies):
    config = ('header = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n' % token).encode()
    for path in bodies:
        run = subprocess.run([curl, "-gsi", url, "-X", "POST", "-K", "-", "--data-binary", "@" + path],
                             input=config, capture_output=True)
        if run.returncode != 0 or b" 200 " not in run.stdout:
            raise RuntimeError("plain post failed: %r" % run.stdout[-300:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rows", type=int, default=100000)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = app.start_service(PowerBIService, ["api.powerbi.com", RELAY], name="powerbi")
            svc.control("credentials", {"client_id": APP_ID, "secret": SECRET})
            app.set_config("relay/host", RELAY)
            lists = ("<DateTime><s v='OrderDate'/></DateTime><BoolNum><s v='Shipped'/></BoolNum>")
            text = graph(action("PowerBI", children=lists, datasetName="Bench", tableName="Orders", appID=APP_ID,
                                password=SECRET, dateTimeFormat="yyyy-MM-dd", datesPerMonth=True,
                                datesPerQuarter=True), clear_secrets=True)
            table = app.write_csv(["Region", "OrderDate", "Shipped", "Note", "Units:int", "Price:double"],
                                  input_rows(args.rows))

            start = time.monotonic()
            res = app.run(graph_file=app.write_graph(text), input=table, log_level=1, timeout=3600)
            plugin_s = time.monotonic() - start
            if res.exit_code != 0 or len(res.rows) != args.rows:
                print("plug-in run failed: %r" % res, file=sys.stderr)
                return 1

            posts = [r for r in svc.requests() if r.method == "POST" and r.path.endswith("/rows")]
            bodies = []
            for i, p in enumerate(posts):
                path = os.path.join(tmp, "chunk%d.json" % i)
                with open(path, "wb") as f:
                    f.write(p.body)
                bodies.append(path)
            url = "https://api.powerbi.com" + posts[0].path
            token = svc.control("state")["tokens"][-1]
            curl = os.path.join(app.curl_dir, "curl")
            start = time.monotonic()
            plain_posts(curl, url, token, bodies)
            plain_s = time.monotonic() - start

            p_rate, c_rate = args.rows / plugin_s, args.rows / plain_s
            size = sum(os.path.getsize(b) for b in bodies)
            print("rows: %d in %d chunks, %.1f MB of JSON" % (args.rows, len(bodies), size / 1e6))
            print("PowerBI via quillane-run:      %.2f s, %.0f rows/s" % (plugin_s, p_rate))
            print("plain curl, prepared bodies:   %.2f s, %.0f rows/s" % (plain_s, c_rate))
            print("ratio (PowerBI / plain):       %.2f" % (p_rate / c_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
