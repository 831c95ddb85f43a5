#!/usr/bin/python3
"""Runs read_partners.xml, then update_partners.xml over updates.csv, then
read_partners.xml again, against the fake Odoo Online of the test bench:
a throwaway CA, the fake XML-RPC server on loopback with four partners, the
recording curl wrapper, then quillane-run. Prints each run's rows as CSV."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_app, example_arguments, show_run  # noqa: E402
from testenv.odoo_service import start_odoo  # noqa: E402

PARTNERS = [
    {"name": "Nordlys AS", "email": "post@nordlys.test", "is_company": True},
    {"name": "Kari Nordmann", "email": "kari@nordlys.test", "phone": "+47 900 00 002"},
    {"name": "Ola Nordmann", "email": None, "parent_id": 1},
    {"name": "Fjord & Co", "is_company": True},
]


def main():
    args = example_arguments(__doc__).parse_args()
    with example_app(args.build) as app:
        svc = start_odoo(app)
        svc.control("seed", {"records": PARTNERS})
        res = app.run(graph_file=os.path.join(HERE, "read_partners.xml"), log_level=3)
        show_run(app, res, "partners")
        status = res.exit_code
        res = app.run(graph_file=os.path.join(HERE, "update_partners.xml"),
                      input=os.path.join(HERE, "updates.csv"), log_level=3)
        show_run(app, res, "update")
        status = status or res.exit_code
        res = app.run(graph_file=os.path.join(HERE, "read_partners.xml"), log_level=3)
        show_run(app, res, "partners after the update")
        sys.stderr.write("calls to the fake: %d\n" % len(svc.requests()))
        return status or res.exit_code


if __name__ == "__main__":
    sys.exit(main())
