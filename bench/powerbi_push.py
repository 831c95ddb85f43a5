#!/usr/bin/python3
"""Rows per second of PowerBI pushing 100000 rows (ten chunks of 10000) into
a new push dataset of the fake Power BI service through quillane-run,
against plain curl posting the same ten chunk bodies, prepared beforehand,
to the same fake, in one run.

    /usr/bin/python3 bench/powerbi_push.py [--build build] [--rows 100000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also reads the input
table, converts every cell (a date-time with two date parts, a boolean, a
text, an integer and a double a row), writes the output table and makes the
token request and the lookups."""
import os
import sys

from bench_support import arguments, bench_app, curl_of, post_files, print_figures, save_bodies, timed
from testenv.env import action, graph
from testenv.powerbi_service import PowerBIService

RELAY = "relay.quillane.test"
APP_ID = "bench-app"
SECRET = "bench+secret"


def input_rows(n):
    regions = ["North", "South", "East", "West"]
    return [[regions[i % 4], "2024-%02d-%02d" % (i % 12 + 1, i % 28 + 1), "yes" if i % 3 else "no",
             "order %d, \"rush\"" % i if i % 5 == 0 else "order %d" % i, i, i * 0.25] for i in range(n)]


def plain_posts(curl, url, token, bodies):
    config = 'header = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n' % token
    post_files(curl, ["-gsi", url], config, bodies, lambda answer: b" 200 " in answer)


def main():
    ap = arguments()
    ap.add_argument("--rows", type=int, default=100000)
    args = ap.parse_args()
    with bench_app(args.build) as app:
        svc = app.start_service(PowerBIService, ["api.powerbi.com", RELAY], name="powerbi")
        svc.control("credentials", {"client_id": APP_ID, "secret": SECRET})
        app.set_config("relay/host", RELAY)
        lists = ("<DateTime><s v='OrderDate'/></DateTime><BoolNum><s v='Shipped'/></BoolNum>")
        text = graph(action("PowerBI", children=lists, datasetName="Bench", tableName="Orders", appID=APP_ID,
                            password=SECRET, dateTimeFormat="yyyy-MM-dd", datesPerMonth=True,
                            datesPerQuarter=True), clear_secrets=True)
        table = app.write_csv(["Region", "OrderDate", "Shipped", "Note", "Units:int", "Price:double"],
                              input_rows(args.rows))

        res, plugin_s = timed(app.run, graph_file=app.write_graph(text), input=table, log_level=1, timeout=3600)
        if res.exit_code != 0 or len(res.rows) != args.rows:
            print("plug-in run failed: %r" % res, file=sys.stderr)
            return 1

        posts = [r for r in svc.requests() if r.method == "POST" and r.path.endswith("/rows")]
        bodies = save_bodies(app, posts, "chunk%d.json")
        url = "https://api.powerbi.com" + posts[0].path
        token = svc.control("state")["tokens"][-1]
        _, plain_s = timed(plain_posts, curl_of(app), url, token, bodies)

        size = sum(os.path.getsize(b) for b in bodies)
        print_figures("rows: %d in %d chunks, %.1f MB of JSON" % (args.rows, len(bodies), size / 1e6), "PowerBI",
                      (plugin_s, args.rows), (plain_s, args.rows), plain_label="plain curl, prepared bodies")
        return 0


if __name__ == "__main__":
    sys.exit(main())
