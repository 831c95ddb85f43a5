#!/usr/bin/python3
"""Documents per second of MongoDBRead reading a collection through
quillane-run, against the same read with Debian's pymongo into JSON lines,
in one run, on the same server (the npm document server on loopback).

    /usr/bin/python3 bench/mongodb_read.py [--build build] [--documents 100000]

The plug-in side pays for the runner too: the graph load, the driver load,
one row per document with its canonical extended JSON and its "ObjectID"
selector, and the CSV table written to a file. The pymongo side writes one
canonical extended JSON line per document. Not part of the test run."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from testenv.env import action, graph  # noqa: E402
from testenv.mongo_servers import DocServer, driver_dir  # noqa: E402


def fill(server, count):
    coll = server.client().bench.docs
    coll.drop()
    batch = []
    for i in range(count):
        batch.append({"name": "customer %d" % i, "city": "City %d" % (i % 97), "orders": i % 1000,
                      "balance": i / 8.0, "note": None if i % 5 == 0 else "note for %d" % i})
        if len(batch) == 1000:
            coll.insert_many(batch)
            batch = []
    if batch:
        coll.insert_many(batch)
    return coll.count_documents({})


def read_with_plugin(build, server, work):
    config = os.path.join(work, "quillane-cloud.ini")
    with open(config, "w") as f:
        f.write("[mongodb]\ndriverDir=%s\n" % driver_dir())
    g = os.path.join(work, "read.xml")
    with open(g, "w") as f:
        f.write(graph(action("MongoDBRead", URI=server.uri(), dbSelected="bench", collSelected="docs"),
                      clear_secrets=True))
    out = os.path.join(work, "plugin.csv")
    start = time.perf_counter()
    proc = subprocess.run([os.path.join(build, "bin", "quillane-run"), g, "--output", out, "--log-level", "1"],
                          env=dict(os.environ, QUILLANE_CLOUD_CONFIG=config), capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("quillane-run failed: %s" % proc.stderr)
    with open(out, encoding="utf-8") as f:
        rows = sum(1 for _ in f) - 1
    return rows, elapsed


def read_with_pymongo(server, work):
    from bson import json_util
    opts = json_util.CANONICAL_JSON_OPTIONS
    out = os.path.join(work, "pymongo.jsonl")
    start = time.perf_counter()
    client = server.client()
    n = 0
    with open(out, "w", encoding="utf-8") as f:
        for doc in client.bench.docs.find({}):
            f.write(json_util.dumps(doc, json_options=opts))
            f.write("\n")
            n += 1
    client.close()
    return n, time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--documents", type=int, default=100000)
    args = ap.parse_args()
    server = DocServer()
    try:
        with tempfile.TemporaryDirectory() as work:
            t0 = time.perf_counter()
            stored = fill(server, args.documents)
            print("filled %d documents in %.1f s" % (stored, time.perf_counter() - t0))
            plugin_n, plugin_s = read_with_plugin(os.path.abspath(args.build), server, work)
            py_n, py_s = read_with_pymongo(server, work)
    finally:
        server.stop()
    if plugin_n != stored or py_n != stored:
        sys.exit("read %d (plug-in) and %d (pymongo) of %d documents" % (plugin_n, py_n, stored))
    plugin_rate, py_rate = plugin_n / plugin_s, py_n / py_s
    print("MongoDBRead via quillane-run: %d documents in %.2f s = %.0f documents/s" % (plugin_n, plugin_s, plugin_rate))
    print("pymongo into JSON lines:      %d documents in %.2f s = %.0f documents/s" % (py_n, py_s, py_rate))
    print("ratio (plug-in / pymongo): %.2f" % (plugin_rate / py_rate))


if __name__ == "__main__":
    main()
