#!/usr/bin/python3
"""Runs list_contacts.xml against the fake HubSpot API of the test bench:
a throwaway CA, the fake on loopback with 300 generated contacts, the
recording curl wrapper, then quillane-run. Prints the rows as CSV."""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv  # noqa: E402
from testenv.hubspot_service import start_hubspot  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build tree")
    ap.add_argument("--contacts", type=int, default=300)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start_hubspot(app)
            svc.control("generate", {"count": args.contacts})
            res = app.run(graph_file=os.path.join(HERE, "list_contacts.xml"), log_level=3)
            sys.stderr.write(res.stderr)
            out = app.path("out%d.csv" % app._graph_n)
            if os.path.exists(out):
                with open(out, encoding="utf-8") as f:
                    sys.stdout.write(f.read())
            pages = [r.target for r in svc.requests() if r.path.startswith("/crm/")]
            sys.stderr.write("requests to the fake:\n  " + "\n  ".join(pages) + "\n")
            return res.exit_code
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
