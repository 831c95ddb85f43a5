#!/usr/bin/env python3
"""Runs download.xml over files.csv against the fake Microsoft Graph
service and relay of the end-to-end bench, on loopback only: a throwaway
certificate authority, the fake service, the plug-in's configuration
pointing at the fake relay, and quillane-run with the recording curl.

    examples/sharepoint_download/run_against_fake.py [--build BUILD_DIR] [--keep]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_app, example_arguments, print_rows  # noqa: E402
from testenv.graph_service import CLIENT_SECRET, GraphService  # noqa: E402

RELAY = "relay.quillane.test"
HOSTS = ["graph.microsoft.com", RELAY, "contoso.sharepoint.com"]


def main():
    args = example_arguments(__doc__, keep=True).parse_args()
    with example_app(args.build, keep=args.keep, prefix="sharepoint-download-") as app:
        app.start_service(GraphService, HOSTS, name="graph")
        app.set_config("relay/host", RELAY)
        res = app.run(graph_file=os.path.join(HERE, "download.xml"), input=os.path.join(HERE, "files.csv"),
                      args=["--set", "clientSecret=" + CLIENT_SECRET], log_level=3)
        sys.stderr.write(res.stderr)
        print_rows(res)
        print("\nfiles written below %s:" % app.root)
        for d, _, files in os.walk(app.root):
            rel = os.path.relpath(d, app.root)
            if rel.split(os.sep)[0] in ("app", "curl-runs") or rel == ".":
                continue
            for f in files:
                print("  %s (%d bytes)" % (os.path.join(rel, f), os.path.getsize(os.path.join(d, f))))
        return res.exit_code


if __name__ == "__main__":
    sys.exit(main())
