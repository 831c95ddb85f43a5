// Multipart batches: bodies byte for byte in both line styles, the parts
// refused because they would change the split, the answer split into parts
// (change sets, cut-short answers, look-alike boundaries), and Python's email
// package reading our bodies into the same parts.
#include "web/multipart_batch.h"
#include "web/multipart_batch_answer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QByteArray kDynBoundary = "batch_80dd1615-2a10-428a-bb6f-0e55aa92721f";
// kHttpBinary describes the part itself, kJsonAccept the request inside it. Their order counts,
// because the expected bodies list the headers in this order.
const MimeHeaders kHttpBinary{{"Content-Type", "application/http"}, {"Content-Transfer-Encoding", "binary"}};
const MimeHeaders kJsonAccept{{"Content-Type", "application/json"}, {"Accept", "application/json"}};

// A part is written as delimiter, part headers, empty line, request line, request headers, empty
// line and body. The line end after the body belongs to the next delimiter. The deletion has a
// null body, so the closing delimiter comes right after its empty line.
TEST(MultipartBatch, CreationAndDeletionPartsWithCrlf) {
    MultipartBatch b(kDynBoundary);
    // The fields of a request are, in order, the part's headers, the request line, the request's
    // own headers and the body. add returns a verdict rather than a bool, so it is compared with
    // Added.
    ASSERT_EQ(b.add({kHttpBinary, "POST https://org.crm.test/api/data/v9.0/accounts HTTP/1.1", kJsonAccept,
                     "{\"name\":\"A\\\"1\"}"}),
              MultipartBatch::Added);
    ASSERT_EQ(b.add({kHttpBinary, "DELETE https://org.crm.test/api/data/v9.0/accounts(7) HTTP/1.1", kJsonAccept,
                     QByteArray()}),
              MultipartBatch::Added);
    EXPECT_EQ(b.count(), 2);
    EXPECT_EQ(b.body(),
              QByteArray("--batch_80dd1615-2a10-428a-bb6f-0e55aa92721f\r\n"
                         "Content-Type: application/http\r\n"
                         "Content-Transfer-Encoding: binary\r\n"
                         "\r\n"
                         "POST https://org.crm.test/api/data/v9.0/accounts HTTP/1.1\r\n"
                         "Content-Type: application/json\r\n"
                         "Accept: application/json\r\n"
                         "\r\n"
                         "{\"name\":\"A\\\"1\"}\r\n"
                         "--batch_80dd1615-2a10-428a-bb6f-0e55aa92721f\r\n"
                         "Content-Type: application/http\r\n"
                         "Content-Transfer-Encoding: binary\r\n"
                         "\r\n"
                         "DELETE https://org.crm.test/api/data/v9.0/accounts(7) HTTP/1.1\r\n"
                         "Content-Type: application/json\r\n"
                         "Accept: application/json\r\n"
                         "\r\n"
                         "--batch_80dd1615-2a10-428a-bb6f-0e55aa92721f--\r\n"));
    EXPECT_EQ(b.contentTypeHeader(),
              QByteArray("Content-Type: multipart/mixed; boundary=\"batch_80dd1615-2a10-428a-bb6f-0e55aa92721f\""));
}

TEST(MultipartBatch, MessageReadsWithBareLineFeeds) {
    // The second argument sets the line end; without it, as in the test above, the batch uses
    // CRLF.
    MultipartBatch b("delimiter-123456789", "\n");
    for (const char* id : {"a1", "b2"})
        ASSERT_EQ(b.add({{{"Content-Type", "application/http"}}, QByteArray("GET /gmail/v1/users/me/messages/") + id,
                         {}, QByteArray()}),
                  MultipartBatch::Added);
    EXPECT_EQ(b.body(), QByteArray("--delimiter-123456789\nContent-Type: application/http\n\n"
                                   "GET /gmail/v1/users/me/messages/a1\n\n"
                                   "--delimiter-123456789\nContent-Type: application/http\n\n"
                                   "GET /gmail/v1/users/me/messages/b2\n\n"
                                   "--delimiter-123456789--\n"));
    // clear drops the parts but keeps the boundary and the line style, so the closing delimiter
    // alone remains.
    b.clear();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.body(), QByteArray("--delimiter-123456789--\n"));
}

TEST(MultipartBatch, PartsThatWouldChangeTheSplitAreRefused) {
    struct Case { const char* name; QByteArray boundary; QByteArray eol; MultipartBatchRequest r; MultipartBatch::Verdict v; };
    const QByteArray ok = "GET /x";
    // Some verdicts cover more than their names say: LineBreakInHeader also stands for an empty
    // header name or one with a colon, and LineBreakInRequest for an empty request line. The
    // boundary text is refused anywhere in a part, even in the middle of a line, as in {"v":"b1"}.
    // A body ending in CR is refused with bare line feeds because the CR and the writer's LF would
    // read as one CRLF line end, and the body would lose its last byte.
    const Case cases[] = {
        {"line feed in a header value", "b1", "\r\n", {{}, ok, {{"X-Id", "1\nX-Evil: 2"}}, {}}, MultipartBatch::LineBreakInHeader},
        {"carriage return in a part header", "b1", "\r\n", {{{"Content-ID", "<a>\r"}}, ok, {}, {}}, MultipartBatch::LineBreakInHeader},
        {"empty header name", "b1", "\r\n", {{}, ok, {{"", "v"}}, {}}, MultipartBatch::LineBreakInHeader},
        {"colon in a header name", "b1", "\r\n", {{}, ok, {{"A: b", "v"}}, {}}, MultipartBatch::LineBreakInHeader},
        {"line break in the request line", "b1", "\r\n", {{}, "DELETE /a(1) HTTP/1.1\r\nX: y", {}, {}},
         MultipartBatch::LineBreakInRequest},
        {"empty request line", "b1", "\r\n", {{}, "", {}, {}}, MultipartBatch::LineBreakInRequest},
        {"boundary line in the body", "b1", "\r\n", {{}, ok, {}, "x\r\n--b1\r\ny"}, MultipartBatch::BoundaryInPart},
        {"boundary text anywhere in the body", "b1", "\r\n", {{}, ok, {}, "{\"v\":\"b1\"}"}, MultipartBatch::BoundaryInPart},
        {"boundary in the request line", "b1", "\r\n", {{}, "GET /b1", {}, {}}, MultipartBatch::BoundaryInPart},
        {"boundary in a header", "b1", "\r\n", {{}, ok, {{"X", "--b1"}}, {}}, MultipartBatch::BoundaryInPart},
        {"body ending in CR with bare line feeds", "b1", "\n", {{}, ok, {}, "x\r"}, MultipartBatch::BodyEndsWithCR},
        {"empty boundary", "", "\r\n", {{}, ok, {}, {}}, MultipartBatch::BadBoundary},
        {"boundary of 71 characters", QByteArray(71, 'a'), "\r\n", {{}, ok, {}, {}}, MultipartBatch::BadBoundary},
        {"boundary ending in a blank", "ab ", "\r\n", {{}, ok, {}, {}}, MultipartBatch::BadBoundary},
        {"quote in the boundary", "a\"b", "\r\n", {{}, ok, {}, {}}, MultipartBatch::BadBoundary},
        {"line break in the boundary", "a\nb", "\r\n", {{}, ok, {}, {}}, MultipartBatch::BadBoundary},
    };
    for (const Case& c : cases) {
        // The constructor accepts a bad boundary and add reports it, so the verdict must be looked
        // at. A refused part must also leave the batch as it was.
        MultipartBatch b(c.boundary, c.eol);
        EXPECT_EQ(b.add(c.r), c.v) << c.name;
        EXPECT_TRUE(b.isEmpty()) << c.name;
        EXPECT_STRNE(MultipartBatch::describe(c.v), "") << c.name;
    }
    MultipartBatch b("b1");
    EXPECT_EQ(b.add({{}, ok, {}, "x\r"}), MultipartBatch::Added);  // with CRLF the line end stays apart
    EXPECT_TRUE(MultipartBatch::isValidBoundary(QByteArray(70, 'z')));
    EXPECT_TRUE(MultipartBatch::isValidBoundary("a'()+_,-./:=? b"));
}

TEST(MultipartBatch, FreshBoundaries) {
    const QByteArray a = MultipartBatch::freshBoundary("batch_");
    const QByteArray b = MultipartBatch::freshBoundary("batch_");
    EXPECT_NE(a, b);
    // Six characters of prefix and 36 after it make 42, well within the 70 that a boundary may
    // have.
    EXPECT_EQ(a.size(), 6 + 36);
    EXPECT_TRUE(a.startsWith("batch_"));
    EXPECT_TRUE(MultipartBatch::isValidBoundary(a));
}

// Parts as an answer's, written by the writer and read back.
const MultipartBatchRequest kAnswerParts[] = {
    {{{"Content-Type", "application/http"}, {"Content-ID", "<response-item-1>"}}, "HTTP/1.1 200 OK",
     {{"Content-Type", "application/json; charset=UTF-8"}}, "{\n  \"id\": \"1\",\n  \"s\": \"}{--\"\n}\n"},
    {{{"Content-Type", "application/http"}}, "HTTP/1.1 204 No Content", {{"OData-EntityId", "https://o/x(9)"}},
     QByteArray()},
    {{{"Content-Type", "application/http"}}, "HTTP/1.1 404 Not Found", {}, "not json\r\n\r\n--bx--\r\n--b\r\n"},
    {{}, "HTTP/1.1 201 Created", {{"Location", "/y"}}, ""},
    {{{"Content-Type", "text/plain"}}, "plain text, no HTTP answer", {}, "caf\xc3\xa9"},
};

TEST(MultipartBatchAnswer, ReadsBackWhatTheWriterWrote) {
    for (const QByteArray& eol : {QByteArray("\r\n"), QByteArray("\n")}) {
        // The body of the third part holds --bx-- and --b at line starts. Neither contains bx1, so
        // add takes the part, and the reader must not split it there.
        MultipartBatch b("bx1", eol);
        for (const MultipartBatchRequest& r : kAnswerParts) ASSERT_EQ(b.add(r), MultipartBatch::Added);
        MultipartBatchAnswer a;
        ASSERT_TRUE(a.read(b.body(), "bx1"));
        EXPECT_TRUE(a.complete());
        ASSERT_EQ(a.parts().size(), 5);
        for (int k = 0; k < 4; ++k) {
            const MultipartBatchPart& p = a.parts()[k];
            EXPECT_EQ(p.partHeaders, kAnswerParts[k].partHeaders) << k;
            EXPECT_EQ(p.statusLine, kAnswerParts[k].requestLine) << k;
            EXPECT_EQ(p.headers, kAnswerParts[k].headers) << k;
            EXPECT_EQ(p.body, kAnswerParts[k].body.isNull() ? QByteArray("") : kAnswerParts[k].body) << k;
        }
        EXPECT_EQ(a.parts()[0].status, 200);
        // The angle brackets around the Content-ID are stripped, so the result can be compared
        // with a bare id.
        EXPECT_EQ(a.parts()[0].contentId(), QByteArray("response-item-1"));
        EXPECT_EQ(a.parts()[1].status, 204);
        EXPECT_TRUE(a.parts()[1].succeeded());
        EXPECT_EQ(a.parts()[1].header("odata-entityid"), QByteArray("https://o/x(9)"));
        EXPECT_EQ(a.parts()[2].status, 404);
        EXPECT_TRUE(a.parts()[3].partHeaders.isEmpty());
        EXPECT_TRUE(a.parts()[3].contentId().isNull());
        EXPECT_EQ(a.parts()[4].status, 0);
        EXPECT_TRUE(a.parts()[4].statusLine.isEmpty());
        // The loop above stops before this part because its first line is no HTTP status line. The
        // reader then treats everything after the part headers as body: the line itself, its line
        // end, the empty line that the writer puts after the absent headers, and the text.
        EXPECT_EQ(a.parts()[4].body, QByteArray("plain text, no HTTP answer") + eol + eol + "caf\xc3\xa9");
    }
}

TEST(MultipartBatchAnswer, ShapesOfRealAnswers) {
    // A change set nested in the answer, a refused part, a preamble and an
    // epilogue, a delimiter with trailing blanks and a look-alike boundary.
    const QByteArray answer =
        "preamble text\r\n"
        "--batchresponse_1 \r\n"
        "Content-Type: multipart/mixed; boundary=changesetresponse_2\r\n"
        "\r\n"
        "--changesetresponse_2\r\n"
        "Content-Type: application/http\r\n"
        "Content-ID: 1\r\n"
        "\r\n"
        "HTTP/1.1 204 No Content\r\n"
        "OData-EntityId: https://o/api/data/v9.0/accounts(a-1)\r\n"
        "\r\n"
        "\r\n"
        "--changesetresponse_2\r\n"
        "Content-Type: application/http\r\n"
        "\r\n"
        "HTTP/1.1 204 No Content\r\n"
        "OData-EntityId: https://o/api/data/v9.0/accounts(a-2)\r\n"
        "\r\n"
        "\r\n"
        "--changesetresponse_2--\r\n"
        "--batchresponse_1\r\n"
        "Content-Type: application/http\r\n"
        "Content-Transfer-Encoding: binary\r\n"
        "\r\n"
        "HTTP/1.1 400 Bad Request\r\n"
        "Content-Type: application/json; odata.metadata=minimal\r\n"
        "X-Folded: one\r\n"
        "\ttwo\r\n"
        "\r\n"
        "{\"error\":{\"code\":\"0x80040237\",\"message\":\"--batchresponse_1x\"}}\r\n"
        "--batchresponse_1x\r\n"
        "--batchresponse_1--\r\n"
        "epilogue\r\n"
        "--batchresponse_1\r\n";
    MultipartBatchAnswer a;
    ASSERT_TRUE(a.read(answer, "batchresponse_1"));
    // The last line of the answer looks like an opening delimiter, but it comes after the closing
    // one and so belongs to the epilogue; it must not add a part.
    EXPECT_TRUE(a.complete());
    // The change set is opened up: its two parts take the place of the part that holds them, in
    // order, and the refused request comes third.
    ASSERT_EQ(a.parts().size(), 3);
    EXPECT_EQ(a.parts()[0].header("OData-EntityId"), QByteArray("https://o/api/data/v9.0/accounts(a-1)"));
    EXPECT_EQ(a.parts()[0].contentId(), QByteArray("1"));
    EXPECT_EQ(a.parts()[1].header("OData-EntityId"), QByteArray("https://o/api/data/v9.0/accounts(a-2)"));
    // After the OData-EntityId line come two line ends. The first is the empty line that closes
    // the headers, the second belongs to the delimiter, so nothing is left for the body.
    EXPECT_EQ(a.parts()[1].body, QByteArray(""));
    const MultipartBatchPart& refused = a.parts()[2];
    EXPECT_EQ(refused.status, 400);
    // A header line beginning with a tab continues the value before it; the line break and the tab
    // become one blank.
    EXPECT_EQ(refused.header("X-Folded"), QByteArray("one two"));
    // A delimiter must stand at a line start with nothing but blanks, or the closing dashes, after
    // the boundary. The text inside the JSON fails the first condition and the line
    // --batchresponse_1x the second, so both stay in the body. The line end before the real
    // delimiter is dropped.
    EXPECT_EQ(refused.body, QByteArray("{\"error\":{\"code\":\"0x80040237\",\"message\":\"--batchresponse_1x\"}}\r\n"
                                       "--batchresponse_1x"));
}

// read tells whether a delimiter of the given boundary was found, complete whether the closing one
// was. A part that was opened is kept even when it is cut off: the first case reports status 200
// with half a JSON object, so the status alone does not show that the body is whole. A part
// without a status line has status 0.
TEST(MultipartBatchAnswer, AnswersCutShortOrOfAnotherKind) {
    struct Case { const char* name; QByteArray body; bool batch; bool complete; int parts; int lastStatus; };
    const Case cases[] = {
        {"cut inside a part", "--b\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{\"a\"", true, false, 1, 200},
        {"cut inside the headers", "--b\r\nContent-Type: applic", true, false, 1, 0},
        {"only the opening delimiter", "--b\r\n", true, false, 1, 0},
        {"nothing but the closing delimiter", "--b--\r\n", true, true, 0, 0},
        {"one JSON object", "{\"error\":{\"code\":401}}", false, false, 0, 0},
        {"empty", "", false, false, 0, 0},
        {"only a look-alike", "--bb\r\nX: 1\r\n\r\n--bb--\r\n", false, false, 0, 0},
        {"bare line feeds", "--b\nContent-Type: application/http\n\nHTTP/1.1 429 Too Many Requests\n\n\n--b--", true, true, 1, 429},
    };
    for (const Case& c : cases) {
        MultipartBatchAnswer a;
        EXPECT_EQ(a.read(c.body, "b"), c.batch) << c.name;
        EXPECT_EQ(a.complete(), c.complete) << c.name;
        ASSERT_EQ(a.parts().size(), c.parts) << c.name;
        if (c.parts) EXPECT_EQ(a.parts().last().status, c.lastStatus) << c.name;
    }
}

// The parameter name is matched in any letter case, and a quoted value may contain a blank. An
// unclosed quote or an empty value gives no boundary rather than a partial one.
TEST(MultipartBatchAnswer, BoundaryFromTheAnswer) {
    struct Case { QByteArray text; QByteArray boundary; };
    const Case types[] = {
        {"multipart/mixed; boundary=batchresponse_5", "batchresponse_5"},
        {"multipart/mixed; charset=x; Boundary=\"batch_a b\"; x=y", "batch_a b"},
        {"multipart/mixed;boundary=\"unclosed", QByteArray()},
        {"multipart/mixed", QByteArray()},
        {"multipart/mixed; boundary=", QByteArray()},
    };
    for (const Case& c : types) EXPECT_EQ(MultipartBatchAnswer::boundaryFromContentType(c.text), c.boundary) << c.text.constData();
    // Without a usable content type the boundary can be read from the first line, which must begin
    // with two dashes. Trailing blanks are dropped, and dashes with nothing after them give no
    // boundary.
    const Case firsts[] = {
        {"--batch_Ab1\r\nContent-Type: application/http\r\n", "batch_Ab1"},
        {"--delimiter-123456789 \nX", "delimiter-123456789"},
        {"{\"error\":1}", QByteArray()},
        {"--\r\n", QByteArray()},
    };
    for (const Case& c : firsts) EXPECT_EQ(MultipartBatchAnswer::boundaryFromFirstLine(c.text), c.boundary) << c.text.constData();
}

// Python's email package, which the fake services parse our batches with,
// finds the same parts in a body we wrote.
TEST(MultipartBatch, PythonEmailReadsTheSameParts) {
    // The bodies are chosen for what a parser could change: a two-byte character, a line feed at
    // the end, and line breaks around a line that starts with dashes. Content-Length 30 in the
    // third request counts the 29 characters of the JSON and its final line feed.
    const MultipartBatchRequest requests[] = {
        {kHttpBinary, "PATCH https://org.crm.test/api/data/v9.0/accounts(a%29b) HTTP/1.1",
         {{"Content-Type", "application/json"}, {"If-Match", "*"}}, "{\"d\":\"line\\nbreak \xc3\xa9\",\"e\":\"\"}"},
        {kHttpBinary, "DELETE https://org.crm.test/api/data/v9.0/accounts(1) HTTP/1.1", kJsonAccept, QByteArray()},
        {{{"Content-Type", "application/http"}, {"Content-ID", "<item-3>"}}, "POST /gmail/v1/users/me/messages/x/modify",
         {{"Content-Type", "application/json"}, {"Content-Length", "30"}}, "{\"removeLabelIds\":[\"UNREAD\"]}\n"},
        {{{"Content-Type", "application/http"}}, "GET /gmail/v1/users/me/messages/y", {}, "\r\n--not the boundary\r\n\r\n"},
    };
    for (const QByteArray& eol : {QByteArray("\r\n"), QByteArray("\n")}) {
        const QByteArray boundary = MultipartBatch::freshBoundary("batch_");
        MultipartBatch b(boundary, eol);
        for (const MultipartBatchRequest& r : requests) ASSERT_EQ(b.add(r), MultipartBatch::Added);
        QProcess py;
        // The script gets the boundary as its argument and the batch on standard input.
        // QUILLANE_SOURCE_DIR has to be defined as a string literal, since it is joined to the
        // path here.
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUILLANE_SOURCE_DIR "/tests/e2e/testenv/multipart.py"), QString::fromLatin1(boundary)});
        ASSERT_TRUE(py.waitForStarted(10000));
        py.write(b.body());
        // Closing the channel marks the end of the input; without it, a script that reads to the
        // end would wait until the time limit below fails the test.
        py.closeWriteChannel();
        ASSERT_TRUE(py.waitForFinished(30000));
        ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().constData();
        const QJsonArray parts = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
        ASSERT_EQ(parts.size(), 4);
        for (int k = 0; k < 4; ++k) {
            const QJsonObject p = parts[k].toObject();
            const MultipartBatchRequest& r = requests[k];
            MimeHeaders partHeaders, headers;
            // Headers arrive as pairs of name and value in a list, not as an object, so order and
            // repeated names survive for the comparison.
            for (const QJsonValue& h : p["part_headers"].toArray())
                partHeaders.append({h[0].toString().toUtf8(), h[1].toString().toUtf8()});
            for (const QJsonValue& h : p["headers"].toArray())
                headers.append({h[0].toString().toUtf8(), h[1].toString().toUtf8()});
            EXPECT_EQ(partHeaders, r.partHeaders) << k;
            EXPECT_EQ(p["request_line"].toString().toUtf8(), r.requestLine) << k;
            EXPECT_EQ(headers, r.headers) << k;
            // The body comes as base64 because a JSON string holds text, not arbitrary bytes. A
            // null body counts as an empty one, since the written form carries no difference that
            // the reader could report.
            EXPECT_EQ(QByteArray::fromBase64(p["body_b64"].toString().toLatin1()),
                      r.body.isNull() ? QByteArray("") : r.body)
                << k << " " << eol.size();
        }
    }
}

}  // namespace
