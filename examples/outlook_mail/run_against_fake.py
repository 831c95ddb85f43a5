#!/usr/bin/env python3
"""Runs read_inbox.xml and send_mails.xml against the fake Microsoft Graph
service and relay of the end-to-end bench, on loopback only: a throwaway
certificate authority, the fake service (its Inbox holds three messages, one
with attachments), the plug-in's configuration pointing at the fake relay,
and quillane-run with the recording curl.

    examples/outlook_mail/run_against_fake.py [--build BUILD_DIR] [--keep]
"""
import argparse
import csv
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv  # noqa: E402
from testenv.graph_service import CLIENT_SECRET, GraphService  # noqa: E402

RELAY = "relay.quillane.test"


def show(res):
    sys.stderr.write(res.stderr)
    sys.stdout.flush()
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(res.header)
    for row in res.rows:
        out.writerow(["" if row[h] is None else row[h] for h in res.header])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build tree with bin/quillane-run")
    ap.add_argument("--keep", action="store_true", help="keep the working directory")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="outlook-mail-")
    app = AppEnv(os.path.abspath(args.build), os.path.join(work, "run"), TestCA(os.path.join(work, "ca")))
    try:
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
    finally:
        app.close()
        if args.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
