// The strict test of "exactly one JSON value".
#include "text/json_syntax.h"

#include <gtest/gtest.h>

namespace {

// The rules are stricter than those of JsonReader, which takes [1,], 1 2, nan and raw line breaks
// in strings. All of these are refused here, as are leading zeros and unknown escapes. Blanks
// around the value are allowed.
TEST(JsonSyntax, ExactlyOneValue) {
    struct Case {
        const char* text;
        bool one;
    };
    const Case cases[] = {
        {"[1,\"two\",{\"x\":null}]", true},
        {"  {\"a\" : [ ] , \"b\":{}}\n", true},
        {"\"\\u00e9\\n\\\"\"", true},
        {"-0.5e+10", true},
        {"0", true},
        {"true", true},
        {"null", true},
        {"", false},
        {"   ", false},
        {"1,\"OwnerId\":\"005\"", false},
        {"\"Tags\":", false},
        {"1 2", false},
        {"[1] [2]", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"[1", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"'x'", false},
        {"01", false},
        {"1.", false},
        {"-", false},
        {"nan", false},
        {"tru", false},
        {"\"raw\nbreak\"", false},
        {"\"bad \\x escape\"", false},
        {"\"\\u12G4\"", false},
        {"\"open", false},
        {"]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isOneJsonValue(QString::fromUtf8(c.text)), c.one) << c.text;
}

// Both texts are balanced, so only depth can make the difference. The limit lies somewhere between
// 500 and 100000 levels, and beyond it the answer is false rather than a stack overflow.
TEST(JsonSyntax, DeepNestingIsRefusedNotOverflowed) {
    EXPECT_TRUE(isOneJsonValue(QString(500, QLatin1Char('[')) + QString(500, QLatin1Char(']'))));
    EXPECT_FALSE(isOneJsonValue(QString(100000, QLatin1Char('['))+ QString(100000, QLatin1Char(']'))));
}

}  // namespace
