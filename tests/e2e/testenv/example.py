"""Runs a sample graph of examples/ against a fake service of the bench, on
loopback only: a throwaway CA, the fake, the recording curl wrapper, then
quillane-run. Prints the rows as CSV on standard output, and the log and the
requests the fake received on standard error."""
import os
import sys
import tempfile

from .certs import TestCA
from .env import AppEnv


def run_example(build, start, graph_file, input=None, shown="", env=None, report=None):
    """start(app) starts and seeds the fake and returns it; shown: the
    requests whose path begins with it are listed; env: more environment for
    the run; report(app), when given, writes more of what the run left (saved
    files) before it is cleaned up. Returns the exit status."""
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            svc = start(app)
            res = app.run(graph_file=graph_file, input=input, log_level=3, env=env)
            show_run(app, res)
            if report:
                report(app)
            pages = [r.target for r in svc.requests() if r.path.startswith(shown)]
            sys.stderr.write("requests to the fake:\n  " + "\n  ".join(pages) + "\n")
            return res.exit_code
        finally:
            app.close()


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
            sys.stdout.write(f.read())
