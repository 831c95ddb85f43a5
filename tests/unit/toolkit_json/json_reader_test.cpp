/*
 * Feeds JSON texts to a JsonReader and compares what it reports with lists of short strings. Most
 * tests go through tokensOf, which points the reader at a text, calls next() until it returns 6
 * (end) or 8 (error) and turns each token into a string such as "S:a". Tests that need the raw
 * text, the buffer size or the state after the end call next() themselves. Table tests get a fresh
 * reader for each case, while the reuse tests keep one JsonSetup across several documents. The
 * last test swaps the memory source for one that fails and also runs the reader through a
 * DomDocument.
 */
#include "json_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Tokens = std::vector<std::string>;

// The text turns into a QByteArray by way of a C string, so a case cannot hold a raw zero byte:
// everything behind it would be cut off.
struct TokenCase {
    const char* json;
    Tokens tokens;
};

// Each case builds its own reader, so no name stack, error or grown buffer passes from one case to
// the next. A bufferBytes of 1024 runs the same kind of table through the smallest buffer.
void expectTokens(const TokenCase* cases, size_t n, int bufferBytes = 0x100000) {
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(tokensOf(QByteArray(cases[i].json), bufferBytes), cases[i].tokens) << cases[i].json;
}

// Objects and arrays have no tokens of their own: only members and items do. An item is named "a"
// by default, so {"a":[1,2]} gives S:a for the key and then S:a, T:1, E:a for the first item. An
// empty object shows as a start and end with an empty name, an empty array as one item without
// text. A trailing comma adds such an empty element too, and an empty key becomes "_". Input of no
// bytes is error 3, while blanks alone just end.
TEST(JsonReaderTokens, ObjectsArraysAndScalarsMapOntoElementsAndTexts) {
    const TokenCase cases[] = {
        {R"({"error":{"code":"TokenExpired","message":"x"}})",
         {"S:error", "S:code", "T:TokenExpired", "E:code", "S:message", "T:x", "E:message", "E:error", "D"}},
        {R"({"a":[1,2]})", {"S:a", "S:a", "T:1", "E:a", "S:a", "T:2", "E:a", "E:a", "D"}},
        {R"({"a":[]})", {"S:a", "S:a", "E:a", "E:a", "D"}},
        {R"({"a":{}})", {"S:a", "S:", "E:", "E:a", "D"}},
        {"{\"a\":{ \n} , \"b\":[{}\t]\n}", {"S:a", "S:", "E:", "E:a", "S:b", "S:a", "S:", "E:", "E:a", "E:b", "D"}},
        {"[{} ]", {"S:a", "S:", "E:", "E:a", "D"}},
        {"{}", {"S:", "E:", "D"}},
        {"[]", {"S:a", "E:a", "D"}},
        {R"({"":1})", {"S:_", "T:1", "E:_", "D"}},
        {R"({"a":1,})", {"S:a", "T:1", "E:a", "S:", "E:", "D"}},
        {"[1,]", {"S:a", "T:1", "E:a", "S:a", "E:a", "D"}},
        {"[[1,2],[3]]",
         {"S:a", "S:a", "T:1", "E:a", "S:a", "T:2", "E:a", "E:a", "S:a", "S:a", "T:3", "E:a", "E:a", "D"}},
        {R"([{"a":1},{"b":[true,false,null]}])",
         {"S:a", "S:a", "T:1", "E:a", "E:a", "S:a", "S:b", "S:a", "T:true", "E:a", "S:a", "T:false", "E:a", "S:a",
          "T:null", "E:a", "E:b", "E:a", "D"}},
        {R"({"a":{"b":1},"c":{}, "d":[{}]})",
         {"S:a", "S:b", "T:1", "E:b", "E:a", "S:c", "S:", "E:", "E:c", "S:d", "S:a", "S:", "E:", "E:a", "E:d", "D"}},
        // Scalars at the top are texts without an element.
        {"42", {"T:42", "D"}},
        {"\"x\"", {"T:x", "D"}},
        {"1 2", {"T:1", "T:2", "D"}},
        {"true false", {"T:true", "T:false", "D"}},
        {" \t\r\n {\n\"a\" \t:\r\n1 \n}\n ", {"S:a", "T:1", "E:a", "D"}},
        {"", {"X:3"}},
        {"   ", {"D"}},
    };
    expectTokens(cases, sizeof cases / sizeof *cases);
}

// Numbers are handed out as written and not converted, which is why 1..2 passes and 1E+400 does
// not overflow. Infinity and NaN are matched in any mix of case and come out in one spelling: inf,
// -inf or nan. The sign of a NaN is dropped.
TEST(JsonReaderTokens, NumbersAndNonFiniteValues) {
    const TokenCase cases[] = {
        {"[1.5e-3]", {"S:a", "T:1.5e-3", "E:a", "D"}},
        {"[1..2]", {"S:a", "T:1..2", "E:a", "D"}},
        {"[-0, 1E+400, -12.5E-7]", {"S:a", "T:-0", "E:a", "S:a", "T:1E+400", "E:a", "S:a", "T:-12.5E-7", "E:a", "D"}},
        {"[-Infinity]", {"S:a", "T:-inf", "E:a", "D"}},
        {"[Infinity,inf,-INF,+inFINITY]",
         {"S:a", "T:inf", "E:a", "S:a", "T:inf", "E:a", "S:a", "T:-inf", "E:a", "S:a", "T:inf", "E:a", "D"}},
        {"[NaN,nan,naN,-NaN]",
         {"S:a", "T:nan", "E:a", "S:a", "T:nan", "E:a", "S:a", "T:nan", "E:a", "S:a", "T:nan", "E:a", "D"}},
        {"nan", {"T:nan", "D"}},
        {R"({"n":12})", {"S:n", "T:12", "E:n", "D"}},
        {"{\"n\":12\n,\"m\":3}", {"S:n", "T:12", "E:n", "S:m", "T:3", "E:m", "D"}},
    };
    expectTokens(cases, sizeof cases / sizeof *cases);
}

// Tokens before the fault are still delivered, but the faulty one is not: 12abc gives only X:24,
// since a number is judged together with the character behind it. A key is held back in the same
// way until its colon is seen, so {"a" 1} gives X:23 without an S:a. Broken forms of true, false
// and null have their own codes, 25, 26 and 27, and a key without quotes gives 16.
TEST(JsonReaderTokens, SyntaxErrorsEndTheDocument) {
    const TokenCase cases[] = {
        {"12abc", {"X:24"}},
        {"[1x]", {"S:a", "X:24"}},
        {"[Nax]", {"S:a", "X:24"}},
        {"[Inx]", {"S:a", "X:24"}},
        {"[Infinit]", {"S:a", "X:24"}},
        {"[:]", {"S:a", "X:24"}},
        {"tru", {"X:25"}},
        {"truex", {"X:25"}},
        {"[trUe]", {"S:a", "X:25"}},
        {"fals", {"X:26"}},
        {"[falsey]", {"S:a", "X:26"}},
        {"nul", {"X:27"}},
        {"[nill]", {"S:a", "X:27"}},
        {"{a:1}", {"X:16"}},
        {"{1:2}", {"X:16"}},
        {R"({"a" 1})", {"X:23"}},
        {R"({"a")", {"X:23"}},
        {R"({"a":1,"b")", {"S:a", "T:1", "E:a", "X:23"}},
    };
    expectTokens(cases, sizeof cases / sizeof *cases);
}

// Calling next() again after an error or the end repeats the same code and reads nothing more.
TEST(JsonReaderTokens, ErrorsAndEndAreFinalUntilReset) {
    JsonSetup js;
    EXPECT_EQ(tokensOf(js, "tru"), (Tokens{"X:25"}));
    EXPECT_EQ(js.reader.next(), 8);
    EXPECT_EQ(js.reader.next(), 8);
    // tokensOf points the reader at the new text and resets it, which is what clears the error
    // left by "tru".
    EXPECT_EQ(tokensOf(js, "[1]"), (Tokens{"S:a", "T:1", "E:a", "D"}));
    EXPECT_EQ(js.reader.next(), 6);
    EXPECT_EQ(js.reader.next(), 6);
}

// Input that stops inside a value is not an error: what was read so far becomes the text, a
// half-read escape is dropped, and the open elements get no end tokens. So {"a":[1,2 ends with T:2
// and D. Input that stops between a key and its colon is different and gives error 23.
TEST(JsonReaderTokens, CutOffInputEndsWithoutError) {
    const TokenCase cases[] = {
        {R"({"a":"unterminated)", {"S:a", "T:unterminated", "D"}},
        {R"({"a":[1,2)", {"S:a", "S:a", "T:1", "E:a", "S:a", "T:2", "D"}},
        {R"({"a":"x\)", {"S:a", "T:x", "D"}},
        {R"({"a":"x\u00)", {"S:a", "T:x", "D"}},
        {R"({"a":)", {"S:a", "D"}},
    };
    expectTokens(cases, sizeof cases / sizeof *cases);
}

// A closing bracket or comma with nothing open gives an end token with an empty name instead of
// reading below the bottom of the name stack. In [1]], the first bracket closes the item, and the
// second bracket and the comma give one "E:" each.
TEST(JsonReaderTokens, UnbalancedClosingAtTheTopStaysInBounds) {
    const TokenCase cases[] = {
        {"}", {"E:", "D"}},
        {"]]]", {"E:", "E:", "E:", "D"}},
        {",", {"E:", "D"}},
        {"[1]],", {"S:a", "T:1", "E:a", "E:", "E:", "D"}},
    };
    expectTokens(cases, sizeof cases / sizeof *cases);
}

// The expected text is held as UTF-16 units, the form the reader delivers, so a character beyond
// U+FFFF counts as two.
struct TextCase {
    const char* json;
    std::u16string text;
};

TEST(JsonReaderStrings, EscapesAreDecodedInPlace) {
    const TextCase cases[] = {
        {R"("a\"b")", u"a\"b"},
        {R"("a\\b\/c")", u"a\\b/c"},
        {R"("\b\f\n\r\t")", u"\b\f\n\r\t"},
        {R"("a\u0000b")", u"a b"},
        {R"("\u00e9\u00E9")", u"\u00e9\u00e9"},
        {R"("\uD83D\uDE00")", u"\U0001F600"},
        {R"("\ud83d\ude00!")", u"\U0001F600!"},
        {R"("a\qb")", u"ab"},
        {R"("\u004A\u004a")", u"JJ"},
        {"\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", u"caf\u00e9 \u20ac \U0001F600"},
        {"\"line1\r\nline2\rline3\n\rline4\"", u"line1\nline2\nline3\nline4"},
        {R"("")", u""},
        {R"("  padded  ")", u"  padded  "},
    };
    for (const TextCase& c : cases) {
        JsonSetup js;
        js.point(c.json);
        ASSERT_EQ(js.reader.next(), 3) << c.json;
        EXPECT_EQ(std::u16string(js.reader.tokenText, size_t(js.reader.tokenLength)), c.text) << c.json;
        // The zero behind the text matters to callers that read tokenText without its length, as
        // tokensOf does for end tokens.
        EXPECT_EQ(js.reader.tokenText[js.reader.tokenLength], 0) << c.json;
        EXPECT_EQ(js.reader.next(), 6) << c.json;
    }
}

// The end token repeats the decoded name, not the raw key. The outer key has to outlast the inner
// one, so it cannot simply be read back from the input at that point.
TEST(JsonReaderStrings, KeysAreDecodedAndKeptForTheEndToken) {
    EXPECT_EQ(tokensOf(R"({"a\"b\u00e9":{"x\ny":1}})"),
              (Tokens{"S:a\"b\xc3\xa9", "S:x\ny", "T:1", "E:x\ny", "E:a\"b\xc3\xa9", "D"}));
}

TEST(JsonReaderLines, LinesAreCountedAndReportedWithErrors) {
    struct LineCase {
        const char* json;
        int64_t line;
    } cases[] = {
        {"{\n\"a\":\n tru}", 3},
        {"{\r\n\"a\":\r\n\r\n 1x}", 4},
        {"{\"a\":\"x\ny\",\n\"b\":tru}", 3},
        {"\n\r\n\r12a", 3},
    };
    for (const LineCase& c : cases) {
        JsonSetup js;
        tokensOf(js, c.json);
        EXPECT_NE(js.reader.errorCode, 0) << c.json;
        EXPECT_EQ(js.reader.line, c.line) << c.json;
        EXPECT_EQ(js.reader.column(), 0) << c.json;
    }
}

TEST(JsonReaderItems, ArrayItemNameIsTheClientsChoice) {
    JsonSetup js;
    js.reader.setArrayItemName(u"\u00ff");
    EXPECT_EQ(tokensOf(js, R"({"a":[1,[]]})"),
              (Tokens{"S:a", "S:\xc3\xbf", "T:1", "E:\xc3\xbf", "S:\xc3\xbf", "S:\xc3\xbf", "E:\xc3\xbf",
                      "E:\xc3\xbf", "E:a", "D"}));
    EXPECT_EQ(std::u16string(js.reader.arrayItemName()), u"\u00ff");
    // With a null name the item tokens carry a null tokenText, which utf8() shows as "<null>".
    js.reader.setArrayItemName(nullptr);
    EXPECT_EQ(js.reader.arrayItemName(), nullptr);
    EXPECT_EQ(tokensOf(js, "[1]"), (Tokens{"S:<null>", "T:1", "E:<null>", "D"}));
}

// Texts, numbers and keys take separate turns here, each several times longer than the buffer. The
// reader is reused, so it may already have grown after the first text.
TEST(JsonReaderBuffer, TokensLongerThanTheBufferAreReadWhole) {
    // The smallest buffer (1024 bytes) holds 512 units.
    const std::string longText(5000, 'x');
    const std::string longNumber = "-" + std::string(3000, '7') + ".5e+10";
    const std::string longKey(2000, 'k');
    std::string escaped;
    // Each round adds 8 characters of input that decode to 2 units, so 12000 characters shrink to
    // 3000 units. That is still far more than 512.
    for (int i = 0; i < 1500; ++i) escaped += "\\u00e9\\n";
    std::u16string escapedText;
    for (int i = 0; i < 1500; ++i) escapedText += u"\u00e9\n";

    JsonSetup js(1024);
    EXPECT_EQ(tokensOf(js, QByteArray::fromStdString("[\"" + longText + "\"]")),
              (Tokens{"S:a", "T:" + longText, "E:a", "D"}));
    EXPECT_EQ(tokensOf(js, QByteArray::fromStdString("[" + longNumber + "]")),
              (Tokens{"S:a", "T:" + longNumber, "E:a", "D"}));
    EXPECT_EQ(tokensOf(js, QByteArray::fromStdString(longNumber + "   \n  ")), (Tokens{"T:" + longNumber, "D"}));
    EXPECT_EQ(tokensOf(js, QByteArray::fromStdString("{\"" + longKey + "\":{\"" + longKey + "2\":1}}")),
              (Tokens{"S:" + longKey, "S:" + longKey + "2", "T:1", "E:" + longKey + "2", "E:" + longKey, "D"}));

    js.point(QByteArray::fromStdString("\"" + escaped + "\""));
    ASSERT_EQ(js.reader.next(), 3);
    EXPECT_EQ(std::u16string(js.reader.tokenText, size_t(js.reader.tokenLength)), escapedText);
    // A token is delivered in one piece, so the buffer has to grow: 3000 units alone take 6000
    // bytes.
    EXPECT_GT(js.reader.bufferBytes, 1024);
}

// The end of a word such as true is known only after the blanks behind it have been read, and by
// then the buffer may have been refilled. The delivered text must not change through that.
TEST(JsonReaderBuffer, FixedTextsSurviveARefillInTheWhiteSpaceAfterThem) {
    const std::string blanks(1500, ' ');
    const TokenCase cases[] = {
        {"true \t\n", {"T:true", "D"}},
        {"null\t\t\t", {"T:null", "D"}},
        {"[1 2 \"x\" true\t\t\t", {"S:a", "T:1", "T:2", "T:x", "T:true", "D"}},
        {"NaN   ", {"T:nan", "D"}},
        {"-Infinity \n", {"T:-inf", "D"}},
    };
    expectTokens(cases, sizeof cases / sizeof *cases, 1024);
    // 1500 blanks do not fit into 512 units, so at least one refill falls between each word and
    // the comma or bracket behind it.
    std::string crossing = "[true" + blanks + ",false" + blanks + ",null" + blanks + ",nan" + blanks + "]";
    EXPECT_EQ(tokensOf(QByteArray::fromStdString(crossing), 1024),
              (Tokens{"S:a", "T:true", "E:a", "S:a", "T:false", "E:a", "S:a", "T:null", "E:a", "S:a", "T:nan", "E:a",
                      "D"}));
}

TEST(JsonReaderBuffer, ManyRefillsLoseNoToken) {
    // A long document through the smallest buffer: every token boundary
    // lands somewhere on a refill.
    std::string json = "[";
    Tokens expected;
    // The key number repeats after 17 rounds and the padding after 13, so the length of an item
    // keeps changing and the refills drift across it. Each round expects 15 tokens, 45001 in all
    // with the end, which stays under the limit of 100000 calls in tokensOf.
    for (int i = 0; i < 3000; ++i) {
        std::string key = "k" + std::to_string(i % 17);
        std::string value = std::string(size_t(i % 13), ' ') + std::to_string(i * 7919);
        json += (i ? ",\n" : "") + std::string("{\"") + key + "\" : " + value + " , \"s\":\"v" + std::to_string(i) +
                "\", \"t\": true, \"e\":[]}";
        Tokens item = {"S:a", "S:" + key, "T:" + std::to_string(i * 7919), "E:" + key,
                       "S:s", "T:v" + std::to_string(i), "E:s", "S:t", "T:true", "E:t", "S:e", "S:a", "E:a", "E:e",
                       "E:a"};
        expected.insert(expected.end(), item.begin(), item.end());
    }
    json += "]";
    expected.push_back("D");
    EXPECT_EQ(tokensOf(QByteArray::fromStdString(json), 1024), expected);
}

TEST(JsonReaderNesting, NameStackGrowsWithoutLimit) {
    // Each level gives four tokens, so there are 80002 with the text and the end. A depth of 25000
    // would pass the limit of 100000 calls in tokensOf and end in "<no end>".
    const int depth = 20000;
    std::string json;
    for (int i = 0; i < depth; ++i) json += "{\"key" + std::to_string(i) + "\":[";
    json += "0";
    for (int i = 0; i < depth; ++i) json += "]}";
    Tokens t = tokensOf(QByteArray::fromStdString(json), 1024);
    ASSERT_EQ(t.size(), size_t(depth) * 4 + 2);
    EXPECT_EQ(t[0], "S:key0");
    // On the way down level i starts at index 2 * i, followed by its array item. T:0 is at 2 *
    // depth, and on the way up the item's end comes before the end of its key, hence the + 2
    // below.
    EXPECT_EQ(t[size_t(depth) * 2 - 2], "S:key" + std::to_string(depth - 1));
    EXPECT_EQ(t[size_t(depth) * 2], "T:0");
    EXPECT_EQ(t[size_t(depth) * 2 + 2], "E:key" + std::to_string(depth - 1));
    EXPECT_EQ(t[size_t(depth) * 4], "E:key0");
    EXPECT_EQ(t.back(), "D");
}

TEST(JsonReaderReuse, ResetStartsANewDocumentWithAnEmptyNameStack) {
    JsonSetup js;
    EXPECT_EQ(tokensOf(js, R"({"a":{"b":[1)"), (Tokens{"S:a", "S:b", "S:a", "T:1", "D"}));
    // The document before was cut with a and b still open. Had their names stayed on the stack,
    // these ends would carry them.
    EXPECT_EQ(tokensOf(js, "]}"), (Tokens{"E:", "E:", "D"}));
    // A document cut after a bare value leaves nothing pending behind.
    EXPECT_EQ(tokensOf(js, "[1,"), (Tokens{"S:a", "T:1", "E:a", "S:a", "D"}));
    EXPECT_EQ(tokensOf(js, "{}"), (Tokens{"S:", "E:", "D"}));
    // After the buffer is freed the next document allocates it again.
    js.reader.freeBuffers();
    EXPECT_EQ(tokensOf(js, R"({"x":"y"})"), (Tokens{"S:x", "T:y", "E:x", "D"}));
}

TEST(JsonReaderEncoding, GuessingReadsUtf16AndSkipsAByteOrderMark) {
    JsonSetup js;
    // Guessing takes precedence over the UTF-8 setting made by JsonSetup, or the UTF-16 text below
    // could not be read.
    js.reader.setAutoDetectEncoding(true);
    QString text = QString::fromUtf8(R"({"k":"v\u00e9"})");
    // The units are taken as they lie in memory, so the FF FE mark put before them fits only a
    // little-endian machine.
    QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    EXPECT_EQ(tokensOf(js, QByteArray("\xff\xfe", 2) + utf16), (Tokens{"S:k", "T:v\xc3\xa9", "E:k", "D"}));
    EXPECT_EQ(tokensOf(js, "\xef\xbb\xbf[\"\xc3\xa9\"]"), (Tokens{"S:a", "T:\xc3\xa9", "E:a", "D"}));
}

}  // namespace

namespace {

// Hands out its text, then reports a read failure instead of the end.
class FailingSource : public ByteSource {
public:
    explicit FailingSource(std::string t) : text(std::move(t)) {}
    // Works like a memory source until the text is used up. From then on each call returns -1,
    // where a normal end would be 0.
    int read(char* destination, int maxBytes) override {
        if (pos == text.size()) return -1;
        size_t n = text.size() - pos < size_t(maxBytes) ? text.size() - pos : size_t(maxBytes);
        std::memcpy(destination, text.data() + pos, n);
        pos += n;
        return int(n);
    }
    std::string text;
    size_t pos = 0;
};

// From a source that ends normally, {"a" gives error 23 and a broken true gives 25, while a cut
// string ends without error. With a failing source all of them must give 20, so that a lost
// connection is not mistaken for bad or complete JSON.
TEST(JsonReaderFailures, AReadFailureIsReportedBeforeAnySyntaxError) {
    // Each text stops where the reader must read on to judge it.
    const char* cases[] = {R"({"a":tr)", R"({"a":1)", R"({"a")", R"({"a":"x)", R"([nan)", R"({"k":[1,2,)", "   "};
    for (const char* shortText : cases) {
        // Past the first look-ahead, so that the failure comes on a refill.
        const std::string text = std::string(600, ' ') + shortText;
        FailingSource src(text);
        JsonReader reader(&src, 1024);
        reader.setAutoDetectEncoding(false);
        reader.setEncoding(3);
        reader.reset();
        int t = 0;
        // Stops at the end or an error; the limit of 100 calls keeps a reader that never reports
        // either from hanging the test.
        for (int i = 0; i < 100 && t != 6 && t != 8; ++i) t = reader.next();
        EXPECT_EQ(t, 8) << shortText;
        EXPECT_EQ(reader.errorCode, 20) << shortText;

        // The first source is used up and would fail at once, so the tree gets a new source and a
        // new reader over the same text.
        FailingSource again(text);
        JsonReader r2(&again, 1024);
        r2.setAutoDetectEncoding(false);
        r2.setEncoding(3);
        r2.reset();
        DomDocument doc;
        DomParseResult res;
        DomNode root;
        doc.parse(&root, &r2, &res);
        EXPECT_EQ(res.errorCode, 20) << shortText;
        // Elements had already been started in cases such as {"a":1, yet none of them may be left
        // in the tree.
        EXPECT_TRUE(root.isEmpty()) << shortText;
    }
}

}  // namespace
