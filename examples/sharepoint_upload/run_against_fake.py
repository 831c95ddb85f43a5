#!/usr/bin/env python3
"""Runs insert_items.xml over orders.csv and upload_files.xml over files.csv
against the fake Microsoft Graph service and relay of the end-to-end bench,
on loopback only: a throwaway certificate authority, the fake service, the
plug-in's configuration pointing at the fake relay, and quillane-run with
the recording curl. Prints each output table and log, then the items of the
list and the files of the library as the fake holds them.

    examples/sharepoint_upload/run_against_fake.py [--build BUILD_DIR] [--keep]
"""
import argparse
import base64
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
SITE = {"hostname": "contoso.sharepoint.com", "path": "/sites/Sales", "displayName": "Sales",
        "lists": [{"displayName": "Orders", "columns": [{"name": n} for n in ("Title", "Customer", "Amount", "Note")]}],
        "drives": {"Documents": {}}}


def show(res):
    sys.stderr.write(res.stderr)
    print(",".join(res.header))
    for row in res.rows:
        print(",".join("" if row[h] is None else repr(row[h]) if isinstance(row[h], str) and "\n" in row[h]
                       else str(row[h]) for h in res.header))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build tree with bin/quillane-run")
    ap.add_argument("--keep", action="store_true", help="keep the working directory")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="sharepoint-upload-")
    app = AppEnv(os.path.abspath(args.build), os.path.join(work, "run"), TestCA(os.path.join(work, "ca")))
    try:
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
    finally:
        app.close()
        if args.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
