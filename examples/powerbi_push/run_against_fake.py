#!/usr/bin/env python3
"""Runs push.xml over sales.csv against the fake Power BI REST service and
relay of the end-to-end bench, on loopback only: a throwaway certificate
authority, the fake service, the plug-in's configuration pointing at the
fake relay, and quillane-run with the recording curl. Prints the output
table, the log, the definition of the dataset that was created and the rows
the service stored.

    examples/powerbi_push/run_against_fake.py [--build BUILD_DIR] [--keep]
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv  # noqa: E402
from testenv.powerbi_service import PowerBIService  # noqa: E402

RELAY = "relay.quillane.test"
APP_ID = "0e4c1f6a-8a5b-4c9e-9d3f-7b2a1c0d5e6f"
SECRET = "example+secret&1"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build tree with bin/quillane-run")
    ap.add_argument("--keep", action="store_true", help="keep the working directory")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="powerbi-push-")
    app = AppEnv(os.path.abspath(args.build), os.path.join(work, "run"), TestCA(os.path.join(work, "ca")))
    try:
        svc = app.start_service(PowerBIService, ["api.powerbi.com", RELAY], name="powerbi")
        svc.control("credentials", {"client_id": APP_ID, "secret": SECRET})
        app.set_config("relay/host", RELAY)
        res = app.run(graph_file=os.path.join(HERE, "push.xml"), input=os.path.join(HERE, "sales.csv"),
                      args=["--set", "clientSecret=" + SECRET], log_level=3)
        sys.stderr.write(res.stderr)
        print(",".join(res.header))
        for row in res.rows:
            print(",".join("" if row[h] is None else str(row[h]) for h in res.header))
        for req in svc.requests():
            print("\n%s %s" % (req.method, req.target))
            if req.method == "POST" and req.path.startswith("/v1.0/"):
                print(json.dumps(req.json(), indent=2))
        return res.exit_code
    finally:
        app.close()
        if args.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
