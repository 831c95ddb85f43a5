"""MongoDBRead and MongoDBWrite end to end: quillane-run with the product
plug-in, the real MongoDB C driver loaded at run time, MockupDB for the exact
commands and scripted failures, and the npm document server for
write-then-read round trips."""
import base64
import json
import os
import re
import urllib.parse

import pytest

from testenv.env import DRIVER_NOTE, action, graph
from testenv.mongo_servers import DocServer, MockMongo, documents, driver_dir, parse_document
from testenv.secret_spellings import AWKWARD, assert_no_spelling, spellings

SECRET = "s3cretPw"


@pytest.fixture
def mongo_app(app):
    app.set_config("mongodb/driverDir", driver_dir())
    return app


@pytest.fixture
def mock():
    m = MockMongo()
    yield m
    m.stop()


@pytest.fixture(scope="module")
def docs():
    d = DocServer()
    yield d
    d.stop()


def read_graph(uri, db="db1", coll="c1", filter=None, **params):
    children = "<filter>%s</filter>" % filter.replace("&", "&amp;").replace("<", "&lt;") if filter else ""
    return graph(action("MongoDBRead", children=children, URI=uri, dbSelected=db, collSelected=coll, **params),
                 clear_secrets=True)


def write_graph(uri, db="db1", coll="c1", some_cols=None, **params):
    children = ""
    if some_cols:
        children = "<someCols>%s</someCols>" % "".join("<s v='%s'/>" % c for c in some_cols)
    return graph(action("MongoDBWrite", children=children or None, URI=uri, dbSelected=db, collSelected=coll,
                        **params), clear_secrets=True)


def only_error(r):
    """What the run printed for the one message the action logged at level 1
    (the runner's own closing line left out): the message itself, with
    "ERROR: " before it unless it begins with that word already."""
    # The driver's own notes ("... mongoc: Falling back to malloc for
    # counters." when its shared counters cannot be had) are not ours.
    lines = [ln for ln in r.stderr.splitlines(True)
             if not re.match(r"ERROR: the action \d+ .* failed", ln) and not DRIVER_NOTE.match(ln)]
    text = "".join(lines)
    assert text.startswith("ERROR: "), r
    return text.rstrip("\n")


def as_logged(message):
    message = message.rstrip("\n")
    return message if message.startswith("ERROR: ") else "ERROR: " + message


# --- the driver and the connection -------------------------------------------

@pytest.mark.parametrize("files", [[], ["libmongoc-1.0.so.0"], ["libbson-1.0.so.0"]])
def test_missing_driver_names_the_file_it_looked_for(app, files):
    folder = app.path("driver", "x")
    folder = os.path.dirname(folder)
    for f in files:
        os.symlink(os.path.join(driver_dir(), f), os.path.join(folder, f))
    app.set_config("mongodb/driverDir", folder)
    r = app.run(read_graph("mongodb://127.0.0.1:1"))
    assert r.exit_code == 1 and r.rows == []
    assert only_error(r) == as_logged(
        "\nERROR: Cannot load/find MongoDB DLL's:\nI am searching for '%s/libmongoc-1.0.so.0'.\n"
        "Please install (or update) Additional Components to access MongoDB first." % folder)


def test_driver_folder_defaults_to_the_application_folder(app):
    app.set_config("mongodb/driverDir", None)
    r = app.run(read_graph("mongodb://127.0.0.1:1"))
    assert "I am searching for '%s/libmongoc-1.0.so.0'" % app.app_dir in only_error(r)


def test_library_lacking_an_entry_point_stays_unloaded(app):
    # A library that opens but has none of the driver's entry points.
    folder = os.path.dirname(app.path("fake", "x"))
    os.symlink(os.path.join(driver_dir(), "libbson-1.0.so.0"), os.path.join(folder, "libmongoc-1.0.so.0"))
    os.symlink(os.path.join(driver_dir(), "libbson-1.0.so.0"), os.path.join(folder, "libbson-1.0.so.0"))
    app.set_config("mongodb/driverDir", folder)
    r = app.run(read_graph("mongodb://127.0.0.1:1"))
    assert r.exit_code == 1
    assert "Cannot load/find MongoDB DLL's" in only_error(r)


def test_closed_port_fails_the_probe_with_the_password_masked(mongo_app, app):
    uri = "mongodb://user:%s@127.0.0.1:%d/?serverSelectionTimeoutMS=300&connectTimeoutMS=300" % (
        SECRET, app.closed_port)
    r = mongo_app.run(read_graph(uri))
    assert r.exit_code == 1 and r.rows == []
    msg = only_error(r)
    assert msg.startswith("ERROR: failed to create client:\nCode: ")
    code = msg.split("\n")[1][len("Code: "):]
    assert code.isdigit() and int(code) > 0
    assert "\nMessage: " in msg and msg.endswith(".")
    assert SECRET not in r.stderr


@pytest.mark.parametrize("uri, driver_text", [
    ("", "Invalid URI Schema"),
    ("mongodb//user:%s@127.0.0.1" % SECRET, "Invalid URI Schema"),
    # The driver quotes the value of an option it refuses.
    ("mongodb://user:%s@127.0.0.1/?journal=%s" % (SECRET, SECRET), 'Unsupported value for "journal": "***"'),
    ("mongodb://user:%s@127.0.0.1/?appName=a@b&journal=%s" % (SECRET, SECRET),
     'Unsupported value for "journal": "***"'),
])
def test_unparsable_uri_logs_the_driver_text_with_the_password_masked(mongo_app, uri, driver_text):
    r = mongo_app.run(read_graph(uri))
    assert r.exit_code == 1 and r.rows == []
    msg = only_error(r)
    assert msg.startswith("ERROR: failed to parse URI:\nmessage: ") and msg.endswith(".")
    assert driver_text in msg
    assert SECRET not in r.stderr


@pytest.mark.parametrize("kind, params, message", [
    ("read", dict(db=""), "ERROR: No database selected"),
    ("read", dict(coll=""), "ERROR: No collection selected"),
    ("write", dict(db=""), "ERROR: No database selected"),
    ("write", dict(coll=""), "ERROR: No collection selected"),
])
def test_missing_names_fail_after_the_probe(mongo_app, mock, kind, params, message):
    g = read_graph(mock.uri(), **params) if kind == "read" else write_graph(mock.uri(), **params)
    run = mock.start(mongo_app, g, input_rows=None if kind == "read" else (["a"], [["x"]]))
    mock.answer_probe()
    r = run.result(timeout=30)
    assert r.exit_code == 1 and r.rows == []
    assert only_error(r) == as_logged(message)


def test_uri_is_expanded_but_names_and_filter_are_not(mongo_app, mock):
    uri = mock.uri().replace(str(mock.port), "${port}")
    g = graph(action("MongoDBRead", children="<filter>{\"v\": \"${port}\"}</filter>", URI=uri,
                     dbSelected="d${port}", collSelected="c${port}"),
              variables={"port": mock.port}, clear_secrets=True)
    run = mock.start(mongo_app, g)
    mock.answer_probe()
    find = mock.receive_command("find")
    assert find.doc["find"] == "c${port}" and find.doc["$db"] == "d${port}"
    assert find.doc["filter"] == {"v": "${port}"}
    find.ok(cursor={"id": 0, "ns": "x.y", "firstBatch": []})
    r = run.result(timeout=30)
    assert r.exit_code == 0 and r.rows == [] and r.errors() == []


# --- MongoDBRead ---------------------------------------------------------------

def test_find_pages_through_the_cursor_with_selectors_for_any_id(mongo_app, mock):
    run = mock.start(mongo_app, read_graph(mock.uri(), filter='{"a": {"$gt": 1}}'))
    mock.answer_probe()
    find = mock.receive_command("find")
    assert find.doc["filter"] == {"a": {"$gt": 1}}
    find.ok(cursor={"id": 77, "ns": "db1.c1", "firstBatch": [{"_id": "a}b", "n": {"x": 1}}]})
    more = mock.receive_command("getMore")
    assert more.doc["getMore"] == 77 and more.doc["collection"] == "c1"
    more.ok(cursor={"id": 0, "ns": "db1.c1", "nextBatch": [{"_id": "Zürich ☃", "v": 2}, {"k": {"z": 1}, "_id": 3}]})
    r = run.result(timeout=30)
    assert r.exit_code == 0, r
    assert r.header == ["document", "ObjectID"]
    assert [json.loads(row["document"]) for row in r.rows] == [
        {"_id": "a}b", "n": {"x": {"$numberInt": "1"}}},
        {"_id": "Zürich ☃", "v": {"$numberInt": "2"}},
        {"k": {"z": {"$numberInt": "1"}}, "_id": {"$numberInt": "3"}},
    ]
    # The first element alone, whatever it holds.
    assert [json.loads(row["ObjectID"]) for row in r.rows] == [
        {"_id": "a}b"}, {"_id": "Zürich ☃"}, {"k": {"z": {"$numberInt": "1"}}}]


def test_empty_document_has_no_selector_and_removes_nothing(mongo_app, mock, docs):
    # An aggregation may yield documents without a member: their "ObjectID"
    # is missing, never the selector "{ }" that matches every document.
    run = mock.start(mongo_app, read_graph(mock.uri()))
    mock.answer_probe()
    mock.receive_command("find").ok(cursor={"id": 0, "ns": "db1.c1", "firstBatch": [{}, {"_id": 1}]})
    r = run.result(timeout=30)
    assert r.exit_code == 0, r
    assert [row["ObjectID"] for row in r.rows] == [None, '{ "_id" : { "$numberInt" : "1" } }']
    coll = docs.client().db1.keep_all
    coll.insert_many([{"k": i} for i in range(3)])
    rm = mongo_app.run(write_graph(docs.uri(), coll="keep_all", operation=3, colOID="ObjectID"),
                       input_rows=(["document", "ObjectID"], [[r.rows[0]["document"], None]]))
    assert rm.exit_code == 1 and rm.rows == []
    assert only_error(rm).startswith("ERROR: Could not parse ObjectID_JSON :\nBSON_ERR_CODE: ")
    assert coll.count_documents({}) == 3


def test_document_with_invalid_utf8_is_not_dropped_silently(mongo_app, mock):
    from bson.raw_bson import RawBSONDocument

    class Undecodable(RawBSONDocument):
        def items(self):  # MockupDB prints every reply it sends
            return [("raw", repr(self.raw))]

    def raw(*elements):
        body = b"".join(elements) + b"\x00"
        return Undecodable((len(body) + 4).to_bytes(4, "little") + body)

    bad = raw(b"\x10_id\x00" + (1).to_bytes(4, "little"), b"\x02s\x00" + (4).to_bytes(4, "little") + b"a\xffb\x00")
    run = mock.start(mongo_app, read_graph(mock.uri()))
    mock.answer_probe()
    mock.receive_command("find").ok(cursor={"id": 0, "ns": "db1.c1", "firstBatch": [bad, {"_id": 2}]})
    r = run.result(timeout=30)
    assert r.exit_code == 0 and r.errors() == [], r
    assert [row["document"] for row in r.rows] == [None, '{ "_id" : { "$numberInt" : "2" } }']
    # The selector of its first member still finds it.
    assert r.rows[0]["ObjectID"] == '{ "_id" : { "$numberInt" : "1" } }'
    assert [w for w in r.log(2) if "not valid UTF-8" in w and '"document" cell is left missing' in w], r


def test_without_object_id_column(mongo_app, mock):
    run = mock.start(mongo_app, read_graph(mock.uri(), getOID=False))
    mock.answer_probe()
    find = mock.receive_command("find")
    assert find.doc["filter"] == {}
    find.ok(cursor={"id": 0, "ns": "db1.c1", "firstBatch": [{"_id": 1}]})
    r = run.result(timeout=30)
    assert r.header == ["document"] and len(r.rows) == 1


@pytest.mark.parametrize("pipeline_text", [
    '[{"$match": {"a": 1}}, {"$project": {"a": 1}}]',
    '{"pipeline": [{"$match": {"a": 1}}, {"$project": {"a": 1}}]}',
])
def test_aggregate_sends_the_pipeline(mongo_app, mock, pipeline_text):
    run = mock.start(mongo_app, read_graph(mock.uri(), filter=pipeline_text, isAggregate=True))
    mock.answer_probe()
    agg = mock.receive_command("aggregate")
    assert agg.doc["aggregate"] == "c1"
    assert agg.doc["pipeline"] == [{"$match": {"a": 1}}, {"$project": {"a": 1}}]
    agg.ok(cursor={"id": 0, "ns": "db1.c1", "firstBatch": [{"_id": 5, "a": 1}]})
    r = run.result(timeout=30)
    assert r.exit_code == 0 and [json.loads(x["document"])["_id"] for x in r.rows] == [{"$numberInt": "5"}]


def test_cursor_error_gives_its_message_and_no_row(mongo_app, mock):
    run = mock.start(mongo_app, read_graph(mock.uri()))
    mock.answer_probe()
    mock.receive_command("find").command_err(code=2, errmsg="unknown operator: $bad")
    r = run.result(timeout=30)
    assert r.exit_code == 1 and r.rows == []
    assert only_error(r) == "ERROR: Could not find next document:\nBSON_ERR_CODE: 2\nBSON_ERR_MSG: unknown operator: $bad"


def test_cursor_error_after_rows_keeps_the_rows_made(mongo_app, mock):
    run = mock.start(mongo_app, read_graph(mock.uri()))
    mock.answer_probe()
    mock.receive_command("find").ok(cursor={"id": 9, "ns": "db1.c1", "firstBatch": [{"_id": 1}, {"_id": 2}]})
    mock.receive_command("getMore").command_err(code=43, errmsg="cursor id 9 not found")
    r = run.result(timeout=30)
    assert r.exit_code == 1 and len(r.rows) == 2
    assert "BSON_ERR_CODE: 43\nBSON_ERR_MSG: cursor id 9 not found" in only_error(r)


def test_server_that_stops_answering_fails_the_read(mongo_app, mock):
    run = mock.start(mongo_app, read_graph(mock.uri("serverSelectionTimeoutMS=2000&socketTimeoutMS=500")))
    mock.answer_probe()
    mock.receive_command("find")  # never answered
    r = run.result(timeout=60)
    assert r.exit_code == 1 and r.rows == []
    assert only_error(r).startswith("ERROR: Could not find next document:\nBSON_ERR_CODE: ")


def test_unparsable_filter(mongo_app, mock):
    run = mock.start(mongo_app, read_graph(mock.uri(), filter='{"a": '))
    mock.answer_probe()
    r = run.result(timeout=30)
    assert r.exit_code == 1 and r.rows == []
    assert only_error(r).startswith("ERROR: Could not parse filter:\nBSON_ERR_CODE: ")


# --- MongoDBWrite on MockupDB --------------------------------------------------

def answer_writes(mock, run, name):
    """Answers every `name` command until the run ends; returns
    [(command, its documents)] in order, and the run's result."""
    batches = []
    while True:
        try:
            req = mock.receive(timeout=0.2)
        except AssertionError:
            if run.done():
                return batches, run.result()
            continue
        assert req.command_name == name, req.doc
        docs = documents(req)
        batches.append((req, docs))
        req.ok(n=len(docs))


def test_insert_appends_fields_by_column_type(mongo_app, mock):
    header = ["name", "n:int", "x:double", "s"]
    rows = [["alpha", 4294967294, 1.5, "é ☃"], ["beta", None, None, None], ["", 0, -0.25, ""]]
    # An insert takes no selector: a column named like colOID is written too.
    run = mock.start(mongo_app, write_graph(mock.uri(), colOID="s"), input_rows=(header, rows))
    mock.answer_probe()
    ins = mock.receive_command("insert")
    docs = documents(ins)
    ins.ok(n=len(docs))
    r = run.result(timeout=30)
    assert r.exit_code == 0, r
    assert ins.doc["insert"] == "c1" and ins.doc["ordered"] is True
    plain = [{k: v for k, v in d.items() if k != "_id"} for d in docs]
    assert plain == [{"name": "alpha", "n": 4294967294, "x": 1.5, "s": "é ☃"},
                     {"name": "beta", "n": None, "x": None, "s": None},
                     {"name": "", "n": 0, "x": -0.25, "s": ""}]
    assert type(docs[0]["n"]).__name__ == "Int64" and type(docs[2]["n"]).__name__ == "Int64"
    assert r.header == ["name", "n", "x", "s"]
    # Every row passes on unchanged (the runner prints integers signed).
    assert [list(row.values()) for row in r.rows] == [["alpha", -2, 1.5, "é ☃"]] + rows[1:]


@pytest.mark.parametrize("count, max_cnt, sizes", [
    (2500, 1000, [1000, 1000, 500]),
    (2000, 1000, [1000, 1000]),
    (3, 0, [1, 1, 1]),
    (3, -4, [1, 1, 1]),
])
def test_inserts_go_in_bulks_of_max_cnt(mongo_app, mock, count, max_cnt, sizes):
    rows = [["r%d" % i] for i in range(count)]
    run = mock.start(mongo_app, write_graph(mock.uri(), maxCnt=max_cnt), input_rows=(["k"], rows))
    mock.answer_probe()
    batches, r = answer_writes(mock, run, "insert")
    assert r.exit_code == 0, r
    assert [len(d) for _, d in batches] == sizes
    assert [d["k"] for _, docs in batches for d in docs] == [x[0] for x in rows]
    assert len(r.rows) == count


@pytest.mark.parametrize("operation, upsert", [(1, False), (2, True)])
def test_update_sets_every_column_but_the_selector(mongo_app, mock, operation, upsert):
    header = ["a", "ObjectID", "n:int"]
    rows = [["x", '{ "_id" : { "$oid" : "5f0c8a3e2b1d4c0012345678" } }', 7],
            ["y", '{ "_id" : "a}b" }', None],
            ["z", '{ "_id" : "Zürich ☃" }', 9]]
    run = mock.start(mongo_app, write_graph(mock.uri(), operation=operation, colOID="ObjectID"),
                     input_rows=(header, rows))
    mock.answer_probe()
    batches, r = answer_writes(mock, run, "update")
    assert r.exit_code == 0, r
    (req, ups), = batches
    from bson import ObjectId
    assert [u["q"] for u in ups] == [{"_id": ObjectId("5f0c8a3e2b1d4c0012345678")}, {"_id": "a}b"},
                                     {"_id": "Zürich ☃"}]
    assert [u["u"] for u in ups] == [{"$set": {"a": "x", "n": 7}}, {"$set": {"a": "y", "n": None}},
                                     {"$set": {"a": "z", "n": 9}}]
    assert all(u.get("upsert", False) is upsert for u in ups)
    assert len(r.rows) == 3


@pytest.mark.parametrize("params, cell, expected", [
    (dict(colSelectionType=1, some_cols=["ObjectID", "b"]), None, {"$set": {"b": "B"}}),
    (dict(colSelectionType=2, colJSON="j"), '{"p": 1}', {"$set": {"p": 1}}),
    (dict(colSelectionType=3, colFreeForm="j"), '{"$inc": {"p": 1}}', {"$inc": {"p": 1}}),
])
def test_update_document_by_selection_type(mongo_app, mock, params, cell, expected):
    rows = [['{"_id": 1}', "B", cell or ""]]
    run = mock.start(mongo_app, write_graph(mock.uri(), operation=1, colOID="ObjectID", **params),
                     input_rows=(["ObjectID", "b", "j"], rows))
    mock.answer_probe()
    [(req, ups)], r = answer_writes(mock, run, "update")
    assert r.exit_code == 0, r
    assert ups[0]["q"] == {"_id": 1} and ups[0]["u"] == expected


def test_remove_by_selector(mongo_app, mock):
    rows = [['{ "_id" : "a}b" }'], ['{ "_id" : "ü" }']]
    run = mock.start(mongo_app, write_graph(mock.uri(), operation=3, colOID="ObjectID"),
                     input_rows=(["ObjectID"], rows))
    mock.answer_probe()
    [(req, dels)], r = answer_writes(mock, run, "delete")
    assert r.exit_code == 0, r
    assert [d["q"] for d in dels] == [{"_id": "a}b"}, {"_id": "ü"}]
    assert len(r.rows) == 2


def test_rows_failing_the_test_pass_unwritten_and_do_not_count(mongo_app, mock):
    rows = [["w", "1"], ["skip", "2"], ["w", "3"], ["skip", "4"], ["w", "5"], ["skip", "6"]]
    run = mock.start(mongo_app, write_graph(mock.uri(), maxCnt=2, writeAllRows=False, testCol="t", testValue="w"),
                     input_rows=(["t", "v"], rows))
    mock.answer_probe()
    batches, r = answer_writes(mock, run, "insert")
    # The last rows were all filtered out: no empty bulk, no error.
    assert r.exit_code == 0 and r.errors() == [], r
    assert [[d["v"] for d in docs] for _, docs in batches] == [["1", "3"], ["5"]]
    assert [list(x.values()) for x in r.rows] == rows


def test_write_error_fails_the_run(mongo_app, mock):
    run = mock.start(mongo_app, write_graph(mock.uri()), input_rows=(["k"], [["a"], ["b"]]))
    mock.answer_probe()
    ins = mock.receive_command("insert")
    ins.ok(n=0, writeErrors=[{"index": 0, "code": 11000, "errmsg": "E11000 duplicate key error"}])
    r = run.result(timeout=30)
    assert r.exit_code == 1
    assert only_error(r) == "ERROR: bulk operation failed:\nmessage: E11000 duplicate key error."


@pytest.mark.parametrize("params, header, message", [
    (dict(writeAllRows=False, testCol="t"), ["k"], "\nERROR : cannot find column 't' to test\n"),
    (dict(operation=1, colOID="oid"), ["k"], "ObjectID Column 'oid' not found\n"),
    (dict(operation=3, colOID=""), ["k"], "ObjectID Column '' not found\n"),
    (dict(colSelectionType=2, colJSON="j"), ["k"], "JSON Column 'j' not found\n"),
    (dict(colSelectionType=3, colFreeForm="f"), ["k"], "Free-form JSON Column 'f' not found\n"),
    (dict(colSelectionType=1, some_cols=["k", "nope"]), ["k"], "Column 'nope' not found\n"),
    (dict(colSelectionType=1), ["k"], "No column selected\n"),
    (dict(operation=1, colOID="k"), ["k"], "No column selected\n"),
    (dict(operation=2, colOID="k", colSelectionType=1, some_cols=["k"]), ["k", "b"], "No column selected\n"),
    (dict(colSelectionType=2, colJSON="k"), ["k"], "ERROR: Could not parse JSON document:\nBSON_ERR_CODE: "),
    (dict(operation=1, colOID="k", colSelectionType=3, colFreeForm="k"), ["k"],
     "ERROR: Could not parse JSON document:\nBSON_ERR_CODE: "),
    (dict(operation=3, colOID="k"), ["k"], "ERROR: Could not parse ObjectID_JSON :\nBSON_ERR_CODE: "),
    # No way to make the document: refused before any row is written.
    (dict(colSelectionType=7), ["k"], "ERROR: unknown colSelectionType 7\n"),
    (dict(operation=2, colOID="k", colSelectionType=-1), ["k"], "ERROR: unknown colSelectionType -1\n"),
])
def test_write_setup_errors(mongo_app, docs, params, header, message):
    r = mongo_app.run(write_graph(docs.uri(), coll="setup_errors", **params),
                      input_rows=(header, [["{not json"] * len(header)]))
    assert r.exit_code == 1 and r.rows == [], r
    assert only_error(r).startswith(as_logged(message))
    assert docs.client().db1.setup_errors.count_documents({}) == 0


def test_operation_out_of_range_writes_nothing(mongo_app, docs):
    r = mongo_app.run(write_graph(docs.uri(), coll="op9", operation=9, colOID="k"), input_rows=(["k"], [["x"]]))
    assert r.exit_code == 0 and r.errors() == [] and r.rows == []
    assert docs.client().db1.op9.count_documents({}) == 0


def test_no_input_row_connects_nowhere(mongo_app):
    r = mongo_app.run(write_graph("not a uri"), input_rows=(["k"], []))
    assert r.exit_code == 0 and r.errors() == []


# --- round trips on the document server ----------------------------------------

def test_write_then_read_gives_back_the_values(mongo_app, docs):
    header = ["name", "n:int", "x:double", "note"]
    rows = []
    for i in range(500):
        rows.append(["row %d é" % i, None if i % 7 == 0 else i * 3, None if i % 5 == 0 else i / 4,
                     "" if i % 3 == 0 else (None if i % 3 == 1 else "n%d" % i)])
    w = mongo_app.run(write_graph(docs.uri(), coll="roundtrip", maxCnt=120), input_rows=(header, rows))
    assert w.exit_code == 0 and w.errors() == [], w
    r = mongo_app.run(read_graph(docs.uri(), coll="roundtrip"))
    assert r.exit_code == 0 and r.errors() == [], r
    got = [parse_document(x["document"]) for x in r.rows]
    assert sorted(([d["name"], d["n"], d["x"], d["note"]] for d in got), key=lambda v: v[0]) == \
        sorted(rows, key=lambda v: v[0])
    assert all(json.loads(x["ObjectID"]) == {"_id": json.loads(x["document"])["_id"]} for x in r.rows)


def test_update_by_object_id_changes_exactly_those_documents(mongo_app, docs):
    coll = docs.client().db1.by_oid
    mongo_app.run(write_graph(docs.uri(), coll="by_oid"), input_rows=(["k:int"], [[i] for i in range(20)]))
    read = mongo_app.run(read_graph(docs.uri(), coll="by_oid"))
    assert len(read.rows) == 20
    chosen = [x for x in read.rows if parse_document(x["document"])["k"] % 3 == 0]
    upd = mongo_app.run(write_graph(docs.uri(), coll="by_oid", operation=1, colOID="ObjectID", colSelectionType=1,
                                    some_cols=["status"]),
                        input_rows=(["ObjectID", "status"], [[x["ObjectID"], "seen"] for x in chosen]))
    assert upd.exit_code == 0 and upd.errors() == [], upd
    changed = sorted(d["k"] for d in coll.find({"status": "seen"}))
    assert changed == [k for k in range(20) if k % 3 == 0]
    assert coll.count_documents({}) == 20


def test_remove_and_upsert_by_object_id(mongo_app, docs):
    coll = docs.client().db1.rm
    mongo_app.run(write_graph(docs.uri(), coll="rm"), input_rows=(["k:int"], [[i] for i in range(6)]))
    read = mongo_app.run(read_graph(docs.uri(), coll="rm", filter='{"k": {"$lt": 3}}'))
    assert len(read.rows) == 3
    rm = mongo_app.run(write_graph(docs.uri(), coll="rm", operation=3, colOID="ObjectID"),
                       input_rows=(["ObjectID"], [[x["ObjectID"]] for x in read.rows]))
    assert rm.exit_code == 0, rm
    assert sorted(d["k"] for d in coll.find()) == [3, 4, 5]
    new_id = '{ "_id" : { "$oid" : "5f0c8a3e2b1d4c00000000aa" } }'
    up = mongo_app.run(write_graph(docs.uri(), coll="rm", operation=2, colOID="ObjectID"),
                       input_rows=(["ObjectID", "k:int"], [[new_id, 42], [new_id, 43]]))
    assert up.exit_code == 0, up
    assert sorted(d["k"] for d in coll.find()) == [3, 4, 5, 43]


def test_all_filtered_input_finishes_without_error(mongo_app, docs):
    r = mongo_app.run(write_graph(docs.uri(), coll="filtered", writeAllRows=False, testCol="t", testValue="yes"),
                      input_rows=(["t"], [["no"], ["no"], [None]]))
    assert r.exit_code == 0 and r.errors() == [], r
    assert len(r.rows) == 3
    assert docs.client().db1.filtered.count_documents({}) == 0


def test_aggregate_on_the_document_server(mongo_app, docs):
    mongo_app.run(write_graph(docs.uri(), coll="agg"), input_rows=(["g", "v:int"], [["a", 1], ["b", 2], ["a", 3]]))
    r = mongo_app.run(read_graph(docs.uri(), coll="agg", isAggregate=True, getOID=False,
                                 filter='[{"$match": {"g": "a"}}, {"$sort": {"v": -1}}]'))
    assert r.exit_code == 0, r
    assert [parse_document(x["document"])["v"] for x in r.rows] == [3, 1]


# --- the password in the driver's and the server's texts ----------------------

# A password that every spelling changes, percent-encoded in the string.
PASSWORD = AWKWARD
ENCODED = urllib.parse.quote(PASSWORD, safe="")


def login_uri(port, options=""):
    """A connection string with user and password that MockupDB can let in:
    PLAIN sends the password in one step."""
    return ("mongodb://user:%s@127.0.0.1:%d/?authMechanism=PLAIN&serverSelectionTimeoutMS=3000"
            "&socketTimeoutMS=3000%s" % (ENCODED, port, options))


def accept_login(mock):
    req = mock.receive_command("saslStart")
    # The driver sends the PLAIN message Base64-encoded: the password arrived
    # as it is, escapes undone.
    assert base64.b64decode(req.doc["payload"]) == b"\0user\0" + PASSWORD.encode()
    req.ok(conversationId=1, done=True, payload=b"")


def everything_shown(r):
    return r.stderr + r.stdout + json.dumps(r.rows, ensure_ascii=False)


def driver_notes(r):
    return [t for lv, t in r.logs if lv == 0]


def test_driver_warning_that_quotes_the_password_is_masked(mongo_app, mock):
    # The driver warns about a compressor it does not know and quotes its
    # value, escapes undone; the run goes on.
    run = mock.start(mongo_app, read_graph(login_uri(mock.port, "&compressors=" + ENCODED)))
    accept_login(mock)
    mock.answer_probe()
    mock.receive_command("find").ok(cursor={"id": 0, "ns": "db1.c1", "firstBatch": [{"_id": 1, "v": "x"}]})
    r = run.result(timeout=30)
    assert r.exit_code == 0 and r.errors() == [], r
    assert [parse_document(x["document"]) for x in r.rows] == [{"_id": 1, "v": "x"}]
    assert any("Unsupported compressor: '***'" in n for n in driver_notes(r)), r.stderr
    assert_no_spelling(everything_shown(r), PASSWORD)


@pytest.mark.parametrize("uri, note, error", [
    # A warning from the driver, then its error, each quoting the value.
    ("mongodb://user:%s@127.0.0.1:{port}/?readPreferenceTags=%s" % (ENCODED, ENCODED),
     'Unsupported value for "readpreferencetags": "***"', 'Unsupported value for "readPreferenceTags": "***"'),
    # An unescaped ':' makes the driver quote the password it refuses.
    ("mongodb://user:%s:x@127.0.0.1:{port}/" % ENCODED, None, 'Password "***" must not have unescaped chars'),
])
def test_driver_texts_about_the_connection_string_mask_the_password(mongo_app, app, uri, note, error):
    r = mongo_app.run(read_graph(uri.replace("{port}", str(app.closed_port))))
    assert r.exit_code == 1 and r.rows == []
    if note:
        assert any(note in n for n in driver_notes(r)), r.stderr
    assert error in only_error(r)
    assert_no_spelling(everything_shown(r), PASSWORD)


@pytest.mark.parametrize("spelling", sorted(spellings(PASSWORD)))
def test_server_message_echoing_the_password_is_masked(mongo_app, mock, spelling):
    echoed = spellings(PASSWORD)[spelling]
    run = mock.start(mongo_app, read_graph(login_uri(mock.port)))
    accept_login(mock)
    mock.answer_probe()
    mock.receive_command("find").command_err(code=13, errmsg="not authorized for user with pwd %s on db1" % echoed)
    r = run.result(timeout=30)
    assert r.exit_code == 1 and r.rows == []
    # Only the password is replaced: the line still says what went wrong.
    assert only_error(r) == ("ERROR: Could not find next document:\nBSON_ERR_CODE: 13\n"
                             "BSON_ERR_MSG: not authorized for user with pwd *** on db1")
    assert_no_spelling(everything_shown(r), PASSWORD)


def test_write_error_echoing_the_password_is_masked(mongo_app, mock):
    run = mock.start(mongo_app, write_graph(login_uri(mock.port)), input_rows=(["k"], [["a"]]))
    accept_login(mock)
    mock.answer_probe()
    ins = mock.receive_command("insert")
    ins.ok(n=0, writeErrors=[{"index": 0, "code": 121, "errmsg": "Document failed validation: {\"password\": "
                              "\"%s\", \"k\": \"a\"}" % spellings(PASSWORD)["JSON, HTML-safe writer"]}])
    r = run.result(timeout=30)
    assert r.exit_code == 1
    assert only_error(r) == ('ERROR: bulk operation failed:\nmessage: Document failed validation: '
                             '{"password": "***", "k": "a"}.')
    assert_no_spelling(everything_shown(r), PASSWORD)


# --- saving ------------------------------------------------------------------

def test_save_seals_the_uri_and_keeps_the_parameters(mongo_app):
    mongo_app.set_config("secretBox/key1", "0123abcd")
    mongo_app.set_config("secretBox/key2", "89ef4567")
    uri = "mongodb://user:%s@db.example:27017" % SECRET
    text = graph(action("MongoDBRead", children="<q>{\"a\": \"&lt;x&gt;\"}</q>", URI=uri, dbSelected="d",
                        collSelected="c", getOID=False),
                 action("MongoDBWrite", children="<someCols><s v='a'/><s v='b'/></someCols>", URI=uri,
                        dbSelected="d", collSelected="c", operation=2, colOID="ObjectID", colSelectionType=1,
                        maxCnt=10, writeAllRows=False, testCol="t", testValue="v"),
                 clear_secrets=False)
    # Plain-text connection strings load as written; the save seals them.
    saved = mongo_app.run_raw(["--save", mongo_app.write_graph(text)])
    assert saved.returncode == 0, saved.stderr
    assert SECRET not in saved.stdout and "URI='" in saved.stdout
    assert "<filter>{&quot;a&quot;: &quot;&lt;x&gt;&quot;}</filter></MongoDBRead>" in saved.stdout or \
        "<filter>{\"a\": \"&lt;x&gt;\"}</filter></MongoDBRead>" in saved.stdout
    assert " getOID='0'" in saved.stdout
    for part in (" operation='2'", " colOID='ObjectID'", " colSelectionType='1'", " maxCnt='10'",
                 " writeAllRows='0'", " testCol='t'", " testValue='v'", "<s v='a'/><s v='b'/>", "</MongoDBWrite>"):
        assert part in saved.stdout
    # The sealed form opens again: a second save in clear shows the URI.
    again = mongo_app.run_raw(["--save", mongo_app.write_graph(saved.stdout), "--clear-secrets"])
    assert again.returncode == 0, again.stderr
    assert again.stdout.count("URI='%s'" % uri) == 2


# --- the sample graph ----------------------------------------------------------

def test_sample_round_trip_script(build_dir):
    import subprocess
    from testenv.csvfile import read_csv
    script = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                          "examples", "mongodb_roundtrip", "run.sh")
    proc = subprocess.run(["bash", script, build_dir], capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)
    assert proc.returncode == 0, proc.stderr
    assert "ERROR" not in proc.stderr
    rows = list(csv_rows(proc.stdout))
    sample = read_csv(os.path.join(os.path.dirname(script), "customers.csv"))[1]
    assert [parse_document(r[0])["name"] for r in rows] == [s["name"] for s in sample]
    assert [parse_document(r[0])["orders"] for r in rows] == [s["orders"] for s in sample]


def csv_rows(text):
    import csv
    import io
    reader = csv.reader(io.StringIO(text))
    assert next(reader) == ["document", "ObjectID"]
    return reader
