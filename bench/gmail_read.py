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
import sys

from bench_support import arguments, bench_app, curl_of, fetch, print_figures, rounds_against_plain
from testenv.env import action, graph
from testenv.gmail_service import CLIENT_ID, CLIENT_SECRET, REFRESH_TOKEN, start_gmail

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


def plain_loop(curl, token):
    rows, pages, page_token = 0, 0, ""
    bearer = 'header = "Authorization: Bearer %s"\n' % token
    while True:
        listed = fetch(curl, ["-gs", LIST_URL + page_token], bearer, PARSE_LIST).split("\n")
        page_token, ids = listed[0], listed[1].split()
        pages += 1
        if ids:
            body = "".join("--%s\\nContent-Type: application/http\\nContent-ID: <item-%d>\\n\\n"
                           "GET /gmail/v1/users/me/messages/%s\\n\\n" % (BOUNDARY, k + 1, i)
                           for k, i in enumerate(ids)) + "--%s--\\n" % BOUNDARY
            config = bearer + 'header = "Content-Type: multipart/mixed; boundary=\\"%s\\""\ndata = "%s"\n' % (
                BOUNDARY, body)
            rows += int(fetch(curl, ["-gs", BATCH_URL, "-X", "POST"], config, PARSE_BATCH))
        if not page_token:
            return rows, pages


def main():
    ap = arguments()
    ap.add_argument("--messages", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=5, help="runs of each side; the median counts")
    args = ap.parse_args()
    with bench_app(args.build) as app:
        svc = start_gmail(app)
        svc.control("generate", {"count": args.messages})
        text = graph(action("GMailGet", easyMode=False, clientId=CLIENT_ID, clientSecret=CLIENT_SECRET,
                            refreshToken=REFRESH_TOKEN), clear_secrets=True)

        def messages_written(path):
            with open(path, encoding="utf-8") as f:
                return sum(1 for line in f if line.startswith("m"))

        def plain_side():
            return plain_loop(curl_of(app), "ya29.fake-access-%d" % svc.control("tokens")["issued"])

        medians = rounds_against_plain(app, args.rounds, text, args.messages, messages_written, plain_side)
        if medians is None:
            return 1
        plugin_s, plain_s, rows, pages = medians
        print_figures("messages: %d in %d pages of 100; medians of %d runs" % (args.messages, pages, args.rounds),
                      "GMailGet", (plugin_s, args.messages), (plain_s, rows))
        return 0


if __name__ == "__main__":
    sys.exit(main())
