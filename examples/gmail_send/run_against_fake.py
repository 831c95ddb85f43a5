#!/usr/bin/env python3
"""Runs send_mails.xml against the fake Google OAuth grant and Gmail API of
the end-to-end bench, on loopback only: a throwaway certificate authority,
the fake service, the plug-in's easy-mode client pointing at the fake's, and
quillane-run with the recording curl. Prints the rows that come back and
each mail as the fake service read it (Python's email package).

    examples/gmail_send/run_against_fake.py [--build BUILD_DIR] [--keep]
"""
import argparse
import base64
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv  # noqa: E402
from testenv.example import show_run  # noqa: E402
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
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build tree with bin/quillane-run")
    ap.add_argument("--keep", action="store_true", help="keep the working directory")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="gmail-send-")
    app = AppEnv(os.path.abspath(args.build), os.path.join(work, "run"), TestCA(os.path.join(work, "ca")))
    try:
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
    finally:
        app.close()
        if args.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
