#!/usr/bin/python3
"""Runs form_submissions.xml against the fake HubSpot API of the test bench:
a throwaway CA, the fake on loopback with one form and its generated
submissions, the recording curl wrapper, then quillane-run with forms.csv as
input. Prints the rows as CSV."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_arguments, run_example  # noqa: E402
from testenv.hubspot_service import start_hubspot  # noqa: E402

FORM = "3e8a9c5d-0000-4000-8000-00000000f001"


def main():
    ap = example_arguments(__doc__)
    ap.add_argument("--submissions", type=int, default=60)
    args = ap.parse_args()

    def start(app):
        svc = start_hubspot(app)
        svc.control("forms", {"forms": [{"guid": FORM, "name": "Contact us"}]})
        svc.control("submissions", {"guid": FORM, "count": args.submissions, "fields": 3})
        return svc

    return run_example(args.build, start, os.path.join(HERE, "form_submissions.xml"),
                       input=os.path.join(HERE, "forms.csv"), shown="/form-integrations/")


if __name__ == "__main__":
    sys.exit(main())
