#!/usr/bin/python3
"""Documents per second of MongoDBRead reading a collection through
quillane-run, against the same read with Debian's pymongo into JSON lines,
in one run, on the same server (the npm document server on loopback).

    /usr/bin/python3 bench/mongodb_read.py [--build build] [--documents 100000]

The plug-in side pays for the runner too: the graph load, the driver load,
one row per document with its canonical extended JSON and its "ObjectID"
selector, and the CSV table written to a file. The pymongo side writes one
canonical extended JSON line per document. Not part of the test run."""
import os
import subprocess
import sys
import tempfile
import time

from bench_support import arguments, data_lines, print_figures, timed
from testenv.env import action, graph
from testenv.mongo_servers import DocServer, driver_dir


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
    proc, elapsed = timed(subprocess.run,
                          [os.path.join(build, "bin", "quillane-run"), g, "--output", out, "--log-level", "1"],
                          env=dict(os.environ, QUILLANE_CLOUD_CONFIG=config), capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit("quillane-run failed: %s" % proc.stderr)
    return data_lines(out), elapsed


def read_with_pymongo(server, work):
    from bson import json_util
    opts = json_util.CANONICAL_JSON_OPTIONS
    out = os.path.join(work, "pymongo.jsonl")
    client = server.client()
    n = 0
    with open(out, "w", encoding="utf-8") as f:
        for doc in client.bench.docs.find({}):
            f.write(json_util.dumps(doc, json_options=opts))
            f.write("\n")
            n += 1
    client.close()
    return n


def main():
    ap = arguments()
    ap.add_argument("--documents", type=int, default=100000)
    args = ap.parse_args()
    server = DocServer()
    try:
        with tempfile.TemporaryDirectory() as work:
            t0 = time.perf_counter()
            stored = fill(server, args.documents)
            print("filled %d documents in %.1f s" % (stored, time.perf_counter() - t0))
            plugin_n, plugin_s = read_with_plugin(os.path.abspath(args.build), server, work)
            py_n, py_s = timed(read_with_pymongo, server, work)
    finally:
        server.stop()
    if plugin_n != stored or py_n != stored:
        sys.exit("read %d (plug-in) and %d (pymongo) of %d documents" % (plugin_n, py_n, stored))
    print_figures("documents: %d" % stored, "MongoDBRead", (plugin_s, plugin_n), (py_s, py_n),
                  plain_label="pymongo into JSON lines", unit="documents", plain_name="pymongo")


if __name__ == "__main__":
    main()
