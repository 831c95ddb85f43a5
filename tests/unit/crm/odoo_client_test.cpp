// Pure logic of the Odoo client: escaping of values for XML-RPC bodies, the
// characters XML cannot hold, database names that can name a host, relation
// values sent back as arrays, and XML-RPC values as cells.
#include "odoo_client.h"
#include "odoo_read.h"
#include "odoo_write.h"

#include "cell_format.h"
#include "main_ui.h"
#include "test_action.h"

#include <gtest/gtest.h>

namespace {

// Escapes text for element content, not for attributes, so quotes can stay as they are.
TEST(OdooEscape, ValuesForStringAndIntElements) {
    // Blanks at either end become &#32; so that trimming cannot eat them, while inner blanks stay:
    // " x " gives "&#32;x&#32;" but "a  b" is unchanged. A carriage return needs &#13; because an
    // XML parser turns a raw CR LF into a single LF. An input that already reads &#32; gets its
    // ampersand escaped and so arrives as those five characters.
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"a<b&c", u"a&lt;b&amp;c"},
        {u"a>b", u"a&gt;b"},
        {u"x]]>y", u"x]]&gt;y"},
        {u" x ", u"&#32;x&#32;"},
        {u"  ", u"&#32;&#32;"},
        {u" ", u"&#32;"},
        {u"a  b", u"a  b"},
        {u"a\r\nb", u"a&#13;\nb"},
        {u"tab\there", u"tab\there"},
        {u"\"quotes' stay\"", u"\"quotes' stay\""},
        {u"&#32;", u"&amp;#32;"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OdooClient::xmlEscape(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
}

// These characters have no legal form in XML 1.0, not even as a reference, so escaping cannot help
// and the text has to be refused.
TEST(OdooEscape, CharactersXmlCannotHold) {
    // Below 0x20 only tab, line feed and carriage return are allowed; 0x7F is allowed as well. A
    // surrogate counts when its high half comes directly before its low half, so the emoji passes
    // while a lone half or a swapped pair fails.
    const struct {
        QString text;
        bool carried;
    } cases[] = {
        {QStringLiteral("plain \t\r\n text"), true},
        {QString::fromUtf16(u"caf\u00e9 \U0001F600"), true},
        {QString(QChar(0x7F)), true},
        {QStringLiteral("nul") + QChar(0), false},
        {QStringLiteral("bell\a"), false},
        {QStringLiteral("form\f"), false},
        {QString(QChar(0x1F)), false},
        {QString(QChar(0xFFFE)), false},
        {QString(QChar(0xFFFF)), false},
        {QString(QChar(0xD83D)), false},                              // high half alone
        {QString(QChar(0xDE00)) + QChar(0xD83D), false},              // halves in the wrong order
        {QStringLiteral("end") + QChar(0xD83D), false},
    };
    for (const auto& c : cases) EXPECT_EQ(OdooClient::xmlCanCarry(c.text), c.carried) << c.text.toStdString();
}

// A database name passes if it is a single DNS label: ASCII letters, digits and inner hyphens, 1
// to 63 characters long.
TEST(OdooDatabase, OnlyAHostLabelNamesTheHost) {
    for (const char* ok : {"acme-erp", "a", "A1", "x-y-z", "0123"})
        EXPECT_TRUE(odoo::isDatabaseLabel(QString::fromLatin1(ok))) << ok;
    // 63 characters is the longest label allowed; the test with 64 below is the other side of that
    // limit.
    EXPECT_TRUE(odoo::isDatabaseLabel(QString(63, QLatin1Char('d'))));
    // A dot, slash, hash, colon or at sign would change which host an address made with the name
    // points to. A hyphen may not come first or last.
    for (const char* bad : {"", "evil.example#", "evil.example/", "a.b", "-a", "a-", "a b", "a_b", "a@b", "a:1",
                            "%61"})
        EXPECT_FALSE(odoo::isDatabaseLabel(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(odoo::isDatabaseLabel(QString(64, QLatin1Char('d'))));
    // A letter outside ASCII is refused too, so a check that accepts Unicode letters would fail
    // here.
    EXPECT_FALSE(odoo::isDatabaseLabel(QString::fromUtf16(u"caf\u00e9")));
}

// Gives each test a fresh client made from an empty node, that is, with default settings.
class OdooClientTest : public ::testing::Test {
protected:
    // Declared before client because client takes its address: members are built in this order and
    // destroyed in the reverse one.
    StubAction owner;
    OdooClient client{&owner, XMLNode::emptyNode()};
};

// arrayValue() returns true and fills xml when the cell is exactly one well-formed array element
// from its first character to its end. Otherwise it returns false, and the cell is to be sent as
// an ordinary string.
TEST_F(OdooClientTest, ArrayTextsSentAsTheValueTheySpell) {
    // The accepted text is written anew from what was parsed, not copied. That is why layout
    // between elements disappears, and why "&lt;b&gt; ]]&gt;" comes back as "&lt;b> ]]&gt;", with
    // the > escaped just where it ends ]]>. The cell with a member after its array shows why a
    // matching start is not enough: pasted in as XML, it would add a user_id member to the
    // request.
    const struct {
        const char* name;
        const char16_t* cell;
        const char16_t* sent;  // null: sent as a string
    } cases[] = {
        {"relation as read",
         u"<array><data><value><int>3</int></value><value><string>Acme</string></value></data></array>",
         u"<array><data><value><int>3</int></value><value><string>Acme</string></value></data></array>"},
        {"layout between elements goes, blanks of a string stay",
         u"<array>\n <data>\n  <value><string> A b </string></value>\n </data>\n</array>\n",
         u"<array><data><value><string> A b </string></value></data></array>"},
        {"escapes are written again",
         u"<array><data><value><string>a &amp; &lt;b&gt; ]]&gt; &#13;</string></value></data></array>",
         u"<array><data><value><string>a &amp; &lt;b> ]]&gt; &#13;</string></value></data></array>"},
        {"empty array", u"<array><data/></array>", u"<array><data/></array>"},
        {"a member added after it",
         u"<array><data/></array></value></member><member><name>user_id</name><value><int>2</int></value></member>",
         nullptr},
        {"cut", u"<array><data><value><int>3</int></value>", nullptr},
        {"two arrays", u"<array><data/></array><array><data/></array>", nullptr},
        {"text after it", u"<array><data/></array>x", nullptr},
        {"a character XML cannot hold", u"<array><data><value><string>&#1;</string></value></data></array>", nullptr},
        {"struct", u"<struct><member><name>a</name></member></struct>", nullptr},
        {"capitals", u"<Array><data/></Array>", nullptr},
        {"not at the start", u" <array><data/></array>", nullptr},
    };
    for (const auto& c : cases) {
        QString xml;
        const bool isArray = client.arrayValue(QString::fromUtf16(c.cell), &xml);
        EXPECT_EQ(isArray, c.sent != nullptr) << c.name;
        // The text is compared when an array was both expected and found; a wrong verdict is
        // already reported by the line above.
        if (c.sent && isArray) EXPECT_EQ(xml, QString::fromUtf16(c.sent)) << c.name;
    }
}

// Parses a whole answer with the client's own reader and document, then turns each value of its
// array into a cell.
TEST_F(OdooClientTest, ValuesBecomeCells) {
    // The line breaks between elements are layout and must not reach the cells, while the blanks
    // in "  padded " belong to the value.
    const QByteArray answer =
        "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><array><data>\n"
        "<value><int>7</int></value>\n"
        "<value><string>  padded </string></value>\n"
        "<value><string></string></value>\n"
        "<value><boolean>0</boolean></value>\n"
        "<value><array><data>\n<value><int>3</int></value>\n<value><string>Acme &amp; Co</string></value>\n"
        "</data></array></value>\n"
        "<value><struct>\n<member>\n<name>k</name>\n<value><int>1</int></value>\n</member>\n</struct></value>\n"
        "</data></array></value>\n</param>\n</params>\n</methodResponse>\n";
    // The source gets raw pointers into answer, so answer must stay alive and unchanged while it
    // is read. The range is set before reset() so that the reader starts on the new text.
    client.answerSource.cur = answer.constData();
    client.answerSource.end = answer.constData() + answer.size();
    client.reader.reset();
    DomNode root;
    client.document.parse(&root, &client.reader);
    // The root is methodResponse, so the five steps are params, param, value, array and data.
    const DomNode data = root.childNodeAt(0).childNodeAt(0).childNodeAt(0).childNodeAt(0).childNodeAt(0);
    ASSERT_EQ(data.childCount(), 6);
    // Simple types give their bare text, so the boolean is 0 and not a word. Arrays and structs
    // are written as XML again without layout; the array has the form that arrayValue() takes back
    // when the cell is sent.
    const QString expected[] = {
        QStringLiteral("7"),
        QStringLiteral("  padded "),
        QStringLiteral(""),
        QStringLiteral("0"),
        QStringLiteral("<array><data><value><int>3</int></value><value><string>Acme &amp; Co</string></value>"
                       "</data></array>"),
        QStringLiteral("<struct><member><name>k</name><value><int>1</int></value></member></struct>"),
    };
    // Six slots for the values and a seventh for the missing one.
    char* cells[7] = {};
    for (int i = 0; i < 6; ++i) {
        // The inner childNodeAt(0) steps from the value element to its type element, such as int
        // or string.
        client.valueToColumn(i, data.childNodeAt(i).childNodeAt(0), cells);
        // This matters most for index 2: an empty string element is an empty cell, not a missing
        // one.
        EXPECT_FALSE(cell::isMissingText(cells[i])) << i;
        EXPECT_EQ(cell::readText(cells[i]), expected[i]) << i;
    }
    // An empty node stands for a value that is not there, and it must give the missing cell.
    client.valueToColumn(6, DomNode(), cells);
    EXPECT_TRUE(cell::isMissingText(cells[6]));
}

// Saves a read action with values and a write action with defaults, and checks the exact text of
// the first and the absence of attributes in the second.
TEST(OdooSave, OnlyWhatDiffersAndInItsOrder) {
    MainUI::setLogSink([](LogLevel, const QString&) {});
    QString error;
    const XMLNode node = XMLNode::parseString(
        QStringLiteral("<OdooRead selectedFields='name,,email' paramLimit='${n}' userFilter='&lt;value/&gt;' "
                       "selectedTableName='Contact' selectedTableLabel='res.partner' username='u' password='p&amp;q' "
                       "databaseName='acme' curlParam='-v' nRetry='3'/>"),
        &error);
    ASSERT_FALSE(node.isEmpty()) << error.toStdString();
    OdooRead read(node, nullptr);
    // The empty part between two commas is kept, so that saving gives 'name,,email' again.
    EXPECT_EQ(read.selectedFields, (QStringList{"name", "", "email"}));
    WideStream out;
    read.saveParameters(out, QStringLiteral("OdooRead"));
    const QString text = out.str();
    // Compares from the first attribute of interest; what is written before it is not part of this
    // test.
    const QString tail = text.mid(text.indexOf(QLatin1String(" selectedFields=")));
    // Without global parameters the password stays in clear.
    EXPECT_EQ(tail, QStringLiteral(" selectedFields='name,,email' paramLimit='${n}' userFilter='&lt;value/&gt;' "
                                   "selectedTableName='Contact' selectedTableLabel='res.partner' username='u' ep='0' "
                                   "password='p&amp;q' databaseName='acme' curlParam='-v' nRetry='3'/>\n"));

    OdooWrite defaults(XMLNode::emptyNode(), nullptr);
    WideStream none;
    defaults.saveParameters(none, QStringLiteral("OdooWrite"));
    // The equals sign makes this a search for attributes, so a name that appears in some other
    // text does no harm.
    for (const char* attr : {"operation", "selectedTableName", "username", "password", "databaseName", "nRetry",
                             "curlParam"})
        EXPECT_FALSE(none.str().contains(QString::fromLatin1(attr) + QLatin1Char('='))) << attr;
    EXPECT_TRUE(none.str().endsWith(QStringLiteral("/>\n")));
    MainUI::setLogSink(nullptr);
}

}  // namespace
