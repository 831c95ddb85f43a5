"""What the sample graphs of examples/ share when they run against a fake
service of the bench, on loopback only: a throwaway CA, the fake, the
recording curl wrapper, then quillane-run. The rows go to standard output as
CSV; the log and the requests the fake received to standard error."""
import argparse
import contextlib
import csv
import os
import shutil
import sys
import tempfile

from .certs import TestCA
from .env import AppEnv

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def example_arguments(doc=None, keep=False):
    """The options of every example script: --build, and --keep when the
    script can keep its working directory. Returns the parser, for more."""
    ap = argparse.ArgumentParser(description=doc.strip().splitlines()[0] if doc else None)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build tree with bin/quillane-run")
    if keep:
        ap.add_argument("--keep", action="store_true", help="keep the working directory")
    return ap


@contextlib.contextmanager
def example_app(build, keep=False, prefix="example-"):
    """An application directory with its CA in a throwaway folder; closed
    at the end, and the folder removed unless keep (then its path is said)."""
    work = tempfile.mkdtemp(prefix=prefix)
    app = AppEnv(os.path.abspath(build), os.path.join(work, "run"), TestCA(os.path.join(work, "ca")))
    try:
        yield app
    finally:
        app.close()
        if keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def run_example(build, start, graph_file, input=None, shown="", env=None, report=None):
    """start(app) starts and seeds the fake and returns it; shown: the
    requests whose path begins with it are listed; env: more environment for
    the run; report(app), when given, writes more of what the run left (saved
    files) before it is cleaned up. Returns the exit status."""
    with example_app(build) as app:
        svc = start(app)
        res = app.run(graph_file=graph_file, input=input, log_level=3, env=env)
        show_run(app, res)
        if report:
            report(app)
        show_requests(svc, shown)
        return res.exit_code


def show_run(app, res, title=None):
    """The log of the last run on standard error; its rows as CSV on standard
    output, under a line with the title and the exit status when a title is
    given."""
    sys.stderr.write(res.stderr)
    if title is not None:
        print("--- %s (exit status %d)" % (title, res.exit_code))
    out = app.path("out%d.csv" % app._graph_n)
    if os.path.exists(out):
        with open(out, encoding="utf-8") as f:
            text = f.read()
        sys.stdout.write(text if not text or text.endswith("\n") else text + "\n")


def print_rows(res, columns=None):
    """The rows of a run as CSV on standard output: the columns named (all
    by default), a missing value as an empty field."""
    columns = res.header if columns is None else columns
    sys.stdout.flush()
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(columns)
    for row in res.rows:
        out.writerow(["" if row[c] is None else row[c] for c in columns])
    sys.stdout.flush()


def show_requests(svc, shown="", methods=False):
    """The requests the fake received whose path begins with shown, on
    standard error, with their methods when asked."""
    pages = [("%s %s" % (r.method, r.target)) if methods else r.target
             for r in svc.requests() if r.path.startswith(shown)]
    sys.stderr.write("requests to the fake:\n  " + "\n  ".join(pages) + "\n")
