"""SharepointUpload end to end: quillane-run, the real curl over HTTPS on
loopback, and the fake Microsoft Graph service with the maker's relay. List
items go through $batch (the fake runs each request through its own routes),
files through single PUTs or upload sessions on the tenant's host, and
deletions are judged by what the service answered."""
import json
import os
import subprocess
import time
import urllib.parse

import pytest

from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService

RELAY = "relay.quillane.test"
TENANT = "contoso.sharepoint.com"
HOSTS = ["graph.microsoft.com", RELAY, TENANT]
STATUS = "_statusSharepointUpload"
# The third site of the fake: the two default ones come first.
OPS_ID = "contoso.sharepoint.com,00000003-1111-4111-8111-000000000003,00000003-2222-4222-8222-000000000003"
TASKS_ID = "00000003-3333-4333-8333-000000000001"
ARCHIVE_ID = "00000003-3333-4333-8333-000000000002"
DRIVE_ID = "b!3-drive-1"
COLUMNS = [{"name": n} for n in ("Title", "Price", "Note", "ID")]


def ops_site(tasks_items=(), archive_items=(), files=None):
    return {"hostname": TENANT, "path": "/sites/Ops", "displayName": "Ops",
            "lists": [{"displayName": "Tasks", "columns": COLUMNS, "items": list(tasks_items)},
                      {"displayName": "Archive", "columns": COLUMNS, "items": list(archive_items)}],
            "drives": {"Documents": files or {}}}


@pytest.fixture
def svc(app):
    s = app.start_service(GraphService, HOSTS, name="graph")
    app.set_config("relay/host", RELAY)
    return s


def seed(svc, **kw):
    svc.control("seed", {"sites": [ops_site(**kw)]})


def upload_graph(**params):
    for k, v in (("siteName", "Ops"), ("filterSite", "Ops"), ("listName", "Tasks"), ("appID", CLIENT_ID),
                 ("password", CLIENT_SECRET)):
        params.setdefault(k, v)
    return graph(action("SharepointUpload", **params), clear_secrets=True)


def run(app, header, rows, **params):
    return app.run(upload_graph(**params), input_rows=(list(header), [list(r) for r in rows]))


def batches(svc):
    return [r.json()["requests"] for r in svc.requests() if r.path == "/v1.0/$batch"]


def list_items(svc, name="Tasks"):
    return svc.control("items", {"site": "Ops", "list": name})


def fields_of(svc, name="Tasks"):
    return [{k: v for k, v in i["fields"].items()} for i in list_items(svc, name)["items"]]


def tokens(svc):
    return svc.control("state")["tokens"]


def assert_nothing_secret_on_command_line(app, svc):
    app.assert_no_secret_in_args(CLIENT_SECRET, urllib.parse.quote(CLIENT_SECRET, safe=""), *tokens(svc))
    for call in app.curl_calls():
        assert not any("Bearer" in a or "tempauth" in a or "uploadSession" in a for a in call.args), call.args


def refusals(res):
    return [e for e in res.errors() if e.startswith("ERROR SharepointUpload: row ")]


ITEMS_URL = "/sites/%s/lists/%s/items" % (OPS_ID, TASKS_ID)
BATCH_URL = "https://graph.microsoft.com/v1.0/$batch"


# --- inserting ---------------------------------------------------------------

def test_insert_45_rows_in_three_chained_batches_of_strings(app, svc):
    seed(svc)
    odd = 'say "hi" \\ back\nnext line\tand a tab'
    rows = [["task %d" % i, i * 10, odd if i == 30 else "n%d" % i] for i in range(45)]
    res = run(app, ["Title", "Price:int", "Note"], rows, mode=0, operation=1)
    assert res.exit_code == 0, res
    assert [[r["Title"], r["Price"], r["Note"]] for r in res.rows] == rows
    sent = batches(svc)
    assert [len(b) for b in sent] == [20, 20, 5]
    for b in sent:
        for k, r in enumerate(b):
            want = {"id": str(k), "method": "POST", "url": ITEMS_URL,
                    "body": {"fields": {"Title": rows[0][0], "Price": "0", "Note": rows[0][2]}},
                    "headers": {"Content-Type": "application/json"}}
            if k:
                want["dependsOn"] = [str(k - 1)]
            assert set(r) == set(want)
            assert {x: r[x] for x in r if x != "body"} == {x: want[x] for x in want if x != "body"}
            assert all(isinstance(v, str) for v in r["body"]["fields"].values())
    assert sent[1][0]["body"]["fields"] == {"Title": "task 20", "Price": "200", "Note": "n20"}
    # The byte form: members in column order, the value escaped, no blanks.
    raw = [r.body for r in svc.requests() if r.path == "/v1.0/$batch"][1]
    assert (b'{"fields":{"Title":"task 30","Price":"300","Note":"say \\"hi\\" \\\\ back\\nnext line\\tand a tab"}}'
            in raw)
    stored = fields_of(svc)
    assert len(stored) == 45
    assert stored[30]["Note"] == odd and stored[44]["Title"] == "task 44"
    assert_nothing_secret_on_command_line(app, svc)
    # The argument list of a JSON POST; the bearer header and the body went
    # into the configuration on standard input.
    posts = [c.args for c in app.curl_calls() if BATCH_URL in c.args]
    assert posts == [["-gs", BATCH_URL, "-H", "Content-Type: application/json", "-X", "POST", "-K", "-"]] * 3


def test_insert_of_exactly_20_rows_is_one_batch(app, svc):
    seed(svc)
    res = run(app, ["Title"], [["t%d" % i] for i in range(20)], mode=0, operation=1)
    assert res.exit_code == 0, res
    assert [len(b) for b in batches(svc)] == [20]


def test_typed_cells_are_sent_as_the_texts_they_show(app, svc):
    seed(svc)
    res = run(app, ["Title", "Price:int", "Note:double"], [["a", -5, 0.1], ["b", None, None], ["c", 7, 1e21]],
              mode=0, operation=1)
    assert res.exit_code == 0, res
    assert [{k: v for k, v in r["body"]["fields"].items()} for r in batches(svc)[0]] == [
        {"Title": "a", "Price": "-5", "Note": "0.1"}, {"Title": "b", "Price": "", "Note": ""},
        {"Title": "c", "Price": "7", "Note": "1e+21"}]


INSERT_ROWS = [["t%d" % i, str(i)] for i in range(1, 11)]


def test_refused_row_is_reported_with_its_number_and_fails_the_run(app, svc):
    seed(svc)
    # The 7th insert is refused; the inserts chained after it fail with 424.
    svc.control("fault", {"kind": "error", "status": 400, "code": "invalidRequest",
                          "message": "One or more fields are not valid", "method": "POST",
                          "path": "/v1.0/sites/*/lists/*/items", "after": 6})
    res = run(app, ["Title", "Price"], INSERT_ROWS, mode=0, operation=1)
    assert res.exit_code == 1, res
    assert [r["Title"] for r in res.rows] == [r[0] for r in INSERT_ROWS]
    assert refusals(res) == [
        "ERROR SharepointUpload: row 7 refused: 400 invalidRequest: One or more fields are not valid",
        "ERROR SharepointUpload: row 8 refused: 424 FailedDependency: depends on row 7",
        "ERROR SharepointUpload: row 9 refused: 424 FailedDependency: depends on row 8",
        "ERROR SharepointUpload: row 10 refused: 424 FailedDependency: depends on row 9"]
    assert [f["Title"] for f in fields_of(svc)] == ["t1", "t2", "t3", "t4", "t5", "t6"]


@pytest.mark.parametrize("retry_after,pause", [(7, 7000), (300, 60000)])
def test_throttled_insert_is_sent_again_with_the_ones_after_it(app, svc, retry_after, pause):
    seed(svc)
    svc.control("fault", {"kind": "throttle", "retry_after": retry_after, "method": "POST",
                          "path": "/v1.0/sites/*/lists/*/items", "after": 3})
    res = run(app, ["Title", "Price"], INSERT_ROWS, mode=0, operation=1)
    assert res.exit_code == 0, res
    assert refusals(res) == []
    assert res.sleeps == [pause]
    first, again = batches(svc)
    assert len(first) == 10
    # The throttled request and those that waited for it, chained anew.
    assert [r["id"] for r in again] == [str(k) for k in range(3, 10)]
    assert "dependsOn" not in again[0] and [r["dependsOn"] for r in again[1:]] == [[str(k)] for k in range(3, 9)]
    assert [f["Title"] for f in fields_of(svc)] == [r[0] for r in INSERT_ROWS]


def test_throttling_that_does_not_end_refuses_the_rows_after_nretry_resends(app, svc):
    seed(svc)
    svc.control("fault", {"kind": "throttle", "retry_after": 2, "method": "POST",
                          "path": "/v1.0/sites/*/lists/*/items", "after": 8, "times": -1})
    res = run(app, ["Title", "Price"], INSERT_ROWS, mode=0, operation=1, nRetry=2)
    assert res.exit_code == 1, res
    assert len(batches(svc)) == 3 and res.sleeps == [2000, 2000]
    assert refusals(res) == ["ERROR SharepointUpload: row 9 refused: 429 TooManyRequests: Too many requests.",
                             "ERROR SharepointUpload: row 10 refused: 424 FailedDependency: depends on row 9"]
    assert len(fields_of(svc)) == 8
    assert len(res.rows) == 10


# --- updating and deleting items -----------------------------------------------

def test_update_sets_the_other_columns_as_strings(app, svc):
    seed(svc, tasks_items=[{"id": "1", "fields": {"Title": "a", "Price": "1"}},
                           {"id": "2", "fields": {"Title": "b", "Price": "2"}}])
    res = run(app, ["ID:int", "Title", "Price:int"], [[2, "B", 20], [1, "A", 10]], mode=0, operation=3, colID="ID")
    assert res.exit_code == 0, res
    assert [r["Title"] for r in res.rows] == ["B", "A"]
    (sent,) = batches(svc)
    assert sent == [{"id": "0", "method": "PATCH", "url": ITEMS_URL + "/2/fields",
                     "body": {"Title": "B", "Price": "20"}, "headers": {"Content-Type": "application/json"}},
                    {"id": "1", "method": "PATCH", "url": ITEMS_URL + "/1/fields",
                     "body": {"Title": "A", "Price": "10"}, "headers": {"Content-Type": "application/json"}}]
    assert [(f["Title"], f["Price"]) for f in fields_of(svc)] == [("A", "10"), ("B", "20")]


def test_update_whose_only_column_is_the_id_sends_an_empty_object(app, svc):
    seed(svc, tasks_items=[{"id": "1", "fields": {"Title": "a"}}])
    res = run(app, ["ID"], [["1"]], mode=0, operation=3, colID="ID")
    assert res.exit_code == 0, res
    assert [r.body for r in svc.requests() if r.path == "/v1.0/$batch"][0].endswith(
        b'"url":"%s/1/fields","body":{},"headers":{"Content-Type":"application/json"}}]}' % ITEMS_URL.encode())


def test_item_ids_stay_one_path_segment(app, svc):
    seed(svc, tasks_items=[{"id": "1", "fields": {"Title": "a"}}, {"id": "7", "fields": {"Title": "b"}}],
         archive_items=[{"id": "1", "fields": {"Title": "keep me"}}])
    injecting = '7","method":"DELETE","url":"%s/1' % ITEMS_URL
    climbing = "1/../../%s/items/1" % ARCHIVE_ID
    ids = ["1", injecting, climbing, "", ".."]
    res = run(app, ["ID"], [[i] for i in ids], mode=0, operation=4, colID="ID")
    assert res.exit_code == 1, res
    assert [r["ID"] for r in res.rows] == ids
    (sent,) = batches(svc)
    assert [r["url"] for r in sent] == [ITEMS_URL + "/1", ITEMS_URL + "/" + urllib.parse.quote(injecting, safe=""),
                                        ITEMS_URL + "/" + urllib.parse.quote(climbing, safe="")]
    assert [r["method"] for r in sent] == ["DELETE"] * 3
    # Item 7 is not touched by the text that names it, nor the other list's item.
    assert [i["id"] for i in list_items(svc)["items"]] == ["7"]
    assert fields_of(svc, "Archive") == [{"Title": "keep me"}]
    # Rows without an id are refused at once, the others when their batch is answered.
    assert sorted(refusals(res)) == [
        "ERROR SharepointUpload: row 2 refused: 404 itemNotFound: The resource could not be found.",
        "ERROR SharepointUpload: row 3 refused: 404 itemNotFound: The resource could not be found.",
        "ERROR SharepointUpload: row 4 refused: no item id in column 'ID'",
        "ERROR SharepointUpload: row 5 refused: the item id '..' in column 'ID' is refused: it would name another "
        "place in the address"]


# --- writes whose answer is lost ------------------------------------------------

def in_doubt(res):
    return [e for e in res.errors() if e.endswith(": no answer from the service; the record may have been created")]


@pytest.mark.parametrize("fault", [{"kind": "cut", "bytes": 40}, {"kind": "truncate", "bytes": 40}],
                         ids=["connection-dropped", "answer-cut"])
def test_an_insert_batch_whose_answer_is_lost_is_not_sent_again(app, svc, fault):
    seed(svc)
    # The service stores the rows, then its answer stops part way.
    svc.control("fault", dict(fault, path="/v1.0/$batch", method="POST"))
    rows = [["t%d" % i, str(i)] for i in range(1, 4)]
    res = run(app, ["Title", "Price"], rows, mode=0, operation=1)
    assert res.exit_code == 1, res
    assert len(batches(svc)) == 1
    assert [f["Title"] for f in fields_of(svc)] == ["t1", "t2", "t3"]
    assert in_doubt(res) == ["ERROR SharepointUpload: row %d: no answer from the service; the record may have been "
                             "created" % i for i in (1, 2, 3)]
    assert "ERROR SharepointUpload: 3 row(s) in doubt: the service may have stored them; they were not sent again" \
        in res.errors()


def test_a_list_creation_whose_answer_is_lost_is_not_sent_again(app, svc):
    seed(svc)
    svc.control("fault", {"kind": "cut", "bytes": 40, "method": "POST", "path": "/v1.0/sites/*/lists"})
    res = run(app, ["Title"], [["a"]], mode=0, operation=0, listName="Fresh")
    assert res.exit_code == 1, res
    assert len(creations(svc)) == 1 and batches(svc) == []
    assert list_items(svc, "Fresh")["items"] == []
    assert in_doubt(res) == ["ERROR SharepointUpload: list 'Fresh': no answer from the service; the record may have "
                             "been created"]
    assert res.rows == []


def test_a_refused_first_connection_is_run_again_and_stored_once(app, svc):
    seed(svc)
    # The first batch POST meets a port that refuses it (curl exit 7): it
    # never reached the service, so it may run again.
    marker = app.path("refused-once")
    script = ("#!/bin/bash\nfor a in \"$@\"; do case \"$a\" in *'$batch') if [ ! -e '%s' ]; then : > '%s'; "
              "exec /usr/bin/curl -q --noproxy '*' --connect-to ::127.0.0.1:%d \"$@\"; fi;; esac; done\n"
              "exec '%s' \"$@\"\n") % (marker, marker, app.closed_port, os.path.join(app.curl_dir, "curl"))
    rows = [["t%d" % i, str(i)] for i in range(1, 4)]
    res = app.run(upload_graph(mode=0, operation=1), input_rows=(["Title", "Price"], rows),
                  app_dir=app.other_app_dir(script))
    assert res.exit_code == 0, res
    assert os.path.exists(marker)
    assert len(batches(svc)) == 1
    assert [f["Title"] for f in fields_of(svc)] == ["t1", "t2", "t3"]
    assert res.errors() == []


def test_missing_id_column_fails_before_any_row(app, svc):
    seed(svc)
    res = run(app, ["Title"], [["a"]], mode=0, operation=4, colID="ID")
    assert res.exit_code == 1 and res.rows == []
    assert "Error SharePoint: column 'ID' not found." in res.errors()
    assert batches(svc) == []


# --- whole lists ---------------------------------------------------------------

CREATION = (b'{"displayName":"Tasks","columns":[{"name":"Price","text":{}},{"name":"Note \\"q\\"\\t","text":{}}],'
            b'"list":{"hidden":false,"template":"GenericList"}}')


def creations(svc):
    return [r for r in svc.requests() if r.method == "POST" and r.path == "/v1.0/sites/%s/lists" % OPS_ID]


def test_reset_deletes_and_creates_the_list_then_fills_it(app, svc):
    seed(svc, tasks_items=[{"id": "1", "fields": {"Title": "old"}}])
    res = run(app, ["Title", "Price", 'Note "q"\t'], [["a", "1", "x"], ["b", "2", "y"]], mode=0, operation=0)
    assert res.exit_code == 0, res
    assert len(res.rows) == 2
    deletions = [r for r in svc.requests() if r.method == "DELETE"]
    assert [r.path for r in deletions] == ["/v1.0/sites/%s/lists/%s" % (OPS_ID, TASKS_ID)]
    (created,) = creations(svc)
    assert created.body == CREATION
    reads = [r.target for r in svc.requests() if r.method == "GET" and "/lists" in r.path]
    assert reads == ["/v1.0/sites/%s/lists?select=displayName,id,system" % OPS_ID]
    items = list_items(svc)
    assert items["columns"] == ["Title", "Price", 'Note "q"\t']
    assert [f["Title"] for f in fields_of(svc)] == ["a", "b"]
    (sent,) = batches(svc)
    assert sent[0]["url"] != ITEMS_URL  # the new list's id


def test_reset_creates_a_missing_list_and_warns_without_title(app, svc):
    seed(svc)
    res = run(app, ["Price"], [["1"]], mode=0, operation=0, listName="tasks")
    assert res.exit_code == 0, res
    assert ("Warning: no 'Title' column in your input table (Did you respect the case? SharePoint is case "
            "sensitive).") in res.errors()
    # "tasks" is not "Tasks": nothing is deleted, a list of that name is made.
    assert not [r for r in svc.requests() if r.method == "DELETE"]
    (created,) = creations(svc)
    assert created.json()["displayName"] == "tasks"
    assert created.json()["columns"] == [{"name": "Price", "text": {}}]
    assert fields_of(svc, "tasks") == [{"Price": "1"}]


def test_reset_empties_a_list_that_cannot_be_deleted(app, svc):
    seed(svc, tasks_items=[{"id": str(i), "fields": {"Title": "old"}} for i in range(1, 4)])
    svc.control("locks", {"lists": ["Tasks"]})
    res = run(app, ["Title"], [["new"]], mode=0, operation=0)
    assert res.exit_code == 0, res
    assert not creations(svc)
    assert fields_of(svc) == [{"Title": "new"}]


def test_reset_of_a_list_neither_deletable_nor_emptied_fails(app, svc):
    seed(svc, tasks_items=[{"id": "1", "fields": {"Title": "old"}}])
    svc.control("locks", {"lists": ["Tasks"], "items": ["1"]})
    res = run(app, ["Title"], [["new"]], mode=0, operation=0)
    assert res.exit_code == 1, res
    assert "Error SharePoint: Cannot reset List 'Tasks'" in res.errors()
    assert res.rows == [] and fields_of(svc) == [{"Title": "old"}]


def test_reset_refuses_a_modified_column_before_any_request(app, svc):
    res = run(app, ["Title", "modified"], [["a", "b"]], mode=0, operation=0)
    assert res.exit_code == 1
    assert "Error: SharePoint forbids to have a column named 'modified'" in res.errors()
    assert svc.requests() == [] and app.curl_calls() == []


def test_unknown_operation_sends_nothing(app, svc):
    res = run(app, ["Title"], [["a"]], mode=0, operation=7)
    assert res.exit_code == 1
    assert res.errors()[0] == "Error SharePoint: unknown operation 7"
    assert svc.requests() == []


def test_emptying_follows_the_pages_and_deletes_every_item(app, svc):
    seed(svc, tasks_items=[{"id": str(i), "fields": {"Title": "t%d" % i}} for i in range(1, 251)])
    svc.control("item_page_size", {"size": 100})
    res = run(app, ["Title"], [["ignored"]], mode=0, operation=5)
    assert res.exit_code == 0, res
    assert res.rows == []
    assert list_items(svc)["items"] == []
    reads = [r for r in svc.requests() if r.method == "GET" and r.path.endswith("/items")]
    assert len(reads) == 3
    assert reads[0].target == "/v1.0/sites/%s/lists/%s/items?expand=fields(select=id)" % (OPS_ID, TASKS_ID)
    sent = batches(svc)
    assert [len(b) for b in sent] == [20] * 5 + [20] * 5 + [20, 20, 10]
    # Ids count through the page.
    assert [r["id"] for r in sent[1]] == [str(k) for k in range(20, 40)]
    assert sent[10][0] == {"id": "0", "method": "DELETE", "url": ITEMS_URL + "/201"}


def test_emptying_a_list_with_locked_items_fails_quickly(app, svc):
    seed(svc, tasks_items=[{"id": str(i), "fields": {"Title": "t"}} for i in range(1, 31)])
    svc.control("locks", {"items": ["25"]})
    start = time.monotonic()
    res = run(app, ["Title"], [["x"]], mode=0, operation=5)
    assert time.monotonic() - start < 10
    assert res.exit_code == 1, res
    assert "Error SharePoint: Cannot empty List 'Tasks'" in res.errors()
    assert "WARNING SharepointUpload: item '25' refused: 423 resourceLocked: The resource you are attempting to access " \
           "is locked" in res.log(2)
    assert [i["id"] for i in list_items(svc)["items"]] == ["25"]


def test_delete_list(app, svc):
    seed(svc)
    res = run(app, ["Title"], [["x"]], mode=0, operation=2)
    assert res.exit_code == 0, res
    assert res.rows == []
    with pytest.raises(RuntimeError, match="no such list"):
        list_items(svc)

    svc.control("locks", {"lists": ["Archive"]})
    res = run(app, ["Title"], [["x"]], mode=0, operation=2, listName="Archive")
    assert res.exit_code == 1, res
    assert "Error SharePoint: Cannot delete List 'Archive'" in res.errors()


# --- files ---------------------------------------------------------------------

def write_file(app, name, data):
    path = app.path(name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def stored_files(svc):
    import base64
    return {p: base64.b64decode(b) for p, b in svc.control("files", {"site": "Ops"})["files"].items()}


def content_puts(svc):
    return [r for r in svc.requests() if r.method == "PUT" and r.path.endswith(":/content")]


def chunk_puts(svc):
    return [r for r in svc.requests() if r.path.endswith("/uploadSession")]


def test_small_files_go_in_one_put_each(app, svc):
    seed(svc)
    small = write_file(app, "small.bin", bytes(range(256)) * 3 + b"\x00" * 232)
    edge = write_file(app, "edge.bin", os.urandom(4194303))
    rows = [[small, "\\Reports\\2024\\a b.xlsx"], [edge, "/edge.bin/"], [app.path("nope.bin"), "nope.bin"]]
    res = run(app, ["local", "remote"], rows, mode=1, localFile="local", remotePath="remote")
    assert res.exit_code == 0, res
    assert res.header == ["local", "remote", STATUS]
    assert [r[STATUS] for r in res.rows] == [0, 0, 3]
    puts = content_puts(svc)
    assert [r.target for r in puts] == [
        "/v1.0/sites/%s/drives/%s/root:/Reports/2024/a%%20b.xlsx:/content" % (OPS_ID, DRIVE_ID),
        "/v1.0/sites/%s/drives/%s/root:/edge.bin:/content" % (OPS_ID, DRIVE_ID)]
    files = stored_files(svc)
    assert files["Reports/2024/a b.xlsx"] == open(small, "rb").read()
    assert files["edge.bin"] == open(edge, "rb").read()
    assert "nope.bin" not in files and not chunk_puts(svc)
    assert_nothing_secret_on_command_line(app, svc)


def test_large_file_goes_in_chunks_of_twelve_times_320_kib(app, svc):
    seed(svc)
    data = os.urandom(10 * 1024 * 1024 + 123)
    big = write_file(app, "big.bin", data)
    res = run(app, ["local", "remote"], [[big, "big/big.bin"]], mode=1, localFile="local", remotePath="remote")
    assert res.exit_code == 0, res
    assert [r[STATUS] for r in res.rows] == [0]
    sessions = [r for r in svc.requests() if r.path.endswith(":/createUploadSession")]
    assert [r.target for r in sessions] == [
        "/v1.0/sites/%s/drives/%s/root:/big/big.bin:/createUploadSession" % (OPS_ID, DRIVE_ID)]
    chunks = chunk_puts(svc)
    assert [r.header("Content-Range") for r in chunks] == [
        "bytes 0-3932159/10485883", "bytes 3932160-7864319/10485883", "bytes 7864320-10485882/10485883"]
    assert [r.header("Content-Length") for r in chunks] == ["3932160", "3932160", "2621563"]
    assert all(r.header("Authorization") is None for r in chunks)
    assert all(r.header("Host").split(":")[0] == TENANT for r in chunks)
    assert b"".join(r.body for r in chunks) == data
    assert stored_files(svc)["big/big.bin"] == data
    assert_nothing_secret_on_command_line(app, svc)


def test_file_of_exactly_4_mib_takes_a_session_of_one_range(app, svc):
    seed(svc)
    data = os.urandom(4194304)
    path = write_file(app, "four.bin", data)
    res = run(app, ["local", "remote"], [[path, "four.bin"]], mode=1, localFile="local", remotePath="remote")
    assert res.exit_code == 0, res
    assert [r[STATUS] for r in res.rows] == [0]
    chunks = chunk_puts(svc)
    assert [r.header("Content-Range") for r in chunks] == ["bytes 0-3932159/4194304", "bytes 3932160-4194303/4194304"]
    assert stored_files(svc)["four.bin"] == data


def test_failing_chunk_stops_the_upload(app, svc):
    seed(svc)
    big = write_file(app, "big.bin", os.urandom(10 * 1024 * 1024 + 123))
    small = write_file(app, "small.txt", b"next row\n")
    svc.control("fault", {"kind": "error", "status": 500, "code": "generalException", "message": "boom",
                          "path": "*/uploadSession", "after": 1})
    res = run(app, ["local", "remote"], [[big, "big.bin"], [small, "small.txt"]], mode=1, localFile="local",
              remotePath="remote")
    assert [r[STATUS] for r in res.rows] == [1, 0]
    assert len(chunk_puts(svc)) == 2
    assert "big.bin" not in stored_files(svc)
    # The service's refusal is reported as a warning of the quiet request.
    assert any(t.startswith('Microsoft Graph API: Error Message:{"error":{"code":"generalException"')
               for t in res.log(2))


def test_file_that_shrinks_during_its_upload_sends_no_short_chunk(app, svc):
    seed(svc)
    big = write_file(app, "big.bin", os.urandom(10 * 1024 * 1024 + 123))
    # A curl that cuts the file short once the session is opened.
    script = "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in *createUploadSession) truncate -s 5000000 '%s';; " \
             "esac; done\nexec '%s' \"$@\"\n" % (big, os.path.join(app.curl_dir, "curl"))
    res = app.run(upload_graph(mode=1, localFile="local", remotePath="remote"),
                  input_rows=(["local", "remote"], [[big, "big.bin"]]), app_dir=app.other_app_dir(script))
    assert [r[STATUS] for r in res.rows] == [1]
    assert "WARNING SharepointUpload: cannot read '%s': 5000000 of 10485883 bytes read" % big in res.log(2)
    assert [r.header("Content-Range") for r in chunk_puts(svc)] == ["bytes 0-3932159/10485883"]
    assert "big.bin" not in stored_files(svc)


def test_file_that_grows_during_its_upload_is_not_reported_as_stored(app, svc):
    seed(svc)
    size = 10 * 1024 * 1024 + 123
    big = write_file(app, "big.bin", os.urandom(size))
    small = write_file(app, "small.txt", b"next row\n")
    # A curl that adds to the file once the session is opened.
    script = "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in *createUploadSession) head -c 3000000 /dev/zero >> '%s';; " \
             "esac; done\nexec '%s' \"$@\"\n" % (big, os.path.join(app.curl_dir, "curl"))
    res = app.run(upload_graph(mode=1, localFile="local", remotePath="remote"),
                  input_rows=(["local", "remote"], [[big, "big.bin"], [small, "small.txt"]]),
                  app_dir=app.other_app_dir(script))
    assert [r[STATUS] for r in res.rows] == [1, 0]
    assert ("WARNING SharepointUpload: '%s' changed during its upload (%d bytes at the start, %d now); the stored "
            "copy of 'big.bin' is not the file" % (big, size, size + 3000000)) in res.log(2)
    # What the service holds is the file as it was at the start.
    assert len(stored_files(svc)["big.bin"]) == size


HOSTILE_REMOTE_PATHS = ["Q1/../../../../../../me/drive/root", "..", "a//b.txt", "./x.txt", "\\\\two.txt"]
AWKWARD_NAMES = ["a%2Fb.txt", "what?.txt", "#1.txt", "r\u00e9sum\u00e9 \u00e9t\u00e9.txt"]


@pytest.mark.parametrize("mode", [1, 2], ids=["upload", "delete"])
def test_hostile_remote_paths_reach_no_other_address(app, svc, mode):
    seed(svc, files={n: "old" for n in AWKWARD_NAMES + ["x.txt", "b.txt"]})
    local = write_file(app, "local.txt", b"new\n")
    rows = [[local, p] for p in HOSTILE_REMOTE_PATHS + AWKWARD_NAMES]
    res = run(app, ["local", "remote"], rows, mode=mode, localFile="local", remotePath="remote")
    assert res.exit_code == 0, res
    assert [r[STATUS] for r in res.rows] == [1] * len(HOSTILE_REMOTE_PATHS) + [0] * len(AWKWARD_NAMES)
    warned = [t for t in res.log(2) if "is refused" in t]
    assert warned[0] == ("WARNING SharepointUpload: row 1: the remote path 'Q1/../../../../../../me/drive/root' is "
                         "refused: it would name another place in the address; nothing is sent")
    assert len(warned) == len(HOSTILE_REMOTE_PATHS)
    writes = [r for r in svc.requests() if r.method in ("PUT", "DELETE")]
    suffix = ":/content" if mode == 1 else ""
    assert [r.path for r in writes] == ["/v1.0/sites/%s/drives/%s/root:/%s%s" % (OPS_ID, DRIVE_ID,
                                                                                urllib.parse.quote(n), suffix)
                                        for n in AWKWARD_NAMES]
    files = stored_files(svc)
    assert files.get("x.txt") == b"old" and files.get("b.txt") == b"old"
    for n in AWKWARD_NAMES:
        assert files.get(n) == (b"new\n" if mode == 1 else None), n


def test_missing_columns_of_the_file_modes(app, svc):
    seed(svc)
    res = run(app, ["local"], [["x"]], mode=1, localFile="local", remotePath="remote")
    assert res.exit_code == 1 and res.rows == []
    assert "Error Sharepoint: column 'remote' not found." in res.errors()
    res = run(app, ["remote"], [["x"]], mode=1, localFile="local", remotePath="remote")
    assert "Error Sharepoint: column 'local' not found." in res.errors()


def test_deletions_judged_by_the_answer(app, svc):
    seed(svc, files={"slow.txt": "s", "plain.txt": "p", "locked.txt": "l", "keep.txt": "k"})
    svc.control("locks", {"files": ["locked.txt"]})
    svc.control("fault", {"kind": "slow", "seconds": 8, "method": "DELETE", "path": "*/root:/slow.txt"})
    rows = [["slow.txt"], ["\\plain.txt"], ["gone.txt"], ["locked.txt"]]
    res = run(app, ["remote"], rows, mode=2, remotePath="remote")
    assert res.exit_code == 0, res
    assert [r[STATUS] for r in res.rows] == [0, 0, 0, 423]
    assert res.log(2) == ["WARNING SharepointUpload: cannot delete 'locked.txt': 423 resourceLocked"]
    assert sorted(stored_files(svc)) == ["keep.txt", "locked.txt"]
    deletes = [r for r in svc.requests() if r.method == "DELETE"]
    assert [r.target for r in deletes] == ["/v1.0/sites/%s/drives/%s/root:/%s" % (OPS_ID, DRIVE_ID, n)
                                           for n in ("slow.txt", "plain.txt", "gone.txt", "locked.txt")]
    assert_nothing_secret_on_command_line(app, svc)


def test_deletion_renews_an_expired_token_once(app, svc):
    seed(svc, files={"a.txt": "a"})
    svc.control("fault", {"kind": "token_expired", "method": "DELETE", "path": "*/root:/a.txt"})
    res = run(app, ["remote"], [["a.txt"]], mode=2, remotePath="remote")
    assert [r[STATUS] for r in res.rows] == [0]
    assert svc.control("state")["relay_calls"] == 2
    first, second = [r for r in svc.requests() if r.method == "DELETE"]
    assert first.bearer() != second.bearer() and second.bearer() == tokens(svc)[-1]
    assert stored_files(svc) == {}


def test_deletion_whose_curl_keeps_failing(app, svc):
    seed(svc, files={"a.txt": "a"})
    svc.control("fault", {"kind": "drop", "method": "DELETE", "path": "*/root:/a.txt", "times": -1})
    res = run(app, ["remote"], [["a.txt"]], mode=2, remotePath="remote", nRetry=2)
    assert [r[STATUS] for r in res.rows] == [52]
    assert res.log(2) == ["Sharepoint warning: curl error code=52."] * 3 + ["cURL ERROR: DELETE request"]
    assert len([r for r in svc.requests() if r.method == "DELETE"]) == 3


def test_deletion_whose_error_answer_is_cut_short_is_asked_again(app, svc):
    seed(svc, files={"locked.txt": "l"})
    svc.control("locks", {"files": ["locked.txt"]})
    # The cut answer begins like an expired token's: it is not taken as one.
    svc.control("fault", {"kind": "token_expired", "method": "DELETE", "path": "*/root:/locked.txt"})
    svc.control("fault", {"kind": "truncate", "bytes": 30, "method": "DELETE", "path": "*/root:/locked.txt"})
    res = run(app, ["remote"], [["locked.txt"]], mode=2, remotePath="remote")
    assert [r[STATUS] for r in res.rows] == [423]
    assert res.log(2) == ["Sharepoint warning: the answer to the deletion of 'locked.txt' (HTTP 401) was cut short.",
                          "WARNING SharepointUpload: cannot delete 'locked.txt': 423 resourceLocked"]
    assert len([r for r in svc.requests() if r.method == "DELETE"]) == 2
    assert svc.control("state")["relay_calls"] == 1


def test_example_runs_against_the_fake(build_dir):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    script = os.path.join(root, "examples", "sharepoint_upload", "run_against_fake.py")
    p = subprocess.run(["/usr/bin/python3", script, "--build", build_dir], capture_output=True, text=True,
                       timeout=120)
    assert p.returncode == 0, p.stderr
    out = p.stdout
    assert "  3 {'Title': 'Order 1003', 'Customer': 'Northwind', 'Amount': '99.95', " \
           "'Note': 'two lines:\\ngift wrap'}" in out
    assert "  Reports/2026/summary Q4.txt (57 bytes)" in out
    assert "${folder}/files/orders.csv,Reports/2026/orders.csv,0" in out
