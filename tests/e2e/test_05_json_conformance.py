"""The JSON reader and document tree against Python's json module.

Every fixture in json_fixtures/ is valid JSON. json_dump prints the tree
that a service client's reader and document make of it; the tree must hold
what json.loads gives, mapped by the reader's own rules:

- a member is an element named by its key ("_" for the empty key), an
  array item an element named "a"; duplicate keys stay, in order;
- [] is one item without content, {} one element with the empty name;
- strings are texts without leading and trailing white space, with an
  escaped zero read as a space; true, false and null are those words;
- a number is a text holding the number as written.

A scalar alone at the top gives no element (code 2); wrapped in an array it
reads like any other value.
"""
import json
import math
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "json_fixtures")
NAMES = sorted(f[:-5] for f in os.listdir(FIXTURES) if f.endswith(".json"))

sys.setrecursionlimit(20000)


class Number:
    def __init__(self, value):
        self.value = value

    def matches(self, text):
        if isinstance(self.value, int):
            try:
                return int(text) == self.value
            except ValueError:
                return False
        try:
            got = float(text)
        except ValueError:
            return False
        if math.isnan(self.value):
            return math.isnan(got)
        return got == self.value

    def __repr__(self):
        return "Number(%r)" % (self.value,)


def content_of(value):
    """The content the tree holds for a value parsed by json.loads."""
    if isinstance(value, list) and value and isinstance(value[0], tuple):
        return [[key if key else "_", content_of(v)] for key, v in value]
    if isinstance(value, list):
        if not value:
            return [["a", []]]
        return [["a", content_of(v)] for v in value]
    if isinstance(value, dict):  # only the empty object: pairs are kept as lists
        return [["", []]]
    if value is True:
        return ["true"]
    if value is False:
        return ["false"]
    if value is None:
        return ["null"]
    if isinstance(value, str):
        return [value.replace("\0", " ").strip(" \t\r\n")]
    return [Number(value)]


def pairs(items):
    return items if items else {}


def load(data):
    return json.loads(data.decode("utf-8"), object_pairs_hook=pairs)


def same(got, want, path="root"):
    if isinstance(want, Number):
        assert isinstance(got, str) and want.matches(got), "%s: %r is not %r" % (path, got, want)
        return
    if isinstance(want, str):
        assert got == want, "%s: %r != %r" % (path, got, want)
        return
    assert isinstance(got, list) and len(got) == len(want), "%s: %r != %r" % (path, got, want)
    for i, (g, w) in enumerate(zip(got, want)):
        same(g, w, "%s/%d" % (path, i))


def dump(build_dir, path, *args):
    tool = os.path.join(build_dir, "bin", "json_dump")
    out = subprocess.run([tool, path] + list(args), capture_output=True, check=True, timeout=60).stdout
    return json.loads(out.decode("ascii"))


@pytest.fixture(scope="module")
def tool_dir(build_dir):
    if not os.path.exists(os.path.join(build_dir, "bin", "json_dump")):
        pytest.fail("json_dump is not built in %s" % build_dir)
    return build_dir


def expected_top(value):
    """(error code, top-record content or None) for a document."""
    if isinstance(value, (list, dict)):
        return 0, content_of(value)
    return 2, None


@pytest.mark.parametrize("buffer", ["1048576", "1024"], ids=["buffer1MiB", "buffer1KiB"])
@pytest.mark.parametrize("name", NAMES)
def test_fixture_parses_to_the_json_module_values(tool_dir, name, buffer):
    path = os.path.join(FIXTURES, name + ".json")
    with open(path, "rb") as f:
        data = f.read()
    code, content = expected_top(load(data))
    got = dump(tool_dir, path, "--buffer", buffer)
    assert got["error"] == code
    if content is None:
        assert got["root"] is None
    else:
        assert got["root"][0] is None
        same(got["root"][1], content)


@pytest.mark.parametrize("name", NAMES)
def test_fixture_wrapped_in_an_array_and_unwrapped(tool_dir, name, tmp_path):
    with open(os.path.join(FIXTURES, name + ".json"), "rb") as f:
        data = f.read()
    wrapped = tmp_path / "wrapped.json"
    wrapped.write_bytes(b"[" + data + b"]")
    got = dump(tool_dir, str(wrapped), "--unwrap")
    assert got["error"] == 0
    # One item at the top: unwrapping hands out the item itself.
    assert got["root"][0] == "a"
    same(got["root"][1], content_of(load(data)))
