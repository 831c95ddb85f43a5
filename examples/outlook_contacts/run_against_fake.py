#!/usr/bin/env python3
"""Runs create_contacts.xml over contacts.csv, then read_contacts.xml,
against the fake Microsoft Graph service and relay of the end-to-end bench,
on loopback only: a throwaway certificate authority, the fake service with
its Outlook store, the plug-in's configuration pointing at the fake relay,
and quillane-run with the recording curl.

    examples/outlook_contacts/run_against_fake.py [--build BUILD_DIR]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.example import example_app, example_arguments, print_rows  # noqa: E402
from testenv.graph_service import CLIENT_SECRET, GraphService  # noqa: E402

RELAY = "relay.quillane.test"
SHOWN = ["UserID", "givenName", "surname", "emailAddresses", "mobilePhone", "companyName", "categories",
         "businessAddress", "birthday"]


def show(res, columns):
    print_rows(res, columns)
    print("-- log (exit status %d):" % res.exit_code)
    print(res.stderr.rstrip())


def main():
    args = example_arguments(__doc__).parse_args()
    with example_app(args.build, prefix="outlook-contacts-") as app:
        svc = app.start_service(GraphService, ["graph.microsoft.com", RELAY], name="graph")
        svc.control("outlook_seed", {"users": [{"id": "87d349ed-44d7-43e1-9a83-5f2406dee5bd",
                                                "displayName": "Adele Vance",
                                                "userPrincipalName": "AdeleV@contoso.test",
                                                "folders": [{"displayName": "Customers"}]}], "replace": True})
        app.set_config("relay/host", RELAY)
        secret = ["--set", "clientSecret=" + CLIENT_SECRET]
        print("== create_contacts.xml: the rows passed on")
        created = app.run(graph_file=os.path.join(HERE, "create_contacts.xml"),
                          input=os.path.join(HERE, "contacts.csv"), args=secret, log_level=3)
        show(created, created.header)
        print("\n== read_contacts.xml: the contacts of the folder")
        read = app.run(graph_file=os.path.join(HERE, "read_contacts.xml"), args=secret, log_level=3)
        show(read, SHOWN)
        return created.exit_code or read.exit_code


if __name__ == "__main__":
    sys.exit(main())
