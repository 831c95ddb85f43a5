/*
 * Feeds small inputs to the host's XML, Base64, command line and row image helpers and checks what
 * comes back. Where a helper has a counterpart, the test goes there and back: text is escaped and
 * parsed again, bytes are encoded and decoded, and a row is written to an image and read into a
 * second row. The other tests hold tables of inputs with their results, or malformed input with
 * the error it must give.
 */
#include "buffer_writer.h"
#include "cell_format.h"
#include "host_util.h"
#include "one_row.h"
#include "xml_node.h"

#include <gtest/gtest.h>

namespace {

// The value stands in single quotes, so an apostrophe left as it is would end the attribute. Line
// breaks and tabs have to be written as character references, because an XML parser turns raw ones
// in an attribute into spaces.
TEST(ToXMLStringTool, RoundTripsThroughAnElement) {
    const QString tricky = QStringLiteral("a'b<c&d\"e>f\nsecond line\ttab\r\nend");
    ToXMLStringTool tool;
    QString xml = QStringLiteral("<A p='") + QString::fromUtf16(tool.toXML(tricky)) + QStringLiteral("'/>");
    QString err;
    XMLNode n = XMLNode::parseString(xml, &err);
    ASSERT_FALSE(n.isEmpty()) << err.toStdString();
    EXPECT_EQ(xmlText(n.getAttribute(u"p")), tricky);
}

// A default stands in for an attribute that is absent or does not parse, not for one that is
// present and empty: s='' gives a non-null pointer, and xmltoa keeps the empty text instead of
// "d". The value of l does not fit in 32 bits, so it goes through xmltol.
TEST(XMLNode, AttributeReadersTakeDefaultsForMissingOrBadValues) {
    XMLNode n = XMLNode::parseString(QStringLiteral("<A i='42' l='9000000000' b='1' f='0' bad='x' s=''/>"));
    EXPECT_EQ(xmltoi(n.getAttribute(u"i"), 5), 42);
    EXPECT_EQ(xmltoi(n.getAttribute(u"missing"), 5), 5);
    EXPECT_EQ(xmltoi(n.getAttribute(u"bad"), 5), 5);
    EXPECT_EQ(xmltol(n.getAttribute(u"l"), 0), 9000000000LL);
    EXPECT_EQ(xmltob(n.getAttribute(u"b"), 0), 1);
    EXPECT_EQ(xmltob(n.getAttribute(u"f"), 1), 0);
    EXPECT_EQ(xmltob(n.getAttribute(u"missing"), 1), 1);
    EXPECT_EQ(n.getAttribute(u"missing"), nullptr);
    ASSERT_NE(n.getAttribute(u"s"), nullptr);
    EXPECT_EQ(QString::fromUtf16(xmltoa(n.getAttribute(u"s"), u"d")), QString());
    EXPECT_EQ(QString::fromUtf16(xmltoa(n.getAttribute(u"missing"), u"d")), QStringLiteral("d"));
}

TEST(XMLNode, StringListsAsChildElements) {
    QStringList list{QStringLiteral("one"), QStringLiteral("two's <2>"), QString()};
    WideStream out;
    // toXML writes one element for each entry and no parent, so the test supplies the root that a
    // document needs. The null entry still gets an element, which keeps the count at three, and it
    // comes back as an empty text.
    out << u"<A>";
    toXML(list, out);
    out << u"</A>";
    XMLNode n = XMLNode::parseString(out.str());
    QStringList back = fromXMLSL(n);
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[1], list[1]);
    EXPECT_TRUE(back[2].isEmpty());
}

// An element's text is all its character data up to the next child: a
// comment, a processing instruction or a CDATA section does not cut it.
TEST(XMLNode, TextRunsOnAcrossCommentsUpToTheNextChild) {
    const struct {
        const char* xml;
        QStringList texts;
    } cases[] = {
        {"<f>{\"a\": <!-- note -->1}</f>", {QStringLiteral("{\"a\": 1}")}},
        {"<f>a <!--c--> <!--d--> b</f>", {QStringLiteral("a   b")}},
        {"<f><!--c-->x<!--d--></f>", {QStringLiteral("x")}},
        {"<f>a<?pi x?>b</f>", {QStringLiteral("ab")}},
        {"<f>a<![CDATA[<b>&]]>c&amp;d</f>", {QStringLiteral("a<b>&c&d")}},
        {"<f>a<g/>b</f>", {QStringLiteral("a"), QStringLiteral("b")}},
        {"<f> \n <!--c--> \t </f>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        QString err;
        XMLNode n = XMLNode::parseString(QString::fromUtf8(c.xml), &err);
        ASSERT_FALSE(n.isEmpty()) << err.toStdString();
        QStringList texts;
        // Texts are numbered apart from child elements: a child between two runs gives two
        // entries, and an element with nothing but white space gives none.
        for (int i = 0; i < n.nText(); ++i) texts << xmlText(n.getText(i));
        EXPECT_EQ(texts, c.texts);
    }
}

// A is still open when the closing tag of Graph arrives on the third line, and lines count from 1.
// A failed parse returns an empty node, not the part read so far.
TEST(XMLNode, MalformedDocumentGivesMessageWithLine) {
    QString err;
    XMLNode n = XMLNode::parseString(QStringLiteral("<Graph>\n<A x='1'>\n</Graph>"), &err);
    EXPECT_TRUE(n.isEmpty());
    EXPECT_TRUE(err.contains(QStringLiteral("line 3"))) << err.toStdString();
}

// Seven bytes are not a multiple of three, so the encoded text ends in padding, and decode must
// give 7 again and not 9. Bad input returns null, both for a character outside the alphabet and
// for a length that is not a multiple of four.
TEST(XMLParserBase64Tool, DecodesWhatItEncodesAndRejectsBadInput) {
    XMLParserBase64Tool tool;
    const unsigned char raw[] = {0, 1, 2, 250, 251, 252, 253};
    QString enc = QString::fromUtf16(tool.encode(raw, 7));
    int len = 0;
    XMLError e;
    unsigned char* dec = tool.decode(reinterpret_cast<XMLCSTR>(enc.utf16()), &len, &e);
    ASSERT_EQ(len, 7);
    EXPECT_EQ(e, eXMLErrorNone);
    EXPECT_EQ(std::memcmp(dec, raw, 7), 0);
    EXPECT_EQ(tool.decode(u"ab$d", &len, &e), nullptr);
    EXPECT_EQ(e, eXMLErrorBase64DecodeIllegalCharacter);
    EXPECT_EQ(tool.decode(u"abc", &len, &e), nullptr);
}

struct SplitCase {
    const char* line;
    QStringList words;
};

// Backslashes count as escapes only in front of a quote. There each pair gives one backslash, and
// an odd one left over makes the quote literal: two and a quote give one backslash and open a
// quoted part, three and a quote give a backslash and a quote. Elsewhere they stay, as in the
// share path. Inside quotes a doubled quote gives one quote, and an empty pair still makes a word.
TEST(CommandLineToSL, FollowsWindowsQuoteAndBackslashRules) {
    const SplitCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"--max-time 5", {"--max-time", "5"}},
        {"--max-time 5 \"-H\" \"X-Test: a b\"", {"--max-time", "5", "-H", "X-Test: a b"}},
        {"a\tb", {"a", "b"}},
        {"\"\"", {""}},
        {"a\"b c\"d", {"ab cd"}},
        {"\\\\server\\share", {"\\\\server\\share"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"unterminated rest", {"unterminated rest"}},
        {"C:\\Program Files\\x", {"C:\\Program", "Files\\x"}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(commandLineToSL(QString::fromUtf8(c.line)), c.words) << c.line;
}

TEST(BufferWriter, RowImagesRoundTripEveryCellKind) {
    OneRow row;
    row.setNumberOfColumns(6);
    row.setColName(QVector<QString>{"t", "m", "e", "i", "d", "im"});
    row.setMetaType(3, MetaInfo(75, -1));
    row.setMetaType(4, MetaInfo(70, -1));
    row.setMetaType(5, MetaInfo(75, -1));
    RowBuffer buf;
    uint32_t iv = 123456;
    uint32_t missingInt = cell::kMissingInt;
    double dv = -0.125;
    // The row holds plain pointers, here to locals and to buf, so these must live until the image
    // is written. The pointers do not tell their kind; the meta types set above have to match what
    // each one points to.
    char** cells = row.getAllColForWrite();
    cells[0] = bytesFromQString(&buf, QString(300, QChar('x')));
    cells[1] = const_cast<char*>(cell::kMissingCell);
    cells[2] = bytesFromQString(&buf, QString(""));
    cells[3] = reinterpret_cast<char*>(&iv);
    cells[4] = reinterpret_cast<char*>(&dv);
    cells[5] = reinterpret_cast<char*>(&missingInt);

    BufferWriter w;
    w.init(&row);
    int size = w.memRowSize(&row);
    // The writer is given no buffer length, so memRowSize must be exact. The eight spare bytes
    // keep their 'Z' unless it writes past the end.
    std::vector<char> image(size_t(size) + 8, 'Z');
    char* end = w.writeInBufferDefault(&row, image.data());
    EXPECT_EQ(end - image.data(), size);
    EXPECT_EQ(image[size_t(size)], 'Z');

    OneRow back;
    // The second row needs the same six columns before the reader can fill in its cell pointers.
    back.copyFrom(&row);
    const char* after = w.readFromBuffer(image.data(), back.getAllColForWrite());
    EXPECT_EQ(after - image.data(), size);
    EXPECT_EQ(cell::readText(back.col(0)), QString(300, QChar('x')));
    EXPECT_TRUE(cell::readText(back.col(1)).isNull());
    EXPECT_TRUE(cell::readText(back.col(2)).isEmpty());
    EXPECT_FALSE(cell::readText(back.col(2)).isNull());
    EXPECT_EQ(cell::readInt(back.col(3)), 123456u);
    EXPECT_EQ(cell::readDouble(back.col(4)), -0.125);
    EXPECT_TRUE(cell::isMissingInt(back.col(5)));
}

TEST(BufferWriter, TextCellsWithoutTheirFinalZeroGetOneInTheImage) {
    // Writers need not store the final zero: the empty text may be the lone
    // byte 0x81. What follows such a cell is not the cell's and must not
    // reach the image.
    const char lone[] = {char(0x81), 'Z', 'Z'};
    // 0x83 is L 3, thus two units. The image then takes 1 + 2 bytes for the empty text and 1 + 4 +
    // 2 for this one, ten in all, with the zero units added and no 'Z' copied.
    const char ab[] = {char(0x83), 'a', 0, 'b', 0, 'Z', 'Z'};
    OneRow row;
    row.setColName(QVector<QString>{"empty", "ab"});
    row.getAllColForWrite()[0] = const_cast<char*>(lone);
    row.getAllColForWrite()[1] = const_cast<char*>(ab);
    BufferWriter w;
    w.init(&row);
    const int size = w.memRowSize(&row);
    std::vector<char> image(size_t(size), 'Q');
    EXPECT_EQ(w.writeInBufferDefault(&row, image.data()) - image.data(), size);
    const std::vector<char> expected = {char(0x81), 0, 0, char(0x83), 'a', 0, 'b', 0, 0, 0};
    EXPECT_EQ(image, expected);
    OneRow back;
    back.copyFrom(&row);
    EXPECT_EQ(w.readFromBuffer(image.data(), back.getAllColForWrite()) - image.data(), size);
    EXPECT_TRUE(cell::readText(back.col(0)).isEmpty());
    EXPECT_FALSE(cell::readText(back.col(0)).isNull());
    EXPECT_EQ(cell::readText(back.col(1)), "ab");
}

}  // namespace

// The deep text has no closing tags either, so the message shows that the depth limit stopped the
// parser before it reached the end of the input. A hundred levels must still parse.
TEST(XMLNode, RefusesElementsNestedTooDeeply) {
    QString deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    QString err;
    EXPECT_TRUE(XMLNode::parseString(deep, &err).isEmpty());
    EXPECT_TRUE(err.contains("nested too deeply")) << err.toStdString();
    QString fine;
    for (int i = 0; i < 100; ++i) fine += "<a>";
    for (int i = 0; i < 100; ++i) fine += "</a>";
    EXPECT_FALSE(XMLNode::parseString(fine).isEmpty());
}
