"""PowerBI end to end: quillane-run, the real curl over HTTPS on loopback,
the fake Power BI REST service with the maker's relay. Push datasets are
created, cleared, filled in chunks and emptied; the rows' JSON holds the
converted cells; faults of the service and the relay end the run."""
import json
import os
import urllib.parse

import pytest

from testenv.env import action, graph
from testenv.secret_spellings import assert_no_spelling, spellings
from testenv.powerbi_service import DEFAULT_DATASETS, DEFAULT_GROUPS, SCOPE, PowerBIService

RELAY = "relay.quillane.test"
HOSTS = ["api.powerbi.com", RELAY]
APP_ID = "0e4c1f6a-8a5b-4c9e-9d3f-7b2a1c0d5e6f"
# Characters a form changes when the secret goes in unencoded.
SECRET = "s+cr&t%=1"
SALES_TEAM = DEFAULT_GROUPS[0]["id"]
HISTORY_PUSH = DEFAULT_DATASETS[1]["id"]
BASE = "/v1.0/myorg"
RELAY_PATH = "/oauth/AzureRenewToken.php"


@pytest.fixture
def svc(app):
    s = app.start_service(PowerBIService, HOSTS, name="powerbi")
    s.control("credentials", {"client_id": APP_ID, "secret": SECRET})
    app.set_config("relay/host", RELAY)
    return s


def lists(**named):
    """The list children of the element: DateTime=[...], DateTimeET, BoolNum."""
    out = ""
    for tag in ("DateTime", "DateTimeET", "BoolNum"):
        if named.get(tag):
            out += "<%s>%s</%s>" % (tag, "".join("<s v=%s/>" % json.dumps(v) for v in named[tag]), tag)
    return out


def powerbi_graph(children="", variables=None, **params):
    params.setdefault("appID", APP_ID)
    params.setdefault("password", SECRET)
    return graph(action("PowerBI", children=children, **params), clear_secrets=True, variables=variables)


def run(app, header=("Region", "Amount:double"), rows=(("North", 1.5),), children="", variables=None, **params):
    return app.run(powerbi_graph(children, variables, **params), input_rows=(list(header), [list(r) for r in rows]))


def calls(svc):
    """(method, path) of every request, the relay's included."""
    return [(r.method, r.target) for r in svc.requests()]


def row_posts(svc):
    return [r for r in svc.requests() if r.method == "POST" and r.path.endswith("/rows")]


def ordered(body):
    """A JSON body with every object as a list of (name, value) pairs."""
    return json.loads(body, object_pairs_hook=list)


def tokens(svc):
    return svc.control("state")["tokens"]


def dataset_state(svc, dataset_id):
    return next(d for d in svc.control("powerbi_state")["datasets"] if d["id"] == dataset_id)


def as_logged(message):
    """The text the runner's log shows for a message: a leading "ERROR: "
    becomes the line's level word, a final line break goes."""
    for word in ("ERROR", "WARNING"):
        if message.startswith(word + ": "):
            message = message[len(word) + 2:]
    return message.rstrip("\n")


def assert_error(res, message):
    assert res.exit_code == 1, res
    want = as_logged(message)
    assert any(e.startswith(want) for e in res.errors()), (message, res.errors())


def assert_nothing_secret_on_command_lines(app, svc):
    app.assert_no_secret_in_args(SECRET, urllib.parse.quote(SECRET, safe=""), *tokens(svc))
    for call in app.curl_calls():
        assert not any("Authorization" in a or "Bearer" in a for a in call.args), call.args


# --- the main road -----------------------------------------------------------

DAX = '[{"name": "Total Price", "expression": "SUM(\'Sales Table\'[Price])"}]'
MAIN_HEADER = ["Date", "Hours", "Paid", "Note", "Count:int", "Price:double"]
MAIN_ROWS = [
    ["2024-03-15", "1.5", "YES", 'say "hi" \\ back\nline two', 31, 0.1],
    [None, "null", "0", "tab\there", None, None],
    ["15.03.2024", "abc", "maybe", "", 7, 2.5],
]
PARTS = ["Year", "Month", "Day", "Quarter", "DoW"]


def main_graph_params():
    return dict(operation=0, groupName="Sales Team", datasetName="Sales 2024", tableName="Sales Table",
                dtft=0, dateTimeFormat="yyyy-MM-dd", refDateTime="20240101 00:00:00", elapsedDateTimeUnit=2,
                datesPerYear=True, datesPerMonth=True, datesPerDay=True, datesPerQuarter=True, datesPerDOW=True,
                dax=DAX)


def test_new_dataset_in_a_named_workspace(app, svc):
    res = run(app, MAIN_HEADER, MAIN_ROWS,
              children=lists(DateTime=["Date"], DateTimeET=["Hours"], BoolNum=["Paid"]), **main_graph_params())
    assert res.exit_code == 0, res
    # Every input row is passed on unchanged.
    assert res.header == ["Date", "Hours", "Paid", "Note", "Count", "Price"]
    assert [list(r.values()) for r in res.rows] == MAIN_ROWS

    new_id = next(d["id"] for d in svc.control("powerbi_state")["datasets"] if d["name"] == "Sales 2024")
    group = BASE + "/groups/" + SALES_TEAM
    assert calls(svc) == [("POST", RELAY_PATH), ("GET", BASE + "/groups"), ("GET", group + "/datasets"),
                          ("POST", group + "/datasets"),
                          ("POST", group + "/datasets/%s/tables/Sales%%20Table/rows" % new_id)]

    relay, _, _, create, rows = svc.requests()
    assert relay.form() == {"client_id": APP_ID, "secret": SECRET, "scope": SCOPE}
    assert relay.text.endswith("&scope=https%3A%2F%2Fanalysis.windows.net%2Fpowerbi%2Fapi%2FDataset.ReadWrite.All+"
                               "https%3A%2F%2Fanalysis.windows.net%2Fpowerbi%2Fapi%2FWorkspace.ReadWrite.All")
    assert create.header("Content-Type") == "application/json"
    assert create.text.startswith('{"name": "Sales 2024","defaultMode": "Push","tables":[{"name": "Sales Table",'
                                  '"columns": [{"name": "Date","dataType": "Datetime","formatString": '
                                  '"dd/mm/yyyy hh:mm:ss"},{"name": "Date[Year]","dataType": "Datetime",'
                                  '"formatString": "yyyy"},')
    definition = create.json()
    assert (definition["name"], definition["defaultMode"]) == ("Sales 2024", "Push")
    table, = definition["tables"]
    assert table["name"] == "Sales Table"
    date_parts = [("Datetime", "yyyy"), ("Datetime", "yyyy/mm"), ("Datetime", "dd/mm/yyyy"),
                  ("Datetime", "yyyy/mm"), ("String", None)]
    want = []
    for col in ("Date", "Hours"):
        want.append((col, "Datetime", "dd/mm/yyyy hh:mm:ss"))
        want += [("%s[%s]" % (col, p), t, f) for p, (t, f) in zip(PARTS, date_parts)]
    want += [("Paid", "Boolean", None), ("Note", "String", None), ("Count", "Int64", None),
             ("Price", "Double", None)]
    assert [(c["name"], c["dataType"], c.get("formatString")) for c in table["columns"]] == want
    assert table["measures"] == json.loads(DAX)

    def parts(value, year, month, day, quarter, dow):
        return [value, year, month, day, quarter, dow]

    nulls = [None] * 6
    expected = [
        parts("03/15/2024 00:00:00", "01/01/2024 00:00:00", "03/01/2024 00:00:00", "03/15/2024 00:00:00",
              "01/01/2024 00:00:00", "Fr")
        + parts("01/01/2024 01:30:00", "01/01/2024 00:00:00", "01/01/2024 00:00:00", "01/01/2024 00:00:00",
                "01/01/2024 00:00:00", "Mo")
        + ["true", 'say "hi" \\ back\nline two', "31", "0.1"],
        nulls + nulls + ["false", "tab\there", None, None],
        nulls + nulls + [None, "", "7", "2.5"],
    ]
    sent = ordered(rows.text)
    assert [name for name, _ in sent] == ["rows"]
    assert [[name for name, _ in row] for row in sent[0][1]] == [[n for n, _, _ in want]] * 3
    assert [[v for _, v in row] for row in sent[0][1]] == expected
    # The cells' escapes as sent: quotes, backslashes, line breaks and tabs.
    assert '"Note":"say \\"hi\\" \\\\ back\\nline two"' in rows.text
    assert '"Note":"tab\\there"' in rows.text
    assert dataset_state(svc, new_id)["tables"]["Sales Table"]["rows"][0]["Paid"] == "true"
    assert_nothing_secret_on_command_lines(app, svc)


def test_bearer_and_body_leave_the_command_line(app, svc):
    res = run(app, datasetName="Sales History", tableName="Sales Table", operation=1, curlParam="--http1.1")
    assert res.exit_code == 0, res
    runs = app.curl_calls()
    token = tokens(svc)[0]
    assert runs[0].args == ["-gs", "https://%s/oauth/AzureRenewToken.php" % RELAY, "-X", "POST", "--http1.1",
                            "-d", "@-"]
    assert urllib.parse.parse_qs(runs[0].stdin.decode())["secret"] == [SECRET]
    url = "https://api.powerbi.com/v1.0/myorg/datasets"
    assert runs[1].args[:2] == ["-gsi", url]
    assert runs[1].args[2:] == ["-X", "GET", "--http1.1", "-K", "-"]
    assert ("header = \"Authorization: Bearer %s\"" % token).encode() in runs[1].stdin
    post = runs[2]
    assert post.args[:5] == ["-gsi", url + "/%s/tables/Sales%%20Table/rows" % HISTORY_PUSH, "-H",
                             "Content-Type: application/json", "-X"]
    assert_nothing_secret_on_command_lines(app, svc)


# --- operations and lookups --------------------------------------------------

def test_existing_push_dataset_is_cleared_and_refilled(app, svc):
    svc.control("seed_powerbi", {"datasets": []})
    table = dataset_state(svc, HISTORY_PUSH)["tables"]["Sales Table"]
    # Earlier rows, and an input whose columns changed: the table keeps its
    # own columns and only its rows go.
    svc.control("seed_powerbi", {"replace": True, "groups": DEFAULT_GROUPS, "datasets": [
        DEFAULT_DATASETS[0], dict(DEFAULT_DATASETS[1], tables=[dict(DEFAULT_DATASETS[1]["tables"][0],
                                                                   rows=[{"Region": "Old", "Amount": 9}])])]})
    res = run(app, ("Region",), [("South",), ("East",)], datasetName="Sales History", tableName="Sales Table")
    assert res.exit_code == 0, res
    rows = BASE + "/datasets/%s/tables/Sales%%20Table/rows" % HISTORY_PUSH
    assert calls(svc) == [("POST", RELAY_PATH), ("GET", BASE + "/datasets"), ("DELETE", rows), ("POST", rows)]
    state = dataset_state(svc, HISTORY_PUSH)["tables"]["Sales Table"]
    assert state["columns"] == table["columns"]
    assert state["rows"] == [{"Region": "South"}, {"Region": "East"}]
    assert [r["Region"] for r in res.rows] == ["South", "East"]


def test_delete_operation_sends_only_the_delete(app, svc):
    res = run(app, datasetName="Sales History", tableName="Sales Table", operation=2)
    assert res.exit_code == 0, res
    assert calls(svc) == [("POST", RELAY_PATH), ("GET", BASE + "/datasets"),
                          ("DELETE", BASE + "/datasets/%s/tables/Sales%%20Table/rows" % HISTORY_PUSH)]
    # No input row is read, none is passed on.
    assert res.rows == []


def test_empty_input_creates_nothing(app, svc):
    res = run(app, rows=(), datasetName="Brand New")
    assert res.exit_code == 0, res
    assert calls(svc) == [("POST", RELAY_PATH), ("GET", BASE + "/datasets")]


@pytest.mark.parametrize("params, message, requests", [
    (dict(operation=1, datasetName="Nowhere"),
     "PowerBI Error : \n\tDataset 'Nowhere' not found when trying to update/delete.", 2),
    # A dataset of that name that takes no pushed rows is not found.
    (dict(operation=2, datasetName="Team Archive", groupName="Sales Team"),
     "PowerBI Error : \n\tDataset 'Team Archive' not found when trying to update/delete.", 3),
    (dict(operation=7, datasetName="Nowhere"),
     "PowerBI Error : \n\tDataset 'Nowhere' not found when trying to update/delete.", 2),
    (dict(groupName="Marketing"), "Provided Group(workspace) Marketing does not exist.", 2),
    # Workspace names are compared case-sensitively.
    (dict(groupName="sales team"), "Provided Group(workspace) sales team does not exist.", 2),
], ids=["append-missing", "not-a-push-dataset", "other-operation-appends", "unknown-workspace", "case"])
def test_lookup_failures_end_the_run(app, svc, params, message, requests):
    res = run(app, **params)
    assert_error(res, message)
    assert len(svc.requests()) == requests
    assert res.rows == []


def test_create_beside_a_dataset_that_takes_no_rows(app, svc):
    res = run(app, datasetName="Team Archive", groupName="Sales Team", tableName="T")
    assert res.exit_code == 0, res
    named = [d for d in svc.control("powerbi_state")["datasets"] if d["name"] == "Team Archive"]
    assert [d["push"] for d in named] == [False, True]
    assert row_posts(svc)[0].path == BASE + "/groups/%s/datasets/%s/tables/T/rows" % (SALES_TEAM, named[1]["id"])


def test_expanded_trimmed_names_are_found_by_the_next_run(app, svc):
    variables = {"ds": "Weekly\tKPIs", "tb": "Sales Table"}
    first = run(app, datasetName=" ${ds} ", tableName="${tb} ", variables=variables)
    assert first.exit_code == 0, first
    created = svc.requests()[2]
    assert created.method == "POST" and created.path == BASE + "/datasets"
    # A tab in a name is escaped, so the definition stays valid JSON.
    assert '"name": "Weekly\\tKPIs"' in created.text
    assert created.json()["tables"][0]["name"] == "Sales Table"
    svc.clear_log()
    second = run(app, datasetName=" ${ds} ", tableName="${tb} ", variables=variables, operation=1)
    assert second.exit_code == 0, second
    new_id = next(d["id"] for d in svc.control("powerbi_state")["datasets"] if d["name"] == "Weekly\tKPIs")
    assert calls(svc)[1:] == [("GET", BASE + "/datasets"),
                              ("POST", BASE + "/datasets/%s/tables/Sales%%20Table/rows" % new_id)]


def column_names(n):
    return ["c%02d" % i for i in range(n)]


@pytest.mark.parametrize("inputs, ok", [(70, True), (71, False)])
def test_at_most_75_output_columns(app, svc, inputs, ok):
    header = column_names(inputs)
    res = run(app, header, [["x"] * inputs], datasetName="Wide", children=lists(DateTime=["c00"]),
              datesPerYear=True, datesPerMonth=True, datesPerDay=True, datesPerQuarter=True, datesPerDOW=True)
    if ok:
        assert res.exit_code == 0, res
        assert len(svc.requests()[2].json()["tables"][0]["columns"]) == 75
        assert len(row_posts(svc)) == 1
    else:
        assert_error(res, "PowerBI Error : \n\tPowerBI does not accept more than 75 columns.")
        assert calls(svc) == [("POST", RELAY_PATH), ("GET", BASE + "/datasets")]


def test_list_names_count_even_without_their_column(app, svc):
    # 70 columns and two list names, one of them matching nothing, with the
    # Year part: 72; with all five parts it is 80 and fails.
    header = column_names(70)
    names = lists(DateTime=["c00"], DateTimeET=["elsewhere"])
    res = run(app, header, [["1"] * 70], datasetName="Wide", children=names, datesPerYear=True)
    assert res.exit_code == 0, res
    assert len(svc.requests()[2].json()["tables"][0]["columns"]) == 71
    res = run(app, header, [["1"] * 70], datasetName="Wide", children=names, datesPerYear=True,
              datesPerMonth=True, datesPerDay=True, datesPerQuarter=True, datesPerDOW=True)
    assert_error(res, "PowerBI Error : \n\tPowerBI does not accept more than 75 columns.")


# --- chunks -----------------------------------------------------------------

@pytest.mark.parametrize("count, chunks", [(10000, [10000]), (10001, [10000, 1])])
def test_rows_go_in_chunks_of_at_most_10000(app, svc, count, chunks):
    rows = [("r%d" % i, i * 0.5) for i in range(count)]
    res = run(app, rows=rows, datasetName="Sales History", tableName="Sales Table", operation=1)
    assert res.exit_code == 0, res
    posts = row_posts(svc)
    assert [len(p.json()["rows"]) for p in posts] == chunks
    sent = [r for p in posts for r in p.json()["rows"]]
    assert sent == [{"Region": "r%d" % i, "Amount": repr(i * 0.5).rstrip("0").rstrip(".")} for i in range(count)]
    assert len(res.rows) == count


def test_large_chunk_arrives_whole_after_a_continue(app, svc):
    # 10000 rows of about 200 bytes: a chunk of 2 MB, which curl announces
    # with "Expect: 100-continue", so the answer starts with a 100 block.
    note = 'Line "one"\\\n\ttwo ' + "x" * 160
    rows = [("r%05d" % i, note + str(i)) for i in range(10001)]
    res = run(app, ("Region", "Note"), rows, datasetName="Notes", tableName="Big")
    assert res.exit_code == 0, res
    posts = row_posts(svc)
    assert [len(p.json()["rows"]) for p in posts] == [10000, 1]
    assert len(posts[0].body) > 2 * 1024 * 1024
    assert posts[0].header("Expect") == "100-continue"
    new_id = next(d["id"] for d in svc.control("powerbi_state")["datasets"] if d["name"] == "Notes")
    stored = dataset_state(svc, new_id)["tables"]["Big"]["rows"]
    assert stored == [{"Region": r, "Note": n} for r, n in rows]
    assert_nothing_secret_on_command_lines(app, svc)


# --- answers that fail ---------------------------------------------------------

ROWS_PATH = BASE + "/datasets/*/tables/*/rows"


@pytest.mark.parametrize("fault, message", [
    ({"kind": "html", "status": 500}, "ERROR: PowerBI API:\n\tMessage: <!DOCTYPE html><html>"),
    ({"kind": "empty", "status": 404}, "ERROR: PowerBI API:\n\tMessage: HTTP status 404"),
    ({"kind": "empty", "status": 429}, "ERROR: PowerBI API:\n\tMessage: HTTP status 429"),
    ({"kind": "error", "status": 400, "code": "InvalidRequest", "message": "Row 3 is not valid"},
     "ERROR: PowerBI API:\n\tMessage: Row 3 is not valid\n"),
    # An error object without a message: the answer's start is shown.
    ({"kind": "error", "status": 403, "code": "PowerBINotAuthorizedException"},
     'ERROR: PowerBI API:\n\tMessage: {"error":{"code":"PowerBINotAuthorizedException","pbi.error"'),
], ids=["html-500", "empty-404", "empty-429", "error-message", "error-without-message"])
def test_failed_row_post_fails_the_run(app, svc, fault, message):
    svc.control("fault", dict(fault, path=ROWS_PATH, method="POST", times=-1))
    res = run(app, datasetName="Sales History", tableName="Sales Table", operation=1)
    assert_error(res, message)
    assert len(row_posts(svc)) == 1


def test_unknown_table(app, svc):
    res = run(app, datasetName="Sales History", tableName="No Such Table", operation=1)
    assert_error(res, "ERROR: PowerBI API:\n\tMessage: Table 'No Such Table' is not found in dataset")


def test_definition_the_service_refuses(app, svc):
    res = run(app, datasetName="Bad", dax='{"not": "a list"}')
    assert_error(res, "ERROR: PowerBI API:\n\tMessage: The measures of table 'defaultTableName' are not a list")
    assert row_posts(svc) == []


def test_token_expired_once_renews_and_repeats(app, svc):
    svc.control("fault", {"kind": "token_expired", "path": ROWS_PATH, "method": "POST", "times": 1})
    res = run(app, datasetName="Sales History", tableName="Sales Table", operation=1)
    assert res.exit_code == 0, res
    first, second = tokens(svc)
    posts = row_posts(svc)
    assert [p.bearer() for p in posts] == [first, second]
    assert posts[0].body == posts[1].body
    assert [r.method for r in svc.requests()] == ["POST", "GET", "POST", "POST", "POST"]
    assert_nothing_secret_on_command_lines(app, svc)


def test_token_expired_always_renews_once_then_fails(app, svc):
    svc.control("fault", {"kind": "token_expired", "path": BASE + "/datasets", "times": -1})
    res = run(app, datasetName="Sales History", tableName="Sales Table", operation=1)
    assert_error(res, "ERROR: PowerBI API:\n\tMessage: Access token has expired, resubmit with a new access token\n")
    assert calls(svc) == [("POST", RELAY_PATH), ("GET", BASE + "/datasets")] * 2


def test_renewal_refused_after_an_expired_token(app, svc):
    svc.control("fault", {"kind": "token_expired", "path": BASE + "/datasets", "times": -1})
    svc.control("fault", {"kind": "non_json", "status": 200, "text": "Error: AADSTS700016: no such app",
                          "path": RELAY_PATH, "after": 1, "times": -1})
    res = run(app, datasetName="Sales History", operation=1)
    assert res.exit_code == 1, res
    assert res.errors()[:2] == ["PowerBI ERROR: Error get access token: Error: AADSTS700016: no such app",
                                "PowerBI API:\n\tMessage: Access token has expired, resubmit with a new access "
                                "token"]


@pytest.mark.parametrize("retries, runs", [(0, 1), (2, 3)])
def test_cut_answer_is_rerun_n_retry_times(app, svc, retries, runs):
    # Headers and part of the body, then the connection closes (curl 18).
    svc.script(BASE + "/datasets", status=200, body='{"value": []}' * 10, partial=20, method="GET")
    res = run(app, datasetName="Sales History", operation=1, nRetry=retries)
    assert_error(res, "cURL ERROR: SEND request")
    assert calls(svc)[1:] == [("GET", BASE + "/datasets")] * runs


def test_no_answer_at_all_is_not_rerun(app, svc):
    svc.control("fault", {"kind": "drop", "path": BASE + "/datasets", "times": -1})
    res = run(app, datasetName="Sales History", operation=1)
    assert_error(res, "ERROR: Unknown error from Power BI API")
    assert calls(svc)[1:] == [("GET", BASE + "/datasets")]


# --- writes carried out once --------------------------------------------------

def stored_rows(svc, dataset_id=HISTORY_PUSH, table="Sales Table"):
    return dataset_state(svc, dataset_id)["tables"][table]["rows"]


def test_rows_whose_answer_is_lost_are_not_sent_again(app, svc):
    # The service stores the chunk, then the connection closes mid-answer.
    svc.control("fault", {"kind": "cut", "path": ROWS_PATH, "method": "POST", "times": 1, "bytes": 4})
    res = run(app, rows=[("North", 1.5), ("South", 2.5)], datasetName="Sales History", tableName="Sales Table",
              operation=1)
    assert res.exit_code == 1, res
    assert len(row_posts(svc)) == 1
    assert [r["Region"] for r in stored_rows(svc)] == ["North", "South"]
    assert "PowerBI API: 2 rows in doubt: no answer from the service; the record may have been created" \
        in res.errors(), res.errors()


def test_a_dataset_whose_answer_is_lost_is_not_created_again(app, svc):
    svc.control("fault", {"kind": "cut", "path": BASE + "/datasets", "method": "POST", "times": 1, "bytes": 10})
    res = run(app, datasetName="Sales 2025")
    assert res.exit_code == 1, res
    assert [d["name"] for d in svc.control("powerbi_state")["datasets"]].count("Sales 2025") == 1
    assert [m for m, p in calls(svc)].count("POST") == 2          # the relay and one creation
    assert row_posts(svc) == []
    assert any("the dataset 'Sales 2025' may have been created" in e for e in res.errors()), res.errors()


def test_rows_refused_a_connection_are_sent_again(app, svc):
    # The first post of the rows cannot connect (curl 7): nothing reached
    # the service, so it is sent again, once.
    from testenv.refused_first import refusing_first
    res = app.run(powerbi_graph(datasetName="Sales History", tableName="Sales Table", operation=1),
                  input_rows=(["Region", "Amount:double"], [["North", 1.5]]),
                  app_dir=refusing_first(app, "tables/Sales%20Table/rows"))
    assert res.exit_code == 0, res
    assert [r["Region"] for r in stored_rows(svc)] == ["North"]
    assert len(row_posts(svc)) == 1


def test_a_cut_listing_is_asked_again(app, svc):
    # 200 and a whole header, the body cut after one complete dataset while
    # curl ends well: the tree is not whole, so the listing is read again.
    whole = json.dumps({"@odata.context": "x", "value": [{"id": "x", "name": "Other", "addRowsAPIEnabled": True},
                                  {"id": HISTORY_PUSH, "name": "Sales History", "addRowsAPIEnabled": True}]})
    cut = whole[:whole.index("}") + 2]
    svc.script(BASE + "/datasets", {"status": 200, "body": cut, "headers": {"Content-Type": "application/json"}},
               {"status": 200, "body": whole, "headers": {"Content-Type": "application/json"}}, method="GET")
    res = run(app, datasetName="Sales History", tableName="Sales Table", operation=1)
    assert res.exit_code == 0, res
    assert calls(svc)[1:3] == [("GET", BASE + "/datasets")] * 2
    assert [r["Region"] for r in stored_rows(svc)] == ["North"]


def test_a_listing_always_cut_fails_the_run(app, svc):
    svc.script(BASE + "/datasets", status=200, body='{"@odata.context": "x", "value": [{"id": "x"', method="GET")
    res = run(app, datasetName="Sales History", tableName="Sales Table", operation=1, nRetry=1)
    assert_error(res, "ERROR: PowerBI API:\n\tMessage: the answer cannot be read: {\"@odata.context\": \"x\", \"value\"")
    assert calls(svc)[1:] == [("GET", BASE + "/datasets")] * 2
    assert row_posts(svc) == []


def test_a_date_past_year_9999_is_sent_as_null(app, svc):
    # 100 million hours after 2024 lies in the year 13431: the service takes
    # no such date, so the cell goes as null and the chunk is stored.
    res = run(app, header=("Region", "Hours"), rows=[("North", "1.5"), ("South", "100000000")],
              children=lists(DateTimeET=["Hours"]), datasetName="Far", refDateTime="20240101 00:00:00",
              datesPerYear=True)
    assert res.exit_code == 0, res
    body, = [p.json() for p in row_posts(svc)]
    assert body["rows"] == [{"Region": "North", "Hours": "01/01/2024 01:30:00", "Hours[Year]": "01/01/2024 00:00:00"},
                            {"Region": "South", "Hours": None, "Hours[Year]": None}]


# --- the relay ------------------------------------------------------------------

def test_relay_refusal_is_logged_masked(app, svc):
    svc.script(RELAY_PATH, status=200, body="Error: the secret %s is not valid for %s" % (
        SECRET, urllib.parse.quote_plus(SECRET)))
    res = run(app, datasetName="Sales History", operation=1)
    assert_error(res, "PowerBI ERROR: Error get access token: Error: the secret *** is not valid for ***\n")
    assert calls(svc) == [("POST", RELAY_PATH)]


@pytest.mark.parametrize("spelling", sorted(spellings(SECRET)))
def test_a_secret_echoed_in_any_spelling_is_masked(app, svc, spelling):
    echoed = spellings(SECRET)[spelling]
    svc.script(RELAY_PATH, status=200, body="<html><p>Error: the secret %s is not valid</p></html>" % echoed)
    res = run(app, datasetName="Sales History", operation=1)
    assert res.exit_code == 1, res
    assert any(e.startswith("PowerBI ERROR: Error get access token: <html><p>Error: the secret ***")
               for e in res.errors()), res.errors()
    assert_no_spelling(res.stderr + res.stdout, SECRET)


def test_a_token_inside_a_page_the_relay_sends_is_not_logged(app, svc):
    svc.script(RELAY_PATH, status=200, body="<html>Success:3599|eyJ0eXAi.relay-token.sig</html>")
    res = run(app, datasetName="Sales History", operation=1)
    assert_error(res, "PowerBI ERROR: Error get access token: <html>Success:***")
    assert "relay-token" not in res.stderr


def test_wrong_secret_is_refused(app, svc):
    res = run(app, datasetName="Sales History", operation=1, password="s cr&t%=1")
    assert_error(res, "PowerBI ERROR: Error get access token: Error: AADSTS7000215: Invalid client secret")


def test_relay_answering_empty_is_asked_41_times(app, svc):
    svc.control("fault", {"kind": "empty", "status": 200, "path": RELAY_PATH, "times": -1})
    res = run(app, datasetName="Sales History", operation=1)
    assert_error(res, "cURL ERROR: Error get access token\n")
    assert calls(svc) == [("POST", RELAY_PATH)] * 41
    assert res.sleeps == []


@pytest.mark.parametrize("key, value", [("relay/host", None), ("powerbi/apiHost", None), ("powerbi/resource", "")])
def test_missing_setting_is_reported(app, svc, key, value):
    app.set_config(key, value)
    res = run(app, datasetName="Sales History", operation=1)
    assert_error(res, "ERROR: the setting '%s' is missing" % key)
    assert calls(svc) == []


def test_other_service_addresses_from_the_settings(app):
    svc = app.start_service(PowerBIService, ["api.powerbigov.us", RELAY], name="gov")
    svc.control("credentials", {"client_id": APP_ID, "secret": SECRET})
    gov = "https://analysis.usgovcloudapi.net"
    svc.control("scope", {"scope": "%s/powerbi/api/Dataset.ReadWrite.All %s/powerbi/api/Workspace.ReadWrite.All"
                                    % (gov, gov)})
    app.set_config("relay/host", RELAY)
    app.set_config("powerbi/apiHost", "api.powerbigov.us")
    app.set_config("powerbi/resource", gov)
    res = run(app, datasetName="Sales History", operation=2, tableName="Sales Table")
    assert res.exit_code == 0, res
    assert app.curl_calls()[-1].args[1] == (
        "https://api.powerbigov.us/v1.0/myorg/datasets/%s/tables/Sales%%20Table/rows" % HISTORY_PUSH)


# --- saved graphs -----------------------------------------------------------------

def test_saved_graph_seals_the_secret_and_runs(app, svc):
    text = graph(action("PowerBI", children=lists(DateTime=["When"], BoolNum=["Paid"]), operation=1,
                        datasetName="Sales History", tableName="Sales Table", appID=APP_ID, ep=False, password=SECRET,
                        datesPerDOW=True), clear_secrets=False)
    saved = app.run_raw(["--save", app.write_graph(text)])
    assert saved.returncode == 0, saved.stderr
    start = saved.stdout.index("<PowerBI ")
    element = saved.stdout[start: saved.stdout.index("</PowerBI>\n", start) + len("</PowerBI>\n")]
    sealed = element[element.index(" password='") + 11:]
    sealed = sealed[: sealed.index("'")]
    assert SECRET not in element and sealed
    assert element == ("<PowerBI version='3.26' operation='1' datasetName='Sales History' tableName='Sales Table' "
                       "appID='%s' password='%s' datesPerDOW='1'>\n  <DateTime><s v='When'/></DateTime>\n"
                       "  <BoolNum><s v='Paid'/></BoolNum>\n</PowerBI>\n" % (APP_ID, sealed))
    # The sealed graph runs: the relay gets the secret it was saved with.
    res = app.run(graph_file=app.write_graph(saved.stdout), input_rows=(["Region"], [["North"]]))
    assert res.exit_code == 0, res
    assert svc.requests()[0].form()["secret"] == SECRET
