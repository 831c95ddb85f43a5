#!/usr/bin/python3
"""Rows per second of AzureAddContact against the fake Microsoft Graph
service, each against plain curl doing the same requests in a loop:

- mode 1 reading 20000 contacts in pages of 100, against curl fetching the
  same pages and python3 -c 'import json' parsing each one;
- mode 0 creating 2000 contacts (100 batches of 20), against curl posting
  the same batch bodies one after the other.

    /usr/bin/python3 bench/outlook_contacts.py [--build build] [--contacts 20000] [--rows 2000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also parses every answer
into its document and writes every row to the output table."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.csvfile import write_csv  # noqa: E402
from testenv.env import AppEnv, action, graph  # noqa: E402
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService  # noqa: E402

RELAY = "relay.quillane.test"
ENDPOINT = "https://graph.microsoft.com/v1.0/"
PARSE = "import json,sys; d=json.load(sys.stdin); print(len(d['value']), d.get('@odata.nextLink',''))"


def curl_run(curl, token, url, body=None):
    # The bearer and the body go on standard input, as the plug-in sends them.
    config = 'header = "Authorization: Bearer %s"\nurl = "%s"\n' % (token, url)
    args = [curl, "-gs", "-K", "-"]
    if body is not None:
        args = [curl, "-gs", "-K", "-", "-H", "Content-Type: application/json", "-X", "POST",
                "--data-binary", "@" + body]
    return subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE), config.encode()


def plain_read(curl, token):
    url, rows, pages = ENDPOINT + "me/contacts", 0, 0
    while url:
        fetch, config = curl_run(curl, token, url)
        fetch.stdin.write(config)
        fetch.stdin.close()
        parse = subprocess.run(["/usr/bin/python3", "-c", PARSE], stdin=fetch.stdout, capture_output=True, text=True)
        fetch.stdout.close()
        fetch.wait()
        count, _, url = parse.stdout.strip().partition(" ")
        rows += int(count)
        pages += 1
    return rows, pages


def plain_post(curl, token, bodies):
    for body in bodies:
        post, config = curl_run(curl, token, ENDPOINT + "$batch", body)
        post.stdin.write(config)
        post.stdin.close()
        post.stdout.read()
        post.wait()


def timed_run(app, text, input_csv=None):
    # The runner alone is timed: reading its table back into Python would
    # cost more than the run itself.
    graph_file = app.write_graph(text)
    out = app.path("out.csv")
    cmd = [app.runner(), graph_file, "--app-dir", app.app_dir, "--output", out, "--log-level", "1"]
    if input_csv:
        cmd += ["--input", input_csv]
    env = dict(os.environ, QUILLANE_CLOUD_CONFIG=app.config_path, HOME=app.root)
    start = time.monotonic()
    run = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=3600)
    seconds = time.monotonic() - start
    with open(out, "rb") as f:
        lines = sum(1 for _ in f) - 1     # no value holds a line break here
    return run, seconds, lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--contacts", type=int, default=20000)
    ap.add_argument("--rows", type=int, default=2000)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
            app.set_config("relay/host", RELAY)
            svc.control("outlook_seed", {"users": [{"id": "me-1", "displayName": "Bench"}], "replace": True})
            svc.control("outlook_generate", {"count": args.contacts})
            svc.control("outlook_page_size", {"contacts": 100})
            curl = os.path.join(app.curl_dir, "curl")

            read = graph(action("AzureAddContact", mode=1, appID=CLIENT_ID, password=CLIENT_SECRET),
                         clear_secrets=True)
            run, read_s, lines = timed_run(app, read)
            if run.returncode != 0 or lines != args.contacts:
                print("read run failed (%d, %d rows): %s" % (run.returncode, lines, run.stderr[-2000:]), file=sys.stderr)
                return 1
            token = svc.control("state")["tokens"][-1]
            start = time.monotonic()
            rows, pages = plain_read(curl, token)
            plain_read_s = time.monotonic() - start
            if rows != args.contacts:
                print("plain loop read %d rows" % rows, file=sys.stderr)
                return 1

            header = ["givenName", "surname", "email", "mobilePhone", "companyName", "categories", "businessAddress"]
            table = [["Given%05d" % i, "Surname", "Given %05d <g%05d@x.test>" % (i, i), "+1 555 %07d" % i,
                      "Contoso", "Blue,Red", "%d Main St,98052,Redmond,WA,USA" % i] for i in range(args.rows)]
            input_csv = app.path("rows.csv")
            write_csv(input_csv, header, table)
            create = graph(action("AzureAddContact", mode=0, surname="surname", categories="categories",
                                  businessAddress="businessAddress", appID=CLIENT_ID, password=CLIENT_SECRET),
                           clear_secrets=True)
            svc.clear_log()
            run, create_s, lines = timed_run(app, create, input_csv)
            bodies = []
            for n, r in enumerate(q for q in svc.requests() if q.path == "/v1.0/$batch"):
                path = app.path("batch-%03d.json" % n)
                with open(path, "wb") as f:
                    f.write(r.body)
                bodies.append(path)
            if run.returncode != 0 or lines != args.rows or run.stderr:
                print("create run failed (%d, %d rows): %s" % (run.returncode, lines, run.stderr[-2000:]),
                      file=sys.stderr)
                return 1
            token = svc.control("state")["tokens"][-1]
            start = time.monotonic()
            plain_post(curl, token, bodies)
            plain_post_s = time.monotonic() - start

            r_rate, pr_rate = args.contacts / read_s, rows / plain_read_s
            c_rate, pc_rate = args.rows / create_s, args.rows / plain_post_s
            print("read: %d contacts in %d pages of 100" % (args.contacts, pages))
            print("  AzureAddContact mode 1 via quillane-run: %.2f s, %.0f rows/s" % (read_s, r_rate))
            print("  curl loop + python3 json:                %.2f s, %.0f rows/s" % (plain_read_s, pr_rate))
            print("  ratio (plug-in / plain):                 %.2f" % (r_rate / pr_rate))
            print("create: %d rows in %d batches" % (args.rows, len(bodies)))
            print("  AzureAddContact mode 0 via quillane-run: %.2f s, %.0f rows/s" % (create_s, c_rate))
            print("  curl loop posting the same bodies:       %.2f s, %.0f rows/s" % (plain_post_s, pc_rate))
            print("  ratio (plug-in / plain):                 %.2f" % (c_rate / pc_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
