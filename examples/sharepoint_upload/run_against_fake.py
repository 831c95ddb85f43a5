#!/usr/bin/env python3
"""Runs insert_items.xml over orders.csv and upload_files.xml over files.csv
against the fake Microsoft Graph service and relay of the end-to-end bench,
on loopback only: a throwaway certificate authority, the fake service, the
plug-in's configuration pointing at the fake relay, and quillane-run with
the recording curl. Prints each output table and log, then the items of the
list and the files of the library as the fake holds them.

    examples/sharepoint_upload/run_against_fake.py [--build BUILD_DIR] [--keep]
"""
import base64
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_app, example_arguments, print_rows  # noqa: E402
from testenv.graph_service import CLIENT_SECRET, GraphService  # noqa: E402

RELAY = "relay.quillane.test"
HOSTS = ["graph.microsoft.com", RELAY, "contoso.sharepoint.com"]
SITE = {"hostname": "contoso.sharepoint.com", "path": "/sites/Sales", "displayName": "Sales",
        "lists": [{"displayName": "Orders", "columns": [{"name": n} for n in ("Title", "Customer", "Amount", "Note")]}],
        "drives": {"Documents": {}}}


def show(res):
    sys.stderr.write(res.stderr)
    print_rows(res)


def main():
    args = example_arguments(__doc__, keep=True).parse_args()
    with example_app(args.build, keep=args.keep, prefix="sharepoint-upload-") as app:
        svc = app.start_service(GraphService, HOSTS, name="graph")
        svc.control("seed", {"sites": [SITE], "replace": True})
        app.set_config("relay/host", RELAY)
        secret = ["--set", "clientSecret=" + CLIENT_SECRET]
        res = app.run(graph_file=os.path.join(HERE, "insert_items.xml"), input=os.path.join(HERE, "orders.csv"),
                      args=secret, log_level=3)
        show(res)
        code = res.exit_code
        res = app.run(graph_file=os.path.join(HERE, "upload_files.xml"), input=os.path.join(HERE, "files.csv"),
                      args=secret + ["--set", "folder=" + HERE], log_level=3)
        show(res)
        code = code or res.exit_code

        print("\nitems of the list Orders:")
        for item in svc.control("items", {"site": "Sales", "list": "Orders"})["items"]:
            print("  %s %r" % (item["id"], item["fields"]))
        print("files of the library Documents:")
        for path, data in sorted(svc.control("files", {"site": "Sales"})["files"].items()):
            print("  %s (%d bytes)" % (path, len(base64.b64decode(data))))
        return code


if __name__ == "__main__":
    sys.exit(main())
