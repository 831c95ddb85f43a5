"""Fixtures of the end-to-end suite.

    app            a fresh application directory with the recording curl
                   wrapper (testenv.env.AppEnv); runs quillane-run
    start_service  starts a fake service for some host names and maps them
                   to it: start_service(MyService, ["api.example.com"])
    fake_service   the plain scriptable FakeService for the given hosts
    test_ca        the run's certificate authority
    build_dir      the build tree (QUILLANE_BUILD_DIR)
"""
import os
import signal
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from testenv.certs import TestCA  # noqa: E402
from testenv.env import AppEnv  # noqa: E402
from testenv.fakeservice import FakeService  # noqa: E402


@pytest.fixture(scope="session")
def build_dir():
    d = os.environ.get("QUILLANE_BUILD_DIR") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build")
    runner = os.path.join(d, "bin", "quillane-run")
    if not os.path.exists(runner):
        pytest.fail("no runner at %s: build first, or set QUILLANE_BUILD_DIR" % runner)
    return os.path.abspath(d)


def _survivors(prefix):
    """Processes whose command line names a path under prefix."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if prefix in cmd:
            found.append((int(pid), cmd))
    return found


@pytest.fixture(scope="session", autouse=True)
def no_process_left_behind(tmp_path_factory):
    """After the run, nothing it started (runner, curl, fake services) may
    still be alive: survivors are ended and reported."""
    base = str(tmp_path_factory.getbasetemp()) + "/"
    yield
    left = _survivors(base)
    if left:
        time.sleep(1)          # a process may be on its way out
        left = _survivors(base)
    for pid, _ in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    assert not left, "processes left behind: %r" % left


@pytest.fixture(scope="session")
def test_ca(tmp_path_factory):
    return TestCA(tmp_path_factory.mktemp("ca"))


@pytest.fixture
def app(build_dir, tmp_path, test_ca):
    env = AppEnv(build_dir, tmp_path, test_ca)
    yield env
    env.close()


@pytest.fixture
def start_service(app):
    return app.start_service


@pytest.fixture
def fake_service(app):
    def start(*hosts):
        return app.start_service(FakeService, list(hosts), name="fake")
    return start


@pytest.fixture(scope="session")
def test_plugin(build_dir):
    """The test-only plug-in with the TestCurlFetch action."""
    p = os.path.join(build_dir, "bin", "libquillane-test.so")
    if not os.path.exists(p):
        pytest.fail("no test plug-in at %s: build the target quillane-test" % p)
    return p


class SanitizerReports:
    """Under a build with AddressSanitizer and UBSan (QUILLANE_SANITIZED set,
    as CTest does for such a build), every process a test starts writes its
    reports (memory faults, leaks, undefined behaviour) to files in one
    folder rather than into its standard error, where a test that expects
    a failing run would not see them."""

    def __init__(self, folder):
        self.folder = folder
        for var, name in (("ASAN_OPTIONS", "asan"), ("UBSAN_OPTIONS", "ubsan")):
            given = os.environ.get(var, "")
            os.environ[var] = (given + ":" if given else "") + "log_path=" + os.path.join(folder, name)

    def take(self):
        """The reports written since the last take, removed."""
        texts = []
        for name in sorted(os.listdir(self.folder)):
            path = os.path.join(self.folder, name)
            with open(path, errors="replace") as f:
                texts.append(f.read())
            os.unlink(path)
        return texts


@pytest.fixture(scope="session")
def sanitizer_reports(tmp_path_factory):
    if not os.environ.get("QUILLANE_SANITIZED"):
        return None
    return SanitizerReports(str(tmp_path_factory.mktemp("sanitizer")))


@pytest.fixture(autouse=True)
def no_sanitizer_report(sanitizer_reports):
    """A sanitizer report from any process of a test fails that test,
    whatever the exit status of its runs."""
    yield
    if sanitizer_reports is not None:
        reports = sanitizer_reports.take()
        if reports:
            pytest.fail("sanitizer report:\n" + "\n".join(reports)[-30000:], pytrace=False)
