#!/usr/bin/python3
"""Outlook mail through quillane-run against the fake Graph service, each
side against plain curl doing the same requests, in one run:

  read   rows per second of getMailOffice reading 5000 messages of the Inbox
         in pages of 100, against a curl loop over the same 50 page
         addresses, each page parsed by python3 -c 'import json'
  send   mails per second of sendMailOffice sending 500 rows, against a curl
         loop posting the same 500 bodies, prepared beforehand

    /usr/bin/python3 bench/outlook_mail.py [--build build] [--messages 5000] [--mails 500]

Both sides run curl through the bench's curl wrapper on loopback HTTPS, so
they pay the same per-run cost; the plug-in side also makes the token
requests, builds the cells and writes the output table."""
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
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService  # noqa: E402

RELAY = "relay.quillane.test"
PARSE = "import json, sys; json.load(sys.stdin)"


def config(token, *headers):
    lines = ['header = "Authorization: Bearer %s"' % token] + ['header = "%s"' % h for h in headers]
    return ("\n".join(lines) + "\n").encode()


def plain_reads(curl, urls, token):
    for url in urls:
        page = subprocess.run([curl, "-gs", url, "-X", "GET", "-K", "-"], input=config(token), capture_output=True)
        if page.returncode != 0:
            raise RuntimeError("plain read failed: %r" % page.stderr)
        subprocess.run(["/usr/bin/python3", "-c", PARSE], input=page.stdout, check=True)


def plain_posts(curl, url, token, bodies):
    for path in bodies:
        run = subprocess.run([curl, "-gsi", url, "-X", "POST", "-K", "-", "--data-binary", "@" + path],
                             input=config(token, "Content-type: application/json"), capture_output=True)
        if run.returncode != 0 or b" 202 " not in run.stdout:
            raise RuntimeError("plain post failed: %r" % run.stdout[-300:])


def timed(app, text, **kw):
    start = time.monotonic()
    res = app.run(graph_file=app.write_graph(text), log_level=1, timeout=3600, **kw)
    return res, time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--messages", type=int, default=5000)
    ap.add_argument("--mails", type=int, default=500)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
            app.set_config("relay/host", RELAY)
            svc.control("mail_seed", {"replace": True,
                                      "folders": [{"displayName": "Inbox", "generate": args.messages}]})
            svc.control("mail_page_size", {"size": 100})
            curl = os.path.join(app.curl_dir, "curl")

            read = graph(action("getMailOffice", appID=CLIENT_ID, password=CLIENT_SECRET), clear_secrets=True)
            res, plugin_read = timed(app, read)
            if res.exit_code != 0 or len(res.rows) != args.messages:
                print("plug-in read failed: %r" % res, file=sys.stderr)
                return 1
            urls = ["https://graph.microsoft.com" + r.target for r in svc.requests()
                    if r.method == "GET" and "/messages" in r.path]
            token = svc.control("state")["tokens"][-1]
            start = time.monotonic()
            plain_reads(curl, urls, token)
            plain_read = time.monotonic() - start

            svc.clear_log()
            rows = [["to%d@x.test, cc%d@x.test" % (i, i), "Order %d confirmed" % i,
                     "Dear customer,\n\nyour order %d has shipped.\n\"Thanks\"" % i] for i in range(args.mails)]
            table = app.write_csv(["emailTo", "emailSubject", "emailMessage"], rows)
            send = graph(action("sendMailOffice", appID=CLIENT_ID, password=CLIENT_SECRET), clear_secrets=True)
            res, plugin_send = timed(app, send, input=table)
            if res.exit_code != 0 or [r["EMAIL_STATUS"] for r in res.rows] != ["OK"] * args.mails:
                print("plug-in send failed: %r" % res, file=sys.stderr)
                return 1
            bodies = []
            for i, p in enumerate(r for r in svc.requests() if r.method == "POST" and r.path.endswith("/sendMail")):
                path = os.path.join(tmp, "mail%d.json" % i)
                with open(path, "wb") as f:
                    f.write(p.body)
                bodies.append(path)
            token = svc.control("state")["tokens"][-1]
            start = time.monotonic()
            plain_posts(curl, "https://graph.microsoft.com/v1.0/me/sendMail", token, bodies)
            plain_send = time.monotonic() - start

            r_rate, rc_rate = args.messages / plugin_read, args.messages / plain_read
            s_rate, sc_rate = args.mails / plugin_send, args.mails / plain_send
            print("read: %d messages in %d pages" % (args.messages, len(urls)))
            print("  getMailOffice via quillane-run:   %.2f s, %.0f rows/s" % (plugin_read, r_rate))
            print("  plain curl + python3 json:        %.2f s, %.0f rows/s" % (plain_read, rc_rate))
            print("  ratio (getMailOffice / plain):    %.2f" % (r_rate / rc_rate))
            print("send: %d mails" % args.mails)
            print("  sendMailOffice via quillane-run:  %.2f s, %.1f mails/s" % (plugin_send, s_rate))
            print("  plain curl, prepared bodies:      %.2f s, %.1f mails/s" % (plain_send, sc_rate))
            print("  ratio (sendMailOffice / plain):   %.2f" % (s_rate / sc_rate))
            return 0
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
