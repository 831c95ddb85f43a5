#!/usr/bin/python3
"""Comment rows per second of Facebook in comments mode reading one post's
comments from the fake Graph service in pages of 100, against the same pages
fetched by plain curl in a loop (the next link of each page parsed by
python3 -c 'import json'), in one run.

    /usr/bin/python3 bench/facebook_comments.py [--build build] [--comments 20000]

Both sides run curl through the bench's curl wrapper on loopback HTTPS with
the token as a bearer header on standard input, so they pay the same
per-run cost; the plug-in side also parses each page into its document and
writes every comment row to the output table."""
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
from testenv.facebook_service import USER_TOKEN, start_facebook  # noqa: E402

PARSE = ("import json,sys; d=json.load(sys.stdin); "
         "print(len(d['data'])); print(d.get('paging',{}).get('next',''))")
FIELDS = "like_count,message,user_likes"


def plain_loop(curl):
    url = "https://graph.facebook.com/v20.0/1_1/comments?fields=" + FIELDS
    config = 'header = "Authorization: Bearer %s"\n' % USER_TOKEN
    rows = pages = 0
    while url:
        fetch = subprocess.Popen([curl, "-gs", "-K", "-", url], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        fetch.stdin.write(config.encode())
        fetch.stdin.close()
        parse = subprocess.run(["/usr/bin/python3", "-c", PARSE], stdin=fetch.stdout, capture_output=True, text=True)
        fetch.stdout.close()
        fetch.wait()
        count, _, url = parse.stdout.partition("\n")
        url = url.strip()
        rows += int(count)
        pages += 1
    return rows, pages


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--comments", type=int, default=20000)
    args = ap.parse_args()
    comments = [{"id": "1_1_c%d" % i, "message": "comment number %d" % i, "like_count": i % 7,
                 "user_likes": i % 2 == 0} for i in range(args.comments)]
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start_facebook(app)
            svc.control("seed", {"pages": {"1": {"fields": {"name": "Bench"}, "comment_page_size": 100,
                                                 "posts": [{"id": "1_1", "message": "the post",
                                                            "comments": comments}]}}})
            text = graph(action("Facebook", fbAction=2, accessToken=USER_TOKEN, startDate="2024-01-01",
                                endDate="2024-12-31"), clear_secrets=True)
            start = time.monotonic()
            res = app.run(text, input_rows=(["PageID"], [["1"]]), log_level=1, timeout=3600)
            plugin_s = time.monotonic() - start
            if res.exit_code != 0 or len(res.rows) != args.comments:
                print("plug-in run failed: %r" % res, file=sys.stderr)
                return 1
            app.clear_curl_calls()

            curl = os.path.join(app.curl_dir, "curl")
            start = time.monotonic()
            rows, pages = plain_loop(curl)
            plain_s = time.monotonic() - start
            if rows != args.comments:
                print("plain loop read %d rows" % rows, file=sys.stderr)
                return 1
            p_rate, c_rate = args.comments / plugin_s, rows / plain_s
            print("comments: %d in %d pages of 100" % (args.comments, pages))
            print("Facebook via quillane-run:   %.1f s, %.0f rows/s" % (plugin_s, p_rate))
            print("curl loop + python3 json:    %.1f s, %.0f rows/s" % (plain_s, c_rate))
            print("ratio (Facebook / plain):    %.2f" % (p_rate / c_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
