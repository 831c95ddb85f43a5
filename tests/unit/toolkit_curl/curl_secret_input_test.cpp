// Bodies travel inside a "-K -" configuration only while their line, once
// quoted, stays within the bound; past it they go on standard input and the
// secrets into a private file, also when the holder wrote the configuration.
#include "curl/curl_config.h"
#include "curl/curl_secret_input.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kBearer = QStringLiteral("Authorization: Bearer tok-1");
const QByteArray kHeaderLine = "header = \"Authorization: Bearer tok-1\"\n";

// A body whose data line is `lineLength` bytes long, a third of it made of
// characters that double under escaping.
QByteArray bodyWithLine(qint64 lineLength) {
    QByteArray body;
    const QByteArray growing("\"\n\\\t\r");
    qint64 length = CurlConfig::dataLineLength(body);
    for (int g = 0; length + 2 <= lineLength; ++g) {
        if (g % 3 == 0) {
            body += growing.at((g / 3) % growing.size());
            length += 2;
        } else {
            body += 'a';
            length += 1;
        }
    }
    if (length < lineLength) body += 'b';
    EXPECT_EQ(CurlConfig::dataLineLength(body), lineLength);
    return body;
}

QByteArray fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
}

TEST(CurlSecretInputBound, BodyOnTheCommandLineSideAtTheBound) {
    struct Case { const char* name; qint64 line; bool inConfig; };
    const Case cases[] = {
        {"one byte below", CurlConfig::kMaxLine - 1, true},
        {"at the bound", CurlConfig::kMaxLine, true},
        {"one byte above", CurlConfig::kMaxLine + 1, false},
        {"far above", 3 * CurlConfig::kMaxLine, false},
    };
    for (const Case& c : cases) {
        const QByteArray body = bodyWithLine(c.line);
        // Near the bound, the raw body alone would pass: only its quoted line does not.
        if (c.line <= CurlConfig::kMaxLine + 1) ASSERT_LT(body.size(), CurlConfig::kMaxLine) << c.name;
        CurlSecretInput s(QStringList{"-gs", "https://x", "-H", kBearer, "--data-binary", "@-", "-X", "POST"}, body);
        ASSERT_TRUE(s.ok()) << c.name;
        EXPECT_EQ(s.usesFile(), !c.inConfig) << c.name;
        for (const QString& a : s.args()) EXPECT_FALSE(a.contains(QStringLiteral("tok-1"))) << c.name;
        if (c.inConfig) {
            EXPECT_EQ(s.args(), (QStringList{"-gs", "https://x", "-X", "POST", "-K", "-"})) << c.name;
            CurlConfig want;
            want.header(kBearer).data(body);
            EXPECT_EQ(s.input(), want.text()) << c.name;
            for (const QByteArray& line : s.input().split('\n')) EXPECT_LE(line.size(), CurlConfig::kMaxLine);
        } else {
            ASSERT_EQ(s.args().size(), 8) << c.name;
            EXPECT_EQ(s.args(),
                      (QStringList{"-gs", "https://x", "--data-binary", "@-", "-X", "POST", "-K", s.args()[7]}));
            EXPECT_EQ(s.input(), body) << c.name;
            EXPECT_EQ(fileText(s.args()[7]), kHeaderLine) << c.name;
        }
    }
}

TEST(CurlSecretInputBound, FormBodyIsSentAsCurlWouldReadIt) {
    // "-d @-" drops line breaks from what it reads; the configuration line
    // that replaces it carries the same bytes.
    CurlSecretInput s(QStringList{"-gs", "-H", kBearer, "-d", "@-"}, "a=1\r\n&b=2\n");
    EXPECT_EQ(s.input(), kHeaderLine + "data = \"a=1&b=2\"\n");
}

TEST(CurlSecretInputBound, HoldersConfigurationWithALongDataLineIsSplit) {
    struct Case { const char* name; qint64 line; bool split; };
    const Case cases[] = {
        {"at the bound", CurlConfig::kMaxLine, false},
        {"one byte above", CurlConfig::kMaxLine + 1, true},
        {"two megabytes", 2 * 1024 * 1024, true},
    };
    const QStringList args{"-gs", "-X", "POST", "-H", kBearer, "-H", "Content-Type: application/json", "-K", "-"};
    for (const Case& c : cases) {
        const QByteArray body = bodyWithLine(c.line);
        CurlConfig holder;
        holder.url(QStringLiteral("https://api.x/batch?t=secret-in-url")).data(body);
        CurlSecretInput s(args, holder.text());
        ASSERT_TRUE(s.ok()) << c.name;
        EXPECT_EQ(s.usesFile(), c.split) << c.name;
        for (const QString& a : s.args()) {
            EXPECT_FALSE(a.contains(QStringLiteral("tok-1"))) << c.name;
            EXPECT_FALSE(a.contains(QStringLiteral("secret-in-url"))) << c.name;
        }
        if (!c.split) {
            EXPECT_EQ(s.args(), (QStringList{"-gs", "-X", "POST", "-H", "Content-Type: application/json", "-K", "-"}));
            EXPECT_EQ(s.input(), kHeaderLine + holder.text()) << c.name;
            continue;
        }
        ASSERT_EQ(s.args().size(), 9) << c.name;
        EXPECT_EQ(s.args().mid(0, 6), (QStringList{"-gs", "-X", "POST", "-H", "Content-Type: application/json", "-K"}));
        EXPECT_EQ(s.args().mid(7), (QStringList{"--data-binary", "@-"})) << c.name;
        EXPECT_EQ(s.input(), body) << c.name;
        EXPECT_EQ(fileText(s.args()[6]), kHeaderLine + "url = \"https://api.x/batch?t=secret-in-url\"\n") << c.name;
    }
}

TEST(CurlSecretInputBound, ConfigurationsThatStayWhole) {
    const QByteArray longBody = bodyWithLine(CurlConfig::kMaxLine + 100);
    CurlConfig longUrl;
    longUrl.url(QStringLiteral("https://x/") + QString(int(CurlConfig::kMaxLine), QLatin1Char('p'))).data(QByteArray("a=1"));
    struct Case { const char* name; QStringList args; QByteArray input; };
    const Case cases[] = {
        // Only a data line is moved; a long address is the service's to refuse.
        {"long address", {"-gs", "-K", "-"}, longUrl.text()},
        // "data" with '@' reads a file: it cannot be moved to standard input.
        {"file reference", {"-gs", "-K", "-"}, "data = \"@" + longBody + "\"\n"},
        {"short lines", {"-gs", "-H", kBearer, "-K", "-"}, "url = \"https://x\"\ndata = \"a\"\n"},
    };
    for (const Case& c : cases) {
        CurlSecretInput s(c.args, c.input);
        EXPECT_FALSE(s.usesFile()) << c.name;
        EXPECT_TRUE(s.input().endsWith(c.input)) << c.name;
    }
}

TEST(CurlSecretInputBound, SeveralDataLinesAreJoinedAsCurlJoinsThem) {
    const QByteArray longBody = bodyWithLine(CurlConfig::kMaxLine + 1);
    CurlConfig holder;
    holder.data(QByteArray("first")).url(QStringLiteral("https://x")).data(longBody).data(QByteArray("@raw"));
    CurlSecretInput s(QStringList{"-gs", "-K", "-"}, holder.text());
    ASSERT_TRUE(s.usesFile());
    EXPECT_EQ(s.input(), "first&" + longBody + "&@raw");
    EXPECT_EQ(fileText(s.args()[2]), QByteArray("url = \"https://x\"\n"));
    EXPECT_EQ(s.args(), (QStringList{"-gs", "-K", s.args()[2], "--data-binary", "@-"}));
}

}  // namespace
