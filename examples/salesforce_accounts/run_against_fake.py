#!/usr/bin/python3
"""Runs insert_accounts.xml on accounts.csv, then read_accounts.xml, against
the fake Salesforce of the test bench: a throwaway CA, the fake on loopback
for the login host and the instance (seeded with 20 accounts), the recording
curl wrapper, then quillane-run. Prints both outputs as CSV."""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv  # noqa: E402
from testenv.example import show_run  # noqa: E402
from testenv.salesforce_service import start_salesforce  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build tree")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start_salesforce(app)
            svc.control("generate", {"count": 20, "relation": "Parent"})
            res = app.run(graph_file=os.path.join(HERE, "insert_accounts.xml"),
                          input=os.path.join(HERE, "accounts.csv"), log_level=3)
            show_run(app, res, "insert_accounts.xml")
            if res.exit_code != 0:
                return res.exit_code
            res = app.run(graph_file=os.path.join(HERE, "read_accounts.xml"), log_level=3)
            show_run(app, res, "read_accounts.xml")
            sys.stderr.write("requests to the fake:\n  " + "\n  ".join(
                "%s %s" % (r.method, r.target) for r in svc.requests()) + "\n")
            return res.exit_code
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
