"""The application directory a test runs the host in, the recording curl
wrapper, the launcher of fake services and the helpers that write graphs and
tables, run quillane-run and read what it produced."""
import json
import os
import re
import select
import shlex
import signal
import socket
import ssl
import subprocess
import time
from xml.sax.saxutils import quoteattr

from .csvfile import read_csv, write_csv
from .fakeservice import Request

E2E_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"

WRAPPER = r"""#!/bin/bash
# Stand-in for the curl program beside the host: records this run (argument
# list and standard input), then runs the real curl with every host mapped
# to its loopback fake and only the test CA trusted.
rec=%(rec)s
printf -v id '%%s-%%08d' "${EPOCHREALTIME//[!0-9]/}" "$$"
printf '%%s\0' "$@" > "$rec/$id.args.part"
cat > "$rec/$id.stdin"
mv "$rec/$id.args.part" "$rec/$id.args"
map=()
while IFS= read -r line; do map+=("$line"); done < %(map)s
exec /usr/bin/curl -q --noproxy '*' "${map[@]}" --connect-to "::127.0.0.1:%(closed)d" \
  --cacert %(ca)s --capath %(capath)s "$@" < "$rec/$id.stdin"
"""


class CurlCall:
    """One run of curl as the plug-in made it."""

    def __init__(self, args, stdin):
        self.args = args        # list of str, without the wrapper's own options
        self.stdin = stdin      # bytes

    def __repr__(self):
        return "<CurlCall %r stdin=%d bytes>" % (self.args, len(self.stdin))


class RunResult:
    def __init__(self, proc, output_path, sleep_path):
        self.exit_code = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.logs = parse_log(proc.stderr)
        self.header, self.rows = [], []
        if output_path and os.path.exists(output_path) and os.path.getsize(output_path):
            self.header, self.rows = read_csv(output_path)
        self.sleeps = []
        if sleep_path and os.path.exists(sleep_path):
            with open(sleep_path) as f:
                self.sleeps = [int(x) for x in f.read().split()]

    def log(self, level=None):
        """Log texts, of one level (1 error .. 4 debug) or all."""
        return [t for lv, t in self.logs if level is None or lv == level]

    def errors(self):
        return self.log(1)

    def __repr__(self):
        return "<RunResult exit=%s rows=%d stderr=%r>" % (self.exit_code, len(self.rows), self.stderr[-2000:])


LEVELS = {"ERROR": 1, "WARNING": 2, "INFO": 3, "DEBUG": 4}


# A line the MongoDB driver prints itself, such as "2026/12/27 18:08:46.0539:
# [12258]:  WARNING: mongoc: Falling back to malloc for counters." (the id
# padded with blanks when short) when its
# shared counters cannot be had on a busy machine.
DRIVER_NOTE = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d+: \[ *\d+\]: ")


def parse_log(stderr):
    """[(level, text)] from the runner's standard error; lines without a
    level prefix continue the message before them."""
    out = []
    for line in stderr.splitlines():
        word, sep, rest = line.partition(": ")
        if sep and word in LEVELS:
            out.append((LEVELS[word], rest))
        elif DRIVER_NOTE.match(line):
            # A note the MongoDB driver printed itself, not part of a message.
            out.append((0, line))
        elif out:
            out[-1] = (out[-1][0], out[-1][1] + "\n" + line)
        else:
            out.append((0, line))
    return out


def action(name, children="", **params):
    """An action's element as its save writes it: attributes in the given
    order; True/False become 1/0."""
    attrs = []
    for k, v in params.items():
        if v is None:
            continue
        if isinstance(v, bool):
            v = "1" if v else "0"
        attrs.append(" %s=%s" % (k, quoteattr(str(v), {"\n": "&#10;", "\r": "&#13;", "\t": "&#9;"})))
    if children:
        return "<%s%s>%s</%s>" % (name, "".join(attrs), children, name)
    return "<%s%s/>" % (name, "".join(attrs))


def graph(*actions, variables=None, clear_secrets=None):
    """A graph file's text of these action elements (texts from action())."""
    parts = ["<Graph>"]
    if variables or clear_secrets is not None:
        cs = "" if clear_secrets is None else " clearSecrets='%d'" % (1 if clear_secrets else 0)
        parts.append("<GlobalParameters%s>" % cs)
        for k, v in (variables or {}).items():
            parts.append("<Variable name=%s value=%s/>" % (quoteattr(k), quoteattr(str(v))))
        parts.append("</GlobalParameters>")
    parts.extend(actions)
    parts.append("</Graph>")
    return "\n".join(parts) + "\n"


def _closed_port():
    """A port that refuses connections for as long as the socket lives:
    bound, never listening."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    return s


class ServiceProcess:
    """A running fake service."""

    def __init__(self, argv, hosts, cert, log_path, ca_file, name):
        self.hosts = list(hosts)
        self.log_path = log_path
        self.name = name
        self._ca = ca_file
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=E2E_DIR,
                                     env=dict(os.environ, PYTHONPATH=E2E_DIR, PYTHONDONTWRITEBYTECODE="1"))
        deadline = time.monotonic() + 15
        line = b""
        while time.monotonic() < deadline:
            # A service that hangs before READY must not hang the test.
            if not select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))[0]:
                break
            line = self.proc.stdout.readline()
            if line.startswith(b"READY ") or not line:
                break
        if not line.startswith(b"READY "):
            err = self.proc.stderr.read() if self.proc.poll() is not None else b""
            self.stop()
            raise RuntimeError("fake service %s did not start: %r %r" % (name, line, err[-2000:]))
        self.port = int(line.split()[1])

    def requests(self):
        """Every request received so far, in order (control requests aside)."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [Request.from_record(json.loads(l)) for l in f if l.strip()]

    def clear_log(self):
        open(self.log_path, "w").close()

    def control(self, command, payload=None):
        """POST /__control/<command> with a JSON body; the decoded answer."""
        ctx = ssl.create_default_context(cafile=self._ca)
        host = next((h for h in self.hosts if "*" not in h), "localhost")
        body = json.dumps(payload or {}).encode("utf-8")
        conn = _https_connection(host, self.port, ctx)
        conn.request("POST", "/__control/" + command, body=body,
                     headers={"Content-Type": "application/json", "Host": host})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        if resp.status >= 300:
            raise RuntimeError("control %s failed: %d %r" % (command, resp.status, data))
        return json.loads(data) if data else None

    def script(self, path, *answers, method="*", **answer):
        """Scripted answers for requests whose path (without query) matches
        the fnmatch pattern: script("/v1/me", status=200, json={...}), or
        several answers given in turn: script("/x", {"status": 500}, {"json": {}})."""
        if answer:
            answers = answers + (answer,)
        return self.control("script", {"method": method, "path": path, "answers": list(answers)})

    def reset(self):
        return self.control("reset")

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            try:
                f.close()
            except OSError:
                pass


def _https_connection(host, port, ctx):
    import http.client

    class Conn(http.client.HTTPSConnection):
        def connect(self):
            sock = socket.create_connection(("127.0.0.1", port), timeout=10)
            self.sock = ctx.wrap_socket(sock, server_hostname=host)

    return Conn(host, port, context=ctx, timeout=10)


class AppEnv:
    """A temporary application directory: bin/ (the directory the host
    reports, passed with --app-dir) and curl/curl, the recording wrapper.
    Runs the runner and the plug-in of the build tree."""

    def __init__(self, build_dir, root, ca):
        self.build_dir = build_dir
        self.root = str(root)
        self.ca = ca
        self.app_dir = os.path.join(self.root, "app", "bin")
        self.curl_dir = os.path.join(self.root, "app", "curl")
        self.rec_dir = os.path.join(self.root, "curl-runs")
        self.map_file = os.path.join(self.curl_dir, "connect-to")
        for d in (self.app_dir, self.curl_dir, self.rec_dir):
            os.makedirs(d, exist_ok=True)
        self._closed = _closed_port()
        self.closed_port = self._closed.getsockname()[1]
        self._map = []
        self._write_map()
        wrapper = os.path.join(self.curl_dir, "curl")
        with open(wrapper, "w") as f:
            f.write(WRAPPER % {"rec": shlex.quote(self.rec_dir), "map": shlex.quote(self.map_file),
                               "closed": self.closed_port, "ca": shlex.quote(ca.cert),
                               "capath": shlex.quote(ca.empty_capath)})
        os.chmod(wrapper, 0o755)
        # The plug-in's configuration: the shipped defaults, editable per test.
        self.config_path = os.path.join(self.root, "quillane-cloud.ini")
        self.config = {}
        shipped = os.path.join(build_dir, "bin", "quillane-cloud.ini")
        if os.path.exists(shipped):
            self.config = _read_ini(shipped)
        self._write_config()
        self.services = []
        self._graph_n = 0

    # --- hosts and services --------------------------------------------
    def map_host(self, host, port):
        """Sends every connection to `host` (any port) to 127.0.0.1:port.
        Hosts never mapped land on a closed port and fail."""
        self._map.append("%s::127.0.0.1:%d" % (host, port))
        self._write_map()

    def _write_map(self):
        with open(self.map_file + ".part", "w") as f:
            for m in self._map:
                f.write("--connect-to\n%s\n" % m)
        os.replace(self.map_file + ".part", self.map_file)

    def start_service(self, service, hosts, name=None):
        """Starts a fake service for these host names and maps them to it.
        `service`: a FakeService subclass, "module:Class", or the path of a
        standalone script taking --cert --key --log --port."""
        if isinstance(service, type):
            service = "%s:%s" % (service.__module__, service.__qualname__)
        cert, key = self.ca.server_cert(hosts)
        name = name or os.path.basename(str(service)).replace(":", "_").replace(".py", "")
        log = os.path.join(self.root, "%s-%d.requests.jsonl" % (name, len(self.services)))
        if str(service).endswith(".py"):
            path = service if os.path.isabs(service) else os.path.join(E2E_DIR, service)
            argv = [PYTHON, path]
        else:
            argv = [PYTHON, "-m", "testenv.fakeservice", "--service", service]
        argv += ["--cert", cert, "--key", key, "--log", log, "--port", "0"]
        svc = ServiceProcess(argv, hosts, cert, log, self.ca.cert, name)
        self.services.append(svc)
        for h in hosts:
            if "*" not in h:      # curl maps exact names; a wildcard only widens the certificate
                self.map_host(h, svc.port)
        return svc

    # --- configuration -------------------------------------------------
    def set_config(self, key, value):
        """Sets "group/name" in the plug-in's configuration (None removes)."""
        group, _, name = key.partition("/")
        if value is None:
            self.config.get(group, {}).pop(name, None)
        else:
            self.config.setdefault(group, {})[name] = str(value)
        self._write_config()

    def _write_config(self):
        with open(self.config_path, "w") as f:
            for group, items in self.config.items():
                f.write("[%s]\n" % group)
                for k, v in items.items():
                    f.write("%s=%s\n" % (k, v))

    # --- files -----------------------------------------------------------
    def path(self, *parts):
        p = os.path.join(self.root, *parts)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        return p

    def write_graph(self, text, name=None):
        self._graph_n += 1
        p = self.path(name or "graph%d.xml" % self._graph_n)
        with open(p, "w", encoding="utf-8") as f:
            f.write(text)
        return p

    def write_csv(self, header, rows, name="input.csv"):
        p = self.path(name)
        write_csv(p, header, rows)
        return p

    # --- running ---------------------------------------------------------
    def runner(self):
        return os.path.join(self.build_dir, "bin", "quillane-run")

    def other_app_dir(self, curl_script, name="alt"):
        """Another application directory whose ../curl/curl is the given
        script text (a curl that crashes, stalls, ...); pass it as
        run(app_dir=...). None leaves no curl program there at all."""
        bin_dir = os.path.join(self.root, name, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        if curl_script is not None:
            os.makedirs(os.path.join(self.root, name, "curl"), exist_ok=True)
            prog = os.path.join(self.root, name, "curl", "curl")
            with open(prog, "w") as f:
                f.write(curl_script)
            os.chmod(prog, 0o755)
        return bin_dir

    def run(self, graph_text=None, graph_file=None, input=None, input_rows=None, args=(), plugin=None,
            log_level=4, env=None, timeout=120, record_sleep=True, app_dir=None):
        """Runs the graph; input: a CSV file, or input_rows=(header, rows)."""
        if graph_file is None:
            graph_file = self.write_graph(graph_text)
        if input_rows is not None:
            input = self.write_csv(*input_rows)
        out = self.path("out%d.csv" % self._graph_n)
        if os.path.exists(out):
            os.unlink(out)
        sleep_file = self.path("sleeps%d.txt" % self._graph_n) if record_sleep else None
        if sleep_file and os.path.exists(sleep_file):
            os.unlink(sleep_file)
        cmd = [self.runner(), graph_file, "--app-dir", app_dir or self.app_dir, "--output", out,
               "--log-level", str(log_level)]
        if plugin:
            cmd += ["--plugin", plugin]
        if input:
            cmd += ["--input", input]
        cmd += list(args)
        e = dict(os.environ, QUILLANE_CLOUD_CONFIG=self.config_path, HOME=self.root)
        if sleep_file:
            e["QUILLANE_RECORD_SLEEP"] = sleep_file
        e.update(env or {})
        proc = _run_group(cmd, e, timeout, self.root)
        return RunResult(proc, out, sleep_file)

    def run_raw(self, args, timeout=60, env=None):
        """The runner with exactly these arguments (usage tests)."""
        e = dict(os.environ, QUILLANE_CLOUD_CONFIG=self.config_path, HOME=self.root)
        e.update(env or {})
        return _run_group([self.runner(), *args], e, timeout, self.root)

    # --- what curl was given --------------------------------------------
    def curl_calls(self):
        """Every curl run so far, in the order they were started."""
        names = sorted((n for n in os.listdir(self.rec_dir) if n.endswith(".args")),
                       key=lambda n: (int(n.split("-")[0]), n))
        calls = []
        for n in names:
            base = os.path.join(self.rec_dir, n[: -len(".args")])
            with open(base + ".args", "rb") as f:
                raw = f.read()
            args = [a.decode("utf-8", "surrogateescape") for a in raw.split(b"\0")[:-1]]
            stdin = b""
            if os.path.exists(base + ".stdin"):
                with open(base + ".stdin", "rb") as f:
                    stdin = f.read()
            calls.append(CurlCall(args, stdin))
        return calls

    def clear_curl_calls(self):
        for n in os.listdir(self.rec_dir):
            os.unlink(os.path.join(self.rec_dir, n))

    def assert_no_secret_in_args(self, *secrets):
        """No recorded argument list holds any of these texts (whole or as
        part of an argument)."""
        for call in self.curl_calls():
            for s in secrets:
                if not s:
                    continue
                for a in call.args:
                    assert s not in a, "secret %r on curl's command line: %r" % (s, call.args)

    def close(self):
        for s in self.services:
            s.stop()
        self.services = []
        self._closed.close()


def _run_group(cmd, env, timeout, cwd):
    """Runs cmd in its own process group; past the timeout the whole group
    (the runner and any curl it started) is killed and the test fails."""
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, env=env, cwd=cwd, start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        raise AssertionError("quillane-run did not end within %ss: %s\n%s" % (timeout, cmd, err[-4000:]))
    try:  # nothing the run started outlives it
        os.killpg(p.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    return subprocess.CompletedProcess(cmd, p.returncode, out, err)


def _read_ini(path):
    groups, cur = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(";") or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                cur = groups.setdefault(line[1:-1], {})
            elif "=" in line and cur is not None:
                k, _, v = line.partition("=")
                cur[k.strip()] = v.strip()
    return groups
