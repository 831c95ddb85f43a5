#!/usr/bin/python3
"""GmailSend through quillane-run against the fake Gmail API, against plain
curl posting the same mails, in one run: mails per second for 1000 rows,
each mail with a 100 kB attachment (Base64 in the mail, about 137 kB a
mail).

    /usr/bin/python3 bench/gmail_send.py [--build build] [--mails 1000] [--kb 100]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost, and the fake reads every mail with the
email package on both; the plug-in side also makes the token request, reads
the input table, reads the file and writes each mail, its curl
configuration and the output table. The plain side posts the mails the
plug-in sent, written to files beforehand."""
import base64
import json
import os
import subprocess
import sys
import urllib.parse

from bench_support import arguments, bench_app, curl_of, post_files, print_figures, timed
from testenv.env import action, graph
from testenv.gmail_send import SEND_PATH
from testenv.gmail_service import CLIENT_ID, CLIENT_SECRET, GMAIL_HOST, HOSTS, REFRESH_TOKEN, GmailService

URL = "https://%s%s" % (GMAIL_HOST, SEND_PATH)


def plain_posts(curl, token, paths):
    config = 'header = "Authorization: Bearer %s"\nheader = "Content-Type: message/rfc822"\n' % token
    post_files(curl, ["-gsi", URL], config, paths, lambda answer: b" 200 " in answer.split(b"\r\n", 1)[0])


def main():
    ap = arguments()
    ap.add_argument("--mails", type=int, default=1000)
    ap.add_argument("--kb", type=int, default=100)
    args = ap.parse_args()
    with bench_app(args.build) as app:
        svc = app.start_service(GmailService, HOSTS, name="gmail")
        attachment = app.path("price-list.pdf")
        with open(attachment, "wb") as f:
            f.write(os.urandom(args.kb * 1000))
        rows = [["to%d@x.example, cc%d@x.example" % (i, i), "Price list %d" % i,
                 "Dear customer,\r\n\r\nthe price list %d is attached.\r\n" % i, attachment]
                for i in range(args.mails)]
        table = app.write_csv(["emailTo", "emailSubject", "emailMessage", "files"], rows)
        text = graph(action("GmailSend", p2AttachmentFileCol="files", easyMode=False, clientId=CLIENT_ID,
                            clientSecret=CLIENT_SECRET, refreshToken=REFRESH_TOKEN), clear_secrets=True)
        res, plugin = timed(app.run, graph_file=app.write_graph(text), input=table, log_level=1, timeout=3600)
        if res.exit_code != 0 or [r["EMAIL_STATUS"] for r in res.rows] != ["OK"] * args.mails:
            print("plug-in send failed: %r" % res, file=sys.stderr)
            return 1
        paths = []
        for i, mail in enumerate(svc.control("sent")["mails"]):
            path = app.path("mail%d.eml" % i)
            with open(path, "wb") as f:
                f.write(base64.b64decode(mail["raw_b64"]))
            paths.append(path)
        size = os.path.getsize(paths[0])
        svc.reset()
        svc.clear_log()
        grant = subprocess.run(
            [curl_of(app), "-gs", "https://www.googleapis.com/oauth2/v4/token", "--data-binary", "@-"],
            capture_output=True,
            input=urllib.parse.urlencode({"client_id": CLIENT_ID, "client_secret": CLIENT_SECRET,
                                          "refresh_token": REFRESH_TOKEN, "grant_type": "refresh_token"}).encode())
        token = json.loads(grant.stdout)["access_token"]
        _, plain = timed(plain_posts, curl_of(app), token, paths)
        if len(svc.control("sent")["mails"]) != args.mails:
            print("plain side: the fake did not get every mail", file=sys.stderr)
            return 1
        print_figures("send: %d mails of %d bytes (a %d kB attachment each)" % (args.mails, size, args.kb),
                      "GmailSend", (plugin, args.mails), (plain, args.mails), plain_label="plain curl, prepared mails",
                      unit="mails", indent="  ")
        return 0


if __name__ == "__main__":
    sys.exit(main())
