"""What the HubSpot benchmarks share: the fake HubSpot API on loopback, one
timed quillane-run of a graph, and the same pages fetched by plain curl in a
loop and parsed by python3 -c 'import json', with the rates of both."""
import sys

from bench_support import bench_app, curl_of, fetch, print_figures, timed
from testenv.hubspot_service import start_hubspot


def plain_loop(curl, token, url_of, parse):
    """url_of(cursor) is the address of a page ("" for the first); parse a
    python3 -c program that prints the page's rows and the next cursor."""
    rows, after, pages = 0, "", 0
    while True:
        # The bearer and the address go on standard input, as the plug-in
        # sends them.
        config = 'header = "authorization: Bearer %s"\nurl = "%s"\n' % (token, url_of(after))
        count, _, after = fetch(curl, ["-gs"], config, parse).strip().partition(" ")
        rows += int(count)
        pages += 1
        if not after:
            return rows, pages


def compare(build, seed, graph_text, want, url_of, parse, what, input_rows=None):
    """seed(svc) fills the fake; want: the rows both sides must give; what:
    the first line of the figures, with %d for the number of pages."""
    with bench_app(build) as app:
        svc = start_hubspot(app)
        seed(svc)
        res, plugin_s = timed(app.run, graph_text, input_rows=input_rows, log_level=1, timeout=3600)
        if res.exit_code != 0 or len(res.rows) != want:
            print("plug-in run failed: %r" % res, file=sys.stderr)
            return 1
        app.clear_curl_calls()

        token = "fake-access-%d-token" % svc.control("tokens")["issued"]
        (rows, pages), plain_s = timed(plain_loop, curl_of(app), token, url_of, parse)
        if rows != want:
            print("plain loop read %d rows" % rows, file=sys.stderr)
            return 1
        print_figures(what % pages, "HubSpotRead", (plugin_s, want), (plain_s, rows))
        return 0
