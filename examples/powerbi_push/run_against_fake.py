#!/usr/bin/env python3
"""Runs push.xml over sales.csv against the fake Power BI REST service and
relay of the end-to-end bench, on loopback only: a throwaway certificate
authority, the fake service, the plug-in's configuration pointing at the
fake relay, and quillane-run with the recording curl. Prints the output
table, the log, the definition of the dataset that was created and the rows
the service stored.

    examples/powerbi_push/run_against_fake.py [--build BUILD_DIR] [--keep]
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_app, example_arguments, print_rows  # noqa: E402
from testenv.powerbi_service import PowerBIService  # noqa: E402

RELAY = "relay.quillane.test"
APP_ID = "0e4c1f6a-8a5b-4c9e-9d3f-7b2a1c0d5e6f"
SECRET = "example+secret&1"


def main():
    args = example_arguments(__doc__, keep=True).parse_args()
    with example_app(args.build, keep=args.keep, prefix="powerbi-push-") as app:
        svc = app.start_service(PowerBIService, ["api.powerbi.com", RELAY], name="powerbi")
        svc.control("credentials", {"client_id": APP_ID, "secret": SECRET})
        app.set_config("relay/host", RELAY)
        res = app.run(graph_file=os.path.join(HERE, "push.xml"), input=os.path.join(HERE, "sales.csv"),
                      args=["--set", "clientSecret=" + SECRET], log_level=3)
        sys.stderr.write(res.stderr)
        print_rows(res)
        for req in svc.requests():
            print("\n%s %s" % (req.method, req.target))
            if req.method == "POST" and req.path.startswith("/v1.0/"):
                print(json.dumps(req.json(), indent=2))
        return res.exit_code


if __name__ == "__main__":
    sys.exit(main())
