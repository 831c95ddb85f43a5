/*
 * Checks the text CurlConfig builds for curl: how values are quoted, how options become lines, and
 * that the size and unquote helpers agree with quote. Calls chain and append to one text, so the
 * expected strings list the options in call order. A line break inside a value must not end its
 * line, or curl would read the rest as another option.
 */
#include "curl/curl_config.h"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
    const char* name;
    QByteArray value;
    QByteArray quoted;
};

class CurlConfigQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(CurlConfigQuote, EscapesByCurlRules) {
    EXPECT_EQ(CurlConfig::quote(GetParam().value), GetParam().quoted);
}

// The zero case gives its length, 3, because a plain literal would end at the zero byte. Case
// names become part of the test names, so they must be unique and use letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, CurlConfigQuote,
    ::testing::Values(
        QuoteCase{"plain", "https://h/p?a=1&b=2", "\"https://h/p?a=1&b=2\""},
        QuoteCase{"empty", "", "\"\""},
        QuoteCase{"blanks", "  a b  ", "\"  a b  \""},
        QuoteCase{"quotes", "say \"hi\"", "\"say \\\"hi\\\"\""},
        QuoteCase{"backslashes", "a\\b\\", "\"a\\\\b\\\\\""},
        QuoteCase{"line_breaks", "a\nurl = \"x\"\r\n", "\"a\\nurl = \\\"x\\\"\\r\\n\""},
        QuoteCase{"tab_and_vtab", "a\tb\vc", "\"a\\tb\\vc\""},
        QuoteCase{"zero_dropped", QByteArray("a\0b", 3), "\"ab\""},
        QuoteCase{"utf8_kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""}),
    [](const ::testing::TestParamInfo<QuoteCase>& i) { return std::string(i.param.name); });

TEST(CurlConfig, EveryOptionIsOneLine) {
    CurlConfig c;
    c.url(QStringLiteral("https://h/x?t=\"1\"\n--next"))
        .header(QStringLiteral("Authorization: Bearer a\\b"))
        .data(QStringLiteral("x=1\ny=2"));
    EXPECT_EQ(c.text(), QByteArray("url = \"https://h/x?t=\\\"1\\\"\\n--next\"\n"
                                   "header = \"Authorization: Bearer a\\\\b\"\n"
                                   "data = \"x=1\\ny=2\"\n"));
    // Three real line ends, one per option; the breaks inside the values are now a backslash and
    // an n.
    EXPECT_EQ(c.text().count('\n'), 3);
}

TEST(CurlConfig, HeaderLineBreaksBecomeBlanks) {
    CurlConfig c;
    // CR and LF each become one blank, hence the two blanks before X-Injected, and the value
    // remains a single header.
    c.header(QStringLiteral("X-A: 1\r\nX-Injected: 2"));
    EXPECT_EQ(c.text(), QByteArray("header = \"X-A: 1  X-Injected: 2\"\n"));
}

TEST(CurlConfig, DataThatLooksLikeAFileNameIsSentRaw) {
    struct Case { QString value; QByteArray line; };
    // With "data", curl takes a leading @ as a file to read, so such a value goes out as
    // "data-raw". An @ further on, as in a=@b, has no such meaning.
    const Case cases[] = {
        {QStringLiteral("@/etc/passwd"), "data-raw = \"@/etc/passwd\"\n"},
        {QStringLiteral("a=@b"), "data = \"a=@b\"\n"},
        {QString(), "data = \"\"\n"},
    };
    for (const Case& k : cases) {
        CurlConfig c;
        c.data(k.value);
        EXPECT_EQ(c.text(), k.line) << k.value.toStdString();
    }
}

TEST(CurlConfig, OptionWithoutValueIsASwitch) {
    CurlConfig c;
    c.option("compressed").option("request", QStringLiteral("PATCH"));
    EXPECT_EQ(c.text(), QByteArray("compressed\nrequest = \"PATCH\"\n"));
    c.clear();
    EXPECT_TRUE(c.isEmpty());
}

}  // namespace

namespace {

TEST(CurlConfig, QuotedSizeAndUnquoteMatchQuote) {
    const QByteArray values[] = {"", "plain", "a\"b\\c\td\ne\rf\vg", "caf\xc3\xa9 @x", "\\\\\"\"\n\n",
                                 QByteArray("z\0y", 3)};
    for (const QByteArray& v : values) {
        const QByteArray q = CurlConfig::quote(v);
        // The size counts the surrounding quotes, so an empty value gives 2.
        EXPECT_EQ(CurlConfig::quotedSize(v), q.size()) << v.constData();
        QByteArray back;
        ASSERT_TRUE(CurlConfig::unquote(q, &back)) << q.constData();
        // quote drops zero bytes, so z\0y comes back as zy and the comparison needs the same
        // removal.
        QByteArray noZero = v;
        noZero.replace('\0', QByteArray());
        EXPECT_EQ(back, noZero);
    }
    // Not one quoted value.
    for (const QByteArray& bad : {QByteArray("abc"), QByteArray("\""), QByteArray("\"a\"b\""),
                                  QByteArray("\"a\\\""), QByteArray("\"a")}) {
        QByteArray out;
        // In "a\" the last quote is escaped and closes nothing, and a lone quote can't both open
        // and close a value.
        EXPECT_FALSE(CurlConfig::unquote(bad, &out)) << bad.constData();
    }
}

TEST(CurlConfig, DataLineLengthIsTheWrittenLine) {
    for (const QByteArray& v : {QByteArray("x=1\ny=\"2\""), QByteArray("@file"), QByteArray()}) {
        CurlConfig c;
        c.data(v);
        // The length leaves out the line feed: empty data gives data = "", 9 bytes, in a text of
        // 10. For @file it has to allow for the longer name data-raw.
        EXPECT_EQ(CurlConfig::dataLineLength(v), c.text().size() - 1) << v.constData();
    }
}

}  // namespace
