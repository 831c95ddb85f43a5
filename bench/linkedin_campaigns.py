#!/usr/bin/python3
"""Rows per second of Linkedin reading the analytics of 2000 campaigns of 50
elements each from the fake LinkedIn API, against a plain curl loop over the
same requests, each answer parsed by python3 -c 'import json', in one run.

    /usr/bin/python3 bench/linkedin_campaigns.py [--build build] [--campaigns 2000] [--elements 50]

Both sides run curl through the bench's curl wrapper on loopback HTTPS with
the bearer token on standard input, so they pay the same per-run cost; the
plug-in side also parses each answer into its document and writes every
element's row (five fields, two of them JSON text) to the output table."""
import sys

from bench_support import arguments, bench_app, curl_of, fetch, print_figures, timed
from testenv.env import action, graph
from testenv.linkedin_service import API_HOST, CLIENT_ID, CLIENT_SECRET, TOKEN, start_linkedin

FIELDS = "impressions;clicks;costInLocalCurrency;dateRange;pivotValues"
PREFIX = ("https://%s/v2/adAnalyticsV2?q=analytics&pivot=CAMPAIGN&dateRange.start.day=1&dateRange.start.month=1"
          "&dateRange.start.year=2024&dateRange.end.day=31&dateRange.end.month=3&dateRange.end.year=2024"
          "&timeGranularity=DAILY&fields=%s&campaigns=urn:li:sponsoredCampaign:" % (API_HOST, FIELDS.replace(";", ",")))
PARSE = "import json,sys; print(len(json.load(sys.stdin)['elements']))"


def plain_loop(curl, ids):
    config = 'header = "Authorization: Bearer %s"\n' % TOKEN
    return sum(int(fetch(curl, ["-gs", PREFIX + cid], config, PARSE)) for cid in ids)


def main():
    ap = arguments()
    ap.add_argument("--campaigns", type=int, default=2000)
    ap.add_argument("--elements", type=int, default=50)
    args = ap.parse_args()
    ids = [str(500000 + i) for i in range(args.campaigns)]
    want = args.campaigns * args.elements
    with bench_app(args.build) as app:
        start_linkedin(app, generate=args.elements)
        text = graph(action("Linkedin", selectedFields=FIELDS, startDate="2024-01-01", endDate="2024-03-31",
                            clientId=CLIENT_ID, clientSecret=CLIENT_SECRET), clear_secrets=True)
        res, plugin_s = timed(app.run, text, input_rows=(["CampaignID"], [[i] for i in ids]), log_level=1,
                              timeout=3600, env={"QUILLANE_BROWSER": "/bin/true"})
        if res.exit_code != 0 or len(res.rows) != want:
            print("plug-in run failed: %r" % res, file=sys.stderr)
            return 1
        app.clear_curl_calls()

        rows, plain_s = timed(plain_loop, curl_of(app), ids)
        if rows != want:
            print("plain loop read %d rows" % rows, file=sys.stderr)
            return 1
        print_figures("campaigns: %d of %d elements, %d rows" % (args.campaigns, args.elements, want), "Linkedin",
                      (plugin_s, want), (plain_s, rows))
        return 0


if __name__ == "__main__":
    sys.exit(main())
