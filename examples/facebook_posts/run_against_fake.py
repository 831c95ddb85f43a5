#!/usr/bin/python3
"""Runs page_posts.xml over pages.csv against the fake Graph service of the
test bench: a throwaway CA, the fake on loopback with two pages and their
posts, the recording curl wrapper, then quillane-run. Prints the rows as
CSV and the requests the fake received."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_arguments, run_example  # noqa: E402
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
    args = example_arguments(__doc__).parse_args()

    def start(app):
        svc = start_facebook(app)
        svc.control("seed", {"pages": PAGES})
        return svc

    return run_example(args.build, start, os.path.join(HERE, "page_posts.xml"), input=os.path.join(HERE, "pages.csv"))


if __name__ == "__main__":
    sys.exit(main())
