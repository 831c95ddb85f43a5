#!/usr/bin/python3
"""Rows per second of GMailGet reading 2000 inbox messages from the fake
Gmail API (20 list pages of 100, one batch request per page), against a
plain curl loop that sends the same list and batch requests and parses the
answers with python3 -c 'import json' (the batch answer split at its
boundary, each part's JSON body loaded), in one run.

    /usr/bin/python3 bench/gmail_read.py [--build build] [--messages 2000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also parses each message
into its document and writes every row to the output table (a CSV file).
Each side runs --rounds times, in turn; the medians are compared."""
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
from testenv.env import AppEnv, action, graph  # noqa: E402
from testenv.gmail_service import CLIENT_ID, CLIENT_SECRET, REFRESH_TOKEN, start_gmail  # noqa: E402

LIST_URL = "https://gmail.googleapis.com/gmail/v1/users/me/messages?q=+in%3Ainbox&pageToken="
BATCH_URL = "https://gmail.googleapis.com/batch/gmail/v1/users/me/messages"
BOUNDARY = "delimiter-123456789"
PARSE_LIST = ("import json,sys; d=json.load(sys.stdin); "
              "print(d.get('nextPageToken', '')); print(' '.join(m['id'] for m in d.get('messages', [])))")
PARSE_BATCH = ("import json,sys\n"
               "b=sys.stdin.buffer.read(); sep=b[:b.index(b'\\r\\n')]\n"
               "n=0\n"
               "for part in b.split(sep)[1:-1]:\n"
               "    head, _, body = part.partition(b'\\r\\n\\r\\n')\n"
               "    status, _, body = body.partition(b'\\r\\n\\r\\n')\n"
               "    json.loads(body); n += 1\n"
               "print(n)\n")


def run_curl(curl, args, config):
    fetch = subprocess.Popen([curl, *args, "-K", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    fetch.stdin.write(config.encode())
    fetch.stdin.close()
    return fetch


def parse(fetch, script):
    out = subprocess.run(["/usr/bin/python3", "-c", script], stdin=fetch.stdout, capture_output=True, text=True)
    fetch.stdout.close()
    fetch.wait()
    return out.stdout


def plain_loop(curl, token):
    rows, pages, page_token = 0, 0, ""
    bearer = 'header = "Authorization: Bearer %s"\n' % token
    while True:
        listed = parse(run_curl(curl, ["-gs", LIST_URL + page_token], bearer), PARSE_LIST).split("\n")
        page_token, ids = listed[0], listed[1].split()
        pages += 1
        if ids:
            body = "".join("--%s\\nContent-Type: application/http\\nContent-ID: <item-%d>\\n\\n"
                           "GET /gmail/v1/users/me/messages/%s\\n\\n" % (BOUNDARY, k + 1, i)
                           for k, i in enumerate(ids)) + "--%s--\\n" % BOUNDARY
            config = bearer + 'header = "Content-Type: multipart/mixed; boundary=\\"%s\\""\ndata = "%s"\n' % (
                BOUNDARY, body)
            rows += int(parse(run_curl(curl, ["-gs", BATCH_URL, "-X", "POST"], config), PARSE_BATCH))
        if not page_token:
            return rows, pages


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--messages", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=5, help="runs of each side; the median counts")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start_gmail(app)
            svc.control("generate", {"count": args.messages})
            text = graph(action("GMailGet", easyMode=False, clientId=CLIENT_ID, clientSecret=CLIENT_SECRET,
                                refreshToken=REFRESH_TOKEN), clear_secrets=True)
            graph_file = app.write_graph(text)
            out = app.path("rows.csv")
            cmd = [app.runner(), graph_file, "--app-dir", app.app_dir, "--output", out, "--log-level", "1"]
            env = dict(os.environ, QUILLANE_CLOUD_CONFIG=app.config_path)
            curl = os.path.join(app.curl_dir, "curl")
            plugin_times, plain_times = [], []
            for _ in range(args.rounds):
                start = time.monotonic()
                run = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=3600)
                plugin_times.append(time.monotonic() - start)
                with open(out, encoding="utf-8") as f:
                    written = sum(1 for line in f if line.startswith("m"))
                if run.returncode != 0 or written != args.messages:
                    print("plug-in run failed (%d rows): %s" % (written, run.stderr), file=sys.stderr)
                    return 1
                app.clear_curl_calls()
                token = "ya29.fake-access-%d" % svc.control("tokens")["issued"]
                start = time.monotonic()
                rows, pages = plain_loop(curl, token)
                plain_times.append(time.monotonic() - start)
                if rows != args.messages:
                    print("plain loop read %d rows" % rows, file=sys.stderr)
                    return 1
                app.clear_curl_calls()
            plugin_s = sorted(plugin_times)[len(plugin_times) // 2]
            plain_s = sorted(plain_times)[len(plain_times) // 2]
            p_rate, c_rate = args.messages / plugin_s, rows / plain_s
            print("messages: %d in %d pages of 100; medians of %d runs" % (args.messages, pages, args.rounds))
            print("GMailGet via quillane-run:            %.2f s, %.0f rows/s" % (plugin_s, p_rate))
            print("curl loop + python3 json:             %.2f s, %.0f rows/s" % (plain_s, c_rate))
            print("ratio (GMailGet / plain):             %.2f" % (p_rate / c_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
