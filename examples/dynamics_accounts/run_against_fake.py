#!/usr/bin/python3
"""Runs create_accounts.xml on accounts.csv, then read_accounts.xml, against
the fake Dynamics 365 Web API of the test bench: a throwaway CA, the fake on
loopback for the organisation's host and the relay (seeded with one parent
account), the recording curl wrapper, then quillane-run. Prints both outputs
as CSV and lists the requests the fake received."""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.dynamics_service import DynamicsService  # noqa: E402
from testenv.env import AppEnv  # noqa: E402

RELAY = "relay.quillane.test"
PARENT = "00000000-0000-0000-0000-0000000000aa"


def show(app, res, title):
    sys.stderr.write(res.stderr)
    print("--- %s (exit status %d)" % (title, res.exit_code))
    out = app.path("out%d.csv" % app._graph_n)
    if os.path.exists(out):
        with open(out, encoding="utf-8") as f:
            text = f.read()
        sys.stdout.write(text if text.endswith("\n") else text + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build tree")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(args.build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = app.start_service(DynamicsService, ["contoso.crm4.dynamics.com", RELAY], name="dynamics")
            app.set_config("relay/host", RELAY)
            svc.control("seed_dynamics", {"records": {"account": [
                {"accountid": PARENT, "name": "Contoso Holding", "accountnumber": "CON-000", "donotemail": False}]}})
            res = app.run(graph_file=os.path.join(HERE, "create_accounts.xml"),
                          input=os.path.join(HERE, "accounts.csv"), log_level=3)
            show(app, res, "create_accounts.xml")
            if res.exit_code != 0:
                return res.exit_code
            res = app.run(graph_file=os.path.join(HERE, "read_accounts.xml"), log_level=3)
            show(app, res, "read_accounts.xml")
            sys.stderr.write("requests to the fake:\n  " + "\n  ".join(
                "%s %s" % (r.method, r.target) for r in svc.requests()) + "\n")
            return res.exit_code
        finally:
            app.close()


if __name__ == "__main__":
    sys.exit(main())
