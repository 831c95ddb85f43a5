#!/usr/bin/python3
"""Rows per second of DynamicsCRMSend creating 20000 accounts in the fake
Dynamics 365 Web API ($batch requests of 501 parts) through quillane-run,
against plain curl posting the same 40 batch bodies, taken from the fake's
request log, to the same fake, in one run.

    /usr/bin/python3 bench/dynamics_send.py [--build build] [--rows 20000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS and
the fake reads every batch with Python's email package, so they pay the same
per-batch cost; the plug-in side also reads the input table, plans the
columns against the table's attributes, builds each part and reads each
part's answer into the status column of the output table."""
import os
import sys

from bench_support import arguments, bench_app, curl_of, post_files, print_figures, save_bodies, timed
from testenv.dynamics_service import DynamicsService
from testenv.env import action, graph

ORG_HOST = "contoso.crm4.dynamics.com"
RELAY = "relay.quillane.test"
APP_ID = "bench-app"
SECRET = "bench+secret"
BATCH = "https://%s/api/data/v9.2/$batch" % ORG_HOST


def input_rows(n):
    return [["Account %d" % i, "A%06d" % i, "%d.%02d" % (i * 10, i % 100),
             'note "%d"\nline two' % i if i % 7 == 0 else "", i % 5000, "true" if i % 3 else "false"]
            for i in range(n)]


def plain_posts(curl, token, batches):
    for content_type, path in batches:
        config = ('header = "Authorization: Bearer %s"\nheader = "OData-MaxVersion: 4.0"\n'
                  'header = "OData-Version: 4.0"\nheader = "Prefer: odata.continue-on-error"\n'
                  'header = "Content-Type: %s"\n' % (token, content_type.replace('"', '\\"')))
        post_files(curl, ["-gsi", BATCH], config, [path], lambda answer: b" 200 " in answer[:40])


def main():
    ap = arguments()
    ap.add_argument("--rows", type=int, default=20000)
    args = ap.parse_args()
    with bench_app(args.build) as app:
        svc = app.start_service(DynamicsService, [ORG_HOST, RELAY], name="dynamics")
        svc.control("credentials", {"client_id": APP_ID, "secret": SECRET})
        app.set_config("relay/host", RELAY)
        text = graph(action("DynamicsCRMSend", appID=APP_ID, password=SECRET, orgURI="https://" + ORG_HOST,
                            selectedEntityUrl="account (Account)", crop="4"), clear_secrets=True)
        table = app.write_csv(["CRM_name", "CRM_accountnumber", "CRM_revenue", "CRM_description",
                               "CRM_numberofemployees:int", "CRM_donotemail"], input_rows(args.rows))

        res, plugin_s = timed(app.run, graph_file=app.write_graph(text), input=table, log_level=1, timeout=3600)
        bad = [r for r in res.rows if r["_DynStatus"] is None or r["_DynStatus"].startswith("ERROR")]
        if res.exit_code != 0 or len(res.rows) != args.rows or bad:
            print("plug-in run failed: %r %r" % (res, bad[:3]), file=sys.stderr)
            return 1

        posts = [r for r in svc.requests() if r.path == "/api/data/v9.2/$batch"]
        batches = list(zip([p.header("Content-Type") for p in posts], save_bodies(app, posts, "batch%d.txt")))
        token = svc.control("state")["tokens"][-1]
        _, plain_s = timed(plain_posts, curl_of(app), token, batches)

        size = sum(os.path.getsize(b) for _, b in batches)
        print_figures("rows: %d in %d batches, %.1f MB of multipart bodies" % (args.rows, len(batches), size / 1e6),
                      "DynamicsCRMSend", (plugin_s, args.rows), (plain_s, args.rows),
                      plain_label="plain curl, the same bodies")
        return 0


if __name__ == "__main__":
    sys.exit(main())
