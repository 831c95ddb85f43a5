"""SharepointList end to end: quillane-run, the real curl over HTTPS on
loopback, the fake Graph service with the maker's relay. Sites, lists, list
items and drives page by page; files and folders breadth-first through JSON
batches, with folders refused, throttled or missing inside a batch."""
import json
import urllib.parse

import pytest

from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, GraphService

RELAY = "relay.quillane.test"
TENANT = "contoso.sharepoint.com"
HOSTS = ["graph.microsoft.com", RELAY, TENANT]
SALES = "contoso.sharepoint.com,00000001-1111-4111-8111-000000000001,00000001-2222-4222-8222-000000000001"
DOCS = "b!1-drive-1"
ENDPOINT = "https://graph.microsoft.com/v1.0/"
BATCH = "/v1.0/$batch"

SITE_COLUMNS = ["createdDateTime", "id", "lastModifiedDateTime", "name", "webUrl", "displayName", "root",
                "siteCollection"]
LIST_COLUMNS = ["@odata.etag", "createdDateTime", "description", "eTag", "id", "lastModifiedDateTime", "name",
                "webUrl", "displayName", "createdBy", "parentReference", "list", "system"]
DRIVE_COLUMNS = ["createdDateTime", "description", "id", "lastModifiedDateTime", "name", "webUrl", "driveType"]
FILE_COLUMNS = ["filePath", "fileName", "size", "created", "lastModified", "absolutePath", "createdBy",
                "lastModifiedBy", "isDir:int", "shared", "webUrl", "downloadUrl"]


@pytest.fixture
def svc(app):
    s = app.start_service(GraphService, HOSTS, name="graph")
    app.set_config("relay/host", RELAY)
    return s


def list_graph(**params):
    params.setdefault("siteName", "Sales")
    params.setdefault("filterSite", "Sal")
    params.setdefault("appID", CLIENT_ID)
    params.setdefault("password", CLIENT_SECRET)
    return graph(action("SharepointList", **params), clear_secrets=True)


def seed_drive(svc, files, name="Documents"):
    """The Sales site again, with one drive holding these files."""
    svc.control("seed", {"replace": True, "sites": [
        {"hostname": TENANT, "path": "/sites/Sales", "displayName": "Sales", "drives": {name: files}}]})


def batches(svc):
    return [r.json()["requests"] for r in svc.requests() if r.path == BATCH]


def urls(batch):
    return [q["url"] for q in batch]


def children(folder=""):
    base = "sites/%s/drives/%s/root" % (SALES, DOCS)
    return base + "/children" if not folder else base + ":/" + folder + ":/children"


def tokens(svc):
    return svc.control("state")["tokens"]


def check_no_secret(app, svc):
    app.assert_no_secret_in_args(CLIENT_SECRET, *tokens(svc))


# --- operations 0 to 3 -------------------------------------------------------

FIVE_SITES = [{"hostname": TENANT, "path": "/sites/Team%d" % i, "displayName": "Team %d" % i} for i in range(1, 6)]


@pytest.mark.parametrize("limit, rows, searches", [(2, 2, 1), (0, 5, 2), (5, 5, 2), (7, 5, 2)])
def test_site_search_pages_until_the_limit(app, svc, limit, rows, searches):
    svc.control("seed", {"replace": True, "sites": FIVE_SITES})
    svc.control("page_size", {"size": 3})
    r = app.run(list_graph(operation=0, filterSite="Team", limit=limit))
    assert r.exit_code == 0, r
    assert r.header == SITE_COLUMNS
    assert [x["displayName"] for x in r.rows] == ["Team %d" % i for i in range(1, rows + 1)]
    # Dates as sent; members that are objects give the missing value.
    assert r.rows[0]["createdDateTime"] == "2026-01-05T09:00:00Z"
    assert r.rows[0]["siteCollection"] is None and r.rows[0]["root"] is None
    found = [q for q in svc.requests() if q.path == "/v1.0/sites"]
    assert len(found) == searches
    assert found[0].target == "/v1.0/sites?search=Team"
    if searches == 2:
        assert found[1].target == "/v1.0/sites?search=Team&%24skiptoken=3"
    check_no_secret(app, svc)


def test_lists_and_drives_give_their_columns_in_order(app, svc):
    r = app.run(list_graph(operation=1))
    assert r.exit_code == 0, r
    assert r.header == LIST_COLUMNS
    assert [x["displayName"] for x in r.rows] == ["Orders", "Customers"]
    assert r.rows[0]["createdDateTime"] == "2026-01-05T09:00:00Z"
    assert r.rows[0]["createdBy"] is None and r.rows[0]["system"] is None
    assert r.rows[0]["description"] == ""
    (lists,) = [q for q in svc.requests() if q.path.endswith("/lists") and "select" in q.target]
    assert lists.target == ("/v1.0/sites/%s/lists?select=@odata.etag,createdDateTime,description,eTag,id,"
                            "lastModifiedDateTime,name,webUrl,displayName,createdBy,parentReference,list,system"
                            % SALES)

    r = app.run(list_graph(operation=3))
    assert r.exit_code == 0, r
    assert r.header == DRIVE_COLUMNS
    assert [(x["name"], x["driveType"], x["lastModifiedDateTime"]) for x in r.rows] == [
        ("Documents", "documentLibrary", "2026-01-05T09:00:00Z"), ("Archive", "documentLibrary", "2026-01-05T09:00:00Z")]
    check_no_secret(app, svc)


def test_an_empty_answer_gives_no_rows_and_no_columns(app, svc):
    r = app.run(list_graph(operation=0, filterSite="nothing matches"))
    assert r.exit_code == 0, r
    assert r.rows == [] and r.header in ([], None)


def test_a_next_link_to_another_host_is_refused_and_not_followed(app, svc):
    svc.script("/v1.0/sites", {"json": {"value": [{"id": "s1", "name": "a"}],
                                        "@odata.nextLink": "https://evil.example/v1.0/sites?page=2"}}, method="GET")
    r = app.run(list_graph(operation=0))
    assert r.exit_code == 1
    assert "ERROR SharepointList: the next-page link 'https://evil.example/v1.0/sites?page=2' is refused: " \
           "it does not lead to https://graph.microsoft.com/v1.0/" in r.errors()
    assert not any("evil" in " ".join(c.args) for c in app.curl_calls())


ITEM_MEMBERS = {"createdDateTime": "2024-05-30T16:02:11Z", "lastModifiedDateTime": "2024-06-02T08:15:00Z",
                "createdBy": {"user": {"displayName": "Adele Vance"}},
                "lastModifiedBy": {"user": {"displayName": "Megan Bowen"}}}
ITEM_LIST = {
    "displayName": "Products",
    "columns": [
        {"name": "Title", "displayName": "Nom"},
        {"name": "ID", "displayName": "ID"}, {"name": "ContentType", "displayName": "Content Type"},
        {"name": "Price", "displayName": "Prix"},
        {"name": "Code", "displayName": "id"},
        {"name": "Modified", "displayName": "Modified"}, {"name": "_ColorTag", "displayName": "Color Tag"},
        {"name": "Notes", "displayName": ""},
    ],
    "items": [
        {"fields": {"Price": "12.50", "Code": "C-1", "Title": "Chair", "Notes": "n1"}, **ITEM_MEMBERS},
        {"fields": {"Title": "Desk", "Code": "", "Price": "99", "Notes": {"nested": True}}, **ITEM_MEMBERS},
        {"fields": {"Title": "", "Price": "5"}, **dict(ITEM_MEMBERS, webUrl="")},
    ],
}


# Rotated and reversed, user columns come first and second in "fields":
# they are found by name, not by place.
@pytest.mark.parametrize("order", ["seeded", "rotate", "reverse"])
def test_list_items_take_the_columns_of_the_set_up(app, svc, order):
    svc.control("seed", {"replace": True, "sites": [
        {"hostname": TENANT, "path": "/sites/Sales", "displayName": "Sales", "lists": [ITEM_LIST]}]})
    svc.control("item_page_size", {"size": 2})
    svc.control("fields_order", {"order": order})
    r = app.run(list_graph(operation=2, listName="Products"))
    assert r.exit_code == 0, r
    assert r.header == ["@odata.etag", "createdDateTime", "eTag", "id", "lastModifiedDateTime", "webUrl",
                        "createdBy", "lastModifiedBy", "Nom", "Prix", "Code", "Notes"]
    got = [(x["Nom"], x["Prix"], x["Code"], x["Notes"]) for x in r.rows]
    # An empty field is missing; an empty fixed member is the empty text.
    assert got == [("Chair", "12.50", "C-1", "n1"), ("Desk", "99", None, None), ("", "5", None, None)]
    first = r.rows[0]
    assert first["createdDateTime"] == "2024-05-30 16:02:11"
    assert first["lastModifiedDateTime"] == "2024-06-02 08:15:00"
    assert (first["id"], first["createdBy"], first["lastModifiedBy"]) == ("1", "Adele Vance", "Megan Bowen")
    assert r.rows[2]["webUrl"] == "" and r.rows[0]["webUrl"].endswith("/Lists/Products/1_.000")
    check_no_secret(app, svc)
    items = [q.target for q in svc.requests() if "/items" in q.path]
    assert len(items) == 2 and items[0].endswith("/items?expand=fields")


# --- operation 4: files and folders --------------------------------------------

REPORTS = {
    "Shared/Reports/summary.PDF": "s",
    "Shared/Reports/notes.txt": "n",
    "Shared/Reports/Q 1/jan.pdf": "j",
    "Shared/Reports/Q 1/jan.pdf.txt": "x",
    "Shared/Reports/Q 1/Deep/dec.Pdf": "d",
    "Shared/Reports/Q 2/": {},
    "Shared/Other/other.pdf": "o",
    "top.pdf": "t",
}


def test_start_folder_request_and_pdfs_at_every_depth(app, svc):
    seed_drive(svc, REPORTS)
    r = app.run(list_graph(operation=4, dir="\\Shared\\Reports\\", recurse=True, outputType=0, fileFilter="*.PDF"))
    assert r.exit_code == 0, r
    assert r.header == [c.split(":")[0] for c in FILE_COLUMNS] or r.header == FILE_COLUMNS
    got = [(x["filePath"], x["absolutePath"], x["isDir"], x["fileName"]) for x in r.rows]
    assert got == [("Shared/Reports/summary.PDF", "Shared/Reports", 0, "summary.PDF"),
                   ("Shared/Reports/Q 1/jan.pdf", "Shared/Reports/Q 1", 0, "jan.pdf"),
                   ("Shared/Reports/Q 1/Deep/dec.Pdf", "Shared/Reports/Q 1/Deep", 0, "dec.Pdf")]
    row = r.rows[0]
    assert (row["size"], row["created"], row["lastModified"]) == ("1", "2024-05-30 16:02:11", "2024-06-02 08:15:00")
    assert (row["createdBy"], row["lastModifiedBy"], row["shared"]) == ("Adele Vance", "Megan Bowen", None)
    assert row["downloadUrl"].startswith("https://contoso.sharepoint.com/sites/Sales/_layouts/15/download.aspx?")
    body = [r_.body for r_ in svc.requests() if r_.path == BATCH][0]
    assert body == ('{"requests":[{"id":"0","method":"GET","url":"sites/%s/drives/%s/root:/Shared/Reports:/children"}]}'
                    % (SALES, DOCS)).encode()
    # Folders are read though they give no row; a blank is sent encoded.
    assert [urls(b) for b in batches(svc)] == [
        [children("Shared/Reports")], [children("Shared/Reports/Q%201"), children("Shared/Reports/Q%202")],
        [children("Shared/Reports/Q%201/Deep")]]
    check_no_secret(app, svc)


def test_batch_post_arguments(app, svc):
    seed_drive(svc, {"a.txt": "a"})
    r = app.run(list_graph(operation=4))
    assert r.exit_code == 0, r
    (call,) = [c for c in app.curl_calls() if any(a.endswith("$batch") for a in c.args)]
    body = ('{"requests":[{"id":"0","method":"GET","url":"%s"}]}' % children()).encode()
    assert call.args[:2] == ["-gs", ENDPOINT + "$batch"]
    for pair in (["-H", "Accept: */*"], ["-H", "Content-Type: application/json"],
                 ["-H", "Content-Length: %d" % len(body)], ["-X", "POST"]):
        assert any(call.args[i:i + 2] == pair for i in range(len(call.args))), pair
    # The body and the bearer travel in curl's configuration on standard input.
    assert "--data-binary" not in call.args and svc.requests()[-1].body == body
    check_no_secret(app, svc)


@pytest.mark.parametrize("dir_", ["", "/", "\\"])
def test_root_listing(app, svc, dir_):
    seed_drive(svc, {"a.txt": "a", "Docs/b.txt": "bb"})
    r = app.run(list_graph(operation=4, dir=dir_))
    assert r.exit_code == 0, r
    assert [(x["filePath"], x["absolutePath"], x["isDir"]) for x in r.rows] == [("a.txt", "", 0), ("Docs", "", 1)]
    assert [urls(b) for b in batches(svc)] == [[children()]]


@pytest.mark.parametrize("output_type, wanted", [
    (0, [("Docs/a.txt", 0), ("Docs/Sub/c.txt", 0)]),
    (1, [("Docs/Sub", 1), ("Docs/Sub/Inner", 1)]),
    (2, [("Docs/a.txt", 0), ("Docs/Sub", 1), ("Docs/Sub/c.txt", 0), ("Docs/Sub/Inner", 1)]),
])
def test_output_types_with_recurse(app, svc, output_type, wanted):
    seed_drive(svc, {"Docs/a.txt": "a", "Docs/Sub/c.txt": "c", "Docs/Sub/Inner/": {}})
    r = app.run(list_graph(operation=4, dir="Docs", recurse=True, outputType=output_type, limit=1))
    assert r.exit_code == 0, r
    assert [(x["filePath"], x["isDir"]) for x in r.rows] == wanted


def test_without_recurse_subfolders_give_rows_but_are_not_read(app, svc):
    seed_drive(svc, {"Docs/a.txt": "a", "Docs/Sub/c.txt": "c"})
    r = app.run(list_graph(operation=4, dir="Docs"))
    assert r.exit_code == 0, r
    assert [(x["filePath"], x["isDir"]) for x in r.rows] == [("Docs/a.txt", 0), ("Docs/Sub", 1)]
    assert len(batches(svc)) == 1


def test_forty_five_subfolders_take_batches_of_twenty(app, svc):
    files = {"Big/f%02d/x.txt" % i: "x" for i in range(45)}
    seed_drive(svc, files)
    r = app.run(list_graph(operation=4, dir="Big", recurse=True, outputType=0))
    assert r.exit_code == 0, r
    sent = batches(svc)
    assert [len(b) for b in sent] == [1, 20, 20, 5]
    assert [q["id"] for q in sent[1]] == [str(i) for i in range(20)]
    assert sum((urls(b) for b in sent[1:]), []) == [children("Big/f%02d" % i) for i in range(45)]
    # Each folder's rows under its own folder, whatever the answer's order.
    assert sorted(x["filePath"] for x in r.rows) == ["Big/f%02d/x.txt" % i for i in range(45)]
    assert all(x["filePath"] == x["absolutePath"] + "/x.txt" for x in r.rows)


@pytest.mark.parametrize("order", ["reverse", "shuffle"])
def test_a_two_page_folder_keeps_its_folder(app, svc, order):
    files = {"Docs/Long/%d.txt" % i: "l" for i in range(5)}
    files.update({"Docs/A/a.txt": "a", "Docs/B/b.txt": "b"})
    seed_drive(svc, files)
    svc.control("page_size", {"size": 3})
    svc.control("batch_order", {"order": order, "seed": 3})
    r = app.run(list_graph(operation=4, dir="Docs", recurse=True, outputType=0))
    assert r.exit_code == 0, r
    assert sorted((x["filePath"], x["absolutePath"]) for x in r.rows) == sorted(
        [("Docs/Long/%d.txt" % i, "Docs/Long") for i in range(5)] + [("Docs/A/a.txt", "Docs/A"),
                                                                     ("Docs/B/b.txt", "Docs/B")])
    sent = batches(svc)
    assert urls(sent[1]) == [children("Docs/Long"), children("Docs/A"), children("Docs/B")]
    # The further page: the link without the endpoint, in a later batch.
    assert urls(sent[2]) == [children("Docs/Long") + "?%24skiptoken=3"]


def test_an_entry_without_a_name_is_emitted_whatever_the_filters(app, svc):
    seed_drive(svc, {"Docs/a.txt": "a", "Docs/b.pdf": {"text": "b", "meta": {"name": None}},
                     "c.txt": {"text": "c", "meta": {"name": None}}})
    r = app.run(list_graph(operation=4, recurse=True, outputType=1, fileFilter="*.zip"))
    assert r.exit_code == 0, r
    assert [(x["filePath"], x["fileName"], x["isDir"]) for x in r.rows] == [("?", None, 0), ("Docs/?", None, 0)]


def test_a_refused_subfolder_is_reported_and_the_rest_listed(app, svc):
    seed_drive(svc, {"Docs/a.txt": "a", "Docs/Secret/s.txt": "s", "Docs/Open/o.txt": "o"})
    svc.control("fault", {"kind": "error", "status": 403, "code": "accessDenied", "message": "Access denied",
                          "path": "/v1.0/sites/*/root:/Docs/Secret:/children"})
    r = app.run(list_graph(operation=4, dir="Docs", recurse=True, outputType=0))
    assert r.exit_code == 0, r
    assert [x["filePath"] for x in r.rows] == ["Docs/a.txt", "Docs/Open/o.txt"]
    assert "WARNING SharepointList: folder 'Docs/Secret' not listed: 403 accessDenied: Access denied" in r.log(2)


def test_a_throttled_folder_is_asked_again_after_its_pause(app, svc):
    seed_drive(svc, {"Docs/a.txt": "a", "Docs/Busy/b.txt": "b", "Docs/Calm/c.txt": "c"})
    svc.control("fault", {"kind": "throttle", "retry_after": 7, "path": "/v1.0/sites/*/root:/Docs/Busy:/children"})
    r = app.run(list_graph(operation=4, dir="Docs", recurse=True, outputType=0))
    assert r.exit_code == 0, r
    assert [x["filePath"] for x in r.rows] == ["Docs/a.txt", "Docs/Calm/c.txt", "Docs/Busy/b.txt"]
    assert r.sleeps == [7000]
    assert [urls(b) for b in batches(svc)][2] == [children("Docs/Busy")]
    assert r.log(2) == []


def test_a_throttled_start_folder_is_asked_again(app, svc):
    seed_drive(svc, {"Docs/a.txt": "a"})
    svc.control("fault", {"kind": "throttle", "retry_after": 3, "times": 2, "path": "/v1.0/sites/*/root:/Docs:/children"})
    r = app.run(list_graph(operation=4, dir="Docs"))
    assert r.exit_code == 0, r
    assert [x["filePath"] for x in r.rows] == ["Docs/a.txt"]
    assert r.sleeps == [3000, 3000] and len(batches(svc)) == 3
    assert r.log(3).count("SharepointList: folder 'Docs' is asked again in 3 s (429 TooManyRequests)") == 2


def test_a_folder_throttled_every_time_is_reported_after_the_retries(app, svc):
    seed_drive(svc, {"Docs/a.txt": "a", "Docs/Busy/b.txt": "b"})
    svc.control("fault", {"kind": "throttle", "retry_after": 120, "times": -1,
                          "path": "/v1.0/sites/*/root:/Docs/Busy:/children"})
    r = app.run(list_graph(operation=4, dir="Docs", recurse=True, nRetry=2))
    assert r.exit_code == 0, r
    assert [x["filePath"] for x in r.rows] == ["Docs/a.txt", "Docs/Busy"]
    assert r.sleeps == [60000, 60000]     # the service's 120 s, capped
    assert "WARNING SharepointList: folder 'Docs/Busy' not listed: 429 TooManyRequests: Too many requests." in r.log(2)


def test_a_missing_start_folder_fails_the_run(app, svc):
    seed_drive(svc, {"Docs/a.txt": "a"})
    r = app.run(list_graph(operation=4, dir="\\Dcos\\"))
    assert r.exit_code == 1
    assert r.rows == []
    assert "ERROR SharepointList: cannot list folder '\\Dcos\\': itemNotFound: The resource could not be found." \
        in r.errors()


def test_an_empty_start_folder_ends_without_rows(app, svc):
    seed_drive(svc, {"Docs/Empty/": {}})
    r = app.run(list_graph(operation=4, dir="Docs/Empty"))
    assert r.exit_code == 0, r
    assert r.rows == [] and r.errors() == []


def test_a_failing_batch_call_fails_the_run(app, svc):
    seed_drive(svc, {"Docs/a.txt": "a", "Docs/Sub/b.txt": "b"})
    svc.control("fault", {"kind": "error", "status": 500, "code": "generalException", "message": "Boom",
                          "path": BATCH, "after": 1})
    r = app.run(list_graph(operation=4, dir="Docs", recurse=True))
    assert r.exit_code == 1
    assert [x["filePath"] for x in r.rows] == ["Docs/a.txt", "Docs/Sub"]
    assert any("generalException" in e for e in r.errors())


def test_stray_batch_ids_are_passed_over(app, svc):
    seed_drive(svc, {"Docs/Sub/b.txt": "b"})
    folder = {"name": "Sub", "folder": {"childCount": 1}}
    svc.script(BATCH,
               {"json": {"responses": [
                   {"id": "3", "status": 200, "body": {"value": [{"name": "early.txt", "file": {}}]}},
                   {"id": "0", "status": 200, "body": {"value": [folder]}}]}},
               {"json": {"responses": [
                   {"id": "7", "status": 200, "body": {"value": [{"name": "wrong.txt", "file": {}}]}},
                   {"id": "x", "status": 200, "body": {"value": [{"name": "wrong2.txt", "file": {}}]}},
                   {"id": "0", "status": 200, "body": {"value": [{"name": "b.txt", "file": {}}]}},
                   {"id": "0", "status": 200, "body": {"value": [{"name": "again.txt", "file": {}}]}}]}},
               method="POST")
    r = app.run(list_graph(operation=4, dir="Docs", recurse=True))
    assert r.exit_code == 0, r
    assert [(x["filePath"], x["absolutePath"]) for x in r.rows] == [("Docs/Sub", "Docs"), ("Docs/Sub/b.txt", "Docs/Sub")]
    warnings = r.log(2)
    assert len(warnings) == 4 and all("answers no request sent" in w for w in warnings[:3])
    assert "with id '3' answers no request sent" in warnings[0]
    assert "with id '0' answers its request a second time; it is passed over" in warnings[3]


def test_a_further_page_off_the_endpoint_is_refused(app, svc):
    seed_drive(svc, {"Docs/a.txt": "a"})
    svc.script("/v1.0/sites/*/root:/Docs:/children",
               {"json": {"value": [{"name": "a.txt", "file": {}}], "@odata.nextLink": "https://evil.example/x"}},
               method="GET")
    r = app.run(list_graph(operation=4, dir="Docs"))
    assert r.exit_code == 1
    assert [x["filePath"] for x in r.rows] == ["Docs/a.txt"]
    assert any("the next-page link 'https://evil.example/x' is refused" in e for e in r.errors())
    assert len(batches(svc)) == 1


@pytest.mark.parametrize("answer, held", [
    ({"status": 200, "json": {"@odata.context": "https://graph.microsoft.com/v1.0/$metadata#x"}}, "no list of entries"),
    ({"status": 200, "headers": [["Content-Type", "text/html"]], "body": "<html><body>Signed out</body></html>"},
     "a text"),
    ({"status": 200, "body": ""}, "no body"),
], ids=["no-value", "html", "no-body"])
def test_an_entry_that_is_no_folder_page_is_reported(app, svc, answer, held):
    seed_drive(svc, {"Docs/a.txt": "a", "Docs/Odd/o.txt": "o", "Docs/Open/p.txt": "p"})
    svc.script("/v1.0/sites/*/root:/Docs/Odd:/children", answer, method="GET")
    r = app.run(list_graph(operation=4, dir="Docs", recurse=True, outputType=0))
    assert r.exit_code == 0, r
    assert [x["filePath"] for x in r.rows] == ["Docs/a.txt", "Docs/Open/p.txt"]
    assert r.log(2) == ["WARNING SharepointList: folder 'Docs/Odd' not listed: the answer (200) holds %s" % held]

    # The start folder itself: nothing to list, so the run fails.
    svc.script("/v1.0/sites/*/root:/Docs:/children", answer, method="GET")
    r = app.run(list_graph(operation=4, dir="Docs"))
    assert r.exit_code == 1 and r.rows == []
    assert "ERROR SharepointList: cannot list folder 'Docs': the answer (200) holds %s" % held in r.errors()


@pytest.mark.parametrize("dir_", ["Docs/../../..", "..", ".\\Docs", "Docs//Sub", "Docs/.", "${up}/x"])
def test_a_start_folder_curl_would_fold_fails_before_any_request(app, svc, dir_):
    r = app.run(graph(action("SharepointList", operation=4, dir=dir_, siteName="Sales", filterSite="Sal",
                             appID=CLIENT_ID, password=CLIENT_SECRET), variables={"up": ".."}, clear_secrets=True))
    assert r.exit_code == 1
    (err,) = [e for e in r.errors() if e.startswith("ERROR SharepointList: the start folder")]
    assert err.endswith("is refused: it would name another place in the address")
    assert svc.requests() == [] and app.curl_calls() == []


def test_awkward_folder_names_are_listed_and_a_folded_one_is_not(app, svc):
    names = ["a%2Fb", "what?", "#1", "r\u00e9sum\u00e9 \u00e9t\u00e9", "..x"]
    files = {"Docs/%s/f.txt" % n: "f" for n in names}
    # A folder the service names "..": asked for, it would list Docs' parent.
    files["Docs/Up/"] = {"meta": {"name": ".."}}
    seed_drive(svc, files)
    r = app.run(list_graph(operation=4, dir="Docs", recurse=True, outputType=0))
    assert r.exit_code == 0, r
    assert sorted(x["filePath"] for x in r.rows) == sorted("Docs/%s/f.txt" % n for n in names)
    assert r.log(2) == ["WARNING SharepointList: folder 'Docs/..' not listed: it would name another place in the "
                        "address"]
    (_, second) = batches(svc)
    assert urls(second) == [children("Docs/" + urllib.parse.quote(n, safe="")) for n in names]


CUT_PAGES = {
    # A site search whose second page stops inside its second record.
    "page": dict(
        operation=0, path="/v1.0/sites", method="GET", filterSite="Team",
        answers=[{"json": {"value": [{"id": "s%d" % i, "displayName": "Team %d" % i} for i in (1, 2, 3)],
                           "@odata.nextLink": ENDPOINT + "sites?search=Team&$skiptoken=3"}},
                 {"body": '{"@odata.context":"%s$metadata#sites","value":[{"id":"s4","displayName":"Team 4"},'
                          '{"id":"s5","displayName":"Te' % ENDPOINT},
                 {"json": {"@odata.context": ENDPOINT + "$metadata#sites",
                           "value": [{"id": "s4", "displayName": "Team 4"}, {"id": "s5", "displayName": "Team 5"}]}}],
        first=["Team 1", "Team 2", "Team 3"], rest=["Team 4", "Team 5"], column="displayName"),
    # A batch answer for a subfolder that stops inside its second entry.
    "batch": dict(
        operation=4, path=BATCH, method="POST", filterSite="Sal",
        answers=[{"json": {"responses": [{"id": "0", "status": 200, "body": {"value": [
                     {"name": "a.txt", "file": {}}, {"name": "Sub", "folder": {"childCount": 2}}]}}]}},
                 {"body": '{"responses":[{"id":"0","status":200,"body":{"value":[{"name":"b.txt","file":{}},'
                          '{"name":"c.t'},
                 {"json": {"responses": [{"id": "0", "status": 200, "body": {"value": [
                     {"name": "b.txt", "file": {}}, {"name": "c.txt", "file": {}}]}}]}}],
        first=["Docs/a.txt", "Docs/Sub"], rest=["Docs/Sub/b.txt", "Docs/Sub/c.txt"], column="filePath"),
}


@pytest.mark.parametrize("kind", sorted(CUT_PAGES))
@pytest.mark.parametrize("cut_every_time", [False, True], ids=["cut-once", "cut-always"])
def test_a_page_cut_short_gives_no_row_of_it(app, svc, kind, cut_every_time):
    case = CUT_PAGES[kind]
    answers = case["answers"][:2] if cut_every_time else case["answers"]
    svc.script(case["path"], *answers, method=case["method"])
    r = app.run(list_graph(operation=case["operation"], filterSite=case["filterSite"], dir="Docs", recurse=True,
                           nRetry=2))
    got = [x[case["column"]] for x in r.rows]
    cut = [q for q in svc.requests() if q.path == case["path"]]
    if cut_every_time:
        # Read again as often as nRetry allows, then the run fails: no row
        # from what the cut answer held.
        assert r.exit_code == 1
        assert got == case["first"]
        assert len(cut) == 1 + 3
        assert any(e.startswith("Microsoft Graph API: the answer cannot be read: ") for e in r.errors()), r.errors()
    else:
        assert r.exit_code == 0, r
        assert got == case["first"] + case["rest"]
        assert len(cut) == 1 + 2


def test_an_unknown_operation_sends_nothing(app, svc):
    r = app.run(list_graph(operation=7))
    assert r.exit_code == 1
    assert "ERROR SharepointList: unknown operation 7" in r.errors()
    assert app.curl_calls() == []


def test_the_example_runs_against_the_fake(build_dir):
    import os
    import subprocess
    import sys
    script = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                          "examples", "sharepoint_list", "run_against_fake.py")
    proc = subprocess.run([sys.executable, script, "--build", build_dir], capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    assert proc.returncode == 0, proc.stderr
    assert "ERROR" not in proc.stderr
    assert [line.split(",")[0] for line in proc.stdout.split("\n")[1:] if line] == [
        "Shared Documents/Budget 2024.PDF", "Shared Documents/Q1/report 1.pdf",
        "Shared Documents/Q2/Drafts/report 2 (draft).pdf"]
