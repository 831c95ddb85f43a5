#!/usr/bin/python3
"""Rows per second of HubSpotRead listing contacts from the fake HubSpot API
in pages of 100, against the same pages fetched by plain curl in a loop and
parsed by python3 -c 'import json', in one run.

    /usr/bin/python3 bench/hubspot_read.py [--build build] [--contacts 100000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also parses each page into
its document and writes every row to the output table."""
import sys

from bench_support import arguments
from hubspot_bench import compare
from testenv.env import action, graph
from testenv.hubspot_service import REFRESH_TOKEN

URL = "https://api.hubapi.com/crm/v3/objects/contacts?archived=false&properties=email,firstname,lastname&limit=100"
PARSE = ("import json,sys; d=json.load(sys.stdin); "
         "print(len(d['results']), d.get('paging',{}).get('next',{}).get('after',''))")


def main():
    ap = arguments()
    ap.add_argument("--contacts", type=int, default=100000)
    args = ap.parse_args()
    return compare(args.build, lambda svc: svc.control("generate", {"count": args.contacts}),
                   graph(action("HubSpotRead", token=REFRESH_TOKEN), clear_secrets=True), args.contacts,
                   lambda after: URL + ("&after=" + after if after else ""), PARSE,
                   "contacts: %d in %%d pages of 100" % args.contacts)


if __name__ == "__main__":
    sys.exit(main())
