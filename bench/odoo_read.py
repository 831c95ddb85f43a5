#!/usr/bin/python3
"""Rows per second of OdooRead reading partners from the fake Odoo Online in
search_read pages of 1000, against the same requests sent by plain curl in a
loop and parsed with xmlrpc.client.loads, in one run.

    /usr/bin/python3 bench/odoo_read.py [--build build] [--partners 100000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plain loop sends the very bodies the
plug-in sent (taken from the wrapper's record). The plug-in side also
parses each page into its document and writes every row to the output
table."""
import argparse
import os
import subprocess
import sys
import tempfile
import time
import xmlrpc.client

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv, action, graph  # noqa: E402
from testenv.odoo_service import DATABASE, PASSWORD, USER, start_odoo  # noqa: E402

FIELDS = "name,email,phone,is_company,color"


def plain_loop(curl, calls):
    rows = 0
    for call in calls:
        fetch = subprocess.run([curl] + call.args, input=call.stdin, stdout=subprocess.PIPE, check=True)
        (records,), _ = xmlrpc.client.loads(fetch.stdout)
        rows += len(records)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--partners", type=int, default=100000)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start_odoo(app)
            svc.control("generate", {"count": args.partners})
            text = graph(action("OdooRead", selectedFields=FIELDS, selectedTableName="Contact",
                                selectedTableLabel="res.partner", username=USER, password=PASSWORD,
                                databaseName=DATABASE), clear_secrets=True)
            # One run first, so that both sides meet the fake's search cache warm.
            warm = app.run(text, log_level=1, timeout=3600)
            if warm.exit_code != 0 or len(warm.rows) != args.partners:
                print("plug-in run failed: %r" % warm, file=sys.stderr)
                return 1
            app.clear_curl_calls()
            start = time.monotonic()
            res = app.run(text, log_level=1, timeout=3600)
            plugin_s = time.monotonic() - start
            if res.exit_code != 0 or len(res.rows) != args.partners:
                print("plug-in run failed: %r" % res, file=sys.stderr)
                return 1
            pages = [c for c in app.curl_calls() if b"search_read" in c.stdin]
            app.clear_curl_calls()

            curl = os.path.join(app.curl_dir, "curl")
            start = time.monotonic()
            rows = plain_loop(curl, pages)
            plain_s = time.monotonic() - start
            if rows != args.partners:
                print("plain loop read %d rows" % rows, file=sys.stderr)
                return 1
            p_rate, c_rate = args.partners / plugin_s, rows / plain_s
            print("partners: %d in %d pages of 1000, fields %s" % (args.partners, len(pages), FIELDS))
            print("OdooRead via quillane-run:          %.1f s, %.0f rows/s" % (plugin_s, p_rate))
            print("curl loop + xmlrpc.client.loads:    %.1f s, %.0f rows/s" % (plain_s, c_rate))
            print("ratio (OdooRead / plain):           %.2f" % (p_rate / c_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
