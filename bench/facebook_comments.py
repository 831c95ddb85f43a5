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
import sys

from bench_support import arguments, bench_app, curl_of, fetch, print_figures, timed
from testenv.env import action, graph
from testenv.facebook_service import USER_TOKEN, start_facebook

PARSE = ("import json,sys; d=json.load(sys.stdin); "
         "print(len(d['data'])); print(d.get('paging',{}).get('next',''))")
FIELDS = "like_count,message,user_likes"


def plain_loop(curl):
    url = "https://graph.facebook.com/v20.0/1_1/comments?fields=" + FIELDS
    config = 'header = "Authorization: Bearer %s"\n' % USER_TOKEN
    rows = pages = 0
    while url:
        count, _, url = fetch(curl, ["-gs", url], config, PARSE).partition("\n")
        url = url.strip()
        rows += int(count)
        pages += 1
    return rows, pages


def main():
    ap = arguments()
    ap.add_argument("--comments", type=int, default=20000)
    args = ap.parse_args()
    comments = [{"id": "1_1_c%d" % i, "message": "comment number %d" % i, "like_count": i % 7,
                 "user_likes": i % 2 == 0} for i in range(args.comments)]
    with bench_app(args.build) as app:
        svc = start_facebook(app)
        svc.control("seed", {"pages": {"1": {"fields": {"name": "Bench"}, "comment_page_size": 100,
                                             "posts": [{"id": "1_1", "message": "the post",
                                                        "comments": comments}]}}})
        text = graph(action("Facebook", fbAction=2, accessToken=USER_TOKEN, startDate="2024-01-01",
                            endDate="2024-12-31"), clear_secrets=True)
        res, plugin_s = timed(app.run, text, input_rows=(["PageID"], [["1"]]), log_level=1, timeout=3600)
        if res.exit_code != 0 or len(res.rows) != args.comments:
            print("plug-in run failed: %r" % res, file=sys.stderr)
            return 1
        app.clear_curl_calls()

        (rows, pages), plain_s = timed(plain_loop, curl_of(app))
        if rows != args.comments:
            print("plain loop read %d rows" % rows, file=sys.stderr)
            return 1
        print_figures("comments: %d in %d pages of 100" % (args.comments, pages), "Facebook",
                      (plugin_s, args.comments), (plain_s, rows))
        return 0


if __name__ == "__main__":
    sys.exit(main())
