#!/usr/bin/python3
"""Rows per second of SharepointList listing a drive of 200 folders of 500
files each (operation 4, recurse on) from the fake Microsoft Graph service,
against the same $batch bodies posted by plain curl in a loop and parsed by
python3 -c 'import json', in one run.

    /usr/bin/python3 bench/sharepoint_list.py [--build build] [--folders 200] [--files 500]

Both sides run curl through the bench's curl wrapper on loopback HTTPS and
wait for the same fake, so they pay the same per-batch cost; the plug-in
side also parses each batch answer into its document and writes every row
to the output table. Folders are read in pages of 200 entries, as the
service pages children. Most of the wall time is the fake's, which writes
every answer in Python; the processor time of each side's own processes
(quillane-run and its curl runs; the curl and python3 runs of the loop)
is printed beside it."""
import json
import resource
import sys

from bench_support import arguments, bench_app, curl_of, data_lines, fetch, print_figures, run_runner, timed
from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService

RELAY = "relay.quillane.test"
BATCH_URL = "https://graph.microsoft.com/v1.0/$batch"
PARSE = ("import json,sys; d=json.load(sys.stdin); "
         "print(sum(len(r.get('body',{}).get('value',[])) for r in d['responses']))")


def children_cpu():
    """User and system seconds of the reaped child processes so far."""
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def with_cpu(run, *args):
    """timed(run, *args) and the CPU seconds of the processes it reaped."""
    cpu = children_cpu()
    result, seconds = timed(run, *args)
    return result, seconds, children_cpu() - cpu


def plain_loop(app, curl, token, bodies):
    rows = 0
    for i, body in enumerate(bodies):
        path = app.path("body-%d.json" % i)
        with open(path, "wb") as f:
            f.write(body)
        config = ('url = "%s"\nheader = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n'
                  'data-binary = "@%s"\n' % (BATCH_URL, token, path))
        rows += int(fetch(curl, ["-gs"], config, PARSE).strip() or 0)
    return rows


def main():
    ap = arguments()
    ap.add_argument("--folders", type=int, default=200)
    ap.add_argument("--files", type=int, default=500)
    args = ap.parse_args()
    expected = args.folders * (args.files + 1)
    with bench_app(args.build) as app:
        svc = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
        app.set_config("relay/host", RELAY)
        files = {"Library/Folder %03d/file %04d.txt" % (d, f): "" for d in range(args.folders)
                 for f in range(args.files)}
        svc.control("seed", {"replace": True, "sites": [
            {"hostname": "contoso.sharepoint.com", "path": "/sites/Sales", "displayName": "Sales",
             "drives": {"Documents": files}}]})
        svc.control("page_size", {"size": 200})

        text = graph(action("SharepointList", operation=4, dir="Library", recurse=True, siteName="Sales",
                            filterSite="Sales", appID=CLIENT_ID, password=CLIENT_SECRET), clear_secrets=True)
        out = app.path("files.csv")
        svc.clear_log()
        (run, plugin_s), _, plugin_cpu = with_cpu(run_runner, app, text, out)
        lines = data_lines(out)
        if run.returncode != 0 or lines != expected:
            print("plug-in run failed (%d, %d rows): %s" % (run.returncode, lines, run.stderr[-2000:]),
                  file=sys.stderr)
            return 1
        bodies = [r.body for r in svc.requests() if r.path == "/v1.0/$batch"]
        requests = sum(len(json.loads(b)["requests"]) for b in bodies)
        app.clear_curl_calls()

        token = svc.control("state")["tokens"][-1]
        rows, plain_s, plain_cpu = with_cpu(plain_loop, app, curl_of(app), token, bodies)
        if rows != expected:
            print("plain loop read %d rows" % rows, file=sys.stderr)
            return 1
        print_figures("entries: %d (%d folders of %d files) in %d batches of %d requests"
                      % (expected, args.folders, args.files, len(bodies), requests), "SharepointList",
                      (plugin_s, expected), (plain_s, rows))
        print("own processes' CPU: plug-in %.2f s, plain %.2f s, ratio %.2f"
              % (plugin_cpu, plain_cpu, plugin_cpu / plain_cpu))
        return 0


if __name__ == "__main__":
    sys.exit(main())
