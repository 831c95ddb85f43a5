#!/usr/bin/python3
"""Runs sessions_by_country.xml against the fake Google APIs of the test
bench: a throwaway CA, the fake on loopback with generated report rows, the
recording curl wrapper, then quillane-run. Prints the rows as CSV."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_app, example_arguments, show_run  # noqa: E402
from testenv.google_service import start_google  # noqa: E402


def main():
    ap = example_arguments(__doc__)
    ap.add_argument("--rows", type=int, default=25, help="rows of the report")
    ap.add_argument("--today", default="2024-03-15", help="the day the period counts back from")
    args = ap.parse_args()
    with example_app(args.build) as app:
        svc = start_google(app)
        # Pages of at most 10 rows, so the run follows the offsets.
        svc.control("ga", {"rows": args.rows, "page_cap": 10})
        res = app.run(graph_file=os.path.join(HERE, "sessions_by_country.xml"), log_level=3,
                      env={"QUILLANE_TODAY": args.today})
        show_run(app, res)
        sent = [r for r in svc.requests() if r.path.endswith(":runReport")]
        sys.stderr.write("runReport requests to the fake:\n")
        for r in sent:
            body = r.json()
            sys.stderr.write("  %s offset %d limit %d\n" % (body["dateRanges"][0], body["offset"], body["limit"]))
        return res.exit_code


if __name__ == "__main__":
    sys.exit(main())
