#!/usr/bin/python3
"""Submission rows per second of HubSpotRead listing the submissions of one
form from the fake HubSpot API in pages of 50, against the same pages
fetched by plain curl in a loop and parsed by python3 -c 'import json', in
one run.

    /usr/bin/python3 bench/hubspot_form_submissions.py [--build build] [--submissions 20000] [--fields 3]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also parses each page into
its document and writes one row per submitted field to the output table."""
import sys
import urllib.parse

from bench_support import arguments
from hubspot_bench import compare
from testenv.env import action, graph
from testenv.hubspot_service import REFRESH_TOKEN

FORM = "3e8a9c5d-0000-4000-8000-00000000f001"
URL = "https://api.hubapi.com/form-integrations/v1/submissions/forms/%s?limit=50" % FORM
PARSE = ("import json,sys; d=json.load(sys.stdin); "
         "print(sum(max(1, len(s['values'])) for s in d['results']), "
         "d.get('paging',{}).get('next',{}).get('after',''))")


def main():
    ap = arguments()
    ap.add_argument("--submissions", type=int, default=20000)
    ap.add_argument("--fields", type=int, default=3)
    args = ap.parse_args()

    def seed(svc):
        svc.control("forms", {"forms": [{"guid": FORM}]})
        svc.control("submissions", {"guid": FORM, "count": args.submissions, "fields": args.fields})

    return compare(args.build, seed, graph(action("HubSpotRead", mainjob="2", token=REFRESH_TOKEN), clear_secrets=True),
                   args.submissions * max(1, args.fields),
                   lambda after: URL + ("&after=" + urllib.parse.quote(after, safe="") if after else ""), PARSE,
                   "submissions: %d of %d fields in %%d pages of 50" % (args.submissions, args.fields),
                   input_rows=(["form_guid"], [[FORM]]))


if __name__ == "__main__":
    sys.exit(main())
