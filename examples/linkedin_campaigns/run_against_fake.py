#!/usr/bin/python3
"""Runs campaign_analytics.xml over campaigns.csv against the fake LinkedIn
API and relay of the test bench: a throwaway CA, the fake on loopback with
three campaigns, the recording curl wrapper, then quillane-run. Prints the
rows as CSV and the requests the fake received."""
import datetime
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_arguments, run_example  # noqa: E402
from testenv.linkedin_service import element, start_linkedin  # noqa: E402


def days(campaign, n):
    return [element(campaign, datetime.date(2024, 1, 1 + i), i) for i in range(n)]


def main():
    args = example_arguments(__doc__).parse_args()
    start = lambda app: start_linkedin(app, campaigns={"501": days(501, 3), "502": [], "503": days(503, 1)})
    # The relay holds a token, so no browser is needed; should the run ask
    # for a sign-in all the same, it opens nothing.
    return run_example(args.build, start, os.path.join(HERE, "campaign_analytics.xml"),
                       input=os.path.join(HERE, "campaigns.csv"), env={"QUILLANE_BROWSER": "/bin/true"})


if __name__ == "__main__":
    sys.exit(main())
