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
import subprocess
import sys

from bench_support import arguments, bench_app, curl_of, post_files, print_figures, save_bodies, timed
from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService

RELAY = "relay.quillane.test"
PARSE = "import json, sys; json.load(sys.stdin)"


def config(token, *headers):
    lines = ['header = "Authorization: Bearer %s"' % token] + ['header = "%s"' % h for h in headers]
    return "\n".join(lines) + "\n"


def plain_reads(curl, urls, token):
    for url in urls:
        page = subprocess.run([curl, "-gs", url, "-X", "GET", "-K", "-"], input=config(token).encode(),
                              capture_output=True)
        if page.returncode != 0:
            raise RuntimeError("plain read failed: %r" % page.stderr)
        subprocess.run(["/usr/bin/python3", "-c", PARSE], input=page.stdout, check=True)


def plain_posts(curl, url, token, bodies):
    post_files(curl, ["-gsi", url], config(token, "Content-type: application/json"), bodies,
               lambda answer: b" 202 " in answer)


def main():
    ap = arguments()
    ap.add_argument("--messages", type=int, default=5000)
    ap.add_argument("--mails", type=int, default=500)
    args = ap.parse_args()
    with bench_app(args.build) as app:
        svc = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
        app.set_config("relay/host", RELAY)
        svc.control("mail_seed", {"replace": True,
                                  "folders": [{"displayName": "Inbox", "generate": args.messages}]})
        svc.control("mail_page_size", {"size": 100})
        curl = curl_of(app)

        read = graph(action("getMailOffice", appID=CLIENT_ID, password=CLIENT_SECRET), clear_secrets=True)
        res, plugin_read = timed(app.run, graph_file=app.write_graph(read), log_level=1, timeout=3600)
        if res.exit_code != 0 or len(res.rows) != args.messages:
            print("plug-in read failed: %r" % res, file=sys.stderr)
            return 1
        urls = ["https://graph.microsoft.com" + r.target for r in svc.requests()
                if r.method == "GET" and "/messages" in r.path]
        token = svc.control("state")["tokens"][-1]
        _, plain_read = timed(plain_reads, curl, urls, token)

        svc.clear_log()
        rows = [["to%d@x.test, cc%d@x.test" % (i, i), "Order %d confirmed" % i,
                 "Dear customer,\n\nyour order %d has shipped.\n\"Thanks\"" % i] for i in range(args.mails)]
        table = app.write_csv(["emailTo", "emailSubject", "emailMessage"], rows)
        send = graph(action("sendMailOffice", appID=CLIENT_ID, password=CLIENT_SECRET), clear_secrets=True)
        res, plugin_send = timed(app.run, graph_file=app.write_graph(send), input=table, log_level=1, timeout=3600)
        if res.exit_code != 0 or [r["EMAIL_STATUS"] for r in res.rows] != ["OK"] * args.mails:
            print("plug-in send failed: %r" % res, file=sys.stderr)
            return 1
        bodies = save_bodies(app, [r for r in svc.requests() if r.method == "POST" and r.path.endswith("/sendMail")],
                             "mail%d.json")
        token = svc.control("state")["tokens"][-1]
        _, plain_send = timed(plain_posts, curl, "https://graph.microsoft.com/v1.0/me/sendMail", token, bodies)

        print_figures("read: %d messages in %d pages" % (args.messages, len(urls)), "getMailOffice",
                      (plugin_read, args.messages), (plain_read, args.messages),
                      plain_label="plain curl + python3 json", indent="  ")
        print_figures("send: %d mails" % args.mails, "sendMailOffice", (plugin_send, args.mails),
                      (plain_send, args.mails), plain_label="plain curl, prepared bodies", unit="mails", indent="  ")
        return 0


if __name__ == "__main__":
    sys.exit(main())
