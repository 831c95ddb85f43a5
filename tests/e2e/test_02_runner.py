"""quillane-run itself, as users and scripts run it: every byte of a CSV
table arrives, every write is checked, an output that is not a regular file
is written in place, nothing is cut to fit a cell, --save writes only what
loads back, and a run ended by a signal leaves neither a curl child nor a
file holding its token.

Nothing here points --output under /dev: the devices and FIFOs are made in
the test's own folder, and a file-size limit stands in for a full disk."""
import os
import resource
import signal
import stat
import subprocess
import threading
import time

import pytest

from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService
from testenv.secret_spellings import spellings

MAX_UNITS = 268435454          # the longest text a cell holds (2^28 - 2 units)


@pytest.fixture
def runner_plugin(build_dir):
    return os.path.join(build_dir, "bin", "librunner-test-plugin.so")


def run(app, plugin, args, stdout=subprocess.PIPE, limit=None, env=None, timeout=120):
    """quillane-run with these arguments; limit: the largest file it may
    write, in bytes (RLIMIT_FSIZE)."""
    def preexec():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    cmd = [app.runner(), "--plugin", plugin] + list(args)
    e = dict(os.environ, QUILLANE_CLOUD_CONFIG=app.config_path, HOME=app.root)
    e.update(env or {})
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE, env=e,
                          cwd=app.root, timeout=timeout, preexec_fn=preexec)


def write(app, name, data):
    path = app.path(name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


ECHO = "<Graph><Echo/></Graph>\n"


# --- CSV input keeps every byte ------------------------------------------------

@pytest.mark.parametrize("table, expected", [
    (b"k,v\n1,a\n2,b\0c\n3,d\n", b"k,v\r\n1,a\r\n2,b\0c\r\n3,d\r\n"),
    (b"k\0x,v\n1,a\n2,b\n", b"k\0x,v\r\n1,a\r\n2,b\r\n"),
    (b'k,v\n1,"\0"\n2,"a\0\n\0b"\n', b'k,v\r\n1,\0\r\n2,"a\0\n\0b"\r\n'),
], ids=["in a cell", "in the header", "in quoted cells"])
def test_a_nul_byte_stays_in_its_cell_and_every_row_arrives(app, runner_plugin, table, expected):
    g = app.write_graph(ECHO)
    r = run(app, runner_plugin, [g, "--input", write(app, "in.csv", table)])
    assert r.returncode == 0, r.stderr
    assert r.stdout == expected


# --- standard output ------------------------------------------------------------

GENERATE = "<Graph><Generate count='2000'/></Graph>\n"


@pytest.mark.parametrize("what, limit", [
    (["table"], 4096),            # part written, then the disk is full
    (["table"], 0),               # nothing can be written
    (["--save"], 0),
    (["--list"], 0),
    (["--help"], 0),
])
def test_a_failed_write_to_standard_output_says_so_and_exits_2(app, runner_plugin, what, limit):
    g = app.write_graph(GENERATE)
    args = {"table": [g], "--save": ["--save", g], "--list": ["--list"], "--help": ["--help"]}[what[0]]
    out = app.path("stdout.txt")
    with open(out, "wb") as f:
        r = run(app, runner_plugin, args, stdout=f, limit=limit)
    assert r.returncode == 2, r.stderr
    assert b"ERROR: cannot write the standard output: File too large" in r.stderr
    assert os.path.getsize(out) <= limit


def test_standard_output_whose_reader_has_gone_exits_2(app, runner_plugin):
    g = app.write_graph(GENERATE)
    rd, wr = os.pipe()
    os.close(rd)
    try:
        r = run(app, runner_plugin, [g], stdout=wr)
    finally:
        os.close(wr)
    assert r.returncode == 2, r.stderr
    assert b"ERROR: cannot write the standard output: Broken pipe" in r.stderr


# --- --output --------------------------------------------------------------------

def test_output_to_a_fifo_is_written_into_the_pipe(app, runner_plugin):
    fifo = app.path("rows.fifo")
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(read(fifo)), daemon=True)
    reader.start()
    r = run(app, runner_plugin, [app.write_graph("<Graph><Generate count='2'/></Graph>\n"), "--output", fifo])
    reader.join(30)
    if reader.is_alive() and stat.S_ISFIFO(os.lstat(fifo).st_mode):
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))     # the reader must not wait for ever
    assert r.returncode == 0, r.stderr
    assert got and got[0].startswith(b"n:int,label") and b"row 2" in got[0]
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)


@pytest.mark.skipif(os.geteuid() != 0, reason="mknod needs root")
@pytest.mark.parametrize("minor, code, message", [
    (3, 0, None),                                  # a null device takes everything
    (7, 2, b"No space left on device"),            # a full one takes nothing
])
def test_output_to_a_character_device_is_written_into_the_device(app, runner_plugin, minor, code, message):
    node = app.path("dev-%d" % minor)
    os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, minor))
    for args in ([app.write_graph(GENERATE)], ["--save", app.write_graph(GENERATE)]):
        r = run(app, runner_plugin, args + ["--output", node])
        assert r.returncode == code, r.stderr
        if message:
            assert b"ERROR: cannot write " + node.encode() + b": " + message in r.stderr
        st = os.lstat(node)
        assert stat.S_ISCHR(st.st_mode) and st.st_rdev == os.makedev(1, minor)
    assert sorted(os.listdir(os.path.dirname(node))) == sorted(os.listdir(app.root))


def test_output_to_an_open_descriptor_writes_to_that_descriptor(app, runner_plugin):
    """/proc/self/fd/1 (as /dev/stdout is): a shell's ">> log" keeps
    appending, and a pipe gets the rows."""
    g = app.write_graph("<Graph><Generate count='1'/></Graph>\n")
    rows = b"n:int,label,empty,missing,none:int\r\n1,row 1,\"\",,\r\n"
    log = write(app, "app.log", b"earlier line\n")
    with open(log, "ab") as f:
        r = run(app, runner_plugin, [g, "--output", "/proc/self/fd/1"], stdout=f)
    assert r.returncode == 0, r.stderr
    assert read(log) == b"earlier line\n" + rows
    r = run(app, runner_plugin, [g, "--output", "/proc/self/fd/1"])
    assert r.returncode == 0, r.stderr
    assert r.stdout == rows


def test_a_regular_output_file_is_replaced_only_when_complete(app, runner_plugin):
    """The file keeps its permissions and a link to it stays a link; a run
    that cannot write it whole leaves it as it was, with no temporary file
    beside it."""
    g = app.write_graph(GENERATE)
    target = write(app, "out/rows.csv", b"old rows\n")
    os.chmod(target, 0o640)
    link = app.path("out/link.csv")
    os.symlink("rows.csv", link)
    r = run(app, runner_plugin, [g, "--output", link])
    assert r.returncode == 0, r.stderr
    assert os.path.islink(link) and read(target).startswith(b"n:int,label")
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    write(app, "out/rows.csv", b"old rows\n")
    r = run(app, runner_plugin, [g, "--output", target], limit=4096)
    assert r.returncode == 2, r.stderr
    assert b"ERROR: cannot write " + target.encode() + b": File too large" in r.stderr
    assert read(target) == b"old rows\n"
    assert sorted(os.listdir(app.path("out"))) == ["link.csv", "rows.csv"]


# --- texts longer than a cell ------------------------------------------------------

def test_an_input_text_too_long_for_a_cell_is_refused_with_its_line_and_column(app, runner_plugin):
    table = app.path("long.csv")
    with open(table, "wb") as f:
        f.write(b"k,v\n1,short\n2,")
        f.write(b"x" * (MAX_UNITS + 1))
        f.write(b"\n3,short\n")
    r = run(app, runner_plugin, [app.write_graph(ECHO), "--input", table, "--output", app.path("out.csv")])
    assert r.returncode == 2, r.stderr[-2000:]
    assert b"line 3, column 'v': the text has 268435455 UTF-16 units; a cell holds at most 268435454" in r.stderr
    assert r.stdout == b"" and not os.path.exists(app.path("out.csv"))


def test_an_action_text_too_long_for_a_cell_is_refused_with_its_row_and_column(app, runner_plugin):
    g = app.write_graph("<Graph><Generate count='2' padTo='%d'/><Echo/></Graph>\n" % (MAX_UNITS + 1))
    r = run(app, runner_plugin, [g, "--output", app.path("out.csv")])
    assert r.returncode == 2, r.stderr[-2000:]
    assert b"the action 1 (Generate, line 1): row 1, column 'label' of pin 0: the text is longer than a cell holds" in r.stderr
    assert b"Echo" not in r.stderr and not os.path.exists(app.path("out.csv"))


# --- --save ----------------------------------------------------------------------

@pytest.mark.parametrize("value, where", [("a\x01b", "U+0001 at position 2"), ("\ufffe", "U+FFFE at position 1")])
def test_save_refuses_a_value_no_graph_file_can_carry(app, runner_plugin, value, where):
    g = app.write_graph(graph("<Generate text='${v}' count='1'/>", variables={"v": "x"}))
    out = write(app, "saved.xml", b"earlier save\n")
    r = run(app, runner_plugin, ["--save", g, "--set", "v=" + value, "--output", out])
    assert r.returncode == 2, r.stderr
    assert ("ERROR: the value of the variable 'v' holds %s, a character a graph file cannot carry" % where).encode() in r.stderr
    assert read(out) == b"earlier save\n"


def test_saved_values_with_tabs_and_line_breaks_load_back_the_same(app, runner_plugin):
    g = app.write_graph(graph("<Generate text='${v}' count='1'/>", variables={"v": "x"}))
    value = "a\tb\nc\rd \u00e9 \U0001F600"
    saved = app.path("saved.xml")
    r = run(app, runner_plugin, ["--save", g, "--set", "v=" + value, "--output", saved])
    assert r.returncode == 0, r.stderr
    r = run(app, runner_plugin, [saved])
    assert r.returncode == 0, r.stderr
    assert r.stdout.split(b"\r\n")[1].startswith(('1,"%s 1"' % value).encode())


def test_a_comment_inside_a_saved_filter_loads_whole(app, build_dir):
    plugin = os.path.join(build_dir, "bin", "libquillane-cloud.so")
    g = app.write_graph(graph(
        "<MongoDBRead URI='mongodb://db.quillane.test/' dbSelected='shop' collSelected='orders'>"
        "<filter>{\"status\": <!-- open ones only -->\"open\", \"n\": 1}</filter></MongoDBRead>", clear_secrets=True))
    r = run(app, plugin, ["--save", g, "--clear-secrets"])
    assert r.returncode == 0, r.stderr
    assert b"<filter>{&quot;status&quot;: &quot;open&quot;, &quot;n&quot;: 1}</filter>" in r.stdout, r.stdout


# --- a run ended by a signal ---------------------------------------------------------

RELAY = "relay.quillane.test"
TENANT = "contoso.sharepoint.com"


def files_holding(folder, secrets):
    found = []
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            try:
                data = read(p)
            except OSError:
                continue
            if any(s.encode() in data for s in secrets):
                found.append(p)
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1],
                         ids=lambda s: signal.Signals(s).name)
def test_a_run_stopped_during_a_request_leaves_no_curl_and_no_token_file(app, sig):
    """A list item too long for a curl configuration line goes on standard
    input, and the bearer token into a private configuration file: the
    signal comes while the service holds back its answer."""
    svc = app.start_service(GraphService, ["graph.microsoft.com", RELAY, TENANT], name="graph")
    app.set_config("relay/host", RELAY)
    svc.control("seed", {"sites": [{"hostname": TENANT, "path": "/sites/Ops", "displayName": "Ops",
                                    "lists": [{"displayName": "Tasks", "columns": [{"name": "Title"}], "items": []}],
                                    "drives": {}}]})
    svc.script("/v1.0/$batch", delay=60, method="POST")
    table = app.write_csv(["Title"], [["x" * 70000]])
    g = app.write_graph(graph(action("SharepointUpload", siteName="Ops", filterSite="Ops", listName="Tasks", appID=CLIENT_ID,
                                     password=CLIENT_SECRET, mode=0, operation=1), clear_secrets=True))
    tmp = os.path.dirname(app.path("tmp", "x"))
    out_dir = os.path.dirname(app.path("out", "x"))
    env = dict(os.environ, QUILLANE_CLOUD_CONFIG=app.config_path, HOME=app.root, TMPDIR=tmp)
    p = subprocess.Popen([app.runner(), g, "--app-dir", app.app_dir, "--input", table,
                          "--output", os.path.join(out_dir, "rows.csv"), "--log-level", "4"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env, start_new_session=True)
    try:
        # The upload is under way once its configuration, token and all, is on disk.
        deadline = time.monotonic() + 30
        token_files = []
        while time.monotonic() < deadline and not token_files:
            tokens = list(svc.control("state")["tokens"])
            token_files = files_holding(tmp, tokens) if tokens else []
            time.sleep(0.05)
        assert token_files, "no private file with the token appeared in %s" % tmp
        curls = [int(n.split("-")[1].split(".")[0]) for n in os.listdir(app.rec_dir) if n.endswith(".args")]
        assert curls and any(alive(c) for c in curls)
        p.send_signal(sig)
        _, err = p.communicate(timeout=30)
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
    assert p.returncode == 128 + sig, err
    assert ("ERROR: stopped by signal %d" % sig).encode() in err
    time.sleep(0.2)
    assert not [c for c in curls if alive(c)]
    secrets = [s for t in tokens for s in spellings(t).values()] + [CLIENT_SECRET]
    assert files_holding(tmp, secrets) == []
    assert os.listdir(tmp) == []                  # the run's private folder went with it
    assert os.listdir(out_dir) == []              # and so did the output not yet complete
    assert not any(s.encode() in err for s in secrets)
