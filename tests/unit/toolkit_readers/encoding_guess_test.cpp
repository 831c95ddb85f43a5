// Guessing the encoding of a document from its first bytes.
#include <QByteArray>
#include <QString>
#include <QVector>

#include <gtest/gtest.h>

#include <vector>

#include "readers/encoding_guess.h"
#include "text_encoding.h"

namespace {

// Copies the units as they lie in memory, which is little-endian only on a little-endian machine.
// No byte order mark is added.
QByteArray utf16le(const QString& s) {
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

// The bytes are set by shifting, so the order is little-endian on any machine. toUcs4() joins
// surrogate pairs first, giving four bytes for each character.
QByteArray utf32le(const QString& s) {
    QByteArray out;
    for (uint cp : s.toUcs4()) {
        const char b[4] = {char(cp & 0xFF), char((cp >> 8) & 0xFF), char((cp >> 16) & 0xFF), char(cp >> 24)};
        out.append(b, 4);
    }
    return out;
}

QString nameOf(const QByteArray& b) {
    char16_t name[201];
    // The name may lie in the local array, so it is copied into a QString before the array goes
    // away.
    return QString::fromUtf16(guessEncodingName(reinterpret_cast<const unsigned char*>(b.constData()), b.size(), name));
}

int xmlGuess(const QByteArray& b) {
    return guessXmlEncoding(reinterpret_cast<const unsigned char*>(b.constData()), b.size());
}

// A declaration that names no encoding, so the guess has to rest on the bytes alone.
const QString kDecl = QStringLiteral("<?xml version=\"1.0\"?><methodResponse/>");

}  // namespace

// name is what guessEncodingName reports and number what guessXmlEncoding returns for the same
// bytes.
struct GuessCase {
    const char* what;
    QByteArray bytes;
    const char* name;
    int number;
};

// The rows show which evidence wins. A text of 24 bytes is too short to judge and gives System
// even though it declares utf-8, while one of 27 bytes is judged. A declared name is reported as
// spelled, and one that is not known gets number 4. Bytes that are not valid UTF-8 give ERROR only
// if UTF-8 was declared, otherwise System. A declaration without an equals sign or quote is
// ignored.
TEST(EncodingGuess, XmlTable) {
    const std::vector<GuessCase> cases = {
        {"short document", "<?xml encoding='utf-8'?>", "System", 4},
        {"empty", "", "System", 4},
        {"UTF-16 without a mark", utf16le(kDecl), "UTF-16", 2},
        {"UTF-32 without a mark", utf32le(kDecl), "UTF-32", 1},
        {"UTF-8 mark", "\xEF\xBB\xBF" + kDecl.toUtf8(), "UTF-8", 3},
        {"plain ASCII", kDecl.toUtf8(), "UTF-8", 3},
        {"valid UTF-8", "<?xml version='1.0'?><a>caf\xC3\xA9</a>", "UTF-8", 3},
        {"invalid UTF-8, no declaration", "<?xml version='1.0'?><a>caf\xE9 ok</a>", "System", 4},
        {"declared UTF-8, valid", "<?xml version='1.0' encoding='UTF-8'?><a/>", "UTF-8", 3},
        {"declared utf8 with spaces", "<?xml version='1.0' encoding = \" utf8\"?><a/>", "UTF-8", 3},
        {"declared UTF-8, invalid", "<?xml version='1.0' encoding='UTF-8'?><a>\xE9t\xE9</a>", "ERROR", 0},
        {"declared ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>", "ISO-8859-1", 4},
        {"declared utf-16 in a byte document", "<?xml version='1.0' encoding='utf-16'?><a/>", "utf-16", 2},
        {"declared UTF32", "<?xml version='1.0' encoding=\"UTF32\"?><a/>", "UTF32", 1},
        {"declared Shift-JIS", "<?xml version='1.0' encoding='Shift-JIS'?><a/>", "Shift-JIS", 5},
        {"declared sjis", "<?xml version='1.0' encoding='sjis'?><a/>", "sjis", 5},
        {"declared gb2312", "<?xml version='1.0' encoding='gb2312'?><a/>", "gb2312", 6},
        {"declared big5", "<?xml version='1.0' encoding='big5'?><a/>", "big5", 7},
        {"declared GBK", "<?xml version='1.0' encoding='GBK'?><a/>", "GBK", 8},
        {"no equals sign", "<?xml version='1.0' encoding 'latin1'?><a/>", "UTF-8", 3},
        {"no quote", "<?xml version='1.0' encoding=latin1?><a/>", "UTF-8", 3},
        {"value runs to the end", "<?xml version='1.0' encoding='windows-1252", "windows-1252", 4},
        {"a zero ends the UTF-8 test", QByteArray("<?xml version='1.0'?>\0\xE9t\xE9t\xE9", 27), "UTF-8", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nameOf(c.bytes), QString(c.name)) << c.what;
        EXPECT_EQ(xmlGuess(c.bytes), c.number) << c.what;
    }
}

// The word encoding starts at byte 231: 21 for the declaration, 207 for the comment and 3 for "<x
// ". The search does not get that far, so the plain ASCII text counts as UTF-8, 3, and not as GBK,
// 8.
TEST(EncodingGuess, DeclaredNameBeyond200BytesIsNotSeen) {
    QByteArray doc = "<?xml version='1.0'?><!--" + QByteArray(200, ' ') + "--><x encoding='GBK'/>";
    EXPECT_EQ(xmlGuess(doc), 3);
}

// Unknown names and the empty name fall back to 4, the number of System. Only ERROR gives 0, so a
// caller can tell a contradiction from a name it does not know.
TEST(EncodingGuess, NamesMapWithoutRegardToCase) {
    const std::vector<std::pair<const char16_t*, int>> names = {
        {u"UTF-8", 3}, {u"Utf8", 3}, {u"UTF-16", 2}, {u"utf16", 2}, {u"utf-32", 1}, {u"ShiftJIS", 5},
        {u"SHIFT-JIS", 5}, {u"GB2312", 6}, {u"BIG5", 7}, {u"gbk", 8}, {u"ERROR", 0}, {u"System", 4},
        {u"latin1", 4}, {u"", 4}};
    for (const auto& n : names) EXPECT_EQ(encodingNumberOfName(n.first), n.second) << QString::fromUtf16(n.first).toStdString();
}

// JSON has no System fallback: even two bytes such as [] give UTF-8, where a short XML text gives
// 4. UTF-16 without a mark is recognised from four bytes with zeros in second and fourth place;
// "{\0" is too short for that and stays 3. Both UTF-16 marks give 2, so the number does not tell
// the byte order.
TEST(EncodingGuess, JsonTable) {
    const std::vector<std::pair<QByteArray, int>> cases = {
        {QByteArray("\x7B\x00\x22\x00", 4), 2},
        {QByteArray("[]"), 3},
        {QByteArray("{\"a\":1}"), 3},
        {QByteArray("\xFF\xFE{\0", 4), 2},
        {QByteArray("\xFE\xFF\0{", 4), 2},
        {QByteArray("\xEF\xBB\xBF{}"), 3},
        {QByteArray("{\0", 2), 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(guessJsonEncoding(reinterpret_cast<const unsigned char*>(c.first.constData()), c.first.size()),
                  c.second)
            << c.first.toHex().constData();
}

TEST(TextEncoding, IsTextUnicodeTellsUtf16FromBytes) {
    const QString text = QStringLiteral("<?xml version=\"1.0\"?>\r\n<a>Bush hid the facts</a>");
    const QByteArray wide = utf16le(text);
    EXPECT_TRUE(platform::IsTextUnicode(wide.constData(), wide.size(), nullptr));
    EXPECT_TRUE(platform::IsTextUnicode(utf32le(text).constData(), utf32le(text).size(), nullptr));
    // One-byte texts, even those whose byte pairs look like CJK characters.
    for (const QByteArray& narrow : {text.toUtf8(), QByteArray("Bush hid the facts"), QByteArray("this app can break")})
        EXPECT_FALSE(platform::IsTextUnicode(narrow.constData(), narrow.size(), nullptr)) << narrow.constData();
    // A big-endian mark, or an odd length, is not little-endian UTF-16.
    const QByteArray reversed = QByteArray("\xFE\xFF", 2) + utf16le(text).mid(1) + QByteArray(1, 0);
    EXPECT_FALSE(platform::IsTextUnicode(reversed.constData(), reversed.size(), nullptr));
    EXPECT_FALSE(platform::IsTextUnicode(wide.constData(), wide.size() - 1, nullptr));
    const QByteArray marked = QByteArray("\xFF\xFE", 2) + utf16le(QStringLiteral("\u4E2D\u6587"));
    // Starting from 0 makes sure that the flag tested below was set by the call.
    int result = 0;
    EXPECT_TRUE(platform::IsTextUnicode(marked.constData(), marked.size(), &result));
    EXPECT_TRUE(result & platform::IS_TEXT_UNICODE_SIGNATURE);
    EXPECT_FALSE(platform::IsTextUnicode("a", 1, nullptr));
}

// Only the range 0x80 to 0x9F differs from Latin-1, so most rows lie there or at its edges. 0x81
// has no character in the code page and maps to the control character of the same number.
TEST(TextEncoding, CodePageIsWindows1252) {
    EXPECT_EQ(platform::systemCodePage(), 1252);
    const std::vector<std::pair<unsigned char, char16_t>> table = {
        {0x41, u'A'}, {0x80, u'\u20AC'}, {0x81, u'\u0081'}, {0x8A, u'\u0160'}, {0x99, u'\u2122'},
        {0x9F, u'\u0178'}, {0xA0, u'\u00A0'}, {0xE9, u'\u00E9'}, {0xFF, u'\u00FF'}, {0x00, u'\0'}};
    // The byte is printed as an int, since an unsigned char would appear as a raw character in the
    // message.
    for (const auto& e : table) EXPECT_EQ(platform::codePageToUnicode(e.first), e.second) << int(e.first);
}
