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
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv, action, graph  # noqa: E402
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService  # noqa: E402

RELAY = "relay.quillane.test"
BATCH_URL = "https://graph.microsoft.com/v1.0/$batch"
PARSE = ("import json,sys; d=json.load(sys.stdin); "
         "print(sum(len(r.get('body',{}).get('value',[])) for r in d['responses']))")


def children_cpu():
    """User and system seconds of the reaped child processes so far."""
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def plain_loop(curl, token, bodies, tmp):
    rows = 0
    for i, body in enumerate(bodies):
        path = os.path.join(tmp, "body-%d.json" % i)
        with open(path, "wb") as f:
            f.write(body)
        # The bearer goes on standard input, as the plug-in sends it.
        config = ('url = "%s"\nheader = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n'
                  'data-binary = "@%s"\n' % (BATCH_URL, token, path))
        fetch = subprocess.Popen([curl, "-gs", "-K", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        fetch.stdin.write(config.encode())
        fetch.stdin.close()
        parse = subprocess.run(["/usr/bin/python3", "-c", PARSE], stdin=fetch.stdout, capture_output=True, text=True)
        fetch.stdout.close()
        fetch.wait()
        rows += int(parse.stdout.strip() or 0)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--folders", type=int, default=200)
    ap.add_argument("--files", type=int, default=500)
    args = ap.parse_args()
    expected = args.folders * (args.files + 1)
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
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
            # The runner alone is timed: reading its table back into Python
            # would cost more than the listing itself.
            graph_file = app.write_graph(text)
            out = app.path("files.csv")
            cmd = [app.runner(), graph_file, "--app-dir", app.app_dir, "--output", out, "--log-level", "1"]
            env = dict(os.environ, QUILLANE_CLOUD_CONFIG=app.config_path, HOME=app.root)
            svc.clear_log()
            cpu, start = children_cpu(), time.monotonic()
            run = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=3600)
            plugin_s = time.monotonic() - start
            plugin_cpu = children_cpu() - cpu
            with open(out, "rb") as f:
                lines = sum(1 for _ in f) - 1     # no value holds a line break here
            if run.returncode != 0 or lines != expected:
                print("plug-in run failed (%d, %d rows): %s" % (run.returncode, lines, run.stderr[-2000:]),
                      file=sys.stderr)
                return 1
            bodies = [r.body for r in svc.requests() if r.path == "/v1.0/$batch"]
            requests = sum(len(json.loads(b)["requests"]) for b in bodies)
            app.clear_curl_calls()

            token = svc.control("state")["tokens"][-1]
            curl = os.path.join(app.curl_dir, "curl")
            cpu, start = children_cpu(), time.monotonic()
            rows = plain_loop(curl, token, bodies, tmp)
            plain_s = time.monotonic() - start
            plain_cpu = children_cpu() - cpu
            if rows != expected:
                print("plain loop read %d rows" % rows, file=sys.stderr)
                return 1
            p_rate, c_rate = expected / plugin_s, rows / plain_s
            print("entries: %d (%d folders of %d files) in %d batches of %d requests"
                  % (expected, args.folders, args.files, len(bodies), requests))
            print("SharepointList via quillane-run: %.1f s, %.0f rows/s; own processes %.2f s CPU"
                  % (plugin_s, p_rate, plugin_cpu))
            print("curl loop + python3 json:        %.1f s, %.0f rows/s; own processes %.2f s CPU"
                  % (plain_s, c_rate, plain_cpu))
            print("ratio (SharepointList / plain):  %.2f rows/s, %.2f CPU" % (p_rate / c_rate, plugin_cpu / plain_cpu))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
