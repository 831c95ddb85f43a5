#!/usr/bin/python3
"""Rows per second of SalesforceIn reading accounts from the fake Salesforce
in pages of 2000, against the same pages fetched by plain curl in a loop and
parsed by python3 -c 'import json', in one run.

    /usr/bin/python3 bench/salesforce_read.py [--build build] [--records 100000]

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
from testenv.salesforce_service import (CLIENT_ID, CLIENT_SECRET, INSTANCE_URL, REFRESH_TOKEN,  # noqa: E402
                                        start_salesforce)

FIELDS = "Id;Name;Account.Name;Account.Industry;Phone"
PARSE = "import json,sys; d=json.load(sys.stdin); print(len(d['records']), d.get('nextRecordsUrl',''))"


def plain_loop(curl, token):
    url = INSTANCE_URL + "/services/data/v48.0/query?q=SELECT+" + FIELDS.replace(";", ",") + "+from+Account"
    rows, pages = 0, 0
    while url:
        # The bearer and the address go on standard input, as the plug-in sends them.
        config = 'header = "Authorization: Bearer %s"\nurl = "%s"\n' % (token, url)
        fetch = subprocess.Popen([curl, "-gs", "-K", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        fetch.stdin.write(config.encode())
        fetch.stdin.close()
        parse = subprocess.run(["/usr/bin/python3", "-c", PARSE], stdin=fetch.stdout, capture_output=True, text=True)
        fetch.stdout.close()
        fetch.wait()
        count, _, nxt = parse.stdout.strip().partition(" ")
        rows += int(count)
        pages += 1
        url = INSTANCE_URL + nxt if nxt else None
    return rows, pages


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--records", type=int, default=100000)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start_salesforce(app)
            svc.control("generate", {"count": args.records, "relation": "Account"})
            svc.control("batch_size", {"size": 2000})

            text = graph(action("SalesforceIn", selectedFields=FIELDS, selectedTableName="Account", URL=INSTANCE_URL,
                                clientID=CLIENT_ID, clientKey=CLIENT_SECRET, refreshToken=REFRESH_TOKEN),
                         clear_secrets=True)
            # The runner alone is timed: reading its table back into Python
            # would cost more than the read itself.
            graph_file = app.write_graph(text)
            out = app.path("accounts.csv")
            cmd = [app.runner(), graph_file, "--app-dir", app.app_dir, "--output", out, "--log-level", "1"]
            env = dict(os.environ, QUILLANE_CLOUD_CONFIG=app.config_path, HOME=app.root)
            start = time.monotonic()
            run = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=3600)
            plugin_s = time.monotonic() - start
            with open(out, "rb") as f:
                lines = sum(1 for _ in f) - 1     # no value holds a line break here
            if run.returncode != 0 or lines != args.records:
                print("plug-in run failed (%d, %d rows): %s" % (run.returncode, lines, run.stderr[-2000:]),
                      file=sys.stderr)
                return 1
            app.clear_curl_calls()

            token = "00Dfake0000001!AQ4AQ.session-%d" % svc.control("tokens")["issued"]
            curl = os.path.join(app.curl_dir, "curl")
            start = time.monotonic()
            rows, pages = plain_loop(curl, token)
            plain_s = time.monotonic() - start
            if rows != args.records:
                print("plain loop read %d rows" % rows, file=sys.stderr)
                return 1
            p_rate, c_rate = args.records / plugin_s, rows / plain_s
            print("records: %d in %d pages of 2000" % (args.records, pages))
            print("SalesforceIn via quillane-run: %.1f s, %.0f rows/s" % (plugin_s, p_rate))
            print("curl loop + python3 json:      %.1f s, %.0f rows/s" % (plain_s, c_rate))
            print("ratio (SalesforceIn / plain):  %.2f" % (p_rate / c_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
