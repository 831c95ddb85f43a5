#!/usr/bin/python3
"""Rows per second of SalesforceIn reading accounts from the fake Salesforce
in pages of 2000, against the same pages fetched by plain curl in a loop and
parsed by python3 -c 'import json', in one run.

    /usr/bin/python3 bench/salesforce_read.py [--build build] [--records 100000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also parses each page into
its document and writes every row to the output table."""
import sys

from bench_support import arguments, bench_app, curl_of, data_lines, fetch, print_figures, run_runner, timed
from testenv.env import action, graph
from testenv.salesforce_service import CLIENT_ID, CLIENT_SECRET, INSTANCE_URL, REFRESH_TOKEN, start_salesforce

FIELDS = "Id;Name;Account.Name;Account.Industry;Phone"
PARSE = "import json,sys; d=json.load(sys.stdin); print(len(d['records']), d.get('nextRecordsUrl',''))"


def plain_loop(curl, token):
    url = INSTANCE_URL + "/services/data/v48.0/query?q=SELECT+" + FIELDS.replace(";", ",") + "+from+Account"
    rows, pages = 0, 0
    while url:
        config = 'header = "Authorization: Bearer %s"\nurl = "%s"\n' % (token, url)
        count, _, nxt = fetch(curl, ["-gs"], config, PARSE).strip().partition(" ")
        rows += int(count)
        pages += 1
        url = INSTANCE_URL + nxt if nxt else None
    return rows, pages


def main():
    ap = arguments()
    ap.add_argument("--records", type=int, default=100000)
    args = ap.parse_args()
    with bench_app(args.build) as app:
        svc = start_salesforce(app)
        svc.control("generate", {"count": args.records, "relation": "Account"})
        svc.control("batch_size", {"size": 2000})

        text = graph(action("SalesforceIn", selectedFields=FIELDS, selectedTableName="Account", URL=INSTANCE_URL,
                            clientID=CLIENT_ID, clientKey=CLIENT_SECRET, refreshToken=REFRESH_TOKEN),
                     clear_secrets=True)
        out = app.path("accounts.csv")
        run, plugin_s = run_runner(app, text, out)
        lines = data_lines(out)
        if run.returncode != 0 or lines != args.records:
            print("plug-in run failed (%d, %d rows): %s" % (run.returncode, lines, run.stderr[-2000:]),
                  file=sys.stderr)
            return 1
        app.clear_curl_calls()

        token = "00Dfake0000001!AQ4AQ.session-%d" % svc.control("tokens")["issued"]
        (rows, pages), plain_s = timed(plain_loop, curl_of(app), token)
        if rows != args.records:
            print("plain loop read %d rows" % rows, file=sys.stderr)
            return 1
        print_figures("records: %d in %d pages of 2000" % (args.records, pages), "SalesforceIn",
                      (plugin_s, args.records), (plain_s, rows))
        return 0


if __name__ == "__main__":
    sys.exit(main())
