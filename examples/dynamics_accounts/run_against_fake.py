#!/usr/bin/python3
"""Runs create_accounts.xml on accounts.csv, then read_accounts.xml, against
the fake Dynamics 365 Web API of the test bench: a throwaway CA, the fake on
loopback for the organisation's host and the relay (seeded with one parent
account), the recording curl wrapper, then quillane-run. Prints both outputs
as CSV and lists the requests the fake received."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.dynamics_service import DynamicsService  # noqa: E402
from testenv.example import example_app, example_arguments, show_requests, show_run  # noqa: E402

RELAY = "relay.quillane.test"
PARENT = "00000000-0000-0000-0000-0000000000aa"


def main():
    args = example_arguments(__doc__).parse_args()
    with example_app(args.build) as app:
        svc = app.start_service(DynamicsService, ["contoso.crm4.dynamics.com", RELAY], name="dynamics")
        app.set_config("relay/host", RELAY)
        svc.control("seed_dynamics", {"records": {"account": [
            {"accountid": PARENT, "name": "Contoso Holding", "accountnumber": "CON-000", "donotemail": False}]}})
        res = app.run(graph_file=os.path.join(HERE, "create_accounts.xml"),
                      input=os.path.join(HERE, "accounts.csv"), log_level=3)
        show_run(app, res, "create_accounts.xml")
        if res.exit_code != 0:
            return res.exit_code
        res = app.run(graph_file=os.path.join(HERE, "read_accounts.xml"), log_level=3)
        show_run(app, res, "read_accounts.xml")
        show_requests(svc, methods=True)
        return res.exit_code


if __name__ == "__main__":
    sys.exit(main())
