// A JSON object from outside goes into a body only when it is one object by
// the grammar, and then with every token as written.
#include "text/json_compact.h"

#include <gtest/gtest.h>

namespace {

TEST(CompactJsonObject, KeepsTokensDropsBlanks) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"{}", "{}"},
        {" \t\r\n{ }\n", "{}"},
        {"{ \"a\" : 1 , \"b\" : [ true , false , null ] }", "{\"a\":1,\"b\":[true,false,null]}"},
        // numbers keep their digits, strings their escapes and inner blanks
        {"{\"n\":[-0, 12345678901234567890, 1.50, 2E+3, 4e-0]}", "{\"n\":[-0,12345678901234567890,1.50,2E+3,4e-0]}"},
        {"{\"s\":\"a b\\t\\\"c\\\\ \\u00e9\\/\"}", "{\"s\":\"a b\\t\\\"c\\\\ \\u00e9\\/\"}"},
        {"{\"\\u0041\":{\"x\":{}}}", "{\"\\u0041\":{\"x\":{}}}"},
        {"{\"\xc3\xa9\":\"\xe2\x82\xac\"}", "{\"\xc3\xa9\":\"\xe2\x82\xac\"}"},
    };
    for (const Case& c : cases) {
        QString out = QStringLiteral("untouched");
        EXPECT_TRUE(compactJsonObject(QString::fromUtf8(c.in), &out)) << c.in;
        EXPECT_EQ(out, QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(CompactJsonObject, RefusesAllButOneObject) {
    const char* cases[] = {
        "", "  ", "[]", "\"x\"", "1", "null", "not json",
        // what would rewrite the body around it
        "{}, \"fields\":[]", "{} {}", "{}}", "{\"a\":1},",
        // broken objects
        "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,}", "{a:1}", "{'a':1}", "{\"a\":1 \"b\":2}",
        "{\"a\":[1,]}", "{\"a\":[1 2]}",
        // broken values
        "{\"a\":01}", "{\"a\":1.}", "{\"a\":.5}", "{\"a\":1e}", "{\"a\":+1}", "{\"a\":-}", "{\"a\":NaN}",
        "{\"a\":tru}", "{\"a\":True}", "{\"a\":\"open}", "{\"a\":\"bad \\x escape\"}", "{\"a\":\"\\u12\"}",
        "{\"a\":\"raw\nbreak\"}", "{\"a\":\"tab\there\"}",
    };
    for (const char* c : cases) {
        QString out = QStringLiteral("untouched");
        EXPECT_FALSE(compactJsonObject(QString::fromUtf8(c), &out)) << c;
        EXPECT_EQ(out, QStringLiteral("untouched")) << c;
    }
}

TEST(CompactJsonObject, DeepNestingIsRefusedNotACrash) {
    QString ok = QStringLiteral("{\"a\":") + QString(200, QLatin1Char('[')) + QString(200, QLatin1Char(']')) +
                 QLatin1Char('}');
    QString out;
    EXPECT_TRUE(compactJsonObject(ok, &out));
    QString deep = QStringLiteral("{\"a\":") + QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']')) +
                   QLatin1Char('}');
    EXPECT_FALSE(compactJsonObject(deep, &out));
}

}  // namespace
