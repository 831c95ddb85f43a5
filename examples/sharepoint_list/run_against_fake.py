#!/usr/bin/env python3
"""Runs list_reports.xml against the fake Microsoft Graph service and relay
of the end-to-end bench, on loopback only: a throwaway certificate
authority, the fake service seeded with a small document library, the
plug-in's configuration pointing at the fake relay, and quillane-run with
the recording curl.

    examples/sharepoint_list/run_against_fake.py [--build BUILD_DIR]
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
LIBRARY = {
    "Shared Documents/Budget 2024.PDF": "b",
    "Shared Documents/minutes.docx": "m",
    "Shared Documents/Q1/report 1.pdf": "r1",
    "Shared Documents/Q1/data.xlsx": "d",
    "Shared Documents/Q2/Drafts/report 2 (draft).pdf": "r2",
    "Shared Documents/Q3/": {},
    "Templates/letter.pdf": "l",
}


def main():
    args = example_arguments(__doc__).parse_args()
    with example_app(args.build, prefix="sharepoint-list-") as app:
        svc = app.start_service(GraphService, HOSTS, name="graph")
        svc.control("seed", {"replace": True, "sites": [{"hostname": "contoso.sharepoint.com", "path": "/sites/Sales",
                                                         "displayName": "Sales", "drives": {"Documents": LIBRARY}}]})
        app.set_config("relay/host", RELAY)
        res = app.run(graph_file=os.path.join(HERE, "list_reports.xml"),
                      args=["--set", "clientSecret=" + CLIENT_SECRET], log_level=3)
        sys.stderr.write(res.stderr)
        print_rows(res, ["filePath", "absolutePath", "size", "lastModified", "isDir"])
        batches = [r.json()["requests"] for r in svc.requests() if r.path == "/v1.0/$batch"]
        print("\n$batch requests: %s folders asked in %d batches" % (sum(len(b) for b in batches), len(batches)),
              file=sys.stderr)
        return res.exit_code


if __name__ == "__main__":
    sys.exit(main())
