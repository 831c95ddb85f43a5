#!/usr/bin/env python3
"""Runs download.xml over files.csv against the fake Microsoft Graph
service and relay of the end-to-end bench, on loopback only: a throwaway
certificate authority, the fake service, the plug-in's configuration
pointing at the fake relay, and quillane-run with the recording curl.

    examples/sharepoint_download/run_against_fake.py [--build BUILD_DIR] [--keep]
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv  # noqa: E402
from testenv.graph_service import CLIENT_SECRET, GraphService  # noqa: E402

RELAY = "relay.quillane.test"
HOSTS = ["graph.microsoft.com", RELAY, "contoso.sharepoint.com"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build tree with bin/quillane-run")
    ap.add_argument("--keep", action="store_true", help="keep the working directory")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="sharepoint-download-")
    app = AppEnv(os.path.abspath(args.build), os.path.join(work, "run"), TestCA(os.path.join(work, "ca")))
    try:
        app.start_service(GraphService, HOSTS, name="graph")
        app.set_config("relay/host", RELAY)
        res = app.run(graph_file=os.path.join(HERE, "download.xml"), input=os.path.join(HERE, "files.csv"),
                      args=["--set", "clientSecret=" + CLIENT_SECRET], log_level=3)
        sys.stderr.write(res.stderr)
        print(",".join(res.header))
        for row in res.rows:
            print(",".join("" if row[h] is None else str(row[h]) for h in res.header))
        print("\nfiles written below %s:" % app.root)
        for d, _, files in os.walk(app.root):
            rel = os.path.relpath(d, app.root)
            if rel.split(os.sep)[0] in ("app", "curl-runs") or rel == ".":
                continue
            for f in files:
                print("  %s (%d bytes)" % (os.path.join(rel, f), os.path.getsize(os.path.join(d, f))))
        return res.exit_code
    finally:
        app.close()
        if args.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
