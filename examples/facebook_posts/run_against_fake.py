#!/usr/bin/python3
"""Runs page_posts.xml over pages.csv against the fake Graph service of the
test bench: a throwaway CA, the fake on loopback with two pages and their
posts, the recording curl wrapper, then quillane-run. Prints the rows as
CSV and the requests the fake received."""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv  # noqa: E402
from testenv.facebook_service import start_facebook  # noqa: E402

PAGES = {
    "111": {"fields": {"name": "Bakery"}, "posts": [
        {"id": "111_1", "message": "Fresh bread today", "created_time": "2024-01-05T08:00:00+0000",
         "permalink_url": "https://www.facebook.com/111/posts/1", "likes": 12, "comment_count": 3, "shares": 2},
        {"id": "111_2", "message": "Closed on Monday", "created_time": "2024-01-12T17:30:00+0000",
         "permalink_url": "https://www.facebook.com/111/posts/2", "likes": 4, "comment_count": 0}]},
    "222": {"fields": {"name": "Bike shop"}, "posts": [
        {"id": "222_1", "message": "Winter service offer", "created_time": "2024-01-20T12:00:00+0000",
         "permalink_url": "https://www.facebook.com/222/posts/1", "likes": 7, "comment_count": 1, "shares": 5}]},
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build tree")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start_facebook(app)
            svc.control("seed", {"pages": PAGES})
            res = app.run(graph_file=os.path.join(HERE, "page_posts.xml"), input=os.path.join(HERE, "pages.csv"),
                          log_level=3)
            sys.stderr.write(res.stderr)
            out = app.path("out%d.csv" % app._graph_n)
            if os.path.exists(out):
                with open(out, encoding="utf-8") as f:
                    sys.stdout.write(f.read())
            sys.stderr.write("requests to the fake:\n  " + "\n  ".join(r.target for r in svc.requests()) + "\n")
            return res.exit_code
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
