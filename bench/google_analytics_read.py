#!/usr/bin/python3
"""Rows per second of GoogleAnalytics reading a 100000-row report from the
fake Google APIs in pages of 10000, against the same pages fetched by plain
curl in a loop and parsed by python3 -c 'import json', in one run.

    /usr/bin/python3 bench/google_analytics_read.py [--build build] [--rows 100000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also parses each page into
its document and writes every row to the output table (a CSV file). Each
side runs --rounds times, in turn; the medians are compared."""
import json
import sys

from bench_support import arguments, bench_app, curl_of, data_lines, fetch, print_figures, rounds_against_plain
from testenv.env import action, graph
from testenv.google_service import CLIENT_ID, CLIENT_SECRET, REFRESH_TOKEN, start_google

URL = "https://analyticsdata.googleapis.com/v1beta/properties/123456:runReport"
PREFIX = ('{"dateRanges":[{"startDate":"2000-01-01","endDate":"2000-01-01"}],"dimensions": [{"name":"browser"},'
          '{"name":"country"}],"metrics":[{"name":"bounceRate"},{"name":"newUsers"},{"name":"sessions"},'
          '{"name":"totalUsers"}],"limit":10000,"offset":')
PARSE = "import json,sys; d=json.load(sys.stdin); print(len(d.get('rows', [])), d.get('rowCount', 0))"


def plain_loop(curl, token):
    rows, offset, pages = 0, 0, 0
    while True:
        # The body travels in the configuration, as the plug-in sends it.
        config = 'header = "Authorization:Bearer %s"\nheader = "Content-Type:application/json"\ndata = %s\n' % (
            token, json.dumps(PREFIX + "%d}" % offset))
        count, total = (int(x) for x in fetch(curl, ["-gs", URL, "-X", "POST"], config, PARSE).split())
        rows += count
        offset += count
        pages += 1
        if count == 0 or offset >= total:
            return rows, pages


def main():
    ap = arguments()
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--rounds", type=int, default=5, help="runs of each side; the median counts")
    args = ap.parse_args()
    with bench_app(args.build) as app:
        svc = start_google(app)
        svc.control("ga", {"rows": args.rows})
        text = graph(action("GoogleAnalytics", clientId=CLIENT_ID, clientSecret=CLIENT_SECRET,
                            refreshToken=REFRESH_TOKEN, propertyID="123456"), clear_secrets=True)

        def plain_side():
            return plain_loop(curl_of(app), "ya29.fake-access-%d" % svc.control("tokens")["issued"])

        medians = rounds_against_plain(app, args.rounds, text, args.rows, data_lines, plain_side)
        if medians is None:
            return 1
        plugin_s, plain_s, rows, pages = medians
        print_figures("report rows: %d in %d pages of 10000; medians of %d runs" % (args.rows, pages, args.rounds),
                      "GoogleAnalytics", (plugin_s, args.rows), (plain_s, rows))
        return 0


if __name__ == "__main__":
    sys.exit(main())
