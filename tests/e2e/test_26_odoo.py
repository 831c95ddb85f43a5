"""OdooRead and OdooWrite end to end: quillane-run, the real curl over HTTPS
on loopback and a fake Odoo Online that is a real XML-RPC server (Python's
xmlrpc.server parses our calls; its marshaller writes the answers)."""
import os
import re
import xmlrpc.client

import pytest

from testenv.env import action, graph
from testenv.odoo_service import BAD_GATEWAY, DATABASE, HOST, PASSWORD, PROXY_PAGE, UID, USER, call_of, start_odoo
from testenv.refused_first import refusing_first
from testenv.secret_spellings import AWKWARD, assert_no_spelling, spellings

COMMON = "https://%s/xmlrpc/2/common" % HOST
OBJECT = "https://%s/xmlrpc/2/object" % HOST
ENVELOPE = ["-X", "POST", "-H", "Content-Type: application/xml", "--data-binary", "@-"]
CONNECTION = dict(selectedTableName="Contact", selectedTableLabel="res.partner", username=USER,
                  password=PASSWORD, databaseName=DATABASE)
MISMATCH = "ERROR: Mismatch between number of fields requested and received"
# "cURL ERROR: GET request" as the runner shows a level-1 message.
CURL_FAILED = "ERROR: cURL ERROR: GET request"
# The line that says what came back instead of an XML-RPC answer.
CAME_BACK = "ERROR: Odoo API: what came back: "
OUTCOME_UNKNOWN = "no answer from the service; the record may have been created"


@pytest.fixture
def odoo(app):
    return start_odoo(app)


def read_graph(**params):
    attrs = dict(CONNECTION, selectedFields="name,email")
    attrs.update(params)
    return graph(action("OdooRead", **attrs), clear_secrets=True)


def write_graph(operation=0, **params):
    attrs = dict(CONNECTION, operation=operation or None)
    attrs.update(params)
    return graph(action("OdooWrite", **attrs), clear_secrets=True)


def errors(res):
    """The action's level-1 messages as the runner shows them (a message's
    own "ERROR: " is its level word), without the runner's closing line."""
    return ["ERROR: " + e for e in res.errors() if not re.match(r"the action \d+ \(.*\) failed$", e)]


def calls(svc):
    """(path, method name, params) of every call the fake received."""
    out = []
    for r in svc.requests():
        name, params = call_of(r)
        if name == "execute_kw":
            out.append((r.path, params[4], params))
        else:
            out.append((r.path, name, params))
    return out


def executed(svc, method=None):
    """The execute_kw calls, as (method, args, kwargs)."""
    return [(m, p[5], p[6] if len(p) > 6 else {}) for path, m, p in calls(svc)
            if path == "/xmlrpc/2/object" and (method is None or m == method)]


def stored(svc):
    return {int(k): v for k, v in svc.control("records")["records"].items()}


def seed(svc, *records):
    return svc.control("seed", {"records": list(records)})["ids"]


# --- login -----------------------------------------------------------------

def test_login_is_one_post_to_the_common_endpoint(app, odoo):
    seed(odoo, {"name": "Ann"})
    res = app.run(read_graph(curlParam="--compressed"))
    assert res.exit_code == 0, res
    login = odoo.requests()[0]
    assert login.method == "POST" and login.path == "/xmlrpc/2/common"
    assert login.header("Host") == HOST and login.header("Content-Type") == "application/xml"
    assert call_of(login) == ("login", (DATABASE, USER, PASSWORD))
    first = app.curl_calls()[0]
    assert first.args == ["-gsi", COMMON] + ENVELOPE + ["--compressed"]
    assert all(c.args[1] == OBJECT and c.args[-1] == "--compressed" for c in app.curl_calls()[1:])
    # Every call after the login names the user id it gave and the password.
    for _, _, params in calls(odoo)[1:]:
        assert params[:4] == (DATABASE, UID, PASSWORD, "res.partner")
    app.assert_no_secret_in_args(PASSWORD, "s3cret")


def test_refused_login_stops_the_run(app, odoo):
    res = app.run(read_graph(password="wrong"))
    assert res.exit_code == 1, res
    assert errors(res) == ["ERROR: Login failed. Check username/password/databaseName."]
    assert [m for _, m, _ in calls(odoo)] == ["login"]


def test_unknown_database_is_a_fault(app):
    start_odoo(app, hosts=["acme-erp2.odoo.com"])
    res = app.run(read_graph(databaseName="acme-erp2"), args=["--log-level", "1"])
    assert res.exit_code == 1, res
    (error,) = errors(res)
    assert error.startswith("ERROR: Odoo API:\nFault Code: 1\n\nFault Message: Traceback (most recent call last):")
    assert 'database "acme-erp2" does not exist' in error


@pytest.mark.parametrize("name", ["evil.example#", "evil.example/", "evil.example", "a b", "-acme", "acme-",
                                  "x" * 64, "caf\u00e9", ""])
def test_database_that_is_no_host_label_fails_before_any_request(app, odoo, name):
    res = app.run(read_graph(databaseName=name))
    assert res.exit_code == 1, res
    assert errors(res) == ["ERROR: databaseName '%s' is not an Odoo Online database name" % name]
    assert app.curl_calls() == [] and odoo.requests() == []


def test_database_name_from_a_variable(app, odoo):
    seed(odoo, {"name": "Ann"})
    g = graph(action("OdooRead", **dict(CONNECTION, databaseName="${db}", selectedFields="name")),
              variables={"db": DATABASE}, clear_secrets=True)
    res = app.run(g)
    assert res.exit_code == 0, res
    assert res.rows == [{"name": "Ann"}]


def test_missing_domain_setting_is_reported(app, odoo):
    app.set_config("odoo/domain", "")
    res = app.run(read_graph())
    assert res.exit_code == 1
    assert any("'odoo/domain'" in e for e in errors(res)), errors(res)
    assert app.curl_calls() == []


def test_other_domain_setting(app):
    svc = start_odoo(app, hosts=["acme-erp.odoo.example"])
    app.set_config("odoo/domain", "odoo.example")
    seed(svc, {"name": "Ann"})
    res = app.run(read_graph())
    assert res.exit_code == 0, res
    assert app.curl_calls()[0].args[1] == "https://acme-erp.odoo.example/xmlrpc/2/common"


def test_password_saved_sealed_and_plain_one_still_loads(app, odoo):
    seed(odoo, {"name": "Ann"})
    # An earlier save wrote the password in clear under sealing graphs.
    old = graph(action("OdooRead", **dict(CONNECTION, selectedFields="name")), clear_secrets=False)
    res = app.run(old)
    assert res.exit_code == 0, res
    saved = app.run_raw(["--save", app.write_graph(old, name="old.xml")])
    assert saved.returncode == 0, saved
    text = saved.stdout.decode() if isinstance(saved.stdout, bytes) else saved.stdout
    assert "password=" in text and PASSWORD not in text and "s3cret" not in text
    again = app.run(graph_text=text)
    assert again.exit_code == 0, again
    assert again.rows == [{"name": "Ann"}]


# --- reading ---------------------------------------------------------------

@pytest.mark.parametrize("count, limit, pages, rows", [
    (2500, None, [(1000, None), (1000, 1000), (1000, 2000)], 2500),
    (2500, "1500", [(1000, None), (500, 1000)], 1500),
    (2500, "2500", [(1000, None), (1000, 1000), (500, 2000)], 2500),
    (7, "10", [(10, None), (3, 1000)], 7),
    (2000, "0", [(1000, None), (1000, 1000), (1000, 2000)], 2000),
    (5, "many", [(1000, None)], 5),
])
def test_pages_by_limit_and_offset(app, odoo, count, limit, pages, rows):
    odoo.control("generate", {"count": count})
    res = app.run(read_graph(selectedFields="name,email,phone", paramLimit=limit), log_level=1)
    assert res.exit_code == 0, res
    assert res.header == ["name", "email", "phone"]
    assert len(res.rows) == rows
    assert res.rows[0] == {"name": "Partner 1", "email": "p1@example.com", "phone": "+1 555 0001"}
    assert res.rows[-1]["name"] == "Partner %d" % rows
    reads = executed(odoo, "search_read")
    assert [(kw["limit"], kw.get("offset")) for _, _, kw in reads] == pages
    for _, args, kw in reads:
        assert args == [[["id", ">=", 0]]]
        assert kw["fields"] == ["name", "email", "phone"]
        assert sorted(kw) == (["fields", "limit"] if "offset" not in kw else ["fields", "limit", "offset"])
    # The field types are asked for once, before the first page.
    assert [m for _, m, _ in calls(odoo)][:3] == ["login", "fields_get", "search_read"]
    assert executed(odoo, "fields_get") == [("fields_get", [["name", "email", "phone"]], {"attributes": ["type"]})]


def test_empty_model_ends_without_rows_or_message(app, odoo):
    res = app.run(read_graph())
    assert res.exit_code == 0, res
    assert res.rows == [] and errors(res) == []


def test_user_filter_narrows_the_search(app, odoo):
    odoo.control("generate", {"count": 6})
    term = ("<value><array><data><value><string>is_company</string></value><value><string>=</string></value>"
            "<value><boolean>1</boolean></value></data></array></value>")
    res = app.run(read_graph(selectedFields="name,is_company", userFilter="${f}"), args=["--set", "f=" + term])
    assert res.exit_code == 0, res
    assert res.rows == [{"name": "Partner %d" % i, "is_company": "1"} for i in (2, 4, 6)]
    ((_, args, _),) = executed(odoo, "search_read")
    assert args == [[["id", ">=", 0], ["is_company", "=", True]]]


def test_filter_that_is_no_domain_gives_the_fault(app, odoo):
    odoo.control("generate", {"count": 2})
    term = "<value><array><data><value><string>nope</string></value><value><string>=</string></value>" \
           "<value><int>1</int></value></data></array></value>"
    res = app.run(read_graph(userFilter=term))
    assert res.exit_code == 1
    (error,) = errors(res)
    assert error.startswith("ERROR: Odoo API:\nFault Code: 1\n\nFault Message: Traceback")
    assert error.endswith("ValueError: Invalid field res.partner.nope in leaf ('nope', '=', 1)")


def test_cells_from_each_kind_of_value(app, odoo):
    acme, _ = seed(odoo, {"name": "Acme", "is_company": True, "email": "info@acme.test", "color": 3},
                   {"name": "  Bo Beck ", "email": None, "is_company": False, "parent_id": 1, "user_id": 6,
                    "comment": "line 1\nline 2\ttab"})
    odoo.control("seed", {"records": [{"name": "", "email": "   "}]})
    res = app.run(read_graph(selectedFields="name,email,is_company,color,parent_id,user_id,comment,id"))
    assert res.exit_code == 0, res
    acme_row, bo, empty = res.rows
    assert acme_row == {"name": "Acme", "email": "info@acme.test", "is_company": "1", "color": "3",
                        "parent_id": None, "user_id": None, "comment": None, "id": "1"}
    assert bo["name"] == "  Bo Beck " and bo["email"] is None and bo["is_company"] == "0"
    assert bo["color"] == "0" and bo["comment"] == "line 1\nline 2\ttab"
    assert bo["parent_id"] == "<array><data><value><int>1</int></value><value><string>Acme</string></value></data></array>"
    assert bo["user_id"] == "<array><data><value><int>6</int></value><value><string>Marc Demo</string></value></data></array>"
    # An empty string is the empty text; blanks alone stay blanks.
    assert empty["name"] == "" and empty["email"] == "   "


def test_record_with_members_in_another_order(app, odoo):
    ids = seed(odoo, *({"name": "N%d" % i, "email": "e%d@x.test" % i, "phone": "%d" % i} for i in range(1, 5)))
    odoo.control("reorder", {"ids": [ids[0], ids[2]]})
    res = app.run(read_graph(selectedFields="phone,name,email"))
    assert res.exit_code == 0, res
    assert res.rows == [{"phone": "%d" % i, "name": "N%d" % i, "email": "e%d@x.test" % i} for i in range(1, 5)]


@pytest.mark.parametrize("fields", ["Name,email", "name,name", "name,nope", "name,,email"])
def test_field_names_odoo_does_not_have_give_the_mismatch_message(app, odoo, fields):
    odoo.control("generate", {"count": 3})
    res = app.run(read_graph(selectedFields=fields))
    assert res.exit_code == 1
    assert errors(res) == [MISMATCH]
    assert executed(odoo, "search_read") == []


@pytest.mark.parametrize("params, message", [
    (dict(selectedTableName=None), "ERROR: No table selected"),
    (dict(selectedFields=None), "ERROR: No fields selected"),
    (dict(paramLimit="-5"), "ERROR: paramLimit '-5' is below 0: give 0 or no limit to read every record"),
])
def test_read_parameter_checks(app, odoo, params, message):
    res = app.run(read_graph(**params))
    assert res.exit_code == 1
    assert errors(res) == [message]
    assert [m for _, m, _ in calls(odoo)] == ["login"]


def test_model_and_field_names_are_escaped(app, odoo):
    res = app.run(read_graph(selectedTableLabel="res.<partner>&", selectedFields="a&b,<c>"))
    assert res.exit_code == 1
    assert errors(res) == ["ERROR: Odoo API:\nFault Code: 2\n\nFault Message: Object res.<partner>& doesn't exist"]
    ((_, _, params),) = [c for c in calls(odoo) if c[1] == "fields_get"]
    assert params[3] == "res.<partner>&" and params[5] == [["a&b", "<c>"]]


# --- faults and failed runs ------------------------------------------------

@pytest.mark.parametrize("trouble, message", [
    ({"kind": "swapped_fault", "code": 2, "message": "Order swapped"},
     "ERROR: Odoo API:\nFault Code: 2\n\nFault Message: Order swapped"),
])
def test_fault_shows_code_and_string_and_is_not_rerun(app, odoo, trouble, message):
    odoo.control("generate", {"count": 3})
    odoo.control("trouble", dict(trouble, method="search_read"))
    res = app.run(read_graph())
    assert res.exit_code == 1
    assert errors(res) == [message]
    assert len(executed(odoo, "search_read")) == 1


def one_line(text):
    return " ".join(text.split("\n")).replace("\r", " ")


@pytest.mark.parametrize("kind, n_retry, runs, came_back", [
    ("html502", None, 6, "HTTP 502 (text/html): " + one_line(BAD_GATEWAY)),
    ("html200", None, 6, "HTTP 200 (text/html; charset=utf-8): " + one_line(PROXY_PAGE)[:200]),
    ("empty", None, 6, "HTTP 200 (text/xml; charset=utf-8), no body"),
    ("drop", None, 6, None),
    ("html502", 0, 1, "HTTP 502 (text/html): "),
    ("html502", 2, 3, "HTTP 502 (text/html): "),
    ("html502", -1, 1, "HTTP 502 (text/html): "),
])
def test_answers_that_are_no_xmlrpc_are_rerun_then_fail(app, odoo, kind, n_retry, runs, came_back):
    odoo.control("generate", {"count": 3})
    odoo.control("trouble", {"kind": kind, "method": "search_read", "times": 99})
    res = app.run(read_graph(nRetry=n_retry))
    assert res.exit_code == 1
    # The message stays; a line after it says what came instead.
    if came_back is None:
        assert errors(res) == [CURL_FAILED]
    else:
        failed, shown = errors(res)
        assert failed == CURL_FAILED
        assert shown.startswith(CAME_BACK + came_back), shown
        assert len(shown) <= len(CAME_BACK) + len(came_back.split(":")[0]) + 2 + 200
    assert res.rows == []
    assert len(executed(odoo, "search_read")) == runs


def test_page_cut_after_one_record_is_read_again_and_no_row_comes_from_it(app, odoo):
    odoo.control("generate", {"count": 3})
    odoo.control("trouble", {"kind": "cut", "method": "search_read"})
    res = app.run(read_graph())
    assert res.exit_code == 0, res
    assert [r["name"] for r in res.rows] == ["Partner 1", "Partner 2", "Partner 3"]
    assert len(executed(odoo, "search_read")) == 2
    # Cut every time: the run fails, and the record read whole is not put out.
    odoo.control("trouble", {"kind": "cut", "method": "search_read", "times": 99})
    res = app.run(read_graph(nRetry=1))
    assert res.exit_code == 1
    assert res.rows == []
    assert errors(res)[0] == CURL_FAILED
    assert errors(res)[1].startswith(CAME_BACK + "HTTP 200 (text/xml; charset=utf-8): <?xml")


def test_service_that_ignores_the_offset_ends_the_read(app, odoo):
    odoo.control("generate", {"count": 1500})
    odoo.control("ignore_offset")
    res = app.run(read_graph(), log_level=1, timeout=60)
    assert res.exit_code == 1
    assert errors(res) == ["ERROR: Odoo API: the service repeated a page; the read stops here"]
    # The first page once, nothing from the page that repeats it.
    assert [r["name"] for r in res.rows] == ["Partner %d" % i for i in range(1, 1001)]
    assert [kw.get("offset") for _, _, kw in executed(odoo, "search_read")] == [None, 1000]


def test_failed_runs_then_an_answer(app, odoo):
    odoo.control("generate", {"count": 3})
    for kind in ("drop", "empty", "html502"):
        odoo.control("trouble", {"kind": kind, "method": "search_read"})
    res = app.run(read_graph())
    assert res.exit_code == 0, res
    assert len(res.rows) == 3
    assert len(executed(odoo, "search_read")) == 4


def test_later_page_failing_ends_after_the_rows_emitted(app, odoo):
    odoo.control("generate", {"count": 1500})
    odoo.control("trouble", {"kind": "html502", "method": "search_read", "after": 1, "times": 99})
    res = app.run(read_graph(nRetry=1), log_level=1)
    assert res.exit_code == 1
    assert errors(res)[0] == CURL_FAILED and errors(res)[1].startswith(CAME_BACK + "HTTP 502")
    assert len(res.rows) == 1000 and res.rows[-1]["name"] == "Partner 1000"
    assert [kw.get("offset") for _, _, kw in executed(odoo, "search_read")] == [None, 1000, 1000]


# --- writing ---------------------------------------------------------------

def test_create_one_call_per_row_with_the_new_ids(app, odoo):
    header = ["name", "email", "is_company"]
    rows = [["Ann", "ann@x.test", "1"], ["Bob", "bob@x.test", "0"], ["Cy", "", "1"]]
    res = app.run(write_graph(), input_rows=(header, rows))
    assert res.exit_code == 0, res
    assert res.header == header + ["Id"]
    assert [r["Id"] for r in res.rows] == ["1", "2", "3"]
    assert [r["name"] for r in res.rows] == ["Ann", "Bob", "Cy"]
    creates = executed(odoo, "create")
    assert creates == [("create", [{"name": "Ann", "email": "ann@x.test", "is_company": "1"}], {}),
                       ("create", [{"name": "Bob", "email": "bob@x.test", "is_company": "0"}], {}),
                       ("create", [{"name": "Cy", "email": "", "is_company": "1"}], {})]
    assert stored(odoo)[2]["email"] == "bob@x.test"


def test_write_sends_the_id_list_and_the_other_columns(app, odoo):
    seed(odoo, {"name": "Ann"}, {"name": "Bob"})
    res = app.run(write_graph(1), input_rows=(["Id", "name"], [["2", "Robert"]]))
    assert res.exit_code == 0, res
    assert res.rows == [{"Id": "2", "name": "Robert", "isSuccess": "1"}]
    assert executed(odoo, "write") == [("write", [[2], {"name": "Robert"}], {})]
    assert stored(odoo)[2]["name"] == "Robert"


def test_unlink_sends_only_the_id(app, odoo):
    seed(odoo, {"name": "Ann"}, {"name": "Bob"})
    res = app.run(write_graph(2), input_rows=(["name", "ID"], [["x", "1"]]))
    assert res.exit_code == 0, res
    assert res.rows == [{"name": "x", "ID": "1", "isSuccess": "1"}]
    assert executed(odoo, "unlink") == [("unlink", [[1]], {})]
    assert list(stored(odoo)) == [2]


@pytest.mark.parametrize("operation, message", [
    (1, "ERROR: Update operation requires a column 'Id'"),
    (2, "ERROR: Delete operation requires a column 'Id'"),
    (7, "ERROR: operation 7 is not 0 (create), 1 (write) or 2 (unlink)"),
])
def test_write_checks_before_any_call(app, odoo, operation, message):
    res = app.run(write_graph(operation), input_rows=(["name", "identifier"], [["x", "1"]]))
    assert res.exit_code == 1
    assert errors(res) == [message]
    assert executed(odoo) == []


def test_no_input_rows_logs_in_and_ends(app, odoo):
    res = app.run(write_graph(), input_rows=(["name"], []))
    assert res.exit_code == 0, res
    assert [m for _, m, _ in calls(odoo)] == ["login"]


def test_fault_on_a_row_ends_the_run_after_the_rows_before(app, odoo):
    seed(odoo, {"name": "Ann"})
    res = app.run(write_graph(1), input_rows=(["id", "name"], [["1", "A"], ["99", "B"], ["1", "C"]]))
    assert res.exit_code == 1
    assert res.rows == [{"id": "1", "name": "A", "isSuccess": "1"}]
    assert errors(res) == ["ERROR: Odoo API:\nFault Code: 2\n\nFault Message: Record does not exist or has "
                            "been deleted.\n(Record: res.partner(99,), User: 2)"]
    assert len(executed(odoo, "write")) == 2


@pytest.mark.parametrize("trouble, came_back", [
    ({"kind": "partial"}, "exit code 18; HTTP 200 (text/xml; charset=utf-8): <?xml"),
    ({"kind": "drop", "stored": True}, "exit code 52"),
    ({"kind": "cut"}, "HTTP 200 (text/xml; charset=utf-8): <?xml"),
    ({"kind": "html200", "stored": True}, "HTTP 200 (text/html; charset=utf-8): <!DOCTYPE html>"),
    ({"kind": "empty", "stored": True}, "HTTP 200 (text/xml; charset=utf-8), no body"),
])
def test_create_whose_answer_is_lost_is_not_sent_again(app, odoo, trouble, came_back):
    odoo.control("trouble", dict(trouble, method="create", after=1))
    res = app.run(write_graph(), input_rows=(["name"], [["A"], ["B"], ["C"]]))
    assert res.exit_code == 1
    # B was stored once; the run ends there, saying B may have been created.
    assert [v["name"] for v in stored(odoo).values()] == ["A", "B"]
    assert len(executed(odoo, "create")) == 2
    assert res.rows == [{"name": "A", "Id": "1"}]
    (error,) = errors(res)
    assert error.startswith("ERROR: Odoo API: %s. 1 row in doubt, not sent again (what came back: %s"
                            % (OUTCOME_UNKNOWN, came_back)), error


def test_create_refused_before_connecting_is_sent_again_and_stored_once(app, odoo):
    app_dir = refusing_first(app, "<string>create</string>")
    res = app.run(write_graph(), input_rows=(["name"], [["A"]]), app_dir=app_dir)
    assert res.exit_code == 0, res
    assert os.path.exists(app.path("refused-first.done"))
    assert res.rows == [{"name": "A", "Id": "1"}]
    assert [v["name"] for v in stored(odoo).values()] == ["A"]
    assert len(executed(odoo, "create")) == 1


def test_write_whose_answer_is_lost_runs_again(app, odoo):
    seed(odoo, {"name": "Ann"})
    odoo.control("trouble", {"kind": "partial", "method": "write"})
    res = app.run(write_graph(1), input_rows=(["Id", "name"], [["1", "Anna"]]))
    assert res.exit_code == 0, res
    assert res.rows == [{"Id": "1", "name": "Anna", "isSuccess": "1"}]
    assert len(executed(odoo, "write")) == 2 and stored(odoo)[1]["name"] == "Anna"


def test_create_with_a_column_odoo_lacks_is_a_fault(app, odoo):
    res = app.run(write_graph(), input_rows=(["ID", "name"], [["5", "A"]]))
    assert res.exit_code == 1
    assert errors(res)[0].endswith("ValueError: Invalid field 'ID' on model 'res.partner'")
    assert executed(odoo, "create") == [("create", [{"ID": "5", "name": "A"}], {})]


TRICKY = [
    'say "hi" & <b>it\'s</b>',
    "ends ]]> here",
    "two\r\nlines",
    "lone\rreturn",
    "tab\there\nand line",
    "  both ends  ",
    " ",
    "\u00c6r\u00f8sk\u00f8bing caf\u00e9 \u4e2d\u6587",
    "outside the BMP \U0001F600 \U00010348",
    "&amp; stays &#32; as typed",
    "<struct><member><name>x</name></member></struct>",
]


def test_values_written_then_read_back_come_out_identical(app, odoo):
    rows = [[v, v] for v in TRICKY]
    res = app.run(write_graph(), input_rows=(["name", "comment"], rows))
    assert res.exit_code == 0, res
    values = stored(odoo)
    assert [values[i]["name"] for i in sorted(values)] == TRICKY
    assert [values[i]["comment"] for i in sorted(values)] == TRICKY
    back = app.run(read_graph(selectedFields="name,comment"))
    assert back.exit_code == 0, back
    # The service's marshaller sends a carriage return as it is, which every
    # XML reader takes as a line feed.
    expected = [v.replace("\r\n", "\n").replace("\r", "\n") for v in TRICKY]
    assert [r["name"] for r in back.rows] == expected
    assert [r["comment"] for r in back.rows] == expected
    # The bodies travel as they are: no line break is lost on the way.
    assert all(c.args[-2:] == ["--data-binary", "@-"] for c in app.curl_calls())
    app.assert_no_secret_in_args(PASSWORD, "s3cret")


def test_character_xml_cannot_carry_fails_before_the_call(app, odoo):
    res = app.run(write_graph(), input_rows=(["name", "comment"], [["ok", "fine"], ["bad\x01", "x"]]))
    assert res.exit_code == 1
    assert errors(res) == ["ERROR: column 'name' holds a character that XML-RPC cannot carry"]
    assert len(res.rows) == 1
    assert len(executed(odoo, "create")) == 1


def test_relation_value_read_then_written_back_sets_the_relation(app, odoo):
    seed(odoo, {"name": "Acme", "is_company": True}, {"name": "Bo", "parent_id": 1}, {"name": "Cy"})
    read = app.run(read_graph(selectedFields="name,parent_id"))
    assert read.exit_code == 0, read
    relation = read.rows[1]["parent_id"]
    res = app.run(write_graph(1), input_rows=(["Id", "parent_id"], [["3", relation]]))
    assert res.exit_code == 0, res
    assert stored(odoo)[3]["parent_id"] == 1
    ((_, args, _),) = executed(odoo, "write")
    assert args == [[3], {"parent_id": [1, "Acme"]}]


@pytest.mark.parametrize("text", [
    "<array><data/></array></value></member><member><name>user_id</name><value><int>6</int></value></member>",
    "<array><data><value><int>1</int></value>",
    "<array><data/></array><array><data/></array>",
    "<array><data/></array> tail",
    "<array><data><value><string>a&#1;b</string></value></data></array>",
])
def test_array_text_that_is_not_one_array_goes_as_a_string(app, odoo, text):
    seed(odoo, {"name": "Ann"})
    res = app.run(write_graph(1), input_rows=(["id", "street"], [["1", text]]))
    assert res.exit_code == 0, res
    record = stored(odoo)[1]
    assert record["street"] == text and record.get("user_id") is None
    ((_, args, _),) = executed(odoo, "write")
    assert args == [[1], {"street": text}]


def test_member_names_are_escaped(app, odoo):
    res = app.run(write_graph(), input_rows=(["na&me"], [["x"]]))
    assert res.exit_code == 1
    assert executed(odoo, "create") == [("create", [{"na&me": "x"}], {})]
    assert errors(res)[0].endswith("ValueError: Invalid field 'na&me' on model 'res.partner'")


def test_write_save_and_reload(app, odoo):
    text = write_graph(2, nRetry=3, curlParam="--max-time 20")
    saved = app.run_raw(["--save", app.write_graph(text, name="w.xml")])
    assert saved.returncode == 0, saved
    out = saved.stdout.decode() if isinstance(saved.stdout, bytes) else saved.stdout
    assert "<OdooWrite " in out and " operation='2'" in out and " nRetry='3'" in out
    assert out.index("operation=") < out.index("selectedTableName=") < out.index("selectedTableLabel=") \
        < out.index("username=") < out.index("password=") < out.index("databaseName=") \
        < out.index("curlParam=") < out.index("nRetry=")


# --- secrets in what the service echoes ------------------------------------

def awkward_connection():
    return dict(CONNECTION, password=AWKWARD)


SPELLINGS = sorted(spellings(AWKWARD))


def login_answer():
    return xmlrpc.client.dumps((UID,), methodresponse=True)


@pytest.mark.parametrize("spelling", SPELLINGS)
@pytest.mark.parametrize("answer", ["fault", "proxy page"])
def test_password_echoed_in_any_spelling_is_never_shown(app, odoo, answer, spelling):
    echo = "echo: [%s]" % spellings(AWKWARD)[spelling]
    odoo.script("/xmlrpc/2/common", body=login_answer(), headers={"Content-Type": "text/xml"})
    if answer == "fault":
        body = xmlrpc.client.dumps(xmlrpc.client.Fault(3, "Access Denied for " + echo), methodresponse=True)
        odoo.script("/xmlrpc/2/object", body=body, headers={"Content-Type": "text/xml"})
    else:
        odoo.script("/xmlrpc/2/object", status=200, headers={"Content-Type": "text/html"},
                    body="<html><body>" + echo + "</body></html>")
    res = app.run(graph(action("OdooRead", **dict(CONNECTION, password=AWKWARD, selectedFields="name")),
                        clear_secrets=True), log_level=4)
    assert res.exit_code == 1
    # The message still says what went wrong; only the secret is replaced.
    if answer == "fault":
        assert errors(res) == ["ERROR: Odoo API:\nFault Code: 3\n\nFault Message: Access Denied for echo: [***]"]
    else:
        assert errors(res) == [CURL_FAILED, CAME_BACK + "HTTP 200 (text/html): <html><body>echo: [***]</body></html>"]
    assert_no_spelling(res.stderr + res.stdout + repr(res.rows), AWKWARD)
