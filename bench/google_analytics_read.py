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

from bench_support import arguments, bench_app, curl_of, fetch, median, print_figures, run_runner, timed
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
        out = app.path("rows.csv")
        plugin_times, plain_times = [], []
        for _ in range(args.rounds):
            run, seconds = run_runner(app, text, out)
            plugin_times.append(seconds)
            with open(out, encoding="utf-8") as f:
                written = sum(1 for _ in f) - 1
            if run.returncode != 0 or written != args.rows:
                print("plug-in run failed (%d rows): %s" % (written, run.stderr), file=sys.stderr)
                return 1
            app.clear_curl_calls()
            token = "ya29.fake-access-%d" % svc.control("tokens")["issued"]
            (rows, pages), seconds = timed(plain_loop, curl_of(app), token)
            plain_times.append(seconds)
            if rows != args.rows:
                print("plain loop read %d rows" % rows, file=sys.stderr)
                return 1
            app.clear_curl_calls()
        print_figures("report rows: %d in %d pages of 10000; medians of %d runs" % (args.rows, pages, args.rounds),
                      "GoogleAnalytics", (median(plugin_times), args.rows), (median(plain_times), rows))
        return 0


if __name__ == "__main__":
    sys.exit(main())
