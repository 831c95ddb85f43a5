#!/usr/bin/env python3
"""Runs read_inbox.xml and send_mails.xml against the fake Microsoft Graph
service and relay of the end-to-end bench, on loopback only: a throwaway
certificate authority, the fake service (its Inbox holds three messages, one
with attachments), the plug-in's configuration pointing at the fake relay,
and quillane-run with the recording curl.

    examples/outlook_mail/run_against_fake.py [--build BUILD_DIR] [--keep]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_app, example_arguments, print_rows  # noqa: E402
from testenv.graph_service import CLIENT_SECRET, GraphService  # noqa: E402

RELAY = "relay.quillane.test"


def show(res):
    sys.stderr.write(res.stderr)
    print_rows(res)


def main():
    args = example_arguments(__doc__, keep=True).parse_args()
    with example_app(args.build, keep=args.keep, prefix="outlook-mail-") as app:
        svc = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
        app.set_config("relay/host", RELAY)
        secret = ["--set", "clientSecret=" + CLIENT_SECRET]

        print("== read_inbox.xml")
        read = app.run(graph_file=os.path.join(HERE, "read_inbox.xml"), args=secret, log_level=3)
        show(read)
        folder = os.path.join(app.root, "attachments")
        print("attachments saved in %s:" % folder)
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            print("  %s (%d bytes)" % (name, os.path.getsize(os.path.join(folder, name))))

        print("\n== send_mails.xml")
        send = app.run(graph_file=os.path.join(HERE, "send_mails.xml"), input=os.path.join(HERE, "mails.csv"),
                       args=secret + ["--set", "files=" + os.path.join(HERE, "files")], log_level=3)
        show(send)
        print("mails the fake service received:")
        for mail in svc.control("mail_state")["sent"]:
            m = mail["json"]["message"]
            to = ", ".join(r["emailAddress"]["address"] for r in m.get("toRecipients", []))
            files = ", ".join("%s (%s%s)" % (a["name"], a["contentType"], ", inline" if a["isInline"] else "")
                              for a in mail["attachments"])
            print("  to %s: %s%s" % (to, m["subject"], "; " + files if files else ""))
        return read.exit_code or send.exit_code


if __name__ == "__main__":
    sys.exit(main())
