#!/usr/bin/python3
"""Runs unread_inbox.xml against the fake Gmail API of the test bench: a
throwaway CA, the fake on loopback with a few mails, the recording curl
wrapper, then quillane-run. Prints the rows as CSV and the saved files."""
import base64
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_arguments, run_example  # noqa: E402
from testenv.gmail_service import plain_mail, start_gmail  # noqa: E402


def start(app):
    svc = start_gmail(app)

    def add(msg, labels):
        svc.control("mail", {"raw_b64": base64.b64encode(msg.as_bytes()).decode(), "labels": labels})

    report = plain_mail("Quarterly report", "The report is attached.\n", sender="carol@example.com")
    report.add_alternative("<p>The report is <b>attached</b>.</p>\n", subtype="html")
    report.add_attachment(b"%PDF-1.4\n% a small sample\n%%EOF\n", maintype="application", subtype="pdf",
                          filename="report.pdf")
    add(report, ["INBOX", "UNREAD", "CATEGORY_UPDATES"])
    add(plain_mail("Lunch?", "Are you free at noon?\n"), ["INBOX", "UNREAD"])
    add(plain_mail("Already read", "Not listed: the graph reads unread mail only.\n"), ["INBOX"])
    return svc


def saved_files(app):
    # The graph's folder "attachments" is relative: under the run's folder.
    folder = app.path("attachments", "x")[:-2]
    sys.stderr.write("saved attachments:\n")
    for name in sorted(os.listdir(folder)):
        sys.stderr.write("  %s (%d bytes)\n" % (name, os.path.getsize(os.path.join(folder, name))))


def main():
    args = example_arguments(__doc__).parse_args()
    return run_example(args.build, start, os.path.join(HERE, "unread_inbox.xml"), report=saved_files)


if __name__ == "__main__":
    sys.exit(main())
