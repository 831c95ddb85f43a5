#!/usr/bin/env python3
"""Runs send_mails.xml against the fake Google OAuth grant and Gmail API of
the end-to-end bench, on loopback only: a throwaway certificate authority,
the fake service, the plug-in's easy-mode client pointing at the fake's, and
quillane-run with the recording curl. Prints the rows that come back and
each mail as the fake service read it (Python's email package).

    examples/gmail_send/run_against_fake.py [--build BUILD_DIR] [--keep]
"""
import base64
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_app, example_arguments, show_run  # noqa: E402
from testenv.gmail_send import parse_mail  # noqa: E402
from testenv.gmail_service import CLIENT_ID, CLIENT_SECRET, HOSTS, REFRESH_TOKEN, GmailService  # noqa: E402


def describe(msg):
    head = ", ".join("%s: %s" % (k, msg[k]) for k in ("To", "Cc", "Subject") if msg[k])
    lines = ["  " + head]
    for part in msg.walk():
        if part.is_multipart():
            continue
        what = part.get_content_type()
        if part.get_content_disposition():
            what = "%s %s" % (part.get_content_disposition(), part.get_filename())
            if part["Content-ID"]:
                what += " " + part["Content-ID"]
        lines.append("    %s, %d bytes" % (what, len(part.get_payload(decode=True) or b"")))
    return "\n".join(lines)


def main():
    args = example_arguments(__doc__, keep=True).parse_args()
    with example_app(args.build, keep=args.keep, prefix="gmail-send-") as app:
        svc = app.start_service(GmailService, HOSTS, name="gmail")
        app.set_config("google/easyClientId", CLIENT_ID)
        app.set_config("google/easyClientSecret", CLIENT_SECRET)
        res = app.run(graph_file=os.path.join(HERE, "send_mails.xml"), input=os.path.join(HERE, "mails.csv"),
                      args=["--set", "refreshToken=" + REFRESH_TOKEN, "--set", "files=" + os.path.join(HERE, "files")],
                      log_level=3)
        show_run(app, res)
        print("mails the fake service received:")
        for mail in svc.control("sent")["mails"]:
            print(describe(parse_mail(base64.b64decode(mail["raw_b64"]))))
        return res.exit_code


if __name__ == "__main__":
    sys.exit(main())
