/*
 * Builds small element trees by hand and checks the JSON and XML texts that the two writers make
 * of them. A writer hands back a pointer to a zero-terminated text and reports its length through
 * an out parameter and again through lastLength(). The JSON length counts the final zero and the
 * XML length does not, so the JSON tests read length - 1 units where the XML helper reads n.
 * Several tests send texts of different sizes through one writer, so each result is read or copied
 * before the next call.
 */
#include "dom_tree_fixture.h"
#include "text/json_writer.h"
#include "text/xml_string_writer.h"

#include <QJsonDocument>
#include <QString>
#include <gtest/gtest.h>

namespace {

// A null pointer becomes a null QString, so a missing result fails the comparison with the
// expected text instead of being read.
QString text(const char16_t* s, int units) { return s ? QString::fromUtf16(s, units) : QString(); }

// The array-item name of the clients whose members may be named "a"; the
// reader and the writer share it.
const char16_t* const kItem = u"\u00ff";

// {"a":{"b":1,"c":true}} as the reader builds it.
TEST(JsonWriter, ObjectOfScalarsWithItsMeasuredLength) {
    DomTreeFixture t;
    DomNodeData* a = t.element(nullptr, u"a");
    // The tree holds scalars as bare texts without a type, so 1 and true come back in quotes.
    t.leaf(a, u"b", u"1");
    t.leaf(a, u"c", u"true");
    JsonWriter w(kItem);
    // Starts at a value no text can have, so the check below shows that the call wrote it.
    int length = -1;
    const char16_t* s = w.createJsonString(DomNode(a), &length);
    // 6 units for the opening up to the inner brace, 7 for "b":"1", a comma, 10 for "c":"true", 2
    // closing braces and the final zero.
    EXPECT_EQ(length, 27);
    EXPECT_EQ(w.lastLength(), 27);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[26], 0);
    EXPECT_EQ(text(s, 26), QStringLiteral("{\"a\":{\"b\":\"1\",\"c\":\"true\"}}"));
}

// Each case builds the element "a" of one JSON text the way the reader maps it.
struct JsonCase {
    // Serves as the label in failure messages; the test does not parse it.
    const char* json;  // what the tree was read from
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*build)(DomTreeFixture&, DomNodeData* a);
    const char* expected;
};

const JsonCase kJsonCases[] = {
    {R"({"a":{"b":1}})", [](DomTreeFixture& t, DomNodeData* a) { t.leaf(a, u"b", u"1"); }, R"({"a":{"b":"1"}})"},
    {R"({"a":[1,2]})",
     [](DomTreeFixture& t, DomNodeData* a) {
         t.leaf(a, kItem, u"1");
         t.leaf(a, kItem, u"2");
     },
     R"({"a":["1","2"]})"},
    {R"({"a":[7]})", [](DomTreeFixture& t, DomNodeData* a) { t.leaf(a, kItem, u"7"); }, R"({"a":["7"]})"},
    // An empty array is one item without content.
    {R"({"a":[]})", [](DomTreeFixture& t, DomNodeData* a) { t.element(a, kItem); }, R"({"a":[]})"},
    // An empty object is one element with the empty name.
    {R"({"a":{}})", [](DomTreeFixture& t, DomNodeData* a) { t.element(a, u""); }, R"({"a":{}})"},
    {R"({"a":"x"})", [](DomTreeFixture& t, DomNodeData* a) { t.text(a, u"x"); }, R"({"a":"x"})"},
    {R"({"a":""})", [](DomTreeFixture& t, DomNodeData* a) { t.text(a, u""); }, R"({"a":""})"},
    {R"({"a":[{"id":1},{"id":2}]})",
     [](DomTreeFixture& t, DomNodeData* a) {
         // The inner call makes a new item each time, so the two ids land in two objects and not
         // in one.
         t.leaf(t.element(a, kItem), u"id", u"1");
         t.leaf(t.element(a, kItem), u"id", u"2");
     },
     R"({"a":[{"id":"1"},{"id":"2"}]})"},
    {R"({"a":[{},{}]})",
     [](DomTreeFixture& t, DomNodeData* a) {
         t.element(t.element(a, kItem), u"");
         t.element(t.element(a, kItem), u"");
     },
     R"({"a":[{},{}]})"},
    {R"({"a":[[1],[]]})",
     [](DomTreeFixture& t, DomNodeData* a) {
         // An item that holds an item is an array within the array; the second holds one without
         // content, which gives [].
         t.leaf(t.element(a, kItem), kItem, u"1");
         t.element(t.element(a, kItem), kItem);
     },
     R"({"a":[["1"],[]]})"},
    {R"({"a":{"b":{"c":null},"d":[false]}})",
     [](DomTreeFixture& t, DomNodeData* a) {
         t.leaf(t.element(a, u"b"), u"c", u"null");
         t.leaf(t.element(a, u"d"), kItem, u"false");
     },
     R"({"a":{"b":{"c":"null"},"d":["false"]}})"},
    // Escapes in texts and in member names; non-ASCII passes as it is.
    {R"({"a":{"q\"b":"say \"hi\" \\ back"}})",
     [](DomTreeFixture& t, DomNodeData* a) { t.leaf(a, u"q\"b", u"say \"hi\" \\ back"); },
     R"({"a":{"q\"b":"say \"hi\" \\ back"}})"},
    {R"({"a":"line1\nline2\r\n\tend"})", [](DomTreeFixture& t, DomNodeData* a) { t.text(a, u"line1\nline2\r\n\tend"); },
     R"({"a":"line1\nline2\r\n\tend"})"},
    {R"({"a":{"x\ny":"\u0001\u001f\b\f"}})", [](DomTreeFixture& t, DomNodeData* a) { t.leaf(a, u"x\ny", u"\u0001\u001f\b\f"); },
     R"({"a":{"x\ny":"\u0001\u001F\b\f"}})"},
    {R"({"a":"café €"})", [](DomTreeFixture& t, DomNodeData* a) { t.text(a, u"caf\u00e9 \u20ac"); }, "{\"a\":\"caf\xc3\xa9 \xe2\x82\xac\"}"},
};

TEST(JsonWriter, WritesTreesBackAsTheJsonTheyCameFrom) {
    for (const JsonCase& c : kJsonCases) {
        DomTreeFixture t;
        DomNodeData* a = t.element(nullptr, u"a");
        c.build(t, a);
        // A new writer for each case, so no row depends on a buffer left by the one before.
        JsonWriter w(kItem);
        int length = 0;
        const char16_t* s = w.createJsonString(DomNode(a), &length);
        // Ends the test on null, because s is read below.
        ASSERT_NE(s, nullptr) << c.json;
        const QString got = text(s, length - 1);
        EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.json;
        EXPECT_EQ(s[length - 1], 0) << c.json;
        // Whatever the texts hold, the result is valid JSON.
        QJsonParseError error;
        // The parsed document is dropped, as the error alone matters. This also catches an escape
        // that is missing from both the writer and the expected text.
        QJsonDocument::fromJson(got.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << got.toStdString();
    }
}

TEST(JsonWriter, ArrayItemNameOfTheReader) {
    // {"v":[1,2,{"k":3}]} read with the item name U+00FF.
    DomTreeFixture t;
    DomNodeData* v = t.element(nullptr, u"v");
    t.leaf(v, kItem, u"1");
    t.leaf(v, kItem, u"2");
    t.leaf(t.element(v, kItem), u"k", u"3");

    // The default writer takes the items for members.
    JsonWriter byDefault;
    // The children here are named U+00FF and not "a", so they count as members, and the object
    // repeats one name three times.
    EXPECT_EQ(byDefault.itemName(), QStringLiteral("a"));
    int n = 0;
    const char16_t* s = byDefault.createJsonString(DomNode(v), &n);
    EXPECT_EQ(text(s, n - 1), QStringLiteral("{\"v\":{\"\u00ff\":\"1\",\"\u00ff\":\"2\",\"\u00ff\":{\"k\":\"3\"}}}"));

    JsonWriter rebuilt(kItem);
    // The same tree becomes an array once the writer has the reader's item name; only the name
    // tells items from members.
    s = rebuilt.createJsonString(DomNode(v), &n);
    EXPECT_EQ(text(s, n - 1), QStringLiteral("{\"v\":[\"1\",\"2\",{\"k\":\"3\"}]}"));

    // With the default name on both sides, items named "a" are an array.
    DomTreeFixture d;
    DomNodeData* list = d.element(nullptr, u"list");
    d.leaf(list, u"a", u"x");
    d.leaf(list, u"a", u"y");
    s = byDefault.createJsonString(DomNode(list), &n);
    EXPECT_EQ(text(s, n - 1), QStringLiteral("{\"list\":[\"x\",\"y\"]}"));
}

TEST(JsonWriter, EmptyNodeAndBufferReuse) {
    JsonWriter w;
    // Not zero beforehand, so the check below proves that the length is set even when there is
    // nothing to write.
    int n = 5;
    EXPECT_EQ(w.createJsonString(DomNode(), &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(w.lastLength(), 0);

    DomTreeFixture t;
    DomNodeData* big = t.element(nullptr, u"big");
    // The items bear the default name "a", so this writer makes an array of them.
    for (int i = 0; i < 50; ++i) t.leaf(big, u"a", u"0123456789");
    DomNodeData* small = t.element(nullptr, u"s");
    t.text(small, u"v");

    // Small, then big, then small again: the text has to grow in between, and the last one must
    // end at its own length.
    const char16_t* s = w.createJsonString(DomNode(small), &n);
    EXPECT_EQ(text(s, n - 1), QStringLiteral("{\"s\":\"v\"}"));
    s = w.createJsonString(DomNode(big), &n);
    // {"big":[ then 50 texts of 12 units with 49 commas, then ]} } and the zero.
    EXPECT_EQ(n, 8 + 50 * 12 + 49 + 2 + 1);
    EXPECT_TRUE(text(s, n - 1).startsWith(QStringLiteral("{\"big\":[\"0123456789\",\"")));
    EXPECT_TRUE(text(s, n - 1).endsWith(QStringLiteral(",\"0123456789\"]}")));
    // The length pointer may be null; lastLength() still has the 9 units and the zero.
    s = w.createJsonString(DomNode(small), nullptr);
    EXPECT_EQ(w.lastLength(), 10);
    EXPECT_EQ(text(s, 9), QStringLiteral("{\"s\":\"v\"}"));
    EXPECT_EQ(s[9], 0);
    // Counting alone writes nothing.
    EXPECT_EQ(w.writeNode(small, nullptr), 7);
}

// Checks two rules on each call: the length equals lastLength(), and it stops before the final
// zero, so s[n] is that zero. The result is a copy, which lets a test compare two calls on the
// same writer.
QString xml(XmlStringWriter& w, DomNodeData* node, int format) {
    int n = -1;
    const char16_t* s = w.createXmlString(DomNode(node), format, &n);
    EXPECT_EQ(n, w.lastLength());
    if (s) {
        EXPECT_EQ(s[n], 0);
    }
    return text(s, n);
}

// With a format above 0 each element starts on its own line, indented by one tab a level. An
// element whose content is one text stays on one line, as b does; d has an element beside its
// text, so the text gets a line of its own.
TEST(XmlStringWriter, LayoutsAtEachLevel) {
    DomTreeFixture t;
    DomNodeData* a = t.element(nullptr, u"a");
    t.leaf(a, u"b", u"x");
    t.element(a, u"c");
    DomNodeData* d = t.element(a, u"d");
    DomNodeData* e = t.element(d, u"e");
    t.leaf(e, u"f", u"deep");
    // Added after e and therefore written after it, since content keeps its order.
    t.text(d, u"tail");

    XmlStringWriter w;
    EXPECT_EQ(xml(w, a, 1), QStringLiteral("<a>\n"
                                           "\t<b>x</b>\n"
                                           "\t<c/>\n"
                                           "\t<d>\n"
                                           "\t\t<e>\n"
                                           "\t\t\t<f>deep</f>\n"
                                           "\t\t</e>\n"
                                           "\t\ttail\n"
                                           "\t</d>\n"
                                           "</a>\n"));
    EXPECT_EQ(xml(w, a, 0), QStringLiteral("<a><b>x</b><c/><d><e><f>deep</f></e>tail</d></a>"));
    // A negative format means the same as 0: no line breaks and no tabs.
    EXPECT_EQ(xml(w, a, -3), xml(w, a, 0));
    // A node from inside the tree starts at level 0.
    EXPECT_EQ(xml(w, e, 2), QStringLiteral("<e>\n\t<f>deep</f>\n</e>\n"));
    EXPECT_EQ(xml(w, t.leaf(nullptr, u"g", u"one"), 1), QStringLiteral("<g>one</g>\n"));
}

TEST(XmlStringWriter, ElementWithATextChildAndAnEmptyChild) {
    // a with b (text x) and c (empty): b stays on one line, c closes itself.
    DomTreeFixture t;
    DomNodeData* a = t.element(nullptr, u"a");
    t.leaf(a, u"b", u"x");
    t.element(a, u"c");
    XmlStringWriter w;
    EXPECT_EQ(xml(w, a, 1), QStringLiteral("<a>\n\t<b>x</b>\n\t<c/>\n</a>\n"));
    EXPECT_EQ(xml(w, a, 0), QStringLiteral("<a><b>x</b><c/></a>"));
}

TEST(XmlStringWriter, EscapesAttributesAndTexts) {
    DomTreeFixture t;
    DomNodeData* a = t.element(nullptr, u"a");
    // In an attribute value the ampersand, the less-than sign and both kinds of quotes are
    // escaped. In the text below the quotes stay as they are, and the greater-than sign stays in
    // both.
    t.attribute(a, u"q", u"Tom & \"Jerry\" 'x' <y>");
    // An attribute with the empty name is left out.
    t.attribute(a, u"", u"ignored");
    // A null value writes the name alone, while the empty value below writes the name with empty
    // quotes.
    t.attribute(a, u"flag", nullptr);
    t.attribute(a, u"empty", u"");
    t.text(a, u"1 < 2 > 0 & done \"'");
    XmlStringWriter w;
    EXPECT_EQ(xml(w, a, 0), QStringLiteral("<a q=\"Tom &amp; &quot;Jerry&quot; &apos;x&apos; &lt;y>\" flag empty=\"\">"
                                           "1 &lt; 2 > 0 &amp; done \"'</a>"));
    // Attributes are not content: an element that has nothing else still closes itself.
    DomNodeData* c = t.element(nullptr, u"c");
    t.attribute(c, u"k", u"v");
    EXPECT_EQ(xml(w, c, 1), QStringLiteral("<c k=\"v\"/>\n"));
}

TEST(XmlStringWriter, EmptyNodeEmptyTextsAndTopRecord) {
    XmlStringWriter w;
    int n = 9;
    EXPECT_EQ(w.createXmlString(DomNode(), 1, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(w.lastLength(), 0);

    DomTreeFixture t;
    // A null name marks the top record: it gets no tag, and its children are written at level 0.
    DomNodeData* top = t.element(nullptr, nullptr);
    t.leaf(top, u"x", u"1");
    DomNodeData* y = t.element(top, u"y");
    // A text of length 0 is still content, so y gets a start and an end tag, where an element
    // without content would close itself.
    t.text(y, u"");
    EXPECT_EQ(xml(w, top, 1), QStringLiteral("<x>1</x>\n<y></y>\n"));
    EXPECT_EQ(xml(w, top, 0), QStringLiteral("<x>1</x><y></y>"));
}

TEST(XmlStringWriter, BufferGrowsAndIsReused) {
    DomTreeFixture t;
    DomNodeData* big = t.element(nullptr, u"big");
    for (int i = 0; i < 200; ++i) t.leaf(big, u"item", u"&&&&");
    DomNodeData* small = t.leaf(nullptr, u"s", u"v");
    XmlStringWriter w;
    EXPECT_EQ(xml(w, small, 0), QStringLiteral("<s>v</s>"));
    const QString b = xml(w, big, 1);
    // The start tag of big with its line break has 6 units. Each item line has a tab, 6 for the
    // start tag, 4 times 5 for the escaped ampersands, 7 for the end tag and a line break, 35
    // together. The last line adds 7, which makes 7013.
    EXPECT_EQ(b.size(), 6 + 200 * (1 + 6 + 20 + 7 + 1) + 7);
    // Nothing of the long text may show behind the short one.
    EXPECT_EQ(xml(w, small, 1), QStringLiteral("<s>v</s>\n"));
}

}  // namespace
