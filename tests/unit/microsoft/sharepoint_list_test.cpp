// SharepointList's own logic: the cells it makes in place (texts, date-times
// and folder paths), the start folder and the children addresses, which
// next-page links it follows, the name filter, and its saved parameters.
#include "sharepoint_list.h"

#include "cell_format.h"
#include "contract/row_helpers.h"
#include "scripted_curl.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The connection takes the address of the owner, so the owner has to be declared, and therefore
// built, before it. Keeping all three together also keeps the connection alive as long as the
// parsed root is in use.
struct Parsed {
    StubAction owner{nullptr};
    GraphConnection connection{&owner, XMLNode::emptyNode()};
    DomNode root;
    explicit Parsed(const QByteArray& json) { root = connection.parseAnswer(json); }
};

// A missing value and an empty text are different results: the first must read as missing, the
// second as a text of length zero. For Missing the expected text is null and is not read.
enum Kind { Missing, Text };
struct Expect {
    Kind kind;
    const char* text;
};

QString cellOf(const char* cell) { return cell::readText(cell); }

TEST(SharepointListCells, TextAndDateTimeCells) {
    // The member "after" stands last, directly behind "n". It is the neighbour that a write beyond
    // the end of a cell would damage.
    const QByteArray json = R"({"@odata.context":"x","s":"Chair","e":"","o":{"k":"v"},"a":[1,2],)"
                            R"("d":"2024-05-30T16:02:11Z","f":"2024-05-30T16:02:11.123Z","ten":"2024-05-30",)"
                            R"("short":"2024","n":"42","after":"next"})";
    struct Case {
        const char16_t* member;
        Expect text;
        Expect dateTime;
    };
    // The two writers differ only for texts longer than ten characters: the date-time writer puts
    // a space where the "T" was and drops the final "Z", so 2024-05-30T16:02:11Z becomes
    // 2024-05-30 16:02:11. Fractions of a second stay. Objects and arrays count as missing for
    // both, just like a member that is absent.
    const Case cases[] = {
        {u"s", {Text, "Chair"}, {Text, "Chair"}},
        {u"e", {Text, ""}, {Text, ""}},
        {u"o", {Missing, nullptr}, {Missing, nullptr}},
        {u"a", {Missing, nullptr}, {Missing, nullptr}},
        {u"absent", {Missing, nullptr}, {Missing, nullptr}},
        {u"d", {Text, "2024-05-30T16:02:11Z"}, {Text, "2024-05-30 16:02:11"}},
        {u"f", {Text, "2024-05-30T16:02:11.123Z"}, {Text, "2024-05-30 16:02:11.123"}},
        // Ten characters or fewer: no time to cut, the text as sent.
        {u"ten", {Text, "2024-05-30"}, {Text, "2024-05-30"}},
        {u"short", {Text, "2024"}, {Text, "2024"}},
        {u"n", {Text, "42"}, {Text, "42"}},
        {u"D", {Text, "2024-05-30T16:02:11Z"}, {Text, "2024-05-30 16:02:11"}},  // member names without case
    };
    for (const Case& c : cases) {
        for (int writer = 0; writer < 2; ++writer) {
            // Parsed anew for each writer, because a cell made in place changes the answer's own
            // text. A second writer on the same tree would see what the first one left.
            Parsed p(json);
            char* slot = nullptr;
            if (writer == 0) SharepointList::textCell(p.root, c.member, &slot);
            else SharepointList::dateTimeCell(p.root, c.member, &slot);
            const Expect& e = writer == 0 ? c.text : c.dateTime;
            const std::string what = std::string(writer ? "dateTime " : "text ") + QString::fromUtf16(c.member).toStdString();
            // Even a missing value must set the slot; a null pointer is never the sign for
            // "missing".
            ASSERT_NE(slot, nullptr) << what;
            if (e.kind == Missing) {
                EXPECT_TRUE(cell::isMissingText(slot)) << what;
                continue;
            }
            EXPECT_EQ(cellOf(slot), QString::fromUtf8(e.text)) << what;
            // An empty text uses the one shared empty cell, so the pointer itself is compared and
            // not just the content.
            if (!*e.text) EXPECT_EQ(slot, emptyCell()) << what;
            // Made in place: the cell's units are the answer's own, and the
            // next text of the answer is untouched.
            const DomNode m = p.root.childNode(c.member);
            int used = 0;
            // The prefix gives the length in 16-bit units with the closing zero counted, and
            // "used" receives the bytes the prefix itself takes. "Chair" has L = 6, so its zero
            // lies 2 * 5 = 10 bytes after the start of the text.
            const uint32_t L = cell::readPrefix(reinterpret_cast<const unsigned char*>(slot), &used);
            if (*e.text) EXPECT_EQ(reinterpret_cast<const char16_t*>(slot + used), m.text(0)) << what;
            // Starts at 1 so that the zero expected below must have come from the cell.
            char16_t last = 1;
            // Copied bytewise because the text may start at an odd address, where a direct 16-bit
            // read is not allowed.
            std::memcpy(&last, slot + used + 2 * (L - 1), 2);
            EXPECT_EQ(last, 0) << what;
            EXPECT_EQ(QString::fromUtf16(p.root.childNode(u"after").text(0)), QStringLiteral("next"));
        }
    }
}

// The two leading blanks of each path are room for the cell's length prefix: two 16-bit
// characters, four bytes. The texts run from none to 20000 characters to cover short and long
// prefixes, and one holds a character outside the basic plane, which takes two units.
TEST(SharepointListCells, PathCellsUseTheReservedRoom) {
    const QString longName(300, QLatin1Char('n'));
    const QString veryLong(20000, QLatin1Char('v'));
    const QString paths[] = {QStringLiteral("  "), QStringLiteral("  a"), QStringLiteral("  Docs/a.txt"),
                             QStringLiteral("  ") + longName, QStringLiteral("  ") + veryLong,
                             QStringLiteral("  r\u00e9sum\u00e9/\U0001F600.txt")};
    for (const QString& original : paths) {
        QString path = original;
        // QString shares its buffer between copies until one is written to. pathCell() writes into
        // the buffer, so it has to detach first, or this copy and the original would change as
        // well.
        const QString shared = path;  // a copy that shares the text is left as it was
        char* slot = nullptr;
        SharepointList::pathCell(path, &slot);
        EXPECT_EQ(cellOf(slot), original.mid(2)) << original.size();
        // Read only after the call, since detaching moves the text to another buffer. constData()
        // does not detach again, so the address is the one the cell was made in.
        const char* room = reinterpret_cast<const char*>(path.constData());
        // The cell may begin at any of the four reserved bytes, because the prefix must end right
        // where the text begins and need not fill the room.
        EXPECT_TRUE(slot >= room && slot < room + 4) << original.size();
        EXPECT_EQ(shared, original);
        EXPECT_EQ(path.mid(2), original.mid(2));
    }
    // With fewer than two characters there is no room for a prefix. Nothing may be written then,
    // and the shared empty cell is given instead.
    for (const QString& tooShort : {QString(), QStringLiteral(" ")}) {
        QString path = tooShort;
        char* slot = nullptr;
        SharepointList::pathCell(path, &slot);
        EXPECT_EQ(slot, emptyCell());
    }
}

TEST(SharepointListAddresses, StartFolderAndChildren) {
    struct Case {
        const char* dir;
        const char* tail;
    };
    const Case cases[] = {
        {"", "root/children"},
        {"/", "root/children"},
        {"\\", "root/children"},
        {"//", "root/children"},
        {"\\Shared\\Reports\\", "root:/Shared/Reports:/children"},
        {"/Shared Documents/Q 1/", "root:/Shared%20Documents/Q%201:/children"},
        {"Docs", "root:/Docs:/children"},
        {"a\"b/c#d?e", "root:/a%22b/c%23d%3Fe:/children"},
        {"r\u00e9sum\u00e9", "root:/r%C3%A9sum%C3%A9:/children"},
        {"a%2Fb/..c", "root:/a%252Fb/..c:/children"},
        // Names curl would fold: another folder would be listed.
        {"Docs/../../..", nullptr},
        {"..", nullptr},
        {"\\.\\Docs", nullptr},
        {"Docs//Sub", nullptr},
        {"///", nullptr},
    };
    for (const Case& c : cases) {
        const QString folder = SharepointList::startFolder(QString::fromUtf8(c.dir));
        QString path = QStringLiteral("unchanged");
        EXPECT_EQ(SharepointList::childrenPath(QStringLiteral("h,1,2"), QStringLiteral("b!x"), folder, &path),
                  c.tail != nullptr)
            << c.dir;
        EXPECT_EQ(path, c.tail ? QStringLiteral("sites/h,1,2/drives/b!x/") + QString::fromUtf8(c.tail)
                               : QStringLiteral("unchanged"))
            << c.dir;
    }
}

TEST(SharepointListAddresses, WhatAFolderListingIs) {
    struct Case {
        const char* body;  // the "body" member of a batch answer entry
        bool listing;
    };
    const Case cases[] = {
        {R"({"value":[{"name":"a.txt"}]})", true},
        {R"({"@odata.context":"x","value":[],"@odata.nextLink":"y"})", true},
        {R"({"value":[1]})", true},
        {R"({"@odata.context":"x"})", false},
        {R"({"value":{"name":"a.txt"}})", false},
        {R"({"value":{}})", false},
        {R"({"value":"PGh0bWw+"})", false},
        {R"({"value":null})", false},
        {R"("PGh0bWw+PC9odG1sPg==")", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        const QByteArray answer = c.body ? QByteArray(R"({"id":"0","status":200,"body":)") + c.body + "}"
                                         : QByteArray(R"({"id":"0","status":200})");
        Parsed p(answer);
        EXPECT_EQ(SharepointList::isFolderListing(p.root.childNode(u"body")), c.listing) << answer.constData();
    }
}

// The link must begin with the complete endpoint, including the slash after the version. A
// comparison that ended at the host name would also accept a longer host that merely starts the
// same way, or one placed behind an "@". What follows the prefix is handed on unchanged, query
// included, and may be empty.
TEST(SharepointListAddresses, OnlyLinksToTheEndpointAreFollowed) {
    struct Case {
        const char* link;
        bool follows;
        const char* relative;
    };
    const Case cases[] = {
        {"https://graph.microsoft.com/v1.0/sites?search=a&$skiptoken=3", true, "sites?search=a&$skiptoken=3"},
        {"https://graph.microsoft.com/v1.0/", true, ""},
        {"https://graph.microsoft.com/beta/sites", false, nullptr},
        {"http://graph.microsoft.com/v1.0/sites", false, nullptr},
        {"https://graph.microsoft.com.evil.example/v1.0/sites", false, nullptr},
        {"https://graph.microsoft.com@evil.example/v1.0/sites", false, nullptr},
        {"https://evil.example/?https://graph.microsoft.com/v1.0/", false, nullptr},
        {"sites/x/children", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        QString relative = QStringLiteral("unchanged");
        EXPECT_EQ(SharepointList::relativeLink(QString::fromUtf8(c.link), &relative), c.follows) << c.link;
        // The output is checked only for links that are followed; after false, callers should not
        // rely on it.
        if (c.follows) EXPECT_EQ(relative, QString::fromUtf8(c.relative)) << c.link;
    }
}

// exactMatch() asks for the whole name, so "*.PDF" takes "Report.Pdf" but not "report.pdf.txt",
// and "*.pdf" does not take "pdf", which lacks the dot.
TEST(SharepointListFilter, ShellWildcardOverTheWholeNameWithoutCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // In "[!]a]*" the first "]" belongs to the set, which then excludes both "]" and "a": "bx"
    // matches, "]x" does not. The doubled backslashes are one in the pattern, so "\[!a*" begins
    // with a plain bracket and matches "[!abc".
    const Case cases[] = {
        {"*.PDF", "report.pdf", true},   {"*.PDF", "Report.Pdf", true},  {"*.PDF", "report.pdf.txt", false},
        {"*.pdf", "pdf", false},         {"report?.txt", "report1.txt", true},
        {"report?.txt", "report12.txt", false},
        {"[ab]*", "Beta.txt", true},     {"[ab]*", "gamma", false},      {"[!a]*", "alpha", false},
        {"[!a]*", "beta", true},         {"*", "anything at all", true}, {"Q 1", "q 1", true},
        {"\\[!a*", "[!abc", true},     {"\\*.txt", "a.txt", false},   {"\\*.txt", "*.txt", true},
        // Brackets a shell reads as themselves: a "[" left open, a "]" outside a set.
        {"[abc", "[abc", true},          {"a[b.pdf", "A[B.PDF", true},  {"*]*", "x]y", true},
        {"*[draft", "report [draft", true},
        // A "]" first in a set belongs to it; ranges; an escaped "-" is no range.
        {"[]a]*", "]x", true},           {"[!]a]*", "]x", false},       {"[!]a]*", "bx", true},
        {"report[1-3].pdf", "report2.pdf", true}, {"report[1-3].pdf", "report4.pdf", false},
        {"[a\\-c]", "-", true},          {"[a\\-c]", "b", false},
        // Characters special to regular expressions are plain in a wildcard.
        {"a+b(1).pdf", "a+b(1).pdf", true}, {"a.b", "axb", false},      {"^$|x", "^$|x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SharepointList::wildcardOf(QString::fromUtf8(c.pattern)).exactMatch(QString::fromUtf8(c.name)),
                  c.matches)
            << c.pattern << " " << c.name;
}

// Saves under the action's own name, so the result is the whole element and can be compared
// character by character.
QString saveOf(SharepointList& a) {
    WideStream out;
    a.saveParameters(out, QString::fromUtf8(a.getName()));
    return out.str();
}

TEST(SharepointListSettings, DefaultsSaveOrderAndNames) {
    ScriptedCurl curl;
    GlobalParameters gp;
    gp.clearSecrets = 1;
    SharepointList defaults(XMLNode::emptyNode(), &gp);
    EXPECT_EQ(defaults.operation, 4);
    EXPECT_EQ(defaults.outputType, 2);
    EXPECT_FALSE(defaults.recurse);
    EXPECT_EQ(defaults.limit, 0);
    EXPECT_EQ(defaults.category, 3);
    EXPECT_EQ(defaults.inputPinCount, 0);
    EXPECT_STREQ(defaults.getName(), "SharepointList");
    EXPECT_EQ(defaults.getAlternativeNames(), QStringList{"halyx2.sharepointdownload"});
    // Values at their defaults are left out; only the version is written.
    EXPECT_EQ(saveOf(defaults), QStringLiteral("<SharepointList version='3.29'/>\n"));
    EXPECT_FALSE(defaults.reset());

    QString error;
    // The attributes stand here in another order than they are saved in, so the order in the
    // result comes from the code and not from the input. Each value also differs from its default,
    // or it would not appear.
    const XMLNode node = XMLNode::parseString(
        QStringLiteral("<SharepointList nRetry='1' limit='7' recurse='1' outputType='0' dir='\\Shared\\&lt;x&gt;' "
                       "fileFilter='*.pdf' operation='2' siteName='S'/>"),
        &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    SharepointList a(node, &gp);
    // The action's own attributes come first and those of the connection, siteName and nRetry,
    // after them. The angle brackets in dir are unescaped on reading and must be escaped again on
    // saving, or the element could not be read back.
    EXPECT_EQ(saveOf(a), QStringLiteral("<SharepointList version='3.29' operation='2' fileFilter='*.pdf' "
                                        "dir='\\Shared\\&lt;x&gt;' outputType='0' recurse='1' limit='7' "
                                        "siteName='S' nRetry='1'/>\n"));
    // The caller owns the copy and deletes it.
    ActionItem* copy = a.create(node, &gp);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(saveOf(*static_cast<SharepointList*>(copy)), saveOf(a));
    delete copy;
}

}  // namespace
