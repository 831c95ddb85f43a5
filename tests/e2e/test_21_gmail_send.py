"""GmailSend end to end: quillane-run, the real curl over HTTPS on loopback
and the fake Gmail API, which reads every mail it receives with the email
package, so these tests see each mail as a mail reader does."""
import base64
import email
import email.policy
import email.utils
import os
import subprocess

import pytest

from testenv.env import action, graph
from testenv.gmail_send import SEND_PATH, parse_mail
from testenv.gmail_service import CLIENT_ID, CLIENT_SECRET, REFRESH_TOKEN, start_gmail

PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489") + bytes(range(256))
PDF = b"%PDF-1.4\n" + bytes(range(256)) * 40 + b"\n%%EOF\n"
HEADER = ["emailTo", "emailSubject", "emailMessage"]


@pytest.fixture
def gmail(app):
    return start_gmail(app)


def send_graph(variables=None, **params):
    base = dict(easyMode=False, clientId=CLIENT_ID, clientSecret=CLIENT_SECRET, refreshToken=REFRESH_TOKEN)
    base.update(params)
    return graph(action("GmailSend", **base), variables=variables, clear_secrets=True)


def sends(svc):
    return [r for r in svc.requests() if r.path == SEND_PATH]


def received(svc):
    """[(parsed mail, raw bytes, parser defects)] in the order received."""
    out = []
    for m in svc.control("sent")["mails"]:
        raw = base64.b64decode(m["raw_b64"])
        out.append((parse_mail(raw), raw, m["defects"]))
    return out


def mails(svc):
    got = received(svc)
    for _, _, defects in got:
        assert defects == []
    return [m for m, _, _ in got]


def header_names(msg):
    return [k for k, _ in msg.items()]


def raw_headers(raw):
    """The mail's own header lines as written (unfolded, nothing decoded)."""
    return email.message_from_bytes(raw, policy=email.policy.compat32).items()


def addresses(header):
    return [a.addr_spec for a in header.addresses]


def file_parts(msg):
    """[(disposition, filename, content id, bytes)] of the mail's file parts."""
    return [(p.get_content_disposition(), p.get_filename(), p.get("Content-ID"), p.get_payload(decode=True))
            for p in msg.walk() if p.get_content_disposition() in ("inline", "attachment")]


def text_part(msg):
    return [p for p in msg.walk() if p.get_content_maintype() == "text"]


def issued_tokens(svc):
    return ["ya29.fake-access-%d" % i for i in range(1, svc.control("tokens")["issued"] + 1)]


def write_file(app, name, data):
    path = app.path("files", name)
    with open(path, "wb") as f:
        f.write(data)
    return path


# --- mails --------------------------------------------------------------

@pytest.mark.parametrize("is_html", [False, True])
def test_three_rows_give_three_mails(app, gmail, is_html):
    header = ["emailTo", "copy", "emailSubject", "emailMessage", "n:int"]
    body0 = "<p>Bonjour, voilà le rapport.</p>" if is_html else "Hello,\r\nthe report follows.\r\n"
    rows = [["a@x.example, b@x.example", "boss@x.example", "Report 1", body0, 1],
            ["c@x.example", "", "Report 2", "Plain ASCII text", 2],
            ["", "d@x.example , e@x.example", "Report 3", "", 3]]
    res = app.run(send_graph(CC="copy", isHTML=is_html), input_rows=(header, rows))
    assert res.exit_code == 0, res
    assert res.header == ["emailTo", "copy", "emailSubject", "emailMessage", "n", "EMAIL_STATUS"]
    assert [r["n"] for r in res.rows] == [1, 2, 3]
    assert [r["emailTo"] for r in res.rows] == [r[0] for r in rows]
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK"] * 3

    posts = sends(gmail)
    assert len(posts) == 3
    assert all(p.method == "POST" and p.header("Content-Type") == "message/rfc822" for p in posts)
    got = mails(gmail)
    assert [header_names(m) for m in got] == [["Content-Type", "Subject", "To", "Cc", "MIME-Version"]] * 3
    assert [m["Subject"] for m in got] == ["Report 1", "Report 2", "Report 3"]
    # The cell's addresses, last first.
    assert [addresses(m["To"]) for m in got] == [["b@x.example", "a@x.example"], ["c@x.example"], []]
    assert [addresses(m["Cc"]) for m in got] == [["boss@x.example"], [], ["e@x.example", "d@x.example"]]
    for m, row in zip(got, rows):
        assert m.get_content_type() == "multipart/mixed"
        (text,) = text_part(m)
        assert text.get_content_type() == ("text/html" if is_html else "text/plain")
        assert text.get_content_charset() == "utf-8"
        # The line end before a boundary belongs to the boundary.
        assert text.get_content() == row[3] + "\r\n"
    # A text above ASCII is declared 8bit, plain ASCII 7bit.
    assert [text_part(m)[0]["Content-Transfer-Encoding"] for m in got] == \
        ["8bit" if is_html else "7bit", "7bit", "7bit"]
    # Without files: no related part, and no line end after the last boundary.
    raw = [r for _, r, _ in received(gmail)]
    assert raw_headers(raw[0])[1:] == [("Subject", "Report 1"), ("To", "b@x.example,a@x.example"),
                                       ("Cc", "boss@x.example"), ("MIME-Version", "1.0")]
    assert all(r.endswith(b"--boundaryMixed--") and b"boundaryRelated" not in r for r in raw)
    assert posts[0].body == raw[0]

    secrets = [CLIENT_SECRET, REFRESH_TOKEN, *issued_tokens(gmail)]
    app.assert_no_secret_in_args(*secrets)
    for s in secrets:
        assert s not in res.stderr
    # The bearer header reaches curl through a configuration, never as an
    # argument.
    send_calls = [c for c in app.curl_calls() if any(SEND_PATH in a for a in c.args)]
    assert len(send_calls) == 3
    assert all("-K" in c.args and not any("Authorization" in a for a in c.args) for c in send_calls)


def test_bcc_only_and_subject_body_columns_named(app, gmail):
    header = ["hidden", "s", "b"]
    res = app.run(send_graph(To="", BCC="hidden", subject="s", body="b"),
                  input_rows=(header, [["x@x.example,y@x.example", "Hi", "Text"]]))
    assert res.exit_code == 0, res
    (m,) = mails(gmail)
    assert header_names(m) == ["Content-Type", "Subject", "Bcc", "MIME-Version"]
    assert addresses(m["Bcc"]) == ["y@x.example", "x@x.example"]
    assert text_part(m)[0].get_content() == "Text\r\n"


# --- files ----------------------------------------------------------------

@pytest.mark.parametrize("mode, files, cids, inline, attached", [
    (1, ["logo.png", "report.pdf"], None, [("logo.png", "<logo>"), ("report.pdf", "<report>")], []),
    (0, ["logo.png", "report.pdf"], None, [], ["logo.png", "report.pdf"]),
    (2, ["logo.png", "report.pdf", "notes.txt"], "img1, doc1", [("logo.png", "<img1>"), ("report.pdf", "<doc1>")],
     ["notes.txt"]),
], ids=["by-name", "attached", "by-cid-column"])
def test_files_embedded_or_attached(app, gmail, mode, files, cids, inline, attached):
    data = {"logo.png": PNG, "report.pdf": PDF, "notes.txt": "Notizen: äöü\n".encode()}
    paths = [write_file(app, n, data[n]) for n in files]
    header = HEADER + ["files", "ids"]
    # Backslashes are folder separators too.
    listed = ", ".join(p.replace("/", "\\") if i == 0 else p for i, p in enumerate(paths))
    res = app.run(send_graph(p2AttachmentFileCol="files", CIDmode=mode, CID="ids"),
                  input_rows=(header, [["to@x.example", "Files", "See the files.", listed, cids or ""]]))
    assert res.exit_code == 0, res
    assert res.rows[0]["EMAIL_STATUS"] == "OK"
    (m,) = mails(gmail)
    related = m.get_payload()[0]
    assert related.get_content_type() == "multipart/related"
    assert related.get_payload()[0].get_content_type() == "text/plain"
    got = file_parts(m)
    assert [(f[1], f[2]) for f in got if f[0] == "inline"] == inline
    assert [f[1] for f in got if f[0] == "attachment"] == attached
    # Embedded files sit in the related part, attached ones after it.
    assert [p.get_filename() for p in related.get_payload()[1:]] == [n for n, _ in inline]
    assert [p.get_filename() for p in m.get_payload()[1:]] == attached
    for _, name, _, payload in got:
        assert payload == data[name]


def test_large_binary_attachment_goes_whole(app, gmail):
    data = os.urandom(300 * 1024)
    path = write_file(app, "archive.bin", data)
    res = app.run(send_graph(p2AttachmentFileCol="files"),
                  input_rows=(HEADER + ["files"], [["to@x.example", "Big", "t", path]]))
    assert res.exit_code == 0, res
    (m,) = mails(gmail)
    assert [(f[0], f[1], f[3]) for f in file_parts(m)] == [("attachment", "archive.bin", data)]
    # Standard input carries the mail; the bearer header waits in a private
    # configuration file.
    (call,) = [c for c in app.curl_calls() if any(SEND_PATH in a for a in c.args)]
    assert call.stdin == sends(gmail)[0].body
    assert call.args[call.args.index("-K") + 1] != "-"
    app.assert_no_secret_in_args(*issued_tokens(gmail))


def test_missing_and_unreadable_files_are_left_out_with_a_warning(app, gmail):
    logo = write_file(app, "logo.png", PNG)
    folder = app.path("files", "a-folder", "x")
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    missing = app.path("files", "nowhere.pdf")
    header = HEADER + ["files"]
    rows = [["to@x.example", "One", "t", "%s,%s,%s" % (missing, logo, os.path.dirname(folder))],
            ["to@x.example", "Two", "t", " , ,, "]]
    res = app.run(send_graph(p2AttachmentFileCol="files", CIDmode=1), input_rows=(header, rows))
    assert res.exit_code == 0, res
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK", "OK"]
    assert "Cannot find file '%s' used as attachment" % missing in res.log(2)
    assert "Cannot open attachment '%s'" % os.path.dirname(folder) in res.log(2)
    one, two = mails(gmail)
    assert [(f[1], f[3]) for f in file_parts(one)] == [("logo.png", PNG)]
    # A list of blanks and commas: the related part holds the text alone.
    related = two.get_payload()
    assert len(related) == 1 and related[0].get_content_type() == "multipart/related"
    assert [p.get_content_type() for p in related[0].get_payload()] == ["text/plain"]
    raw = received(gmail)[1][1]
    assert raw.endswith(b"--boundaryRelated--\r\n--boundaryMixed--\r\n")


def test_file_paths_expand_graph_variables(app, gmail):
    write_file(app, "logo.png", PNG)
    text = send_graph(variables={"dir": os.path.dirname(app.path("files", "x"))}, p2AttachmentFileCol="files",
                      CIDmode=1)
    res = app.run(text, input_rows=(HEADER + ["files"], [["to@x.example", "S", "t", "${dir}/logo.png"]]))
    assert res.exit_code == 0, res
    (m,) = mails(gmail)
    assert [(f[1], f[2], f[3]) for f in file_parts(m)] == [("logo.png", "<logo>", PNG)]


# --- the test column -----------------------------------------------------

def test_only_rows_holding_the_test_value_are_sent(app, gmail):
    header = HEADER + ["send"]
    rows = [["a@x.example", "S1", "t", "yes"], ["b@x.example", "S2", "t", "Yes"], ["c@x.example", "S3", "t", "yes"]]
    res = app.run(send_graph(writeAllRows=False, testCol="send", testValue="yes"), input_rows=(header, rows))
    assert res.exit_code == 0, res
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK", "SKIPPED", "OK"]
    assert [m["To"] for m in mails(gmail)] == ["a@x.example", "c@x.example"]
    assert len(sends(gmail)) == 2


# --- failures --------------------------------------------------------------

FAULTS = {
    "error-object": ({"status": 400, "message": "Invalid To header"}, "Invalid To header"),
    "html-503": ({"status": 503}, "HTTP 503"),
    "dropped": ({"drop": True}, "exit code 52"),
    "no-id": ({"status": 200, "json": {"labelIds": ["SENT"]}}, "holds no id (HTTP 200)"),
    # The answer is cut short: the mail may have gone out.
    "cut": ({"status": 200, "body": '{"id": "18e00000", "threadId'}, "HTTP 200, an answer cut short"),
}
# Faults after which the service may have sent the mail.
IN_DOUBT = {"dropped", "cut"}
DOUBT_LINE = "GmailSend: 1 mail(s) got no answer from the service and may have been sent; they are not sent again"


@pytest.mark.parametrize("fault", list(FAULTS))
def test_failed_send_with_status_column_goes_on(app, gmail, fault):
    answer, words = FAULTS[fault]
    rows = [["a@x.example", "S1", "t"], ["b@x.example", "S2", "t"], ["c@x.example", "S3", "t"]]
    res = _run_with_second_send_failing(app, gmail, answer, rows, continueWithStatus=True)
    assert [r["EMAIL_STATUS"] for r in res.rows] == ["OK", "ERROR", "OK"]
    assert [r["emailSubject"] for r in res.rows] == ["S1", "S2", "S3"]
    # The error flag is up; the graph went on.
    assert res.exit_code == 1, res
    assert any(words in e for e in res.errors()), res.errors()
    # Each row was posted once: a send that may have reached the service is
    # not made again.
    assert len(sends(gmail)) == 3
    assert res.sleeps == []
    doubt = [e for e in res.errors() if "the record may have been created" in e]
    assert len(doubt) == (1 if fault in IN_DOUBT else 0), res.errors()
    assert (DOUBT_LINE in res.errors()) == (fault in IN_DOUBT)


@pytest.mark.parametrize("fault", list(FAULTS))
def test_failed_send_stops_the_action(app, gmail, fault):
    answer, words = FAULTS[fault]
    rows = [["a@x.example", "S1", "t"], ["b@x.example", "S2", "t"], ["c@x.example", "S3", "t"]]
    res = _run_with_second_send_failing(app, gmail, answer, rows)
    assert res.exit_code == 1, res
    assert [(r["emailSubject"], r["EMAIL_STATUS"]) for r in res.rows] == [("S1", "OK")]
    assert any(words in e for e in res.errors()), res.errors()
    assert len(sends(gmail)) == 2
    assert (DOUBT_LINE in res.errors()) == (fault in IN_DOUBT)


def _run_with_second_send_failing(app, gmail, answer, rows, **params):
    # The first send goes through, the second meets the fault, later ones
    # go through again.
    gmail.control("send_faults", {"answers": [{"pass": True}, answer]})
    return app.run(send_graph(**params), input_rows=(HEADER, rows))


def test_send_refused_connection_runs_again(app, gmail):
    # A curl that cannot connect on the first send (exit 7) and then works.
    marker = app.path("refused-once")
    script = ("#!/bin/sh\ncase \"$*\" in *%s*) if [ ! -e %s ]; then : > %s; cat > /dev/null; exit 7; fi;; esac\n"
              "exec %s \"$@\"\n" % (SEND_PATH, marker, marker, os.path.join(app.curl_dir, "curl")))
    res = app.run(send_graph(), input_rows=(HEADER, [["a@x.example", "S", "t"]]),
                  app_dir=app.other_app_dir(script))
    assert res.exit_code == 0, res
    assert os.path.exists(marker)
    assert res.rows[0]["EMAIL_STATUS"] == "OK"
    assert len(sends(gmail)) == 1
    assert len([c for c in app.curl_calls() if any(SEND_PATH in a for a in c.args)]) == 1


@pytest.mark.parametrize("params, header, message", [
    (dict(To="nope"), HEADER, "column 'nope' not found."),
    (dict(p2AttachmentFileCol="files"), HEADER, "column 'files' not found."),
    (dict(CIDmode=2, CID="ids"), HEADER, "column 'ids' not found."),
    (dict(subject="title"), HEADER, "column 'title' not found."),
    (dict(writeAllRows=False, testCol="flag"), HEADER, "ERROR SendEMail: cannot find column 'flag' to test"),
    (dict(To=""), HEADER, "no recipient?"),
    (dict(body=""), HEADER, "GmailSend: no body column is named"),
])
def test_bad_columns_stop_before_any_send(app, gmail, params, header, message):
    res = app.run(send_graph(**params), input_rows=(header, [["a@x.example", "S", "t"]]))
    assert res.exit_code == 1, res
    assert res.rows == []
    assert message in [e.strip() for e in res.errors()], res.errors()
    assert sends(gmail) == []


def test_no_input_rows_no_request(app, gmail):
    res = app.run(send_graph(), input_rows=(HEADER, []))
    assert res.exit_code == 0, res
    assert gmail.requests() == []


# --- what a cell cannot do to the mail -------------------------------------

def test_address_lists_and_file_names_read_back_as_written(app, gmail):
    """A comma inside a quoted name separates nothing; display names above
    ASCII go as encoded words and read back exactly; a file named like an
    encoded word reads back as itself."""
    tricky = write_file(app, "=?UTF-8?B?Li4vZXZpbA==?=", b"not ../evil\n")
    plain = write_file(app, "notes.txt", b"notes\n")
    to = ('"Doe, John" <john@x.example>, Zoé Martin <zoe@x.example>, "Müller, Jörg" <jm@x.example>, '
          'a@x.example, Ōkubo Hiroshi-san <okubo@x.example>')
    cc = "c1@x.example, c2@y.example"
    header = HEADER + ["copy", "files"]
    res = app.run(send_graph(CC="copy", p2AttachmentFileCol="files"),
                  input_rows=(header, [[to, "Names", "t", cc, "%s,%s" % (tricky, plain)]]))
    assert res.exit_code == 0, res
    ((msg, raw, defects),) = received(gmail)
    assert defects == []
    # Last first, as the cell's order reversed.
    assert [(a.display_name, a.addr_spec) for a in msg["To"].addresses] == [
        ("Ōkubo Hiroshi-san", "okubo@x.example"), ("", "a@x.example"), ("Müller, Jörg", "jm@x.example"),
        ("Zoé Martin", "zoe@x.example"), ("Doe, John", "john@x.example")]
    assert addresses(msg["Cc"]) == ["c2@y.example", "c1@x.example"]
    written = dict(raw_headers(raw))
    assert all(ord(ch) < 128 for ch in written["To"])
    assert '"Doe, John" <john@x.example>' in written["To"]
    assert [f[1] for f in file_parts(msg)] == ["=?UTF-8?B?Li4vZXZpbA==?=", "notes.txt"]
    assert file_parts(msg)[0][3] == b"not ../evil\n"


def test_cells_cannot_add_header_lines(app, gmail):
    quote = write_file(app, 'q"uote.txt', b"quoted name\n")
    accent = write_file(app, "résumé 2024.pdf", PDF)
    logo = write_file(app, "logo.png", PNG)
    header = HEADER + ["copy", "files", "ids"]
    rows = [["to@x.example\r\nBcc: spy@evil.example", "Hello\r\nBcc: spy@evil.example",
             "Hi,\r\n--boundaryRelated--\r\n--boundaryMixed\r\nContent-Type: text/html\r\n\r\n<b>fake</b>\r\n",
             "cc@x.example\nX-Evil: 1", ",".join([quote, accent, logo]), ",,logo\r\nBcc: spy2@evil.example"],
            ["to@x.example", "Grüße aus Köln – das Quartal in Zahlen, mit allen Anhängen und Tabellen 📈",
             "<p>" + "Zahlen " * 200 + "</p>",
             "", "", ""]]
    res = app.run(send_graph(CC="copy", p2AttachmentFileCol="files", CIDmode=2, CID="ids"),
                  input_rows=(header, rows))
    assert res.exit_code == 0, res
    one, two = mails(gmail)
    assert header_names(one) == ["Content-Type", "Subject", "To", "Cc", "MIME-Version"]
    assert one["Subject"].split() == "Hello Bcc: spy@evil.example".split()
    written = dict(raw_headers(received(gmail)[0][1]))
    assert written["To"].split() == ["to@x.example", "Bcc:", "spy@evil.example"]
    assert written["Cc"].split() == ["cc@x.example", "X-Evil:", "1"]
    files = file_parts(one)
    assert [f[1] for f in files] == ["logo.png", 'q"uote.txt', "résumé 2024.pdf"]
    assert files[0][2].split() == ["<logo", "Bcc:", "spy2@evil.example>"]
    assert files[2][3] == PDF
    for part in one.walk():
        assert set(k.lower() for k in part.keys()) <= {"content-type", "subject", "to", "cc", "mime-version",
                                                       "content-id",
                                                       "x-attachment-id", "content-transfer-encoding",
                                                       "content-disposition"}
    # Texts holding lines that would end their part, or too long for a mail
    # line, go as Base64 and read back whole.
    assert text_part(one)[0]["Content-Transfer-Encoding"] == "base64"
    assert text_part(one)[0].get_content() == rows[0][2]
    assert text_part(two)[0]["Content-Transfer-Encoding"] == "base64"
    assert text_part(two)[0].get_content() == rows[1][2]
    # A subject above ASCII goes as encoded words and reads back whole.
    assert two["Subject"] == rows[1][1]
    raw = received(gmail)[1][1]
    subject_line = raw.split(b"\r\nTo:")[0]
    assert subject_line.startswith(b"Content-Type: multipart/mixed; boundary=\"boundaryMixed\"\r\nSubject: =?UTF-8?B?")
    words = subject_line.split(b"Subject: ")[1].split(b"\r\n ")
    assert len(words) > 1 and all(len(w) <= 75 and w.startswith(b"=?UTF-8?B?") for w in words)
    # A line holding encoded words has at most 76 characters, "Subject: " included.
    assert all(len(line) <= 76 for line in subject_line.split(b"\r\n")[1:])
    assert all(b < 128 for b in subject_line)


def test_every_line_fits_a_strict_reader(app, gmail):
    """Many recipients, a long non-ASCII file name and files of some size:
    no line passes the 998 bytes of a mail line, Base64 lines keep to 76,
    and everything reads back."""
    long_name = "ж" * 116 + ".pdf"          # 236 bytes of UTF-8
    data = bytes(range(256)) * 400           # 100 kB
    big = write_file(app, long_name, data)
    logo = write_file(app, "logo.png", PNG)
    recipients = ["user%02d@x.example" % i for i in range(60)]
    header = HEADER + ["files", "ids"]
    rows = [[", ".join(recipients), "Report", "Text", ",".join([logo, big]), "logo"]]
    res = app.run(send_graph(p2AttachmentFileCol="files", CIDmode=2, CID="ids"), input_rows=(header, rows))
    assert res.exit_code == 0, res
    ((msg, raw, defects),) = received(gmail)
    assert defects == []
    assert msg["MIME-Version"] == "1.0"
    lines = raw.split(b"\r\n")
    assert max(len(line) for line in lines) <= 998
    assert b"\n" not in b"".join(lines) and b"\r" not in b"".join(lines)
    assert addresses(msg["To"]) == recipients[::-1]
    files = {p.get_content_disposition(): p for p in msg.walk() if p.get_content_disposition()}
    assert files["inline"].get_payload(decode=True) == PNG
    attached = files["attachment"]
    assert attached.get_payload(decode=True) == data
    body_lines = attached.get_payload().split("\n")
    assert max(len(line.rstrip("\r")) for line in body_lines) <= 76
    # The plain name, and the RFC 2231 sections joined again.
    assert attached.get_filename() == long_name
    named = [v for k, v in email.message_from_bytes(raw, policy=email.policy.compat32).get_payload()[1]
             .get_params(header="content-disposition") if k == "filename"]
    assert email.utils.collapse_rfc2231_value(named[-1]) == long_name


# --- saving ------------------------------------------------------------------

def test_saved_element_keeps_the_parameters_in_order(app):
    path = app.write_graph(graph(action(
        "GmailSend", continueWithStatus=True, p2AttachmentFileCol="files", To="dest", CC="cc", BCC="bcc",
        subject="subj", body="text", isHTML=True, CIDmode=2, CID="ids", writeAllRows=False, testCol="send",
        testValue="yes", easyMode=False, clientId="cid", clientSecret="sec", refreshToken="ref", nRetry=2),
        clear_secrets=True))
    proc = app.run_raw(["--save", path, "--clear-secrets"])
    assert proc.returncode == 0, proc.stderr
    saved = proc.stdout.strip().splitlines()
    element = [line for line in saved if line.lstrip().startswith("<GmailSend")][0]
    attrs = element.split("'")[0::2]
    names = [a.strip().split("=")[0].split()[-1] for a in attrs if "=" in a and not a.strip().startswith("ep=")]
    assert names[names.index("To"):] == ["To", "CC", "BCC", "subject", "body", "isHTML", "CIDmode", "CID",
                                         "writeAllRows", "testCol", "testValue", "p2AttachmentFileCol",
                                         "continueWithStatus", "easyMode", "clientId", "clientSecret",
                                         "refreshToken", "nRetry"]
    assert "version='2.08'" in element


# --- the example ---------------------------------------------------------------

def test_example_runs_against_the_fake(build_dir):
    script = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                          "examples", "gmail_send", "run_against_fake.py")
    done = subprocess.run(["/usr/bin/python3", script, "--build", build_dir], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count(",OK\n") == 2 and ",SKIPPED\n" in done.stdout
    assert "inline logo.png <logo>, 97 bytes" in done.stdout
    assert "attachment report.pdf, 590 bytes" in done.stdout
    assert "Subject: Grüße aus Köln" in done.stdout
