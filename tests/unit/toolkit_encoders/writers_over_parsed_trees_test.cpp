// The writers over trees that the toolkit's own readers build, as the
// connectors use them.
#include "tree/dom_document.h"
#include "readers/json_reader.h"
#include "text/json_writer.h"
#include "readers/memory_byte_source.h"
#include "readers/xml_reader.h"
#include "text/xml_string_writer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A JSON client's reader, source and document; null itemName keeps "a".
struct JsonClient {
    // The reader is given the address of source, so source is declared before it: members are
    // built in declaration order and destroyed in reverse, and the pointer stays good for the
    // reader's whole life. Name and encoding are set here once and serve each later parse.
    explicit JsonClient(const char16_t* itemName = nullptr) : reader(&source, 0x100000) {
        reader.setAutoDetectEncoding(false);
        reader.setEncoding(3);
        if (itemName) reader.setArrayItemName(itemName);
    }
    DomNode parse(const QByteArray& json) {
        // The source only points at bytes it is given, so the JSON is kept in a member while the
        // reader runs over it. The reset comes after the new range is set. The returned node lives
        // in doc: keep the client alive while using it, and don't use it after a second parse.
        bytes = json;
        source.cur = bytes.constData();
        source.end = bytes.constData() + bytes.size();
        reader.reset();
        DomNode root;
        doc.parse(&root, &reader);
        return root;
    }
    QByteArray bytes;
    MemoryByteSource source;
    JsonReader reader;
    DomDocument doc;
};

// The writer's length counts the closing zero, so one unit less is taken: {"a":[]} has 8 units and
// reports 9. A null result becomes a null QString, which no expected text here equals.
QString written(JsonWriter& w, const DomNode& n, int* length = nullptr) {
    int len = 0;
    const char16_t* s = w.createJsonString(n, &len);
    if (length) *length = len;
    return s ? QString::fromUtf16(s, len - 1) : QString();
}

// The tree keeps scalars as text without their type, so 1 and true come back in quotes. The parse
// also trims the ends of a text, which is why the break after "thanks." is gone while the inner
// breaks stay, and an escaped slash comes back bare.
TEST(JsonWriterOverReader, ElementsComeBackAsTheirJson) {
    const struct {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"({"a":{"b":1,"c":true}})", R"({"a":{"b":"1","c":"true"}})"},
        {R"({"a":{"b":1}})", R"({"a":{"b":"1"}})"},
        {R"({"a":[1,2]})", R"({"a":["1","2"]})"},
        {R"({"a":[]})", R"({"a":[]})"},
        {R"({"a":{}})", R"({"a":{}})"},
        {R"({"a":{"list":[{"id":1,"tags":[]},{"id":2,"x":{}}]}})", R"({"a":{"list":[{"id":"1","tags":[]},{"id":"2","x":{}}]}})"},
        {R"({"a":{"say":"\"hi\" \\ \/"}})", R"({"a":{"say":"\"hi\" \\ /"}})"},
        {R"({"a":{"body":"Dear all,\r\n\tthanks.\n"}})", R"({"a":{"body":"Dear all,\r\n\tthanks."}})"},
        {R"({"a":{"x\ty":"\u0007"}})", R"({"a":{"x\ty":"\u0007"}})"},
    };
    for (const auto& c : cases) {
        // The clients that change the item name rebuild their writer with it.
        JsonClient client(u"\u00ff");
        DomNode root = client.parse(c.json);
        ASSERT_FALSE(root.isEmpty()) << c.json;
        // Array items are ordinary elements carrying the reader's item name. The writer knows an
        // array by that name alone, so it takes it from the reader.
        JsonWriter w(client.reader.arrayItemName());
        int length = 0;
        const QString got = written(w, root, &length);
        EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.json;
        EXPECT_EQ(length, got.size() + 1);
        // Qt's parser gives a second opinion: the text must be valid JSON, not merely equal to the
        // literal above.
        QJsonParseError error;
        QJsonDocument::fromJson(got.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << got.toStdString();
    }
}

TEST(JsonWriterOverReader, MultiLineTextSurvivesARoundTrip) {
    // A mail body with line breaks, tabs and a bell: written back, it parses
    // to the same value.
    const QString body = QStringLiteral("Hello,\n\n\tline two\r\nend \"quoted\" \\ \u0007 \u00e9");
    // The body starts with a letter and ends with one, so the trimming done by the parse takes
    // nothing away and the value can come back equal.
    QJsonObject inner;
    inner.insert(QStringLiteral("body"), body);
    QJsonObject outer;
    outer.insert(QStringLiteral("message"), inner);
    JsonClient client(u"\u00ff");
    DomNode root = client.parse(QJsonDocument(outer).toJson(QJsonDocument::Compact));
    JsonWriter w(client.reader.arrayItemName());
    const QString got = written(w, root);
    QJsonParseError error;
    const QJsonDocument back = QJsonDocument::fromJson(got.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << got.toStdString();
    // The lookup goes through "message" because the writer puts the root's own name and a pair of
    // braces around its value.
    EXPECT_EQ(back.object().value(QStringLiteral("message")).toObject().value(QStringLiteral("body")).toString(), body);
}

TEST(JsonWriterOverReader, WriterMustShareTheReadersItemName) {
    JsonClient client(u"\u00ff");
    DomNode root = client.parse(R"({"v":[1,2]})");
    JsonWriter byDefault;
    EXPECT_EQ(written(byDefault, root), QStringLiteral("{\"v\":{\"\u00ff\":\"1\",\"\u00ff\":\"2\"}}"));
    JsonWriter rebuilt(client.reader.arrayItemName());
    EXPECT_EQ(written(rebuilt, root), QStringLiteral("{\"v\":[\"1\",\"2\"]}"));

    // Reader and writer both on the default name.
    JsonClient plain;
    // The inner [3] is an item that holds an item, so it must come back as an array within the
    // array, beside an item that is an object.
    DomNode list = plain.parse(R"({"v":[{"k":"x"},[3]]})");
    EXPECT_EQ(written(byDefault, list), QStringLiteral("{\"v\":[{\"k\":\"x\"},[\"3\"]]}"));
}

TEST(XmlStringWriterOverReader, WritesWhatTheReaderRead) {
    const QByteArray text = "<?xml version=\"1.0\"?>\n"
                            "<a kind=\"x &amp; &quot;y&quot;\">\n  <b>x &lt; y &gt; z</b>\n  <c/>\n</a>";
    MemoryByteSource source(text.constData(), text.constData() + text.size());
    XmlReader reader(&source, 0x100000);
    reader.reset();
    DomDocument doc;
    DomNode root;
    doc.parse(&root, &reader);
    ASSERT_FALSE(root.isEmpty());
    XmlStringWriter w;
    int n = 0;
    // With 1 the writer puts each element on its own line, one tab per level. Here n leaves out
    // the closing zero, unlike the length from JsonWriter. The blanks of the input are dropped by
    // the parse, so the layout seen is the writer's own.
    const char16_t* s = w.createXmlString(root, 1, &n);
    EXPECT_EQ(QString::fromUtf16(s, n),
              QStringLiteral("<a kind=\"x &amp; &quot;y&quot;\">\n\t<b>x &lt; y > z</b>\n\t<c/>\n</a>\n"));
    s = w.createXmlString(root, 0, &n);
    EXPECT_EQ(QString::fromUtf16(s, n), QStringLiteral("<a kind=\"x &amp; &quot;y&quot;\"><b>x &lt; y > z</b><c/></a>"));
}

// Deep values as services may send them: written whole, byte for byte.
// Every scalar is a string and nothing is blank, so the text written back
// equals the text read.
constexpr int kDeep = 200000;

std::string nested(int depth, const char* open, const char* leaf, const char* close) {
    std::string s;
    // One allocation for the whole text: 200000 levels of "[" and "]" around a three-byte leaf
    // take 400003 bytes.
    s.reserve(std::size_t(depth) * (std::strlen(open) + std::strlen(close)) + std::strlen(leaf));
    for (int i = 0; i < depth; ++i) s += open;
    s += leaf;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

// Arrays, objects and empty containers in turn, with siblings before and
// after the way down at each level.
std::string mixed(int depth) {
    // For depth 3 this gives ["t",{"e":[],"m":{"x":"leaf \"q\""},"n":{}},{}]. The second loop runs
    // backwards, so each level is closed by the ending that fits its opening.
    std::string s;
    for (int i = 0; i < depth; ++i) s += i % 3 == 0 ? "[\"t\"," : i % 3 == 1 ? "{\"e\":[],\"m\":" : "{\"x\":";
    s += "\"leaf \\\"q\\\"\"";
    for (int i = depth - 1; i >= 0; --i) s += i % 3 == 0 ? ",{}]" : i % 3 == 1 ? ",\"n\":{}}" : "}";
    return s;
}

TEST(JsonWriterOverReader, DeepValuesAreWrittenWhole) {
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"arrays", nested(kDeep, "[", "\"x\"", "]")},
        {"objects", nested(kDeep, "{\"k\":", "\"x\"", "}")},
        {"empty array at the bottom", nested(kDeep, "[", "[]", "]")},
        {"empty object at the bottom", nested(kDeep, "{\"k\":", "{}", "}")},
        {"mixed", mixed(kDeep)},
    };
    for (const auto& c : cases) {
        const QByteArray text = QByteArray("{\"a\":") + c.value.c_str() + "}";
        JsonClient client(u"\u00ff");
        DomNode root = client.parse(text);
        ASSERT_FALSE(root.isEmpty()) << c.name;
        JsonWriter w(client.reader.arrayItemName());
        int length = 0;
        const char16_t* s = w.createJsonString(root, &length);
        ASSERT_NE(s, nullptr) << c.name;
        // The text is plain ASCII, so its bytes and the writer's units are equal in number; the
        // extra one is the closing zero.
        EXPECT_EQ(length, text.size() + 1) << c.name;
        // EXPECT_EQ would print both texts on a failure, and some of them are over a million units
        // long.
        EXPECT_TRUE(QString::fromUtf16(s, length - 1) == QString::fromLatin1(text)) << c.name;
        // Counting alone gives the same units, less the brackets around.
        EXPECT_EQ(w.writeNode(root.data(), nullptr), text.size() - 2) << c.name;
    }
}

// Source, reader and document belong to the caller because the returned node lives in the
// document. The text must stay unchanged while the parse runs, as the source only points into it.
DomNode parseXml(const QByteArray& text, MemoryByteSource& source, XmlReader& reader, DomDocument& doc) {
    source.cur = text.constData();
    source.end = text.constData() + text.size();
    reader.reset();
    DomNode root;
    DomParseResult result;
    doc.parse(&root, &reader, &result);
    EXPECT_EQ(result.errorCode, 0);
    return root;
}

TEST(XmlStringWriterOverReader, DeepElementsAreWrittenWhole) {
    // Each level has an attribute, and a text after the way down.
    std::string text;
    for (int i = 0; i < kDeep; ++i) text += "<e i=\"" + std::to_string(i % 10) + "\">";
    text += "<b>x &amp; y</b>";
    for (int i = 0; i < kDeep; ++i) text += "t</e>";
    const QByteArray xml = QByteArray::fromStdString(text);
    MemoryByteSource source;
    XmlReader reader(&source, 0x100000);
    DomDocument doc;
    const DomNode root = parseXml(xml, source, reader, doc);
    ASSERT_FALSE(root.isEmpty());
    XmlStringWriter w;
    int n = 0;
    const char16_t* s = w.createXmlString(root, 0, &n);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(n, xml.size());
    EXPECT_TRUE(QString::fromUtf16(s, n) == QString::fromLatin1(xml));

    // Laid out with tabs the same tree would take some 4e10 units: refused,
    // not wrapped around into a short buffer.
    EXPECT_EQ(w.createXmlString(root, 1, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(w.lastLength(), 0);
    // The writer stays usable.
    s = w.createXmlString(root, 0, &n);
    EXPECT_EQ(n, xml.size());
}

TEST(XmlStringWriterOverReader, DeepLayoutIndentsEveryLevel) {
    // Deep enough to notice a wrong indent, yet small enough for an int: 9000000 tabs and 27009
    // other units.
    constexpr int depth = 3000;
    std::string in, expected;
    for (int i = 0; i < depth; ++i) {
        in += "<e>";
        expected += std::string(std::size_t(i), '\t') + "<e>\n";
    }
    in += "<b>x</b>";
    expected += std::string(std::size_t(depth), '\t') + "<b>x</b>\n";
    // Counting down puts the outermost closing tag last, with no tab before it.
    for (int i = depth - 1; i >= 0; --i) {
        in += "</e>";
        expected += std::string(std::size_t(i), '\t') + "</e>\n";
    }
    const QByteArray xml = QByteArray::fromStdString(in);
    MemoryByteSource source;
    XmlReader reader(&source, 0x100000);
    DomDocument doc;
    const DomNode root = parseXml(xml, source, reader, doc);
    XmlStringWriter w;
    int n = 0;
    const char16_t* s = w.createXmlString(root, 1, &n);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(n, int(expected.size()));
    EXPECT_TRUE(QString::fromUtf16(s, n) == QString::fromStdString(expected));
}

}  // namespace
