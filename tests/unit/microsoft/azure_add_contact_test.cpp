// AzureAddContact's conversions between cell texts and Graph members: the
// JSON written for creation (lists, addresses, e-mails, each escaped), the
// cells read back from parsed answers, ids as path segments, the users
// filter, and the saved parameters.
#include "azure_add_contact.h"
#include "web/url_path.h"

#include "cell_format.h"
#include "xml_node.h"

#include <gtest/gtest.h>

namespace {

// Followed by a bracket, u8 is an ordinary name and not the prefix of a literal.
QString u8(const char* s) { return QString::fromUtf8(s); }

// The result ends in a comma so that another member can follow it directly. Entries are kept
// exactly as typed, blanks and empty ones included, so an empty cell gives a list with one empty
// string and not an empty list.
TEST(AzureAddContactJson, CommaListToJsonArray) {
    struct Case { const char* cell; const char* json; };
    const Case cases[] = {
        {"a,b", "[\"a\",\"b\"],"},
        {"", "[\"\"],"},
        {"a,,b", "[\"a\",\"\",\"b\"],"},
        {" a , b", "[\" a \",\" b\"],"},
        {"say \"hi\"", "[\"say \\\"hi\\\"\"],"},
        {"c:\\dir", "[\"c:\\\\dir\"],"},
        // Control characters are escaped too: a raw one would make the batch invalid.
        {"red\tblue,line\nbreak", "[\"red\\tblue\",\"line\\nbreak\"],"},
        {"x\"],\"y", "[\"x\\\"]\",\"\\\"y\"],"},
        {"\x01", "[\"\\u0001\"],"},
    };
    for (const Case& c : cases) EXPECT_EQ(AzureAddContact::commaListToJsonArray(u8(c.cell)), u8(c.json)) << c.cell;
}

// The number of parts decides what the fourth one means. With four it is the country; with five or
// more it is the state, the fifth is the country and the rest is ignored. Empty parts are left out
// except the street, which is always written: "a,,,,b" has five parts and gives only street a and
// country b.
TEST(AzureAddContactJson, AddressToJson) {
    struct Case { const char* cell; const char* json; };
    const Case cases[] = {
        {"1 Main St", "{\"street\":\"1 Main St\"},"},
        {"", "{\"street\":\"\"},"},
        {"1 Main,98052,Redmond,USA", "{\"street\":\"1 Main\",\"postalCode\":\"98052\",\"city\":\"Redmond\","
                                     "\"countryOrRegion\":\"USA\"},"},
        {"1 Main,98052,Redmond,WA,USA,extra", "{\"street\":\"1 Main\",\"postalCode\":\"98052\",\"city\":\"Redmond\","
                                              "\"state\":\"WA\",\"countryOrRegion\":\"USA\"},"},
        {",,Paris,", "{\"street\":\"\",\"city\":\"Paris\"},"},
        {"a,,,,b", "{\"street\":\"a\",\"countryOrRegion\":\"b\"},"},
        {"x,98052", "{\"street\":\"x\",\"postalCode\":\"98052\"},"},
        {"1 \"Main\"\n2nd floor", "{\"street\":\"1 \\\"Main\\\"\\n2nd floor\"},"},
    };
    for (const Case& c : cases) EXPECT_EQ(AzureAddContact::addressToJson(u8(c.cell)), u8(c.json)) << c.cell;
}

// Unlike the plain comma list, entries are trimmed and blank ones dropped, so a cell of commas and
// blanks gives an empty array. The last opening angle bracket divides name from address, which
// lets a name contain one itself, and a missing closing bracket is accepted.
TEST(AzureAddContactJson, EmailListToJson) {
    struct Case { const char* cell; const char* json; };
    const Case cases[] = {
        {"", "[],"},
        {" , ,", "[],"},
        {"ann@x.test", "[{\"address\":\"ann@x.test\"}],"},
        {" Ann Lee < ann@x.test > ", "[{\"address\":\"ann@x.test\",\"name\":\"Ann Lee\"}],"},
        {"Ann Lee <ann@x.test>,  bob@x.test", "[{\"address\":\"ann@x.test\",\"name\":\"Ann Lee\"},"
                                              "{\"address\":\"bob@x.test\"}],"},
        {"a<b<c@x.test>", "[{\"address\":\"c@x.test\",\"name\":\"a<b\"}],"},
        {"No End <n@x.test", "[{\"address\":\"n@x.test\",\"name\":\"No End\"}],"},
        {"\"Q\" <q\"@x.test>", "[{\"address\":\"q\\\"@x.test\",\"name\":\"\\\"Q\\\"\"}],"},
    };
    for (const Case& c : cases) EXPECT_EQ(AzureAddContact::emailListToJson(u8(c.cell)), u8(c.json)) << c.cell;
}

// An id must stay a single path segment, so a slash or question mark in it is percent-encoded. An
// empty id, "." and ".." are refused, because encoding cannot help there: dots are left as they
// are, and URL handling resolves such segments away, which would address another resource. Three
// dots are an ordinary name.
TEST(AzureAddContactPaths, IdsAreOneSegment) {
    struct Case { const char* id; bool ok; const char* segment; };
    const Case cases[] = {
        {"o'brien#EXT#@fabrikam.test", true, "o%27brien%23EXT%23%40fabrikam.test"},
        {"a/b", true, "a%2Fb"},
        {"a b?c=d&e", true, "a%20b%3Fc%3Dd%26e"},
        {"AAMkAGI2==", true, "AAMkAGI2%3D%3D"},
        {"../x", true, "..%2Fx"},
        {"...", true, "..."},
        {"", false, ""},
        {".", false, ""},
        {"..", false, ""},
    };
    for (const Case& c : cases) {
        QString segment;
        EXPECT_EQ(web::pathSegment(u8(c.id), &segment), c.ok) << c.id;
        // The segment has a meaning only when the call succeeded, so a refused id is checked by
        // its result alone.
        if (c.ok) EXPECT_EQ(segment, u8(c.segment)) << c.id;
    }
}

// A quote inside the filter's string literal is doubled first and percent-encoded after that, so
// one becomes %27%27 and two become four. In the other order there would be no quote left to
// double. The quotes around the literal stay raw.
TEST(AzureAddContactPaths, UserStartFilter) {
    EXPECT_EQ(AzureAddContact::userStartFilter(u8("O'Brien")), u8("?$filter=startswith(displayName,'O%27%27Brien')"));
    EXPECT_EQ(AzureAddContact::userStartFilter(u8("Ann Lee")), u8("?$filter=startswith(displayName,'Ann%20Lee')"));
    EXPECT_EQ(AzureAddContact::userStartFilter(u8("''")), u8("?$filter=startswith(displayName,'%27%27%27%27')"));
}

// Cells read from a parsed answer, through the action's own connection.
class AzureAddContactCells : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no test sees cells or answers of another.
    AzureAddContact action{XMLNode::emptyNode(), nullptr};
    RowBuffer buffer{1024};

    DomNode parse(const char* json) { return action.connection.parseAnswer(QByteArray(json)); }
    static bool missing(const char* cell) { return cell::isMissingText(cell); }
    static QString text(const char* cell) { return cell::readText(cell); }
};

// An absent member and an empty array both give an empty text, while an explicit null gives a
// missing cell. A comma inside an entry becomes a blank, since it would read as a separator in the
// cell: "a, b" turns into a and b with two blanks between them.
TEST_F(AzureAddContactCells, ListCells) {
    struct Case { const char* json; bool missing; const char* text; };
    const Case cases[] = {
        {"{\"x\":1,\"v\":[\"a, b\",\"c\"]}", false, "a  b,c"},
        {"{\"x\":1,\"v\":[]}", false, ""},
        {"{\"x\":1}", false, ""},
        {"{\"x\":1,\"v\":null}", true, ""},
    };
    for (const Case& c : cases) {
        const DomNode root = parse(c.json);
        const char* cell = AzureAddContact::jsonArrayToCell(&buffer, root.childNode(u"v"));
        EXPECT_EQ(missing(cell), c.missing) << c.json;
        // A missing cell reads as a null QString, which equals "", so comparing its text would
        // prove nothing; the check above covers it.
        if (!c.missing) EXPECT_EQ(text(cell), u8(c.text)) << c.json;
    }
}

// The cell follows the part order that addressToJson reads. Without a state there are four parts,
// with one there are five, so the country is found again in either form. An empty object or an
// absent member therefore gives three commas, and an explicit null a missing cell. A comma in the
// street becomes a blank.
TEST_F(AzureAddContactCells, AddressCells) {
    struct Case { const char* json; bool missing; const char* text; };
    const Case cases[] = {
        {"{\"x\":1,\"v\":{\"street\":\"1 Main, Suite 2\",\"city\":\"Redmond, East\",\"postalCode\":\"98052\","
         "\"countryOrRegion\":\"USA\"}}", false, "1 Main  Suite 2,98052,Redmond, East,USA"},
        {"{\"x\":1,\"v\":{\"street\":\"s\",\"state\":\"WA\",\"countryOrRegion\":\"USA\"}}", false, "s,,,WA,USA"},
        {"{\"x\":1,\"v\":{}}", false, ",,,"},
        {"{\"x\":1}", false, ",,,"},
        {"{\"x\":1,\"v\":null}", true, ""},
    };
    for (const Case& c : cases) {
        const DomNode root = parse(c.json);
        const char* cell = AzureAddContact::addressToCell(&buffer, root.childNode(u"v"));
        EXPECT_EQ(missing(cell), c.missing) << c.json;
        if (!c.missing) EXPECT_EQ(text(cell), u8(c.text)) << c.json;
    }
}

// The name is left out when it is absent, null or the same as the address, and then no angle
// brackets are written. This returns a text and not a cell, so null, absent and empty lists all
// end up as the empty text.
TEST_F(AzureAddContactCells, EmailText) {
    struct Case { const char* json; const char* text; };
    const Case cases[] = {
        {"{\"x\":1,\"v\":[{\"name\":\"Ann Lee\",\"address\":\"ann@x.test\"},{\"name\":\"bob@x.test\","
         "\"address\":\"bob@x.test\"}]}", "Ann Lee<ann@x.test>,bob@x.test"},
        {"{\"x\":1,\"v\":[{\"address\":\"c@x.test\"},{\"name\":null,\"address\":\"d@x.test\"}]}", "c@x.test,d@x.test"},
        {"{\"x\":1,\"v\":[]}", ""},
        {"{\"x\":1,\"v\":null}", ""},
        {"{\"x\":1}", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AzureAddContact::emailText(parse(c.json).childNode(u"v")), u8(c.text)) << c.json;
}

// Member names match without regard to case, as the lookups of "a" and "A" show. Here an absent
// member is missing just like a null one, whereas the list and address cells above treat the two
// differently.
TEST_F(AzureAddContactCells, MemberTextCellsAreMadeInPlace) {
    const DomNode root = parse("{\"a\":\"Ann\",\"n\":null,\"e\":\"\"}");
    const char* cell = AzureAddContact::memberTextCell(root, u"a");
    EXPECT_EQ(text(cell), u8("Ann"));
    // The same cell on a second look: the prefix stands in the answer.
    EXPECT_EQ(AzureAddContact::memberTextCell(root, u"A"), cell);
    EXPECT_TRUE(missing(AzureAddContact::memberTextCell(root, u"n")));
    EXPECT_TRUE(missing(AzureAddContact::memberTextCell(root, u"absent")));
}

TEST(AzureAddContactParameters, SaveAndReadBack) {
    const QString element = u8("<AzureAddContact mode='3' forOther='5' UserID='uid' folder='displayName' "
                               "contactIDToDelete='contactID' givenName='' email='mail' children='kids' "
                               "otherAddresses='o&amp;a' abortOnError='1'/>");
    AzureAddContact a(XMLNode::parseString(element), nullptr);
    EXPECT_EQ(a.mode, 3);
    EXPECT_EQ(a.forOther, 5);
    EXPECT_EQ(a.fieldColumnNames[0], QString());
    EXPECT_EQ(a.fieldColumnNames[11], u8("kids"));
    // The element above does not mention this column, so the name comes from the defaults.
    EXPECT_EQ(a.fieldColumnNames[3], u8("mobilePhone"));
    WideStream out;
    a.saveParameters(out, u8("AzureAddContact"));
    // Only some of what was read is written back: forOther was 5 and is saved as 1, and
    // contactIDToDelete does not appear. The empty givenName is written out, because an attribute
    // that is left out reads back as its default.
    EXPECT_EQ(out.str(), u8("<AzureAddContact version='3.11' mode='3' forOther='1' UserID='uid' folder='displayName' "
                            "givenName='' email='mail' children='kids' otherAddresses='o&amp;a' abortOnError='1'/>\n"));

    // An action built from an empty node differs from the defaults in nothing, so only the version
    // is saved.
    AzureAddContact fresh(XMLNode::emptyNode(), nullptr);
    WideStream plain;
    fresh.saveParameters(plain, u8("AzureAddContact"));
    EXPECT_EQ(plain.str(), u8("<AzureAddContact version='3.11'/>\n"));
}

// Modes 0 to 3 have steps of their own, and the other values tried, a negative one included, fall
// to the profile step. The step is only compared and never called, so no request is sent.
TEST(AzureAddContactParameters, ModesChooseTheirRunStep) {
    struct Case { int mode; RunFunction step; };
    const Case cases[] = {
        {0, &AzureAddContact::runCreateContacts}, {1, &AzureAddContact::runReadContacts},
        {2, &AzureAddContact::runDeleteContacts}, {3, &AzureAddContact::runListUsers},
        {4, &AzureAddContact::runMyProfile},      {7, &AzureAddContact::runMyProfile},
        {-1, &AzureAddContact::runMyProfile},
    };
    for (const Case& c : cases) {
        AzureAddContact a(XMLNode::emptyNode(), nullptr);
        a.mode = c.mode;
        // The step is chosen from the mode at this call, so the mode has to be set first.
        a.selectRunFunction();
        EXPECT_EQ(a.runFunction, c.step) << c.mode;
    }
}

}  // namespace
