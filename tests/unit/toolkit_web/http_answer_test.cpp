// Header blocks before curl's body, the written-out status, the secrets
// moved off curl's command line and the masking of logged texts.
#include "curl/curl_secret_input.h"
#include "web/http_answer.h"
#include "secrets/secret_mask.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Blocks come off as long as the output begins with one, and the status is that of the last: in
// "interim then final" the 100 gives way to 201 and blocks is 2. An answer cut off inside its
// headers still counts as a block, with an empty body. Text that merely contains a status line
// further on stays whole, with 0 blocks.
TEST(HttpAnswer, HeaderBlocksComeOff) {
    struct Case {
        const char* name;
        QByteArray output;
        const char* status;
        QByteArray body;
        int blocks;
    };
    const Case cases[] = {
        {"no headers", "{\"a\":1}", "", "{\"a\":1}", 0},
        {"one block", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n{\"a\":1}", "200", "{\"a\":1}", 1},
        {"interim then final", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nLocation: x\r\n\r\n{}", "201",
         "{}", 2},
        {"redirect then final", "HTTP/2 302 \r\nlocation: y\r\n\r\nHTTP/2 404 \r\n\r\nnot here", "404", "not here", 2},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", "204", "", 1},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Le", "200", "", 1},
        {"bare line feeds", "HTTP/1.1 503 Busy\n\n<html>", "503", "<html>", 1},
        {"a body that names HTTP later", "{\"x\":\"HTTP/1.1 200 OK\\r\\n\\r\\n\"}", "",
         "{\"x\":\"HTTP/1.1 200 OK\\r\\n\\r\\n\"}", 0},
        {"empty", "", "", "", 0},
    };
    for (const Case& c : cases) {
        const http::HeaderSplit s = http::stripHeaderBlocks(c.output);
        EXPECT_EQ(s.statusCode, QString::fromLatin1(c.status)) << c.name;
        EXPECT_EQ(s.body, c.body) << c.name;
        EXPECT_EQ(s.blocks, c.blocks) << c.name;
    }
    EXPECT_EQ(http::statusCodeOf("HTTP/1.1 201 Created"), QStringLiteral("201"));
    EXPECT_EQ(http::statusCodeOf("HTTP/2 404"), QStringLiteral("404"));
    EXPECT_EQ(http::statusCodeOf("garbage"), QString());
}

TEST(HttpAnswer, HeadersOfTheLastBlock) {
    const http::HeaderSplit s = http::stripHeaderBlocks(
        "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; "
        "boundary=batchresponse_1\r\nx-empty:\r\nOData-Version : 4.0\r\n\r\n--batchresponse_1");
    // The status line and the closing empty line are left out, while the line ends stay as
    // received, also after the last header.
    EXPECT_EQ(s.headers, QByteArray("Content-Type: multipart/mixed; boundary=batchresponse_1\r\nx-empty:\r\n"
                                    "OData-Version : 4.0\r\n"));
    EXPECT_EQ(http::headerValue(s.headers, "content-type"), QByteArray("multipart/mixed; boundary=batchresponse_1"));
    EXPECT_EQ(http::headerValue(s.headers, "OData-Version"), QByteArray("4.0"));
    EXPECT_EQ(http::headerValue(s.headers, "X-Early"), QByteArray());
    // Null means that the header is absent, as X-Early is because it stood in the 100 block. A
    // header present without a value gives an empty, non-null array. EXPECT_EQ cannot tell the two
    // apart, hence the isNull checks.
    EXPECT_TRUE(http::headerValue(s.headers, "X-Early").isNull());
    EXPECT_FALSE(http::headerValue(s.headers, "x-empty").isNull());
    EXPECT_EQ(http::stripHeaderBlocks("HTTP/1.1 204 No Content\r\n\r\n").headers, QByteArray());
    EXPECT_EQ(http::stripHeaderBlocks("HTTP/1.1 503 Busy\nRetry-After: 3\n\n<html>").headers,
              QByteArray("Retry-After: 3\n"));
}

// Three digits at the end count, after a trailing line feed is dropped, so "ok 404" gives 404 and
// "20" gives 0. curl writes 000 when it got no answer; that also becomes 0, which isSuccess must
// refuse as it refuses a redirect.
TEST(HttpAnswer, WrittenStatus) {
    struct Case { QByteArray out; int status; };
    const Case cases[] = {{"200", 200}, {"503\n", 503}, {"000", 0}, {"", 0}, {"20", 0}, {"xyz", 0}, {"ok 404", 404}};
    for (const Case& c : cases) EXPECT_EQ(http::writtenStatus(c.out), c.status) << c.out.constData();
    EXPECT_TRUE(http::isSuccess(204));
    EXPECT_FALSE(http::isSuccess(302));
    EXPECT_FALSE(http::isSuccess(0));
}

// Just the last three digits are cut: "12345401" gives 401 and leaves "12345". A final 000 is cut
// too although the result is 0, whereas "20" is too short and stays in the body.
TEST(HttpAnswer, WrittenStatusTakenOffTheBody) {
    struct Case { QByteArray out; int status; QByteArray body; };
    // The status follows the body directly: a body ending in digits keeps
    // them, and a trailing line break means no status was written.
    const Case cases[] = {{"{\"a\":1}200", 200, "{\"a\":1}"}, {"<html>502</html>502", 502, "<html>502</html>"},
                          {"12345401", 401, "12345"}, {"000", 0, ""}, {"{}\n", 0, "{}\n"}, {"20", 0, "20"}};
    for (const Case& c : cases) {
        QByteArray out = c.out;
        EXPECT_EQ(http::takeWrittenStatus(&out), c.status) << c.out.constData();
        EXPECT_EQ(out, c.body) << c.out.constData();
    }
}

const QString kBearer = QStringLiteral("Authorization: Bearer tok-1");

// A bearer header, or an address carrying a key, leaves the argument list and becomes a line of
// curl configuration, which "-K -" makes curl read from standard input. That input can serve one
// purpose, so a text body sent with @- must move into the same configuration and its own option
// goes. Without a secret, arguments and input pass through untouched.
TEST(CurlSecretInput, BearerAndTextBodyTravelOnStandardInput) {
    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        QStringList wantArgs;
        QByteArray wantInput;
    };
    // Quotes and line feeds are escaped, so a body with a line break still fills one data line. A
    // body starting with @ needs data-raw, because curl's data option would read the file named
    // after the @. The CR and LF in a header value each become a blank, which gives the two blanks
    // before X-Evil. Configuration the caller already had in its input follows the added header
    // line.
    const Case cases[] = {
        {"no secret: unchanged", {"-gs", "https://x", "-d", "@-"}, "a=b", {"-gs", "https://x", "-d", "@-"}, "a=b"},
        {"bearer only", {"-gs", "https://x", "-H", kBearer, "-X", "GET"}, "", {"-gs", "https://x", "-X", "GET", "-K", "-"},
         "header = \"Authorization: Bearer tok-1\"\n"},
        {"any letter case, long option", {"-gs", "--header", "authorization: Bearer t", "https://x"}, "",
         {"-gs", "https://x", "-K", "-"}, "header = \"authorization: Bearer t\"\n"},
        {"other headers stay", {"-gs", "-H", "Content-Type: application/json", "-H", kBearer}, "",
         {"-gs", "-H", "Content-Type: application/json", "-K", "-"}, "header = \"Authorization: Bearer tok-1\"\n"},
        {"text body joins the configuration", {"-gs", "-H", kBearer, "--data-binary", "@-", "-X", "POST"},
         "{\"a\":\"line\nbreak\"}", {"-gs", "-X", "POST", "-K", "-"},
         "header = \"Authorization: Bearer tok-1\"\ndata = \"{\\\"a\\\":\\\"line\\nbreak\\\"}\"\n"},
        {"body beginning with @ is not a file", {"-gs", "-H", kBearer, "-d", "@-"}, "@/etc/passwd",
         {"-gs", "-K", "-"}, "header = \"Authorization: Bearer tok-1\"\ndata-raw = \"@/etc/passwd\"\n"},
        {"joins the holder's configuration", {"-gs", "-K", "-", "-H", kBearer}, "url = \"https://x\"\n",
         {"-gs", "-K", "-"}, "header = \"Authorization: Bearer tok-1\"\nurl = \"https://x\"\n"},
        {"a line break cannot add a header", {"-gs", "-H", "Authorization: Bearer a\r\nX-Evil: 1"}, "",
         {"-gs", "-K", "-"}, "header = \"Authorization: Bearer a  X-Evil: 1\"\n"},
        {"an address with its own key", {"-gs", "--url", "https://up.test/s?k=1&tempauth=v1.x", "-X", "PUT"}, "",
         {"-gs", "-X", "PUT", "-K", "-"}, "url = \"https://up.test/s?k=1&tempauth=v1.x\"\n"},
    };
    for (const Case& c : cases) {
        CurlSecretInput s(c.args, c.input);
        EXPECT_TRUE(s.ok()) << c.name;
        EXPECT_FALSE(s.usesFile()) << c.name;
        EXPECT_EQ(s.args(), c.wantArgs) << c.name;
        EXPECT_EQ(s.input(), c.wantInput) << c.name;
    }
}

TEST(CurlSecretInput, BinaryBodyKeepsStandardInputAndAPrivateFile) {
    // The explicit length is needed because the data begins with a zero byte, at which a plain C
    // string would end.
    const QByteArray binary("\x00\x01zip", 5);
    QString file;
    {
        // The binary body keeps standard input, so the configuration has to travel in a file named
        // after -K. The block ends the object's life, and the checks after it show that the file
        // and its directory go with it; that is why the path is declared outside.
        CurlSecretInput s(QStringList{"-gs", "-H", kBearer, "--data-binary", "@-"}, binary);
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE(s.usesFile());
        EXPECT_EQ(s.input(), binary);
        ASSERT_EQ(s.args().size(), 5);
        EXPECT_EQ(s.args().mid(0, 4), (QStringList{"-gs", "--data-binary", "@-", "-K"}));
        file = s.args()[4];
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("header = \"Authorization: Bearer tok-1\"\n"));
        EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                     QFileDevice::WriteOther),
                  QFileDevice::Permissions());
        const QFileInfo dir(QFileInfo(file).absolutePath());
        EXPECT_EQ(dir.permissions() & (QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                       QFileDevice::ExeGroup),
                  QFileDevice::Permissions());
    }
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).absolutePath()));
}

// The option --url leaves together with its value: nine arguments lose two and gain -K and a file
// name, which makes nine again. Content-Length holds no secret and stays; its 6 matches the size
// of chunk.
TEST(CurlSecretInput, KeyedAddressWithABinaryBodyGoesIntoThePrivateFile) {
    const QByteArray chunk("\x00\xffpart", 6);
    CurlSecretInput s(QStringList{"-gs", "--url", "https://up.test/s?tempauth=v1.k", "-X", "PUT", "-H",
                                  "Content-Length: 6", "--data-binary", "@-"},
                      chunk);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.usesFile());
    EXPECT_EQ(s.input(), chunk);
    ASSERT_EQ(s.args().size(), 9);
    EXPECT_EQ(s.args().mid(0, 8),
              (QStringList{"-gs", "-X", "PUT", "-H", "Content-Length: 6", "--data-binary", "@-", "-K"}));
    QFile f(s.args()[8]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("url = \"https://up.test/s?tempauth=v1.k\"\n"));
}

// Encoded forms of a secret have to be found too: "a+b c" appears as a%2Bb+c in form data and as
// a%2Bb%20c in percent encoding. Empty and null secrets must be skipped, since an empty pattern
// matches at every position of a text.
TEST(SecretMask, EveryFormOfASecret) {
    struct Case { const char* name; QString text; QStringList secrets; QString want; };
    const Case cases[] = {
        {"as written", "token abc.def here", {"abc.def"}, "token *** here"},
        {"form-encoded", "secret=a%2Bb+c", {"a+b c"}, "secret=***"},
        {"percent-encoded", "secret=a%2Bb%20c", {"a+b c"}, "secret=***"},
        {"several", "x1 y2 x1", {"x1", "y2"}, "*** *** ***"},
        {"empty secrets change nothing", "text", {"", QString()}, "text"},
    };
    for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, c.secrets), c.want) << c.name;
}

}  // namespace
