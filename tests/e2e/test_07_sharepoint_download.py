"""SharepointFileDownload and its Microsoft Graph connection, end to end:
quillane-run, the real curl over HTTPS on loopback, the fake Graph service
with the maker's relay, and the files written below the working directory."""
import base64
import os
import urllib.parse

import pytest

from testenv.env import action, graph
from testenv.graph_service import CLIENT_ID, CLIENT_SECRET, DEFAULT_SITES, GraphService

RELAY = "relay.quillane.test"
TENANT = "contoso.sharepoint.com"
HOSTS = ["graph.microsoft.com", RELAY, TENANT]
REPORT = "Shared Documents/Q1/report 1.pdf"
REPORT_BYTES = base64.b64decode(DEFAULT_SITES[0]["drives"]["Documents"][REPORT]["b64"])
STATUS = "_SharepointDownloadStatus"
SALES_ID = "contoso.sharepoint.com,00000001-1111-4111-8111-000000000001,00000001-2222-4222-8222-000000000001"
# A site seeded by a test: the two default ones come first.
DOCS_ID = "contoso.sharepoint.com,00000003-1111-4111-8111-000000000003,00000003-2222-4222-8222-000000000003"


@pytest.fixture
def svc(app):
    s = app.start_service(GraphService, HOSTS, name="graph")
    app.set_config("relay/host", RELAY)
    return s


def download_graph(**params):
    params.setdefault("siteName", "Sales")
    params.setdefault("filterSite", "Sal")
    params.setdefault("appID", CLIENT_ID)
    params.setdefault("password", CLIENT_SECRET)
    return graph(action("SharepointFileDownload", **params), clear_secrets=True)


def run_rows(app, paths, header=("filePath",), **params):
    rows = [p if isinstance(p, (list, tuple)) else [p] for p in paths]
    return app.run(download_graph(**params), input_rows=(list(header), rows))


def statuses(res):
    return [r[STATUS] for r in res.rows]


def relay_calls(svc):
    return [r for r in svc.requests() if r.path == "/oauth/AzureRenewToken.php"]


def content_requests(svc):
    return [r for r in svc.requests() if r.path.endswith(":/content")]


def tokens(svc):
    return svc.control("state")["tokens"]


def leftovers(app):
    """Files the run left in the working directory besides the bench's own."""
    own = ("graph", "input", "out", "sleeps", "quillane-cloud.ini")
    found = []
    for d, _, files in os.walk(app.root):
        rel = os.path.relpath(d, app.root)
        if rel.split(os.sep)[0] in ("app", "curl-runs"):
            continue
        for f in files:
            if rel == "." and f.startswith(own):
                continue
            found.append(os.path.normpath(os.path.join(rel, f)))
    return sorted(found)


def as_logged(message):
    """The text the runner's log shows for a message: a leading "ERROR:" or
    "WARNING:" becomes the line's level word."""
    for word in ("ERROR", "WARNING"):
        if message.startswith(word + ": "):
            return message[len(word) + 2:]
    return message.rstrip("\n")


def logged_error(res, message):
    """The first error line that begins with the message as logged."""
    want = as_logged(message)
    found = [e for e in res.errors() if e.startswith(want)]
    assert found, (message, res.errors())
    return found[0]


def assert_no_secret_on_command_line(app, svc):
    app.assert_no_secret_in_args(CLIENT_SECRET, urllib.parse.quote(CLIENT_SECRET, safe=""), *tokens(svc))
    for call in app.curl_calls():
        assert not any("Authorization" in a or "Bearer" in a for a in call.args), call.args


# --- the main road ---------------------------------------------------------

def test_rows_downloaded_skipped_and_not_found(app, svc):
    res = run_rows(app, ["\\Shared Documents\\Q1\\report 1.pdf", "", "Q1/missing.pdf"])
    assert res.exit_code == 0, res
    assert res.header == ["filePath", STATUS]
    assert statuses(res) == ["OK", "SKIPPED", "NOT FOUND"]
    with open(os.path.join(app.root, REPORT), "rb") as f:
        assert f.read() == REPORT_BYTES
    # Nothing of the missing file, and no partial file, stays behind.
    assert leftovers(app) == [REPORT]
    # The segments are encoded, the separators kept.
    assert [r.target for r in content_requests(svc)] == [
        "/v1.0/sites/%s/drives/b!1-drive-1/root:/Shared%%20Documents/Q1/report%%201.pdf:/content" % SALES_ID,
        "/v1.0/sites/%s/drives/b!1-drive-1/root:/Q1/missing.pdf:/content" % SALES_ID]
    # The redirect target on the tenant's host gets no bearer token.
    served = [r for r in svc.requests() if r.path.endswith("/_layouts/15/download.aspx")]
    assert len(served) == 1
    assert served[0].header("Authorization") is None
    assert all(r.bearer() for r in content_requests(svc))
    assert_no_secret_on_command_line(app, svc)


def test_secret_reaches_the_relay_unchanged_on_standard_input(app, svc):
    res = run_rows(app, ["notes.txt"])
    assert res.exit_code == 0, res
    calls = relay_calls(svc)
    assert len(calls) == 1
    assert calls[0].method == "POST"
    assert calls[0].form() == {"client_id": CLIENT_ID, "secret": CLIENT_SECRET}
    relay_run = app.curl_calls()[0]
    assert relay_run.args[:4] == ["-gs", "https://%s/oauth/AzureRenewToken.php" % RELAY, "-X", "POST"]
    assert relay_run.args[-2:] == ["-d", "@-"]
    assert urllib.parse.parse_qs(relay_run.stdin.decode())["secret"] == [CLIENT_SECRET]
    # The bearer token travels in a configuration on standard input.
    download = app.curl_calls()[-1]
    assert download.args[:5] == ["-Lgs", download.args[1], "--create-dirs", "-o", download.args[4]]
    assert download.args[-2:] == ["-K", "-"]
    assert ("header = \"Authorization: Bearer %s\"\n" % tokens(svc)[0]).encode() == download.stdin
    assert_no_secret_on_command_line(app, svc)


def test_local_column_and_its_empty_cell(app, svc):
    res = run_rows(app, [["notes.txt", "out/mine.txt"], ["notes.txt", ""]], header=("filePath", "target"),
                   localFile="target")
    assert res.exit_code == 0, res
    assert statuses(res) == ["OK", "OK"]
    assert [r["target"] for r in res.rows] == ["out/mine.txt", ""]
    for p in ("out/mine.txt", "notes.txt"):
        with open(os.path.join(app.root, p), "rb") as f:
            assert f.read() == b"plain notes\n"


def test_graph_variables_expand_in_remote_path_and_settings(app, svc):
    text = graph(action("SharepointFileDownload", siteName="${site}", filterSite="${site}", appID=CLIENT_ID,
                        password=CLIENT_SECRET),
                 variables={"site": "Sales", "dir": "Shared Documents/Q1"}, clear_secrets=True)
    res = app.run(text, input_rows=(["filePath"], [["${dir}/report 1.pdf"]]))
    assert res.exit_code == 0, res
    assert statuses(res) == ["OK"]
    assert os.path.exists(os.path.join(app.root, REPORT))


def test_downloaded_file_that_looks_like_an_error_is_kept(app, svc):
    body = '{"error":{"code":"itemNotFound","message":"a JSON file that reads like an error"}}'
    svc.control("seed", {"sites": [{"hostname": TENANT, "path": "/sites/Docs", "displayName": "Docs",
                                    "drives": {"Documents": {"error.json": body}}}]})
    res = run_rows(app, ["error.json"], siteName="Docs", filterSite="Docs")
    assert res.exit_code == 0, res
    assert statuses(res) == ["OK"]
    with open(os.path.join(app.root, "error.json")) as f:
        assert f.read() == body


def test_empty_file_is_written(app, svc):
    svc.control("seed", {"sites": [{"hostname": TENANT, "path": "/sites/Docs", "displayName": "Docs",
                                    "drives": {"Documents": {"empty.txt": ""}}}]})
    res = run_rows(app, ["empty.txt"], siteName="Docs", filterSite="Docs")
    assert statuses(res) == ["OK"]
    assert os.path.getsize(os.path.join(app.root, "empty.txt")) == 0


def test_curl_param_words_end_every_argument_list(app, svc):
    res = run_rows(app, ["notes.txt"], curlParam='--max-time "30"')
    assert res.exit_code == 0, res
    calls = app.curl_calls()
    assert len(calls) == 4  # relay, site search, drives, download
    for c in calls:
        args = c.args
        # What the plug-in puts after them: the body option of the relay's
        # form, the configuration that carries the bearer token.
        if args[-2:] in (["-d", "@-"], ["-K", "-"]):
            args = args[:-2]
        assert args[-2:] == ["--max-time", "30"], c.args


def test_no_input_rows_requests_nothing(app, svc):
    res = run_rows(app, [])
    assert res.exit_code == 0, res
    assert res.rows == []
    assert app.curl_calls() == []


# --- resolution of site and drive ---------------------------------------------

@pytest.mark.parametrize("site, filter_site", [
    ("Sales", "Sal"),
    ("https://contoso.sharepoint.com/sites/Sales", None),
    ("HTTPS://contoso.sharepoint.com/sites/Sales", None),
])
def test_site_by_name_and_by_address(app, svc, site, filter_site):
    res = run_rows(app, ["notes.txt"], siteName=site, filterSite=filter_site)
    assert res.exit_code == 0, res
    assert statuses(res) == ["OK"]
    reads = [r.target for r in svc.requests() if r.path.startswith("/v1.0/sites") and ":/content" not in r.path]
    if filter_site:
        assert reads[0] == "/v1.0/sites?search=Sal"
    else:
        assert reads[0] == "/v1.0/sites/contoso.sharepoint.com/:/sites/Sales"
    assert reads[1] == "/v1.0/sites/%s/drives?select=name,id" % SALES_ID


def test_drive_by_name(app, svc):
    svc.control("seed", {"sites": [{"hostname": TENANT, "path": "/sites/Two", "displayName": "Two",
                                    "drives": {"Documents": {"a.txt": "first library"},
                                               "Archive": {"a.txt": "second library"}}}]})
    res = run_rows(app, ["a.txt"], siteName="Two", filterSite="Two", driveName="Archive")
    assert statuses(res) == ["OK"]
    with open(os.path.join(app.root, "a.txt")) as f:
        assert f.read() == "second library"


@pytest.mark.parametrize("params, message", [
    ({"siteName": "Marketing", "filterSite": "", "page": 1},
     "Error:\n\tSite 'Marketing' cannot be found."),
    ({"siteName": "sales"}, "Error:\n\tSite 'sales' cannot be found."),
    ({"siteName": "https://contoso.sharepoint.com/sites/Nowhere", "filterSite": None},
     "ERROR: Microsoft Graph API: Error Message:"),
    ({"siteName": "https://contoso.sharepoint.com", "filterSite": None},
     "Error:\n\tSyntax error in Site 'https://contoso.sharepoint.com'."),
    ({"driveName": "Missing"}, "Error:\n\tDrive 'Missing' cannot be found."),
], ids=["second-page", "letter-case", "no-such-address", "no-path", "no-drive"])
def test_resolution_failures_end_the_run(app, svc, params, message):
    page = params.pop("page", 0)
    if page:
        svc.control("page_size", {"size": page})
    res = run_rows(app, ["notes.txt"], **params)
    assert res.exit_code == 1, res
    assert res.rows == []
    logged_error(res, message)
    assert content_requests(svc) == []


@pytest.mark.parametrize("fault, message", [
    ({"kind": "throttle"}, "ERROR: Microsoft Graph API: Error Message:{\"error\":{\"code\":\"TooManyRequests\""),
    ({"kind": "empty", "status": 500}, "ERROR: Unknown error from Microsoft Graph API: Error Message: "),
    ({"kind": "non_json", "status": 502}, "ERROR: Unknown error from Microsoft Graph API: Error Message: "),
    ({"kind": "drop"}, "ERROR: Unknown error from Microsoft Graph API: Error Message: "),
], ids=["throttled", "empty", "non-json", "dropped"])
def test_bad_answers_while_resolving(app, svc, fault, message):
    svc.control("fault", dict(fault, path="/v1.0/sites", times=-1))
    res = run_rows(app, ["notes.txt"])
    assert res.exit_code == 1, res
    logged_error(res, message)
    # An answer that is no answer is not run again.
    assert len([r for r in svc.requests() if r.path == "/v1.0/sites"]) == 1


# --- the relay --------------------------------------------------------------

def test_relay_error_text_fails_the_run(app, svc):
    svc.control("credentials", {"secret": "another secret"})
    res = run_rows(app, ["notes.txt"])
    assert res.exit_code == 1, res
    assert logged_error(res, "ERROR: Error get access token: ") == \
        "Error get access token: Error: AADSTS7000215: Invalid client secret provided."
    assert len(app.curl_calls()) == 1


def test_relay_setting_missing(app, svc):
    app.set_config("relay/host", None)
    res = run_rows(app, ["notes.txt"])
    assert res.exit_code == 1, res
    assert "relay/host" in res.errors()[0]
    assert app.curl_calls() == []


# --- token renewal ---------------------------------------------------------------

@pytest.mark.parametrize("where", ["/v1.0/sites", "/v1.0/sites/*/root:*"], ids=["resolving", "downloading"])
def test_token_expired_once_renews_and_reruns(app, svc, where):
    svc.control("fault", {"kind": "token_expired", "path": where, "times": 1})
    res = run_rows(app, ["notes.txt"])
    assert res.exit_code == 0, res
    assert statuses(res) == ["OK"]
    assert len(relay_calls(svc)) == 2
    first, second = tokens(svc)
    # The request that met the expired token ran again with the new one.
    if where == "/v1.0/sites":
        hit = [r for r in svc.requests() if r.path == "/v1.0/sites"]
    else:
        hit = content_requests(svc)
    assert [r.bearer() for r in hit] == [first, second]
    assert_no_secret_on_command_line(app, svc)


def test_token_expired_always_while_resolving_ends_the_run(app, svc):
    svc.control("fault", {"kind": "token_expired", "path": "/v1.0/sites", "times": -1})
    res = run_rows(app, ["notes.txt", "notes.txt"])
    assert res.exit_code == 1, res
    assert len(relay_calls(svc)) == 2
    assert len([r for r in svc.requests() if r.path == "/v1.0/sites"]) == 2
    logged_error(res, 'ERROR: Microsoft Graph API: Error Message:{"error":{"code":"TokenExpired"')
    assert content_requests(svc) == []


def test_token_expired_always_while_downloading(app, svc):
    svc.control("fault", {"kind": "token_expired", "path": "/v1.0/sites/*/root:*", "times": -1})
    res = run_rows(app, ["notes.txt", "Q1/other.txt"])
    assert res.exit_code == 0, res
    # One renewal for each file, then the file is given up.
    assert statuses(res) == ["ERROR", "ERROR"]
    assert len(relay_calls(svc)) == 3
    assert len(content_requests(svc)) == 4
    assert leftovers(app) == []


def test_refused_renewal_ends_the_run(app, svc):
    svc.control("fault", {"kind": "token_expired", "path": "/v1.0/sites/*/root:*", "times": -1})
    svc.control("fault", {"kind": "non_json", "status": 200, "text": "Error: AADSTS700082: refresh refused",
                          "path": "/oauth/AzureRenewToken.php", "after": 1, "times": -1})
    res = run_rows(app, ["notes.txt", "Q1/other.txt"])
    assert res.exit_code == 1, res
    logged_error(res, "ERROR: Error get access token: Error: AADSTS700082: refresh refused")
    assert len(relay_calls(svc)) == 2
    # The run stopped with the renewal: the file is given up and the second
    # one is never asked for.
    assert len(content_requests(svc)) == 1
    assert statuses(res) == ["ERROR"]
    assert leftovers(app) == []


# --- failed downloads -------------------------------------------------------------

@pytest.mark.parametrize("retries, runs", [(None, 6), (0, 1), (2, 3)])
def test_dropped_connection_is_rerun_n_retry_times(app, svc, retries, runs):
    svc.control("fault", {"kind": "drop", "path": "/v1.0/sites/*/root:*", "times": -1})
    res = run_rows(app, ["notes.txt", ""], nRetry=retries)
    assert res.exit_code == 0, res
    assert statuses(res) == ["ERROR", "SKIPPED"]
    assert len(content_requests(svc)) == runs
    warnings = [t for t in res.log(2) if t.startswith("cURL Warning: Error code: ")]
    assert len(warnings) == runs
    assert warnings[0] == "cURL Warning: Error code: 52. Retrying..."
    assert leftovers(app) == []


def test_connection_dropped_once_then_the_file_comes(app, svc):
    svc.control("fault", {"kind": "drop", "path": "/v1.0/sites/*/root:*", "times": 1})
    res = run_rows(app, ["notes.txt"])
    assert statuses(res) == ["OK"]
    assert len([t for t in res.log(2) if t.startswith("cURL Warning")]) == 1


@pytest.mark.parametrize("fault, where", [
    ({"kind": "unavailable_html"}, "*/_layouts/15/download.aspx"),
    ({"kind": "unavailable_html"}, "/v1.0/sites/*/root:*"),
    ({"kind": "empty", "status": 500}, "*/_layouts/15/download.aspx"),
    ({"kind": "throttle"}, "/v1.0/sites/*/root:*"),
    ({"kind": "error", "status": 403, "code": "accessDenied", "message": "Access denied"}, "/v1.0/sites/*/root:*"),
], ids=["html-503-at-target", "html-503-at-graph", "empty-500", "throttled", "access-denied"])
def test_failure_answers_leave_no_file(app, svc, fault, where):
    svc.control("fault", dict(fault, path=where, times=-1))
    res = run_rows(app, ["notes.txt", "\\Shared Documents\\Q1\\report 1.pdf"])
    assert res.exit_code == 0, res
    assert statuses(res) == ["ERROR", "ERROR"]
    assert leftovers(app) == []


def test_failed_download_keeps_an_earlier_copy(app, svc):
    with open(app.path("notes.txt"), "w") as f:
        f.write("kept from yesterday")
    svc.control("fault", {"kind": "unavailable_html", "path": "*/_layouts/15/download.aspx", "times": -1})
    res = run_rows(app, ["notes.txt"])
    assert statuses(res) == ["ERROR"]
    with open(app.path("notes.txt")) as f:
        assert f.read() == "kept from yesterday"


@pytest.mark.parametrize("fault, first, message, retries, requests", [
    ({"kind": "token_expired", "path": "/v1.0/sites/*/root:*"}, "notes.txt",
     "ERROR downloading 'notes.txt': Error Message:{\"error\":{\"code\":\"TokenExpired\"", None, 2),
    ({"kind": "unavailable_html", "path": "*/_layouts/15/download.aspx"}, "\\Shared Documents\\Q1\\report 1.pdf",
     "ERROR downloading 'Shared Documents/Q1/report 1.pdf': Error Message:<html>", None, 1),
    (None, "nothing.txt", 'sharepoint Error: {"error":{"code":"itemNotFound"', None, 1),
    ({"kind": "drop", "path": "/v1.0/sites/*/root:*"}, "notes.txt", "cURL ERROR: Download request", 1, 2),
], ids=["token-expired", "html-503", "not-found", "dropped"])
def test_abort_on_error_ends_the_run(app, svc, fault, first, message, retries, requests):
    if fault:
        svc.control("fault", dict(fault, times=-1))
    res = run_rows(app, [first, "notes.txt"], abortOnError=True, nRetry=retries)
    assert res.exit_code == 1, res
    err = logged_error(res, message)
    if message.startswith("sharepoint Error: "):
        # The first 200 bytes of the answer, then a full stop.
        assert len(err) == len("sharepoint Error: ") + 200 + 1 and err.endswith("."), err
    # The second row is never requested.
    assert len(content_requests(svc)) == requests
    assert leftovers(app) == []
    assert not any(t in res.stderr for t in tokens(svc))


HOSTILE_REMOTE_PATHS = ["Q1/../../../../../../me/drive/root", "..\\..\\outside.txt", "//etc/quillane-test.txt",
                        "a/../../b.txt", "./notes.txt", "Q1//notes.txt", ".", "Q1/.."]
# Names that stay one segment each: encoded, they keep working.
AWKWARD_NAMES = {"a%2Fb.txt": "slash", "what?.txt": "query", "#1.txt": "fragment", "r\u00e9sum\u00e9 \u00e9t\u00e9.txt": "accents",
                 "..x/.y": "dots"}


@pytest.mark.parametrize("local_column", [False, True], ids=["remote-as-local", "local-column"])
def test_hostile_remote_paths_reach_no_other_address(app, svc, local_column):
    svc.control("seed", {"sites": [{"hostname": TENANT, "path": "/sites/Docs", "displayName": "Docs",
                                    "drives": {"Documents": dict(AWKWARD_NAMES, **{"notes.txt": "n"})}}]})
    remotes = HOSTILE_REMOTE_PATHS + ["notes.txt"] + list(AWKWARD_NAMES)
    if local_column:
        rows = [[r, "out/%d.bin" % i] for i, r in enumerate(remotes)]
        res = run_rows(app, rows, header=("filePath", "target"), localFile="target", siteName="Docs",
                       filterSite="Docs")
    else:
        res = run_rows(app, remotes, siteName="Docs", filterSite="Docs")
    assert res.exit_code == 0, res
    assert statuses(res) == ["ERROR"] * len(HOSTILE_REMOTE_PATHS) + ["OK"] * (1 + len(AWKWARD_NAMES))
    refused = [t for t in res.log(2) if "is refused" in t]
    assert len(refused) == len(HOSTILE_REMOTE_PATHS)
    assert refused[0] == ("WARNING SharePointDownloadFile: the remote path 'Q1/../../../../../../me/drive/root' is "
                          "refused: it would name another place in the address; the file is not downloaded")
    # Nothing was asked for but the plain names, each at its own address.
    graph_reads = [r for r in svc.requests() if r.path.startswith("/v1.0/") and r.path != "/v1.0/sites"
                   and not r.path.endswith("/drives")]
    assert [r.path for r in graph_reads] == [
        "/v1.0/sites/%s/drives/b!3-drive-1/root:/%s:/content" % (DOCS_ID, urllib.parse.quote(n))
        for n in ["notes.txt"] + list(AWKWARD_NAMES)]
    for i, name in enumerate(["notes.txt"] + list(AWKWARD_NAMES)):
        local = "out/%d.bin" % (len(HOSTILE_REMOTE_PATHS) + i) if local_column else name
        assert os.path.isfile(os.path.join(app.root, local)), local
    assert not os.path.exists(os.path.join(os.path.dirname(app.root), "outside.txt"))


def test_abort_on_error_stops_at_a_refused_remote_path(app, svc):
    res = run_rows(app, ["a/../../b.txt", "notes.txt"], abortOnError=True)
    assert res.exit_code == 1, res
    assert "ERROR SharePointDownloadFile: the remote path 'a/../../b.txt' is refused: it would name another place in " \
           "the address; the file is not downloaded" in res.errors()
    assert content_requests(svc) == []


@pytest.mark.parametrize("times, status, tries", [(1, "NOT FOUND", 2), (-1, "ERROR", 3)],
                         ids=["cut-once", "cut-always"])
def test_error_answer_cut_short_is_not_trusted(app, svc, times, status, tries):
    # The cut answer begins like the service's "itemNotFound" document.
    svc.control("fault", {"kind": "truncate", "bytes": 36, "path": "/v1.0/sites/*/root:*", "times": times})
    res = run_rows(app, ["Q1/missing.pdf", "notes.txt"], nRetry=2)
    assert res.exit_code == 0, res
    assert statuses(res) == [status, "OK"]
    assert len(content_requests(svc)) == tries + 1
    cut = [t for t in res.log(2) if "was cut short" in t]
    assert cut and cut[0] == ("WARNING SharePointDownloadFile: the answer for 'Q1/missing.pdf' (HTTP 404) was cut "
                              "short. Retrying...")
    assert len(cut) == (1 if times == 1 else tries)
    assert leftovers(app) == ["notes.txt"]


def test_missing_column_fails_before_any_request(app, svc):
    res = run_rows(app, ["notes.txt"], header=("path",))
    assert res.exit_code == 1, res
    assert res.rows == []
    assert "\nERROR SharePointDownloadFile: cannot find column 'filePath'\n" in res.stderr
    assert app.curl_calls() == []


def test_missing_local_column(app, svc):
    res = run_rows(app, ["notes.txt"], localFile="target")
    assert res.exit_code == 1, res
    assert "\nERROR SharePointDownloadFile: cannot find column 'target'\n" in res.stderr


# --- saving ---------------------------------------------------------------------

def saved_element(text):
    element = text[text.index("<SharepointFileDownload"):]
    return element[: element.index("/>") + 2]


def test_save_seals_the_password_and_loads_it_back(app, svc):
    # A secret written in clear (ep='0') into a graph that seals its secrets.
    text = graph(action("SharepointFileDownload", remoteFile="remote", localFile="local", abortOnError=True,
                        siteName="Sales", filterSite="Sal", driveName="Documents", appID=CLIENT_ID, ep=False,
                        password=CLIENT_SECRET, nRetry=5), clear_secrets=False)
    saved = app.run_raw(["--save", app.write_graph(text)])
    assert saved.returncode == 0, saved.stderr
    element = saved_element(saved.stdout)
    for part in (" remoteFile='remote'", " localFile='local'", " abortOnError='1'", " siteName='Sales'",
                 " filterSite='Sal'", " appID='%s'" % CLIENT_ID):
        assert part in element, element
    assert "driveName" not in element and "nRetry" not in element and " ep=" not in element
    sealed = element[element.index(" password='") + 11:]
    sealed = sealed[: sealed.index("'")]
    assert base64.b64decode(sealed, validate=True) and "Zx8Q" not in sealed
    # The sealed graph runs: the relay gets the secret it was saved with.
    res = app.run(graph_file=app.write_graph(saved.stdout), input_rows=(["remote", "local"], [["notes.txt", "n.txt"]]))
    assert res.exit_code == 0, res
    assert statuses(res) == ["OK"]
    assert relay_calls(svc)[-1].form()["secret"] == CLIENT_SECRET

    # Saved again with the secrets in clear, it reads back the same.
    clear = app.run_raw(["--save", "--clear-secrets", app.write_graph(saved.stdout)])
    assert clear.returncode == 0, clear.stderr
    element = saved_element(clear.stdout)
    assert " ep='0'" in element
    assert " password='Zx8Q~a+b&amp;c%d=e f'" in element, element
