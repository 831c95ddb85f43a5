// The MIME mail writer: header values that cannot add a line, RFC 2047
// encoded words that read back whole, quoted and RFC 2231 file names, the
// transfer encoding of a text, and the writer's lines.
#include "web/mime_mail.h"

#include <QList>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// The text an RFC 2047 reader gets back from our encoded words.
QString decodeWords(const QByteArray& value) {
    QByteArray utf8;
    for (const QByteArray& word : value.split('\n')) {
        const QByteArray w = word.trimmed();
        EXPECT_TRUE(w.startsWith("=?UTF-8?B?") && w.endsWith("?=")) << w.constData();
        EXPECT_LE(w.size(), 75);
        utf8 += QByteArray::fromBase64(w.mid(10, w.size() - 12));
    }
    return QString::fromUtf8(utf8);
}

TEST(MimeMail, TextValuesPlainOrEncodedWords) {
    const struct {
        const char16_t* in;
        const char* plain;  // null: encoded words reading back as `back`
        const char16_t* back;
    } cases[] = {
        {u"Quarterly report", "Quarterly report", nullptr},
        {u"", "", nullptr},
        // Line breaks become blanks and cannot start a header.
        {u"Hi\r\nBcc: someone@x.test", "Hi  Bcc: someone@x.test", nullptr},
        {u"tab\there", "tab here", nullptr},
        {u"Grüße aus Köln", nullptr, u"Grüße aus Köln"},
        {u"Zeile\r\nzwei – ü", nullptr, u"Zeile  zwei – ü"},
        // Plain text that looks like an encoded word is encoded, so it reads
        // back as written.
        {u"=?UTF-8?B?SGk=?=", nullptr, u"=?UTF-8?B?SGk=?="},
        {u"DEL\u007f", nullptr, u"DEL\u007f"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf16(c.in);
        const QByteArray out = mime::textValue(in);
        EXPECT_FALSE(out.contains('\r') && !out.contains("\r\n ")) << out.constData();
        if (c.plain)
            EXPECT_EQ(out, QByteArray(c.plain)) << in.toStdString();
        else
            EXPECT_EQ(decodeWords(out), QString::fromUtf16(c.back)) << in.toStdString();
    }
}

TEST(MimeMail, LongTextsFoldIntoWholeCharacterWords) {
    // Two- and four-byte characters: no word may cut one in two.
    const QString text = QString::fromUtf16(u"äöü€😀").repeated(30);
    const QByteArray out = mime::textValue(text);
    const QList<QByteArray> lines = out.split('\n');
    EXPECT_GT(lines.size(), 5);
    for (int i = 0; i < lines.size(); ++i) {
        // Every line but the last ends with CR; every line but the first is
        // a continuation (starts with a blank).
        if (i + 1 < lines.size()) EXPECT_TRUE(lines[i].endsWith('\r'));
        if (i) EXPECT_TRUE(lines[i].startsWith(' '));
        const QByteArray w = lines[i].trimmed();
        const QByteArray bytes = QByteArray::fromBase64(w.mid(10, w.size() - 12));
        EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << "word " << i << " cuts a character";
    }
    EXPECT_EQ(decodeWords(out), text);
    // Each line of the field, its name included, within 76 characters.
    MimeMailWriter w;
    w.textField("Subject: ", text);
    const QByteArray field = w.take();
    for (const QByteArray& line : field.split('\n')) EXPECT_LE(line.size(), 77) << line.constData();  // with CR
    EXPECT_EQ(decodeWords(field.mid(9).chopped(2)), text);
    // A plain text too long for one header line is encoded and folded too.
    const QString longAscii = QStringLiteral("word ").repeated(300);
    EXPECT_EQ(decodeWords(mime::textValue(longAscii)), longAscii);
}

TEST(MimeMail, HeaderValuesKeepTextOnOneLine) {
    EXPECT_EQ(mime::headerValue(QStringLiteral("a@x.test\r\nBcc: b@x.test")), QByteArray("a@x.test  Bcc: b@x.test"));
    EXPECT_EQ(mime::headerValue(QString::fromUtf16(u"Jörg <j@x.test>")), QString::fromUtf16(u"Jörg <j@x.test>").toUtf8());
}

TEST(MimeMail, FileNameParameters) {
    const struct {
        const char16_t* name;
        const char* out;
    } cases[] = {
        {u"report.pdf", "filename=\"report.pdf\""},
        {u"q\"uote.txt", "filename=\"q\\\"uote.txt\""},
        {u"back\\slash", "filename=\"back\\\\slash\""},
        {u"a\r\nContent-Type: text/html", "filename=\"a  Content-Type: text/html\""},
        {u"résumé 1.pdf", "filename=\"r\xc3\xa9sum\xc3\xa9 1.pdf\"; filename*=UTF-8''r%C3%A9sum%C3%A9%201.pdf"},
        {u"\"ü\"", "filename=\"\\\"\xc3\xbc\\\"\"; filename*=UTF-8''%22%C3%BC%22"},
        // A reader would decode the quoted form as encoded words.
        {u"=?UTF-8?B?Li4vZXZpbA==?=", "filename*=UTF-8''%3D%3FUTF-8%3FB%3FLi4vZXZpbA%3D%3D%3F%3D"},
        {u"a=?b", "filename*=UTF-8''a%3D%3Fb"},
        {u"a=b?.txt", "filename=\"a=b?.txt\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mime::fileNameParameters("filename", QString::fromUtf16(c.name)), QByteArray(c.out))
            << QString::fromUtf16(c.name).toStdString();
}

TEST(MimeMail, LongFileNamesGoInSectionsOnFoldedLines) {
    // 236 bytes of UTF-8: the plain and the encoded form together would pass
    // a header line.
    const QString name = QString(116, QChar(0x0436)) + QStringLiteral(".pdf");
    const QByteArray out = mime::fileNameParameters("filename", name);
    const QList<QByteArray> lines = out.split('\n');
    ASSERT_GT(lines.size(), 2);
    EXPECT_EQ(lines[0], "filename=\"" + name.toUtf8() + "\";\r");
    QByteArray encoded;
    for (int k = 1; k < lines.size(); ++k) {
        QByteArray line = lines[k];
        if (k + 1 < lines.size()) {
            EXPECT_TRUE(line.endsWith(";\r")) << k;
            line.chop(2);
        }
        EXPECT_LE(line.size(), 78);
        const QByteArray head = " filename*" + QByteArray::number(k - 1) + (k == 1 ? "*=UTF-8''" : "*=");
        ASSERT_TRUE(line.startsWith(head)) << line.constData();
        const QByteArray section = line.mid(head.size());
        // No %XX is cut in two.
        EXPECT_FALSE(section.endsWith('%') || section.mid(section.size() - 2, 1) == "%") << section.constData();
        encoded += section;
    }
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(encoded)), name);
}

TEST(MimeMail, AddressPieces) {
    const struct {
        const char16_t* entry;
        const char16_t* name;  // null: the entry stands as written
        const char* address;
    } cases[] = {
        {u"a@x.test", nullptr, nullptr},
        {u"\"Doe, John\" <john@x.test>", nullptr, nullptr},
        {u"John Doe <john@x.test>", nullptr, nullptr},
        {u"j\u00f6rg@x.test", nullptr, nullptr},  // the address itself is left alone
        {u"Zo\u00e9 Martin <zoe@x.test>", u"Zo\u00e9 Martin", "<zoe@x.test>"},
        {u"\"M\u00fcller, J\u00f6rg\" <jm@x.test>", u"M\u00fcller, J\u00f6rg", "<jm@x.test>"},
        {u"\"Zo\u00e9 \\\"Z\\\" M.\"   <z@x.test>", u"Zo\u00e9 \"Z\" M.", "<z@x.test>"},
        // A name a reader would decode is encoded, so it reads as typed.
        {u"=?UTF-8?B?QWRtaW4=?= <a@x.test>", u"=?UTF-8?B?QWRtaW4=?=", "<a@x.test>"},
        {u"\u00c5sa\r\nBcc: x@y.test <a@x.test>", u"\u00c5sa Bcc: x@y.test", "<a@x.test>"},
    };
    for (const auto& c : cases) {
        const QString entry = QString::fromUtf16(c.entry);
        const QList<QByteArray> pieces = mime::addressPieces(entry);
        if (!c.name) {
            EXPECT_EQ(pieces, QList<QByteArray>{entry.toUtf8()}) << entry.toStdString();
            continue;
        }
        ASSERT_GE(pieces.size(), 2) << entry.toStdString();
        EXPECT_EQ(pieces.last(), QByteArray(c.address));
        // Encoded words joined as a reader joins them: the blanks between
        // a word and plain text stay, those between two encoded words go.
        QByteArray name;
        for (int k = 0; k + 1 < pieces.size(); ++k) {
            const QByteArray& p = pieces[k];
            EXPECT_FALSE(p.contains('\r') || p.contains('\n') || p.contains(' ')) << p.constData();
            for (const char b : p) EXPECT_LT(static_cast<unsigned char>(b), 128u);
            const bool word = p.startsWith("=?UTF-8?B?") && p.endsWith("?=");
            const bool afterWord = k > 0 && pieces[k - 1].startsWith("=?");
            if (k > 0 && !(word && afterWord)) name += ' ';
            name += word ? QByteArray::fromBase64(p.mid(10, p.size() - 12)) : p;
        }
        EXPECT_EQ(QString::fromUtf8(name), QString::fromUtf16(c.name)) << entry.toStdString();
    }
}

TEST(MimeMail, AddressFieldsKeepEncodedLinesShort) {
    MimeMailWriter w;
    const QString name = QString::fromUtf16(u"\u00c9lodie ").repeated(12).trimmed();
    w.addressField("To: ", {name + QStringLiteral(" <e@x.test>"), QStringLiteral("b@x.test")});
    const QByteArray out = w.take();
    ASSERT_TRUE(out.endsWith("\r\n"));
    const QList<QByteArray> lines = out.left(out.size() - 2).split('\n');
    EXPECT_GT(lines.size(), 1);
    for (const QByteArray& line : lines) EXPECT_LE(line.size(), 77) << line.constData();  // with CR
    EXPECT_TRUE(out.contains("<e@x.test>,"));
    EXPECT_TRUE(lines.last().endsWith("b@x.test"));
}

TEST(MimeMail, LongAddressListsFoldAfterTheirCommas) {
    MimeMailWriter w;
    w.addressField("To: ", {QStringLiteral("b@x.test"), QStringLiteral("a@x.test")});
    EXPECT_EQ(w.take(), QByteArray("To: b@x.test,a@x.test\r\n"));
    w.addressField("To: ", {});
    EXPECT_EQ(w.take(), QByteArray("To: \r\n"));
    // 60 addresses of 19 bytes: past the 998 bytes a line may have.
    QStringList list;
    for (int i = 0; i < 60; ++i) list << QStringLiteral("user%1@example.test").arg(i, 2, 10, QLatin1Char('0'));
    w.addressField("Cc: ", list);
    const QByteArray out = w.take();
    ASSERT_TRUE(out.endsWith("\r\n"));
    const QList<QByteArray> lines = out.left(out.size() - 2).split('\n');
    EXPECT_GT(lines.size(), 10);
    QByteArray unfolded;
    for (int k = 0; k < lines.size(); ++k) {
        QByteArray line = lines[k];
        if (line.endsWith('\r')) line.chop(1);
        EXPECT_LE(line.size(), 78) << k;
        if (k) EXPECT_TRUE(line.startsWith(' ') && !line.startsWith("  ")) << k;
        if (k + 1 < lines.size()) EXPECT_TRUE(line.endsWith(',')) << k;
        unfolded += line;
    }
    EXPECT_EQ(unfolded.replace(", ", ","), "Cc: " + list.join(QLatin1Char(',')).toUtf8());
}

TEST(MimeMail, ContentIdFromTheFileName) {
    const struct {
        const char16_t* name;
        const char16_t* id;
    } cases[] = {
        {u"logo.png", u"logo"}, {u".profile", u".profile"}, {u"a.b.png", u"a.b"}, {u"noext", u"noext"},
        {u"x.", u"x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mime::contentIdFromFileName(QString::fromUtf16(c.name)), QString::fromUtf16(c.id));
}

TEST(MimeMail, TextTransferEncoding) {
    const struct {
        QByteArray text;
        const char* encoding;
    } cases[] = {
        {"plain\r\ntext", "7bit"},
        {"", "7bit"},
        {"\r\n", "7bit"},
        {"-", "7bit"},
        {"caf\xc3\xa9", "8bit"},
        // A line that a reader would take for a delimiter of the parts.
        {"a\r\n--outer--\r\nContent-Type: text/html", "base64"},
        {"--inner", "base64"},
        {"x\r--outerX", "base64"},
        {"x\n--outer", "base64"},
        {"x --outer\r\n- --inner\r\n--other", "7bit"},
        {QByteArray(998, 'a') + "\r\n" + QByteArray(998, 'b'), "7bit"},
        {"short\r\n" + QByteArray(999, 'a'), "base64"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(mime::textTransferEncoding(c.text, {"outer", "inner"}), c.encoding) << c.text.left(60).constData();
    EXPECT_STREQ(mime::textTransferEncoding("--inner", {"outer"}), "7bit");
}

TEST(MimeMail, Base64Lines) {
    MimeMailWriter w;
    const QByteArray data(100, '\xff');
    w.base64Lines(data);
    const QByteArray out = w.take();
    const QList<QByteArray> lines = out.split('\n');
    ASSERT_EQ(lines.size(), 3);  // two lines and what follows the last line end
    EXPECT_EQ(lines[0].size(), 77);
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(out).replace("\r\n", "")), data);
}

TEST(MimeMail, Base64BodiesEndWithTheirEmptyLine) {
    const struct {
        QByteArray data;
        QByteArray out;
    } cases[] = {
        {QByteArray(), "\r\n\r\n"},
        {"abc", "YWJj\r\n\r\n"},
        {QByteArray(57, 'a'), QByteArray(57, 'a').toBase64() + "\r\n\r\n"},
        {QByteArray(58, 'a'), QByteArray(57, 'a').toBase64() + "\r\nYQ==\r\n\r\n"},
    };
    for (const auto& c : cases) {
        MimeMailWriter w;
        w.base64Body(c.data);
        EXPECT_EQ(w.take(), c.out) << c.data.size();
    }
}

TEST(MimeMail, WriterLines) {
    MimeMailWriter w(64);
    w.line("Content-Type: multipart/mixed; boundary=\"b\"");
    w.textField("Subject: ", QStringLiteral("S\r\nX: y"));
    w.field("To: ", QStringLiteral("a@x.test"));
    w.field("Content-ID:<", QStringLiteral("id\n1"), ">");
    w.line("");
    w.openPart("b");
    w.raw("text");
    w.base64(QByteArray("\x00\xff", 2));
    w.closeParts("b", false);
    EXPECT_EQ(w.take(), QByteArray("Content-Type: multipart/mixed; boundary=\"b\"\r\n"
                                   "Subject: S  X: y\r\n"
                                   "To: a@x.test\r\n"
                                   "Content-ID:<id 1>\r\n"
                                   "\r\n"
                                   "--b\r\n"
                                   "textAP8=--b--"));
    EXPECT_TRUE(w.bytes().isEmpty());
}

}  // namespace
