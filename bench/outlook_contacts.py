#!/usr/bin/python3
"""Rows per second of AzureAddContact against the fake Microsoft Graph
service, each against plain curl doing the same requests in a loop:

- mode 1 reading 20000 contacts in pages of 100, against curl fetching the
  same pages and python3 -c 'import json' parsing each one;
- mode 0 creating 2000 contacts (100 batches of 20), against curl posting
  the same batch bodies one after the other.

    /usr/bin/python3 bench/outlook_contacts.py [--build build] [--contacts 20000] [--rows 2000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also parses every answer
into its document and writes every row to the output table."""
import sys

from bench_support import (arguments, bench_app, curl_of, data_lines, fetch, post_files, print_figures,
                           run_runner, save_bodies, timed)
from testenv.csvfile import write_csv
from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService

RELAY = "relay.quillane.test"
ENDPOINT = "https://graph.microsoft.com/v1.0/"
PARSE = "import json,sys; d=json.load(sys.stdin); print(len(d['value']), d.get('@odata.nextLink',''))"


def bearer(token, url):
    return 'header = "Authorization: Bearer %s"\nurl = "%s"\n' % (token, url)


def plain_read(curl, token):
    url, rows, pages = ENDPOINT + "me/contacts", 0, 0
    while url:
        count, _, url = fetch(curl, ["-gs"], bearer(token, url), PARSE).strip().partition(" ")
        rows += int(count)
        pages += 1
    return rows, pages


def plain_post(curl, token, bodies):
    post_files(curl, ["-gs", "-H", "Content-Type: application/json"], bearer(token, ENDPOINT + "$batch"), bodies,
               lambda answer: True)


def timed_run(app, text, input_csv=None):
    out = app.path("out.csv")
    run, seconds = run_runner(app, text, out, input_csv)
    return run, seconds, data_lines(out)


def main():
    ap = arguments()
    ap.add_argument("--contacts", type=int, default=20000)
    ap.add_argument("--rows", type=int, default=2000)
    args = ap.parse_args()
    with bench_app(args.build) as app:
        svc = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
        app.set_config("relay/host", RELAY)
        svc.control("outlook_seed", {"users": [{"id": "me-1", "displayName": "Bench"}], "replace": True})
        svc.control("outlook_generate", {"count": args.contacts})
        svc.control("outlook_page_size", {"contacts": 100})
        curl = curl_of(app)

        read = graph(action("AzureAddContact", mode=1, appID=CLIENT_ID, password=CLIENT_SECRET),
                     clear_secrets=True)
        run, read_s, lines = timed_run(app, read)
        if run.returncode != 0 or lines != args.contacts:
            print("read run failed (%d, %d rows): %s" % (run.returncode, lines, run.stderr[-2000:]), file=sys.stderr)
            return 1
        token = svc.control("state")["tokens"][-1]
        (rows, pages), plain_read_s = timed(plain_read, curl, token)
        if rows != args.contacts:
            print("plain loop read %d rows" % rows, file=sys.stderr)
            return 1

        header = ["givenName", "surname", "email", "mobilePhone", "companyName", "categories", "businessAddress"]
        table = [["Given%05d" % i, "Surname", "Given %05d <g%05d@x.test>" % (i, i), "+1 555 %07d" % i,
                  "Contoso", "Blue,Red", "%d Main St,98052,Redmond,WA,USA" % i] for i in range(args.rows)]
        input_csv = app.path("rows.csv")
        write_csv(input_csv, header, table)
        create = graph(action("AzureAddContact", mode=0, surname="surname", categories="categories",
                              businessAddress="businessAddress", appID=CLIENT_ID, password=CLIENT_SECRET),
                       clear_secrets=True)
        svc.clear_log()
        run, create_s, lines = timed_run(app, create, input_csv)
        bodies = save_bodies(app, [q for q in svc.requests() if q.path == "/v1.0/$batch"], "batch-%03d.json")
        if run.returncode != 0 or lines != args.rows or run.stderr:
            print("create run failed (%d, %d rows): %s" % (run.returncode, lines, run.stderr[-2000:]),
                  file=sys.stderr)
            return 1
        token = svc.control("state")["tokens"][-1]
        _, plain_post_s = timed(plain_post, curl, token, bodies)

        print_figures("read: %d contacts in %d pages of 100" % (args.contacts, pages), "AzureAddContact mode 1",
                      (read_s, args.contacts), (plain_read_s, rows), indent="  ")
        print_figures("create: %d rows in %d batches" % (args.rows, len(bodies)), "AzureAddContact mode 0",
                      (create_s, args.rows), (plain_post_s, args.rows),
                      plain_label="curl loop posting the same bodies", indent="  ")
        return 0


if __name__ == "__main__":
    sys.exit(main())
