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
import subprocess
import sys
import xmlrpc.client

from bench_support import arguments, bench_app, curl_of, print_figures, timed
from testenv.env import action, graph
from testenv.odoo_service import DATABASE, PASSWORD, USER, start_odoo

FIELDS = "name,email,phone,is_company,color"


def plain_loop(curl, calls):
    rows = 0
    for call in calls:
        fetch = subprocess.run([curl] + call.args, input=call.stdin, stdout=subprocess.PIPE, check=True)
        body = fetch.stdout
        # The plug-in asks for the header blocks too ("-gsi"); they go first.
        while body.startswith(b"HTTP/"):
            body = body.split(b"\r\n\r\n", 1)[1]
        (records,), _ = xmlrpc.client.loads(body)
        rows += len(records)
    return rows


def main():
    ap = arguments()
    ap.add_argument("--partners", type=int, default=100000)
    args = ap.parse_args()
    with bench_app(args.build) as app:
        svc = start_odoo(app)
        svc.control("generate", {"count": args.partners})
        text = graph(action("OdooRead", selectedFields=FIELDS, selectedTableName="Contact",
                            selectedTableLabel="res.partner", username=USER, password=PASSWORD,
                            databaseName=DATABASE), clear_secrets=True)
        warm = app.run(text, log_level=1, timeout=3600)
        if warm.exit_code != 0 or len(warm.rows) != args.partners:
            print("plug-in run failed: %r" % warm, file=sys.stderr)
            return 1
        app.clear_curl_calls()
        res, plugin_s = timed(app.run, text, log_level=1, timeout=3600)
        if res.exit_code != 0 or len(res.rows) != args.partners:
            print("plug-in run failed: %r" % res, file=sys.stderr)
            return 1
        pages = [c for c in app.curl_calls() if b"search_read" in c.stdin]
        app.clear_curl_calls()

        rows, plain_s = timed(plain_loop, curl_of(app), pages)
        if rows != args.partners:
            print("plain loop read %d rows" % rows, file=sys.stderr)
            return 1
        print_figures("partners: %d in %d pages of 1000, fields %s" % (args.partners, len(pages), FIELDS), "OdooRead",
                      (plugin_s, args.partners), (plain_s, rows), plain_label="curl loop + xmlrpc.client.loads")
        return 0


if __name__ == "__main__":
    sys.exit(main())
