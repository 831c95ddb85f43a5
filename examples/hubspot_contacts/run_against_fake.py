#!/usr/bin/python3
"""Runs list_contacts.xml against the fake HubSpot API of the test bench:
a throwaway CA, the fake on loopback with 300 generated contacts, the
recording curl wrapper, then quillane-run. Prints the rows as CSV."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_arguments, run_example  # noqa: E402
from testenv.hubspot_service import start_hubspot  # noqa: E402


def main():
    ap = example_arguments(__doc__)
    ap.add_argument("--contacts", type=int, default=300)
    args = ap.parse_args()

    def start(app):
        svc = start_hubspot(app)
        svc.control("generate", {"count": args.contacts})
        return svc

    return run_example(args.build, start, os.path.join(HERE, "list_contacts.xml"), shown="/crm/")


if __name__ == "__main__":
    sys.exit(main())
