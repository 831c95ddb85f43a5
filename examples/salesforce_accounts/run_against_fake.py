#!/usr/bin/python3
"""Runs insert_accounts.xml on accounts.csv, then read_accounts.xml, against
the fake Salesforce of the test bench: a throwaway CA, the fake on loopback
for the login host and the instance (seeded with 20 accounts), the recording
curl wrapper, then quillane-run. Prints both outputs as CSV."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_app, example_arguments, show_requests, show_run  # noqa: E402
from testenv.salesforce_service import start_salesforce  # noqa: E402


def main():
    args = example_arguments(__doc__).parse_args()
    with example_app(args.build) as app:
        svc = start_salesforce(app)
        svc.control("generate", {"count": 20, "relation": "Parent"})
        res = app.run(graph_file=os.path.join(HERE, "insert_accounts.xml"),
                      input=os.path.join(HERE, "accounts.csv"), log_level=3)
        show_run(app, res, "insert_accounts.xml")
        if res.exit_code != 0:
            return res.exit_code
        res = app.run(graph_file=os.path.join(HERE, "read_accounts.xml"), log_level=3)
        show_run(app, res, "read_accounts.xml")
        show_requests(svc, methods=True)
        return res.exit_code


if __name__ == "__main__":
    sys.exit(main())
