// The XML reader, over memory and over sources that hand out bytes in
// awkward chunks.
#include <QByteArray>
#include <QString>
#include <QVector>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "reader_support.h"
#include "readers/xml_reader.h"

namespace {

// Keeps the bytes, the source over them and the reader over the source together. The order of the
// members matters: src takes pointers into bytes and reader takes the address of src, so each must
// be constructed after the one it uses.
struct Doc {
    explicit Doc(const QByteArray& b, int bufferBytes = 1024) : bytes(b), src(bytes.constData(), bytes.constData() + bytes.size()), reader(&src, bufferBytes) {}
    QByteArray bytes;
    MemoryByteSource src;
    XmlReader reader;
};

// Read as UTF-8 with guessing off, as the clients do with their answers.
QString traceUtf8(const QByteArray& bytes, int bufferBytes = 1024) {
    Doc d(bytes, bufferBytes);
    // Encoding numbers as the tests below expect them: 1 is UTF-32, 2 is UTF-16, 3 is UTF-8 and 4
    // is the code page. With guessing left on, a short document without a declaration would be
    // read in the code page instead of as UTF-8.
    d.reader.setAutoDetectEncoding(false);
    d.reader.setEncoding(3);
    return traceOf(d.reader);
}

// Two bytes per UTF-16 unit, copied in the byte order of the machine, so the result is
// little-endian only where the machine is. The QByteArray makes its own copy and does not depend
// on s afterwards.
QByteArray utf16le(const QString& s) { return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2); }

}  // namespace

// One document and the trace it must give, used by both the token and the error table. The xml is
// a QByteArray so that a row can hold a zero byte, which needs an explicit length.
struct TraceCase {
    const char* what;
    QByteArray xml;
    const char* trace;
};

// An empty element gives a start and an end token, like a written pair. The reader does not match
// tags against each other: "<a b='1'>" alone ends normally with X. Raw sections are traced without
// opener and closer, and the opener of a script is "<script" without its ">", which is why the
// contents begin with ">" and "<scripts>1</script>" yields "s>1". A document type with a subset
// closes at "]>", so the "]" is missing from its contents.
TEST(XmlReader, TokenTable) {
    const std::vector<TraceCase> cases = {
        {"empty element", "<a/>", "S:a E:a X"},
        {"element with text", "<a>x&amp;y</a>", "S:a T:x&y E:a X"},
        {"references in capitals", "<a>&AMP;&Lt;&GT;&QUOT;&Apos;</a>", "S:a T:&<>\"' E:a X"},
        {"nbsp is a plain space", "<a>1&nbsp;2</a>", "S:a T:1 2 E:a X"},
        {"numeric references", "<a>&#65;&#x42;&#X43;&#x00e9;</a>", "S:a T:ABC\u00E9 E:a X"},
        {"nested", "<a><b>1</b><c/></a>", "S:a S:b T:1 E:b S:c E:c E:a X"},
        {"blank text", "<a>\n  \t<b/></a>", "S:a B:\\n  \\t S:b E:b E:a X"},
        {"text at the end", "<a/>\n", "S:a E:a B:\\n X"},
        {"only text", "hello", "T:hello X"},
        {"attributes", "<a b='1' c=\"x&lt;y\" d = 'z'\n e=''>", "S:a[b=1,c=x<y,d=z,e=] X"},
        {"other quote inside", "<a b='say \"hi\"' c=\"it's\"/>", "S:a[b=say \"hi\",c=it's] E:a X"},
        {"angle bracket in a value", "<a b='1<2'/>", "S:a[b=1<2] E:a X"},
        {"attribute line breaks", "<a b='1\r\n2'/>", "S:a[b=1\\n2] E:a X"},
        {"declaration", "<?xml version=\"1.0\" encoding='UTF-8'?><a/>",
         "D:xml[version=1.0,encoding=UTF-8] S:a E:a X"},
        {"bare declaration", "<?php?>", "D:php X"},
        {"names", "<ns:a-b.c_1 x:y='1'></ns:a-b.c_1 >", "S:ns:a-b.c_1[x:y=1] E:ns:a-b.c_1 X"},
        {"non-ASCII names", "<\xC3\xA9t\xC3\xA9/>", "S:\u00E9t\u00E9 E:\u00E9t\u00E9 X"},
        {"CDATA", "<a><![CDATA[<x>&amp;]]></a>", "S:a R:<x>&amp; E:a X"},
        {"comment", "<!-- a -- b --><a/>", "R: a -- b  S:a E:a X"},
        {"document type", "<!DOCTYPE html><html>", "R: html S:html X"},
        {"document type with subset", "<!DOCTYPE x [<!ENTITY e 'v'>]><x/>", "R: x [<!ENTITY e 'v'> S:x E:x X"},
        {"PRE", "<PRE><b>x</b></PRE><a/>", "R:<b>x</b> S:a E:a X"},
        {"pre in lower case is an element", "<pre>x</pre>", "S:pre T:x E:pre X"},
        {"script", "<script>if (a<b) x();</script>", "R:>if (a<b) x(); X"},
        {"scripts opens a script section", "<scripts>1</script>2", "R:s>1 T:2 X"},
        {"Script", "<Script>x</Script>", "R:>x X"},
        {"other bang section", "<!ELEMENT a ANY><a/>", "R:ELEMENT a ANY S:a E:a X"},
        {"section without closer", "<a><!-- never closed", "S:a R: never closed X"},
        {"CDATA without closer", "<![CDATA[abc", "R:abc X"},
        {"zero ends the document", QByteArray("<a>x\0y</a>", 10), "S:a T:x X"},
        {"surrogate pair reference", "<a>&#x1F600;</a>", "S:a T:\U0001F600 E:a X"},
        {"two references spell a pair", "<a>&#xD83D;&#xDE00;</a>", "S:a T:\U0001F600 E:a X"},
        {"white space before the end", "<a\n\tb='1'\r\n/>", "S:a[b=1] E:a X"},
    };
    for (const auto& c : cases) EXPECT_EQ(traceUtf8(c.xml), QString::fromUtf8(c.trace)) << c.what;
}

// The codes group by place: 3 for empty input, 9 for references, 11 for names, 12 for end tags, 13
// for tags not closed, 14 for declarations, 15 for a missing "=" and 16 for a missing quote. An
// error replaces the token being read: a start tag with a bad attribute gives no "S:a", and the
// "fish " before a lone ampersand is not handed out as text.
TEST(XmlReader, ErrorTable) {
    const std::vector<TraceCase> cases = {
        {"empty input", "", "!3"},
        {"bad decimal reference", "<a>&#12a;</a>", "S:a !9"},
        {"unknown entity", "<a>&copy;</a>", "S:a !9"},
        {"reference without digits", "<a>&#;</a>", "S:a !9"},
        {"hex reference without digits", "<a>&#x;</a>", "S:a !9"},
        {"reference beyond the last character", "<a>&#x110000;</a>", "S:a !9"},
        {"huge reference", "<a>&#99999999999999999999;</a>", "S:a !9"},
        {"ampersand alone", "<a>fish & chips</a>", "S:a !9"},
        {"entity without semicolon at the end", "<a>&amp", "S:a !9"},
        {"long entity name", "<a>&ampersand;</a>", "S:a !9"},
        {"bad reference in a value", "<a b='&x;'/>", "!9"},
        {"bad name character", "<a%>", "!11"},
        {"bad attribute name character", "<a b%='1'>", "!11"},
        {"input ends after <", "<", "!11"},
        {"input ends in a name", "<abc", "!11"},
        {"input ends in an end tag name", "<a></a", "S:a !11"},
        {"end tag with an attribute", "<a></a b>", "S:a !12"},
        {"end tag with =", "<a></a=>", "S:a !12"},
        {"start tag not closed", "<a b='1'", "!13"},
        {"input ends after a name", "<a ", "!13"},
        {"stray slash", "<a/x>", "!13"},
        {"junk after white space", "<a %>", "!13"},
        {"value not closed", "<a b='1>", "!13"},
        {"declaration not closed", "<?xml version='1.0'>", "!14"},
        {"declaration question mark alone", "<?xml?x", "!14"},
        {"attribute without value", "<a b>", "!15"},
        {"attribute without =", "<a b c='1'>", "!15"},
        {"unquoted value", "<a b=1>", "!16"},
        {"value missing at the end", "<a b=", "!16"},
    };
    for (const auto& c : cases) EXPECT_EQ(traceUtf8(c.xml), QString(c.trace)) << c.what;
}

// A caller may go on calling next() after the end or an error: it repeats 6 or 8, and errorCode
// keeps its first value.
TEST(XmlReader, EndAndErrorAreSticky) {
    Doc ok(QByteArray("<a/>"));
    EXPECT_EQ(traceOf(ok.reader), "S:a E:a X");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ok.reader.next(), 6);
    Doc bad(QByteArray("<a b>"));
    EXPECT_EQ(traceOf(bad.reader), "!15");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bad.reader.next(), 8);
    EXPECT_EQ(bad.reader.errorCode, 15);
}

TEST(XmlReader, LinesAndColumnsAcrossLineBreaks) {
    struct LineCase {
        const char* what;
        QByteArray xml;
        QString text;  // the text of the only text token
        int64_t lines;  // line at the end of the document
    };
    const std::vector<LineCase> cases = {
        {"LF", "<a>x\ny</a>", "x\ny", 2},
        {"CR", "<a>x\ry</a>", "x\ny", 2},
        {"CRLF", "<a>x\r\ny</a>", "x\ny", 2},
        {"LF CR is one break", "<a>x\n\ry</a>", "x\ny", 2},
        {"CR CR is two", "<a>x\r\ry</a>", "x\n\ny", 3},
        {"mixed", "<a>1\r\n2\r3\n4\n\r5\n\n6</a>", "1\n2\n3\n4\n5\n\n6", 7},
    };
    for (const auto& c : cases) {
        Doc d(c.xml);
        d.reader.setAutoDetectEncoding(false);
        d.reader.setEncoding(3);
        ASSERT_EQ(d.reader.next(), 1) << c.what;
        ASSERT_EQ(d.reader.next(), 3) << c.what;
        EXPECT_EQ(u16(d.reader.tokenText, d.reader.tokenLength), c.text) << c.what;
        // Token numbers below 6 are content; 6 is the end and 8 an error, so this runs through the
        // rest of the document and also stops on a failure.
        while (d.reader.next() < 6) {
        }
        EXPECT_EQ(d.reader.line, c.lines) << c.what;
    }

    // An error reports the line and column where it stopped; breaks inside
    // tags, raw sections and values count too.
    Doc d(QByteArray("<a\r\n b='1\n2'>\r<!--\n\r-->\n<c>\n<d%>"));
    // Six breaks precede the error: CR LF in the tag, LF in the value, CR after the tag, LF CR in
    // the comment, and one LF on either side of <c>. The raw section keeps its "\n\r" as written,
    // unlike text and values, but it still counts as one break.
    EXPECT_EQ(traceOf(d.reader), "S:a[b=1\\n2] B:\\n R:\\n\\r B:\\n S:c B:\\n !11");
    EXPECT_EQ(d.reader.line, 7);
    // Columns count from zero: on the last line "<" is 0, "d" is 1 and the offending "%" is 2.
    EXPECT_EQ(d.reader.column(), 2);

    // A line break right after "<" opens the name and still counts.
    Doc n(QByteArray("<\nx/>\n<\r\ny%>"));
    EXPECT_EQ(traceOf(n.reader), "S:\\nx E:\\nx B:\\n !11");
    EXPECT_EQ(n.reader.line, 4);

    // The column stays exact when the line runs through several refills.
    QByteArray wide = "<r>\n";
    // Each piece has 8 characters, so the second line is 8000 characters long before "<b%>", where
    // "%" stands at offset 2. The 1024-byte buffer has to be refilled many times within that line,
    // and a column taken from the buffer position alone would be lost.
    for (int i = 0; i < 1000; ++i) wide += "<a>x</a>";
    wide += "<b%>";
    Doc w(wide, 1024);
    int t;
    while ((t = w.reader.next()) < 6) {
    }
    EXPECT_EQ(w.reader.errorCode, 11);
    EXPECT_EQ(w.reader.line, 2);
    EXPECT_EQ(w.reader.column(), 8000 + 2);
}

// A token is handed out in one piece, so the buffer must grow to the largest one. Name, value,
// text and raw section each exceed the starting size, which tests the growth in every part of the
// parser that collects characters.
TEST(XmlReader, TokensLargerThanTheBufferGrowIt) {
    const QByteArray longText(300000, 'x');
    QByteArray longName(5000, 'n');
    QByteArray xml = "<" + longName + " v='" + QByteArray(70000, 'v') + "'>" + longText + "<![CDATA[" +
                     QByteArray(100000, 'c') + "]]></" + longName + ">";
    Doc d(xml, 1024);
    d.reader.setAutoDetectEncoding(false);
    d.reader.setEncoding(3);
    ASSERT_EQ(d.reader.next(), 1);
    // Tag names are read up to their zero here, without tokenLength, so this also shows that the
    // terminator is in the right place after growing.
    EXPECT_EQ(QString::fromUtf16(d.reader.tokenText).size(), 5000);
    ASSERT_EQ(d.reader.attributeCount, 1);
    EXPECT_EQ(d.reader.attributes[0].valueLength, 70000);
    ASSERT_EQ(d.reader.next(), 3);
    EXPECT_EQ(d.reader.tokenLength, 300000);
    EXPECT_EQ(u16(d.reader.tokenText, d.reader.tokenLength), QString(longText));
    ASSERT_EQ(d.reader.next(), 4);
    EXPECT_EQ(d.reader.tokenLength, 100000);
    ASSERT_EQ(d.reader.next(), 2);
    EXPECT_EQ(QString::fromUtf16(d.reader.tokenText).size(), 5000);
    EXPECT_EQ(d.reader.next(), 6);
    // The text alone has 300000 characters at two bytes each, which makes 600000 bytes.
    EXPECT_GE(d.reader.bufferBytes, 600000);
}

TEST(XmlReader, ManyTokensThroughASmallBufferOverEveryChunking) {
    // Thousands of small tokens, multi-byte text and references cut at
    // every position by the refills of a 1 KiB buffer and odd chunks.
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?>\r\n<list>";
    QString expectedText;
    for (int i = 0; i < 3000; ++i) {
        xml += "<item id='" + QByteArray::number(i) + "' name=\"n&amp;" + QByteArray::number(i) + "\">caf\xC3\xA9 \xF0\x9F\x98\x80 &#x20AC;" +
               QByteArray::number(i) + "\r\n</item>";
    }
    xml += "</list>";
    for (const std::vector<int>& chunks : std::vector<std::vector<int>>{{}, {1}, {7, 3, 1000, 5}}) {
        ChunkedSource src(xml, chunks);
        // Guessing stays on, so the encoding must be recognised even when the source gives one
        // byte per read. The last check in the loop expects UTF-8, which the declaration names.
        XmlReader reader(&src, 1024);
        int items = 0;
        int t;
        ASSERT_EQ(reader.next(), 5);
        ASSERT_EQ(reader.next(), 3);  // the line break after the declaration
        ASSERT_EQ(reader.next(), 1);
        // The items follow each other without text between them, so the first token that is not a
        // start tag must be the end of the list. The loop therefore reads exactly start, text and
        // end for each item.
        while ((t = reader.next()) == 1) {
            ASSERT_EQ(reader.attributeCount, 2);
            EXPECT_EQ(u16(reader.attributes[0].value, reader.attributes[0].valueLength), QString::number(items));
            EXPECT_EQ(u16(reader.attributes[1].value, reader.attributes[1].valueLength), "n&" + QString::number(items));
            ASSERT_EQ(reader.next(), 3);
            // References, multi-byte characters and the converted CR LF must all arrive in a
            // single text token, wherever a refill cuts them.
            EXPECT_EQ(u16(reader.tokenText, reader.tokenLength),
                      QString::fromUtf16(u"caf\u00E9 \xD83D\xDE00 \u20AC") + QString::number(items) + "\n");
            ASSERT_EQ(reader.next(), 2);
            EXPECT_EQ(QString::fromUtf16(reader.tokenText), "item");
            ++items;
        }
        EXPECT_EQ(t, 2);
        EXPECT_EQ(reader.next(), 6);
        EXPECT_EQ(items, 3000);
        EXPECT_EQ(reader.line, 3002);
        EXPECT_EQ(reader.encoding(), 3);
    }
}

TEST(XmlReader, LongMultiByteTextEqualsQtDecoding) {
    QByteArray body;
    // The piece takes 13 bytes in UTF-8, with characters of one, two, three and four bytes, so the
    // cuts fall inside sequences of different lengths.
    const QByteArray piece = QString::fromUtf16(u"a\u00E9\u20AC\xD83D\xDE00\u4E2D").toUtf8();
    while (body.size() < 5 * 1024 * 1024) body += piece;
    const QByteArray xml = "<a>" + body + "</a>";
    ChunkedSource src(xml, {1021, 3, 1, 2});
    XmlReader reader(&src, 1024);
    reader.setAutoDetectEncoding(false);
    reader.setEncoding(3);
    ASSERT_EQ(reader.next(), 1);
    ASSERT_EQ(reader.next(), 3);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text twice.
    EXPECT_TRUE(u16(reader.tokenText, reader.tokenLength) == QString::fromUtf8(body));
    EXPECT_EQ(reader.next(), 2);
    EXPECT_EQ(reader.next(), 6);
}

TEST(XmlReader, ManyAttributesGrowTheArray) {
    QByteArray xml = "<a";
    for (int i = 0; i < 100; ++i) xml += " k" + QByteArray::number(i) + "='" + QByteArray::number(i * 7) + "'";
    xml += "/>";
    Doc d(xml);
    ASSERT_EQ(d.reader.next(), 1);
    // The tag has 977 characters, more than 1024 bytes hold at two bytes each. The checks below
    // therefore need names and values that are still right after both the attribute array and the
    // text buffer have been outgrown.
    ASSERT_EQ(d.reader.attributeCount, 100);
    EXPECT_GE(d.reader.attributeCapacity, 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(u16(d.reader.attributes[i].name, d.reader.attributes[i].nameLength), "k" + QString::number(i));
        EXPECT_EQ(QString::fromUtf16(d.reader.attributes[i].value), QString::number(i * 7));
    }
    EXPECT_EQ(d.reader.next(), 2);
}

// The contents alone don't tell one kind of raw section from another; rawOpener and rawCloser do.
// The specific openers win over the plain "<!", the closer follows the case of the opener, and a
// document type reports "]>" or ">" depending on whether it has a subset.
TEST(XmlReader, RawSectionHandsOutOpenerAndCloser) {
    struct RawCase {
        QByteArray xml;
        const char16_t* opener;
        const char16_t* closer;
    };
    const std::vector<RawCase> cases = {
        {"<![CDATA[x]]>", u"<![CDATA[", u"]]>"}, {"<!DOCTYPE x>", u"<!DOCTYPE", u">"},
        {"<!DOCTYPE x [ ]>", u"<!DOCTYPE", u"]>"}, {"<!--x-->", u"<!--", u"-->"},
        {"<PRE>x</PRE>", u"<PRE>", u"</PRE>"}, {"<script>x</script>", u"<script", u"</script>"},
        {"<Script>x</Script>", u"<Script", u"</Script>"}, {"<!x>", u"<!", u">"},
    };
    for (const auto& c : cases) {
        Doc d(c.xml);
        ASSERT_EQ(d.reader.next(), 4) << c.xml.constData();
        EXPECT_EQ(QString::fromUtf16(d.reader.rawOpener), QString::fromUtf16(c.opener));
        EXPECT_EQ(QString::fromUtf16(d.reader.rawCloser), QString::fromUtf16(c.closer));
    }
}

// A document as bytes, with the decoded text and the encoding number the guess must settle on.
struct EncodedCase {
    const char* what;
    QByteArray bytes;
    QString text;  // text of <a>
    int encoding;  // encoding() after the first token
};

// A guess is made from a mark at the start, the pattern of zero bytes, or the declaration. The
// UTF-32 mark begins with the two bytes of the UTF-16 mark, so the zeros after them decide. A
// short document without a declaration stays in the code page, even if its bytes would be valid
// UTF-8.
TEST(XmlReader, GuessesTheEncodingOfEachDocument) {
    const QString decl = QStringLiteral("<?xml version=\"1.0\"?>");
    const QString body = QStringLiteral("<a>caf\u00E9 \u20AC</a>");
    QByteArray utf32;
    for (uint cp : (decl + body).toUcs4()) {
        // Lowest byte first, four bytes for each code point.
        const char b[4] = {char(cp & 0xFF), char((cp >> 8) & 0xFF), char((cp >> 16) & 0xFF), char(cp >> 24)};
        utf32.append(b, 4);
    }
    // In the invalid row C3 gives the high bits 3 and 28 is taken as it is: 3 * 64 + 0x28 = 0xE8,
    // the "è" expected.
    const std::vector<EncodedCase> cases = {
        {"UTF-8", (decl + body).toUtf8(), "caf\u00E9 \u20AC", 3},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + (decl + body).toUtf8(), "caf\u00E9 \u20AC", 3},
        {"UTF-16 without mark", utf16le(decl + body), "caf\u00E9 \u20AC", 2},
        {"UTF-16 with mark", QByteArray("\xFF\xFE", 2) + utf16le(decl + body), "caf\u00E9 \u20AC", 2},
        {"UTF-32", utf32, "caf\u00E9 \u20AC", 1},
        {"UTF-32 with mark", QByteArray("\xFF\xFE\0\0", 4) + utf32, "caf\u00E9 \u20AC", 1},
        {"code page", decl.toLatin1() + "<a>caf\xE9 \x80</a>", "caf\u00E9 \u20AC", 4},
        // Declared UTF-8 but with a byte that is not: lenient UTF-8 (C3 28
        // is one character), not the UTF-16 left from construction.
        {"declared UTF-8, invalid", "<?xml version='1.0' encoding='UTF-8'?><a>x\xC3(y</a>", "x\u00E8y", 3},
        {"short document in the code page", "<a>\xC3\xA9</a>", "\u00C3\u00A9", 4},
    };
    for (const auto& c : cases) {
        Doc d(c.bytes);
        // The first call to next() makes the guess, so encoding() is only checked after it. The
        // loop then skips the declaration, and stops at 6 or 8 so that a wrong guess fails the
        // test instead of hanging it.
        int t = d.reader.next();
        EXPECT_EQ(d.reader.encoding(), c.encoding) << c.what;
        while (t != 1 && t < 6) t = d.reader.next();
        ASSERT_EQ(t, 1) << c.what;
        ASSERT_EQ(d.reader.next(), 3) << c.what;
        EXPECT_EQ(u16(d.reader.tokenText, d.reader.tokenLength), c.text) << c.what;
        EXPECT_EQ(d.reader.next(), 2) << c.what;
        EXPECT_EQ(d.reader.next(), 6) << c.what;
    }
}

TEST(XmlReader, Utf16SplitIntoOddChunks) {
    const QByteArray bytes = utf16le(QStringLiteral("<?xml version=\"1.0\"?><a b='\u4E2D'>\u6587\u5B57</a>"));
    // Odd sizes leave half a UTF-16 unit at the end of many reads; the reader must keep that byte
    // and join it with the next one.
    ChunkedSource src(bytes, {1, 3});
    XmlReader reader(&src, 1024);
    EXPECT_EQ(traceOf(reader), QString::fromUtf16(u"D:xml[version=1.0] S:a[b=\u4E2D] T:\u6587\u5B57 E:a X"));
}

TEST(XmlReader, EncodingSettings) {
    MemoryByteSource src;
    // A requested size of 0 is raised to 1024, and a new reader starts with encoding 2.
    XmlReader reader(&src, 0);
    EXPECT_EQ(reader.bufferBytes, 1024);
    EXPECT_EQ(reader.encoding(), 2);
    for (int n : {1, 2, 3, 4}) {
        // The result is true on failure: false means the number was accepted.
        EXPECT_FALSE(reader.setEncoding(n));
        EXPECT_EQ(reader.encoding(), n);
        // UTF-16 needs no conversion and is read straight from the source; the other encodings go
        // through the reader's decoder. The cast gives both branches of the conditional a common
        // pointer type.
        EXPECT_EQ(reader.currentSource, n == 2 ? static_cast<ByteSource*>(&src) : &reader.decoder);
    }
    for (int n : {0, 5, 8, -1, 99}) {
        EXPECT_TRUE(reader.setEncoding(n));
        // A refused number is still what encoding() reports, although the source in use does not
        // change. Callers have to look at the result of setEncoding, not at encoding().
        EXPECT_EQ(reader.encoding(), n);
        EXPECT_EQ(reader.currentSource, &reader.decoder);  // unchanged from 4
    }
}

TEST(XmlReader, ResetReadsTheNextDocumentAndFreeBuffersKeepsItUsable) {
    QByteArray first = "<a>" + QByteArray(5000, 'x') + "</a>";
    QByteArray second = "<b k='v'>2</b>";
    MemoryByteSource src(first.constData(), first.constData() + first.size());
    XmlReader reader(&src, 1024);
    reader.setAutoDetectEncoding(false);
    reader.setEncoding(3);
    EXPECT_EQ(traceOf(reader), "S:a T:" + QString(5000, 'x') + " E:a X");
    const int grown = reader.bufferBytes;
    EXPECT_GT(grown, 1024);

    // The source is pointed at the new bytes first, then the reader is reset; the reset drops what
    // was left of the old document, its position and its end state.
    src.cur = second.constData();
    src.end = second.constData() + second.size();
    reader.reset();
    EXPECT_EQ(traceOf(reader), "S:b[k=v] T:2 E:b X");
    EXPECT_EQ(reader.bufferBytes, grown);  // the grown buffer is reused

    // A reset in the middle of a document, then a new one.
    Doc d(QByteArray("<a><b>"));
    EXPECT_EQ(d.reader.next(), 1);
    d.src.cur = second.constData();
    d.src.end = second.constData() + second.size();
    d.reader.reset();
    EXPECT_EQ(traceOf(d.reader), "S:b[k=v] T:2 E:b X");

    reader.freeBuffers();
    EXPECT_EQ(reader.buffer, nullptr);
    src.cur = first.constData();
    // The first 40 bytes are "<a>" and 37 characters of text. The missing end tag is no error, so
    // the trace closes with X.
    src.end = first.constData() + 40;
    reader.reset();
    EXPECT_EQ(traceOf(reader), "S:a T:" + QString(37, 'x') + " X");
    // Without a reset after freeBuffers the reader starts a new document.
    reader.freeBuffers();
    src.cur = second.constData();
    src.end = second.constData() + second.size();
    EXPECT_EQ(traceOf(reader), "S:b[k=v] T:2 E:b X");
}

// A failed read must end in error 20 and not pass for the end of the document. The positions cover
// a failure on the very first read, one early in the text, and one after the buffer has had to
// grow.
TEST(XmlReader, ReadFailureIsError20) {
    const QByteArray xml = "<a>" + QByteArray(10000, 'x') + "</a>";
    for (long long failAt : {0LL, 100LL, 5000LL}) {
        ChunkedSource src(xml, {}, failAt);
        XmlReader reader(&src, 1024);
        reader.setAutoDetectEncoding(false);
        reader.setEncoding(3);
        int t;
        while ((t = reader.next()) < 6) {
        }
        EXPECT_EQ(t, 8) << failAt;
        EXPECT_EQ(reader.errorCode, 20) << failAt;
    }
    // Through raw UTF-16 as well.
    ChunkedSource src(xml, {}, 3000);
    XmlReader reader(&src, 1024);
    // Without a call to setEncoding the reader keeps encoding 2 and reads the source without a
    // decoder. The bytes then pair up into unrelated characters, so only the error code is
    // checked.
    reader.setAutoDetectEncoding(false);
    int t;
    while ((t = reader.next()) < 6) {
    }
    EXPECT_EQ(reader.errorCode, 20);
}
