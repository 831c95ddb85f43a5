#!/usr/bin/python3
"""Rows per second of SharepointUpload inserting 10000 rows into a SharePoint
list of the fake Microsoft Graph service (500 $batch POSTs of 20 chained
inserts) through quillane-run, against plain curl posting the same 500
batch bodies, prepared beforehand, to the same fake, in a loop.

    /usr/bin/python3 bench/sharepoint_upload_insert.py [--build build] [--rows 10000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost and the fake does the same work per batch;
the plug-in side also reads the input table, writes every batch body, reads
every answer back against the rows sent, writes the output table and makes
the token request and the site and list lookups."""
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
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService  # noqa: E402

RELAY = "relay.quillane.test"
COLUMNS = ["Title", "Customer", "Amount", "Note"]
SITE = {"hostname": "contoso.sharepoint.com", "path": "/sites/Bench", "displayName": "Bench",
        "lists": [{"displayName": "Orders", "columns": [{"name": n} for n in COLUMNS]}], "drives": {}}


def input_rows(n):
    customers = ["Fabrikam", "Contoso", "Northwind", "Tailspin"]
    return [["Order %d" % i, customers[i % 4], "%d.%02d" % (i, i % 100),
             "rush \"%d\"\nsecond line" % i if i % 7 == 0 else "note %d" % i] for i in range(n)]


def plain_posts(curl, url, token, bodies):
    for path in bodies:
        config = ('header = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n' % token).encode()
        run = subprocess.run([curl, "-gs", url, "-X", "POST", "-K", "-", "--data-binary", "@" + path],
                             input=config, capture_output=True)
        if run.returncode != 0 or b'"status":201' not in run.stdout:
            raise RuntimeError("plain post failed: %r" % run.stdout[-300:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rows", type=int, default=10000)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
            svc.control("seed", {"sites": [SITE], "replace": True})
            app.set_config("relay/host", RELAY)
            text = graph(action("SharepointUpload", mode=0, operation=1, siteName="Bench", filterSite="Bench",
                                listName="Orders", appID=CLIENT_ID, password=CLIENT_SECRET), clear_secrets=True)
            table = app.write_csv(COLUMNS, input_rows(args.rows))

            start = time.monotonic()
            res = app.run(graph_file=app.write_graph(text), input=table, log_level=1, timeout=3600)
            plugin_s = time.monotonic() - start
            stored = len(svc.control("items", {"site": "Bench", "list": "Orders"})["items"])
            if res.exit_code != 0 or len(res.rows) != args.rows or stored != args.rows:
                print("plug-in run failed: %r (%d items stored)" % (res, stored), file=sys.stderr)
                return 1

            posts = [r for r in svc.requests() if r.path == "/v1.0/$batch"]
            bodies = []
            for i, p in enumerate(posts):
                path = os.path.join(tmp, "batch%d.json" % i)
                with open(path, "wb") as f:
                    f.write(p.body)
                bodies.append(path)
            token = svc.control("state")["tokens"][-1]
            curl = os.path.join(app.curl_dir, "curl")
            start = time.monotonic()
            plain_posts(curl, "https://graph.microsoft.com/v1.0/$batch", token, bodies)
            plain_s = time.monotonic() - start

            p_rate, c_rate = args.rows / plugin_s, args.rows / plain_s
            size = sum(os.path.getsize(b) for b in bodies)
            print("rows: %d in %d batches, %.1f MB of JSON" % (args.rows, len(bodies), size / 1e6))
            print("SharepointUpload via quillane-run: %.2f s, %.0f rows/s" % (plugin_s, p_rate))
            print("plain curl, prepared bodies:       %.2f s, %.0f rows/s" % (plain_s, c_rate))
            print("ratio (SharepointUpload / plain):  %.2f" % (p_rate / c_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
