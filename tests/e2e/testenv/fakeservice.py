"""Base of the fake web services (Python standard library only).

A fake service is an HTTPS server started as its own process on port 0. It
prints "READY <port>" once it listens, appends one JSON line per request to
its log (method, path with query, headers, body) before it answers, and
answers either from the answers a test scripted or from its own code.

A service module subclasses FakeService and overrides answer(); run it as
    python3 -m testenv.fakeservice --service testenv.mymodule:MyService \
        --cert C --key K --log LOG [--port 0]
or give the module a main() that calls testenv.fakeservice.main(MyService).

Control requests, POST /__control/<command> with a JSON body, are neither
logged nor checked for tokens:
    script  {"method": "GET" | "*", "path": "/v1/x*" (fnmatch on the path
             without query), "answers": [answer, ...]}
            answers are given out in order for the matching requests, the
            last one repeats; a later script for the same method and path
            replaces the earlier one; the latest matching script wins.
    reset   drops every script and the subclass's state (reset_state()).
    Any other command goes to the subclass's control(command, payload).
An answer: {"status": 200, "headers": [["Name", "value"], ...] or {...},
            "body": "text" | "json": value | "body_b64": "...",
            "delay": seconds before answering, "drop": true to close the
            connection without an answer, "partial": bytes of the body to
            send before dropping}
Scripts go before the subclass's own answers; with neither, 404.
"""
import argparse
import base64
import fnmatch
import importlib
import json
import os
import socket
import stat
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATUS_TEXT = {200: "OK", 201: "Created", 202: "Accepted", 204: "No Content", 400: "Bad Request",
               401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 409: "Conflict",
               429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway",
               503: "Service Unavailable"}


class Request:
    """One request as the service received it."""

    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target                      # path with query, as sent
        split = urllib.parse.urlsplit(target)
        self.path = split.path
        self.query_string = split.query
        self.query = dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True))
        self.headers = list(headers)              # [(name, value)] in order
        self.body = body                          # bytes

    def header(self, name, default=None):
        low = name.lower()
        for k, v in self.headers:
            if k.lower() == low:
                return v
        return default

    def header_all(self, name):
        low = name.lower()
        return [v for k, v in self.headers if k.lower() == low]

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def form(self):
        return dict(urllib.parse.parse_qsl(self.body.decode("utf-8"), keep_blank_values=True))

    def bearer(self):
        auth = self.header("Authorization", "")
        return auth[7:] if auth.lower().startswith("bearer ") else None

    def to_record(self):
        return {"method": self.method, "path": self.target, "headers": self.headers,
                "body": self.body.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(self.body).decode("ascii")}

    @classmethod
    def from_record(cls, rec):
        headers = rec.get("headers") or []
        if isinstance(headers, dict):
            headers = list(headers.items())
        if "body_b64" in rec:
            body = base64.b64decode(rec["body_b64"])
        else:
            b = rec.get("body") or ""
            body = b.encode("utf-8") if isinstance(b, str) else json.dumps(b).encode("utf-8")
        return cls(rec.get("method", ""), rec.get("path", ""), headers, body)

    def __repr__(self):
        return "<Request %s %s>" % (self.method, self.target)


class Answer:
    """What the service sends back."""

    def __init__(self, status=200, body=b"", headers=None, json_body=None, delay=0.0, drop=False,
                 partial=None):
        self.status = int(status)
        if json_body is not None:
            body = json.dumps(json_body).encode("utf-8")
            headers = list(headers or []) + [("Content-Type", "application/json")]
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.body = body
        if isinstance(headers, dict):
            headers = list(headers.items())
        self.headers = list(headers or [])
        self.delay = float(delay or 0)
        self.drop = bool(drop)
        self.partial = partial

    @classmethod
    def from_script(cls, d):
        body = d.get("body", b"")
        if "body_b64" in d:
            body = base64.b64decode(d["body_b64"])
        return cls(status=d.get("status", 200), body=body, headers=d.get("headers"),
                   json_body=d.get("json"), delay=d.get("delay", 0), drop=d.get("drop", False),
                   partial=d.get("partial"))


def json_answer(value, status=200, headers=None):
    return Answer(status=status, json_body=value, headers=headers)


def take_scripted_fault(faults, req, kinds):
    """The first scripted fault of one of these kinds that matches the
    request's method and holds its path text, counted down; None when there
    is none. A fault may pass over its first "skip" matches."""
    for f in faults:
        if f["kind"] not in kinds or f.get("times", 1) <= 0:
            continue
        if f.get("method", "*") not in ("*", req.method):
            continue
        if f.get("path", "") not in req.target:
            continue
        if f.get("skip", 0) > 0:
            f["skip"] -= 1
            continue
        f["times"] = f.get("times", 1) - 1
        return f
    return None


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True   # else every answer over TLS stalls ~40 ms

    def log_message(self, *args):   # quiet: the JSON log is what tests read
        pass

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                line = self.rfile.readline()
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _handle(self):
        body = self._read_body()
        req = Request(self.command, self.path, self.headers.items(), body)
        svc = self.server.service
        if req.path.startswith("/__control/"):
            ans = svc._control(req.path[len("/__control/"):], body)
        else:
            svc._log(req)
            ans = svc._answer_for(req)
        self._send(ans)

    def _send(self, ans):
        if ans.delay:
            time.sleep(ans.delay)
        if ans.drop and ans.partial is None:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        headers = list(ans.headers)
        names = {k.lower() for k, _ in headers}
        body = ans.body if self.command != "HEAD" else b""
        if "content-length" not in names and ans.partial is None:
            headers.append(("Content-Length", str(len(ans.body))))
        if ans.partial is not None:
            headers.append(("Content-Length", str(len(ans.body))))
            body = body[: int(ans.partial)]
        head = "HTTP/1.1 %d %s\r\n" % (ans.status, STATUS_TEXT.get(ans.status, "Status"))
        head += "".join("%s: %s\r\n" % (k, v) for k, v in headers) + "\r\n"
        # Headers and body in one write, for the same reason as TCP_NODELAY.
        try:
            self.wfile.write(head.encode("latin-1") + body)
            self.wfile.flush()
        except OSError:
            self.close_connection = True
            return
        if ans.partial is not None:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _handle


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, addr, tls, service):
        self.tls = tls
        self.service = service
        super().__init__(addr, _Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread, so a client
        # that stalls cannot hold up the others.
        try:
            conn = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(conn, client_address, self)
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass


class FakeService:
    """Subclass and override answer(req) (and reset_state, control)."""

    def __init__(self, log_path):
        self._log_path = log_path
        self._log_lock = threading.Lock()
        self._lock = threading.Lock()
        self._scripts = []        # [(method, pattern, answers, [served])]
        self.reset_state()

    # --- for subclasses -------------------------------------------------
    def answer(self, req):
        """The service's own answer, or None when it has none."""
        return None

    def reset_state(self):
        """Back to the state the service starts with."""

    def control(self, command, payload):
        """Commands of the subclass; return an Answer (or a JSON value)."""
        return Answer(404, json_body={"error": "unknown control command %s" % command})

    # --- machinery ------------------------------------------------------
    def _log(self, req):
        line = json.dumps(req.to_record()) + "\n"
        with self._log_lock:
            with open(self._log_path, "a", encoding="utf-8") as f:
                f.write(line)

    def _answer_for(self, req):
        with self._lock:
            for entry in reversed(self._scripts):
                method, pattern, answers, served = entry
                if method not in ("*", req.method) or not fnmatch.fnmatchcase(req.path, pattern):
                    continue
                i = min(served[0], len(answers) - 1)
                served[0] += 1
                return Answer.from_script(answers[i])
        try:
            ans = self.answer(req)
        except Exception as e:  # a fault in a fake should show, not hang
            return Answer(500, json_body={"error": "fake service fault: %r" % (e,)})
        if ans is None:
            return Answer(404, json_body={"error": "no answer for %s %s" % (req.method, req.path)})
        if not isinstance(ans, Answer):
            ans = json_answer(ans)
        return ans

    def _control(self, command, body):
        try:
            payload = json.loads(body.decode("utf-8")) if body else {}
        except ValueError:
            return Answer(400, json_body={"error": "control body is not JSON"})
        if command == "script":
            answers = payload.get("answers") or [payload.get("answer", {})]
            method = str(payload.get("method", "*")).upper()
            pattern = payload.get("path", "*")
            with self._lock:
                self._scripts = [s for s in self._scripts if (s[0], s[1]) != (method, pattern)]
                self._scripts.append((method, pattern, answers, [0]))
            return json_answer({"ok": True})
        if command == "reset":
            with self._lock:
                self._scripts = []
            self.reset_state()
            return json_answer({"ok": True})
        if command == "ping":
            return json_answer({"ok": True})
        ans = self.control(command, payload)
        return ans if isinstance(ans, Answer) else json_answer(ans)


def serve(service_cls, argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--service", default=None)
    args, _ = ap.parse_known_args(argv)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    open(args.log, "a").close()
    service = service_cls(args.log)
    server = _Server(("127.0.0.1", args.port), tls, service)
    # Ends with the test run: the launcher holds our standard input, a pipe,
    # open for as long as it lives.
    def watch_stdin():
        try:
            while sys.stdin.buffer.read(1):
                pass
        except (OSError, ValueError):
            pass
        server.shutdown()
    if stat.S_ISFIFO(os.fstat(0).st_mode):
        threading.Thread(target=watch_stdin, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.2)


def main(service_cls=None):
    if service_cls is None:
        ap = argparse.ArgumentParser()
        ap.add_argument("--service", default="testenv.fakeservice:FakeService")
        args, _ = ap.parse_known_args()
        mod, _, name = args.service.partition(":")
        service_cls = getattr(importlib.import_module(mod), name)
    serve(service_cls)


if __name__ == "__main__":
    main()
