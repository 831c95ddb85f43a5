"""MongoDB wire-protocol servers for the MongoDB tests, none written here.

    MockMongo   Debian's MockupDB in this process: the test sees every
                command the driver sends and answers it (exact commands,
                scripted failures, a server that stops answering).
    DocServer   the npm document server of testenv/docserver (a real
                in-memory MongoDB-compatible store, ObjectId _ids only) for
                write-then-read round trips.

Both listen on 127.0.0.1 on a free port; nothing else is reached.
"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

if "/usr/lib/python3/dist-packages" not in sys.path:
    sys.path.append("/usr/lib/python3/dist-packages")

from mockupdb import MockupDB  # noqa: E402

DOCSERVER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "docserver")
DRIVER_DIR = "/usr/lib/x86_64-linux-gnu"


def driver_dir():
    """The folder of the installed MongoDB C driver."""
    return DRIVER_DIR


class MockMongo:
    """MockupDB answering the handshake and the heartbeats by itself; every
    other command waits for the test (receive / answer)."""

    def __init__(self):
        self.server = MockupDB(auto_ismaster={"maxWireVersion": 13, "minWireVersion": 0}, verbose=False)
        self.port = self.server.run()
        # The driver ends its sessions when the client closes.
        self.server.autoresponds("endSessions", ok=1)
        self._pool = concurrent.futures.ThreadPoolExecutor(max_workers=2)

    def uri(self, options="serverSelectionTimeoutMS=3000&socketTimeoutMS=3000"):
        return "mongodb://127.0.0.1:%d/?%s" % (self.port, options)

    def start(self, app, graph_text, **kw):
        """Runs the graph in the background; result() gives its RunResult."""
        return self._pool.submit(app.run, graph_text, **kw)

    def receive(self, timeout=20):
        return self.server.receives(timeout=timeout)

    def receive_command(self, name, timeout=20):
        """The next command; it must be `name`."""
        req = self.receive(timeout)
        assert req.command_name == name, "expected %s, got %r" % (name, req.doc)
        return req

    def answer_probe(self, databases=("db1",)):
        """The server probe that every connection starts with."""
        req = self.receive_command("listDatabases")
        req.ok(databases=[{"name": n, "sizeOnDisk": 1, "empty": False} for n in databases], totalSize=1)
        return req

    def stop(self):
        self._pool.shutdown(wait=True)
        self.server.stop()


def documents(req):
    """The documents of an insert/update/delete command, however the driver
    sent them (inline array or a document sequence)."""
    name = {"insert": "documents", "update": "updates", "delete": "deletes"}[req.command_name]
    if name in req.doc:
        return list(req.doc[name])
    return list(req.docs[1:])


class DocServer:
    """The npm document server, started with `node start.mjs`; it prints
    READY <port> and stops when its standard input closes."""

    def __init__(self):
        node = shutil.which("node") or "/usr/bin/node"
        if not os.path.isdir(os.path.join(DOCSERVER_DIR, "node_modules")):
            subprocess.run(["npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund"], cwd=DOCSERVER_DIR,
                           check=True, stdout=subprocess.DEVNULL)
        self.proc = subprocess.Popen([node, "start.mjs", "0", "--stop-on-stdin-close"], cwd=DOCSERVER_DIR,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "READY":
            self.proc.kill()
            raise RuntimeError("document server did not start: %r" % line)
        self.port = int(line[1])

    def uri(self):
        return "mongodb://127.0.0.1:%d" % self.port

    def client(self):
        import pymongo
        return pymongo.MongoClient("127.0.0.1", self.port, serverSelectionTimeoutMS=5000)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def canonical_value(v):
    """A value of canonical extended JSON as plain Python."""
    if isinstance(v, dict) and len(v) == 1:
        (k, x), = v.items()
        if k in ("$numberInt", "$numberLong"):
            return int(x)
        if k == "$numberDouble":
            return float(x)
    return v


def parse_document(text):
    """A "document" cell: {name: plain value}."""
    return {k: canonical_value(v) for k, v in json.loads(text).items()}
