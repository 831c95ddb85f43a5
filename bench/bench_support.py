"""What the benchmarks share: a throwaway application directory with the
bench's fakes on loopback, timed quillane-run runs, the plain curl loop they
are set against (curl through the same recording wrapper, its configuration
on standard input as the plug-in sends it, each answer parsed by python3 -c),
and the figures printed the same way: seconds and rate of each side, then
the ratio of the rates."""
import argparse
import contextlib
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv  # noqa: E402


def arguments():
    """The options of every benchmark: --build. Returns the parser, for more."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    return ap


@contextlib.contextmanager
def bench_app(build):
    """An application directory with its CA in a throwaway folder (its root
    holds the side files too), closed and removed at the end."""
    with tempfile.TemporaryDirectory() as tmp:
        app = AppEnv(os.path.abspath(build), tmp, TestCA(os.path.join(tmp, "ca")))
        try:
            yield app
        finally:
            app.close()


def curl_of(app):
    """The recording curl wrapper of the application directory."""
    return os.path.join(app.curl_dir, "curl")


def timed(run, *args, **kw):
    """run(*args, **kw) and the seconds it took."""
    start = time.monotonic()
    result = run(*args, **kw)
    return result, time.monotonic() - start


def run_runner(app, graph_text, output, input_csv=None):
    """quillane-run on the graph as a user starts it, its rows written to the
    file output (a path below the application directory); the finished
    process and its seconds."""
    cmd = [app.runner(), app.write_graph(graph_text), "--app-dir", app.app_dir, "--output", output,
           "--log-level", "1"]
    if input_csv:
        cmd += ["--input", input_csv]
    env = dict(os.environ, QUILLANE_CLOUD_CONFIG=app.config_path, HOME=app.root)
    return timed(subprocess.run, cmd, env=env, capture_output=True, text=True, timeout=3600)


def data_lines(path):
    """The rows of a CSV file in which no value holds a line break."""
    with open(path, "rb") as f:
        return sum(1 for _ in f) - 1


def median(values):
    return sorted(values)[len(values) // 2]


def rounds_against_plain(app, rounds, graph_text, want, written_rows, plain_side):
    """quillane-run on the graph, then the plain side, `rounds` times in
    turn; written_rows(path) counts the rows the run wrote, plain_side()
    gives the rows it read and its pages; both sides must give want rows.
    The median seconds of each side, the rows and the pages, or None when a
    side failed (said on standard error)."""
    out = app.path("rows.csv")
    plugin_times, plain_times = [], []
    for _ in range(rounds):
        run, seconds = run_runner(app, graph_text, out)
        plugin_times.append(seconds)
        written = written_rows(out)
        if run.returncode != 0 or written != want:
            print("plug-in run failed (%d rows): %s" % (written, run.stderr), file=sys.stderr)
            return None
        app.clear_curl_calls()
        (rows, pages), seconds = timed(plain_side)
        plain_times.append(seconds)
        if rows != want:
            print("plain loop read %d rows" % rows, file=sys.stderr)
            return None
        app.clear_curl_calls()
    return median(plugin_times), median(plain_times), rows, pages


def fetch(curl, args, config, parse):
    """One plain request: curl with args and the configuration text on
    standard input ("-K -"), its answer piped into python3 -c parse; what
    parse printed."""
    run = subprocess.Popen([curl, *args, "-K", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    run.stdin.write(config.encode() if isinstance(config, str) else config)
    run.stdin.close()
    out = subprocess.run(["/usr/bin/python3", "-c", parse], stdin=run.stdout, capture_output=True, text=True)
    run.stdout.close()
    run.wait()
    return out.stdout


def post_files(curl, args, config, paths, accepted):
    """One plain POST of each file's bytes ("--data-binary @file") with the
    configuration on standard input; accepted(answer) judges each answer, a
    refused one stops the benchmark."""
    config = config.encode() if isinstance(config, str) else config
    for path in paths:
        run = subprocess.run([curl, *args, "-X", "POST", "-K", "-", "--data-binary", "@" + path], input=config,
                             capture_output=True)
        if run.returncode != 0 or not accepted(run.stdout):
            raise RuntimeError("plain post failed: %r" % run.stdout[-300:])


def save_bodies(app, requests, name):
    """The bodies of the requests the fake received, one file each (name
    with %d for the number), for the plain side to send again; the paths."""
    paths = []
    for i, r in enumerate(requests):
        path = app.path(name % i)
        with open(path, "wb") as f:
            f.write(r.body)
        paths.append(path)
    return paths


def print_figures(heading, action, plugin, plain, plain_label="curl loop + python3 json", unit="rows",
                  indent="", plain_name="plain"):
    """The heading, then the seconds and rate of each side and the ratio of
    the rates. plugin and plain: (seconds, count)."""
    rates = [count / seconds for seconds, count in (plugin, plain)]
    labels = ["%s via quillane-run:" % action, plain_label + ":", "ratio (%s / %s):" % (action, plain_name)]
    width = max(len(label) for label in labels) + 1
    print(heading)
    for label, (seconds, _), rate in zip(labels, (plugin, plain), rates):
        print("%s%s%.2f s, %.*f %s/s" % (indent, label.ljust(width), seconds, 0 if rate >= 100 else 1, rate, unit))
    print("%s%s%.2f" % (indent, labels[2].ljust(width), rates[0] / rates[1]))
