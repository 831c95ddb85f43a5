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
import os
import sys

from bench_support import arguments, bench_app, curl_of, post_files, print_figures, save_bodies, timed
from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService

RELAY = "relay.quillane.test"
COLUMNS = ["Title", "Customer", "Amount", "Note"]
SITE = {"hostname": "contoso.sharepoint.com", "path": "/sites/Bench", "displayName": "Bench",
        "lists": [{"displayName": "Orders", "columns": [{"name": n} for n in COLUMNS]}], "drives": {}}


def input_rows(n):
    customers = ["Fabrikam", "Contoso", "Northwind", "Tailspin"]
    return [["Order %d" % i, customers[i % 4], "%d.%02d" % (i, i % 100),
             "rush \"%d\"\nsecond line" % i if i % 7 == 0 else "note %d" % i] for i in range(n)]


def plain_posts(curl, url, token, bodies):
    config = 'header = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n' % token
    post_files(curl, ["-gs", url], config, bodies, lambda answer: b'"status":201' in answer)


def main():
    ap = arguments()
    ap.add_argument("--rows", type=int, default=10000)
    args = ap.parse_args()
    with bench_app(args.build) as app:
        svc = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
        svc.control("seed", {"sites": [SITE], "replace": True})
        app.set_config("relay/host", RELAY)
        text = graph(action("SharepointUpload", mode=0, operation=1, siteName="Bench", filterSite="Bench",
                            listName="Orders", appID=CLIENT_ID, password=CLIENT_SECRET), clear_secrets=True)
        table = app.write_csv(COLUMNS, input_rows(args.rows))

        res, plugin_s = timed(app.run, graph_file=app.write_graph(text), input=table, log_level=1, timeout=3600)
        stored = len(svc.control("items", {"site": "Bench", "list": "Orders"})["items"])
        if res.exit_code != 0 or len(res.rows) != args.rows or stored != args.rows:
            print("plug-in run failed: %r (%d items stored)" % (res, stored), file=sys.stderr)
            return 1

        bodies = save_bodies(app, [r for r in svc.requests() if r.path == "/v1.0/$batch"], "batch%d.json")
        token = svc.control("state")["tokens"][-1]
        _, plain_s = timed(plain_posts, curl_of(app), "https://graph.microsoft.com/v1.0/$batch", token, bodies)

        size = sum(os.path.getsize(b) for b in bodies)
        print_figures("rows: %d in %d batches, %.1f MB of JSON" % (args.rows, len(bodies), size / 1e6),
                      "SharepointUpload", (plugin_s, args.rows), (plain_s, args.rows),
                      plain_label="plain curl, prepared bodies")
        return 0


if __name__ == "__main__":
    sys.exit(main())
