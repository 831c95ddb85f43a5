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
import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv, action, graph  # noqa: E402
from testenv.gmail_send import SEND_PATH  # noqa: E402
from testenv.gmail_service import CLIENT_ID, CLIENT_SECRET, GMAIL_HOST, HOSTS, REFRESH_TOKEN, GmailService  # noqa: E402

URL = "https://%s%s" % (GMAIL_HOST, SEND_PATH)


def plain_posts(curl, token, paths):
    config = ('header = "Authorization: Bearer %s"\nheader = "Content-Type: message/rfc822"\n' % token).encode()
    for path in paths:
        run = subprocess.run([curl, "-gsi", URL, "-X", "POST", "-K", "-", "--data-binary", "@" + path],
                             input=config, capture_output=True)
        if run.returncode != 0 or b" 200 " not in run.stdout.split(b"\r\n", 1)[0]:
            raise RuntimeError("plain post failed: %r" % run.stdout[-300:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--mails", type=int, default=1000)
    ap.add_argument("--kb", type=int, default=100)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = app.start_service(GmailService, HOSTS, name="gmail")
            attachment = os.path.join(tmp, "price-list.pdf")
            with open(attachment, "wb") as f:
                f.write(os.urandom(args.kb * 1000))
            rows = [["to%d@x.example, cc%d@x.example" % (i, i), "Price list %d" % i,
                     "Dear customer,\r\n\r\nthe price list %d is attached.\r\n" % i, attachment]
                    for i in range(args.mails)]
            table = app.write_csv(["emailTo", "emailSubject", "emailMessage", "files"], rows)
            text = graph(action("GmailSend", p2AttachmentFileCol="files", easyMode=False, clientId=CLIENT_ID,
                                clientSecret=CLIENT_SECRET, refreshToken=REFRESH_TOKEN), clear_secrets=True)
            start = time.monotonic()
            res = app.run(graph_file=app.write_graph(text), input=table, log_level=1, timeout=3600)
            plugin = time.monotonic() - start
            if res.exit_code != 0 or [r["EMAIL_STATUS"] for r in res.rows] != ["OK"] * args.mails:
                print("plug-in send failed: %r" % res, file=sys.stderr)
                return 1
            paths = []
            for i, mail in enumerate(svc.control("sent")["mails"]):
                path = os.path.join(tmp, "mail%d.eml" % i)
                with open(path, "wb") as f:
                    f.write(base64.b64decode(mail["raw_b64"]))
                paths.append(path)
            size = os.path.getsize(paths[0])
            # A fresh fake for the plain side (the mails kept so far would
            # weigh on it), with a token of its own.
            svc.reset()
            svc.clear_log()
            grant = subprocess.run(
                [os.path.join(app.curl_dir, "curl"), "-gs", "https://www.googleapis.com/oauth2/v4/token",
                 "--data-binary", "@-"], capture_output=True,
                input=urllib.parse.urlencode({"client_id": CLIENT_ID, "client_secret": CLIENT_SECRET,
                                              "refresh_token": REFRESH_TOKEN,
                                              "grant_type": "refresh_token"}).encode())
            token = json.loads(grant.stdout)["access_token"]
            start = time.monotonic()
            plain_posts(os.path.join(app.curl_dir, "curl"), token, paths)
            plain = time.monotonic() - start
            if len(svc.control("sent")["mails"]) != args.mails:
                print("plain side: the fake did not get every mail", file=sys.stderr)
                return 1
            rate, plain_rate = args.mails / plugin, args.mails / plain
            print("send: %d mails of %d bytes (a %d kB attachment each)" % (args.mails, size, args.kb))
            print("  GmailSend via quillane-run:       %.2f s, %.1f mails/s" % (plugin, rate))
            print("  plain curl, prepared mails:       %.2f s, %.1f mails/s" % (plain, plain_rate))
            print("  ratio (GmailSend / plain):        %.2f" % (rate / plain_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
