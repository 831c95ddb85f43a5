// The pure pieces of the Facebook and Instagram requests: links without
// their token, error codes as statuses, dates, field lists, list counts of
// parsed answers, masking, and what a save writes.
#include "facebook.h"
#include "instagram.h"
#include "social_graph_action.h"

#include "main_ui.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "saved_element.h"
#include "secrets/secret_mask.h"
#include "tree/dom_document.h"

#include <gtest/gtest.h>

namespace {

// Parses a JSON text into top. Members are built in the order they are declared, and each leans on
// an earlier one: source points into bytes and reader holds the address of source. Moving bytes or
// source further down would hand out pointers to something not yet built.
struct Parsed {
    explicit Parsed(const QByteArray& json) : bytes(json), source(bytes.constData(), bytes.constData() + bytes.size()),
                                              reader(&source, 0x100000) {
        // Detection is turned off so that the encoding set next holds for every case, even for
        // texts of two characters or none.
        reader.setAutoDetectEncoding(false);
        reader.setEncoding(3);
        reader.setArrayItemName(u"\u00FF");
        doc.singleRootUnwrap = false;
        reader.reset();
        doc.parse(&top, &reader);
    }
    QByteArray bytes;
    MemoryByteSource source;
    JsonReader reader;
    DomDocument doc;
    DomNode top;
};

}  // namespace

TEST(SocialGraph, LinksLoseOnlyTheirAccessToken) {
    // The name is matched whole and in any case, so ACCESS_TOKEN goes and my_access_token stays,
    // and a parameter without a value goes too. The question mark disappears when no parameter is
    // left, and a fragment is kept.
    const struct { const char* in; const char* out; } cases[] = {
        {"https://graph.facebook.com/v20.0/1/posts?access_token=EAA1&pretty=0&after=QV",
         "https://graph.facebook.com/v20.0/1/posts?pretty=0&after=QV"},
        {"https://h/p?fields=a&access_token=EAA1", "https://h/p?fields=a"},
        {"https://h/p?access_token=EAA1", "https://h/p"},
        {"https://h/p?ACCESS_TOKEN=x&access_token&b=1", "https://h/p?b=1"},
        {"https://h/p?my_access_token=x&b=1#frag", "https://h/p?my_access_token=x&b=1#frag"},
        {"https://h/p", "https://h/p"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(socialgraph::withoutAccessToken(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(SocialGraph, ErrorCodesAsStatuses) {
    // The text is read as a number, blanks around it ignored and the fraction cut: 4.9 gives 4 and
    // 1e3 gives 1000. Whatever is unreadable or below 1 becomes 1, and a number too large for an
    // int stops at its maximum.
    const struct { const char* code; int status; } cases[] = {
        {"100", 100}, {"190", 190}, {" 4 ", 4}, {"4.9", 4}, {"1e3", 1000},
        // Never 0, which would read as success.
        {"", 1}, {"abc", 1}, {"0", 1}, {"-3", 1}, {"nan", 1}, {"1e300", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(socialgraph::errorStatus(QString::fromUtf8(c.code)), c.status) << c.code;
}

TEST(SocialGraph, PagePartAndFieldLists) {
    EXPECT_EQ(socialgraph::pagePartOf(QStringLiteral("123_456")), QStringLiteral("123"));
    // The cut is at the last underscore, so only the final part is dropped; an id without one
    // comes back whole.
    EXPECT_EQ(socialgraph::pagePartOf(QStringLiteral("1_2_3")), QStringLiteral("1_2"));
    EXPECT_EQ(socialgraph::pagePartOf(QStringLiteral("123")), QStringLiteral("123"));
    EXPECT_EQ(socialgraph::splitFields(QString()), QStringList());
    EXPECT_EQ(socialgraph::splitFields(QStringLiteral("a;;b")), (QStringList{"a", "", "b"}));
    // The three count names are swapped for Graph expressions; summary(1).limit(0) asks for the
    // total without the entries. The match is by exact case, so nlikes passes through as an
    // ordinary field.
    EXPECT_EQ(Facebook::graphFieldList({"message", "nShares", "nLikes", "nComments", "nlikes"}),
              QStringLiteral("message,shares,reactions.summary(1).limit(0),comments.summary(1).limit(0),nlikes"));
}

TEST(SocialGraph, DatesForSinceAndUntil) {
    // Year-month-day is turned into month/day/year by moving the three parts, without padding or a
    // calendar check, so 2024-13-45 passes. An empty stored date is fine and means no date, but a
    // stored one that expands to nothing fails, which is why both texts are passed.
    const struct { const char* stored; const char* expanded; bool ok; const char* text; } cases[] = {
        {"2024-01-02", "2024-01-02", true, "01/02/2024"},
        {"2024-13-45", "2024-13-45", true, "13/45/2024"},
        {"${d}", "2024-1-2", true, "1/2/2024"},
        {"", "", true, ""},
        {"${d}", "", false, ""},
        {"2024/01/01", "2024/01/01", false, ""},
        {"2024-01-01-01", "2024-01-01-01", false, ""},
        // A part cannot add a parameter to the query.
        {"x", "2024-01-01&until=x", true, "01/01%26until%3Dx/2024"},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected result, so a case passes only if graphDate really
        // sets it.
        bool ok = !c.ok;
        const QString text = socialgraph::graphDate(QString::fromUtf8(c.stored), QString::fromUtf8(c.expanded), &ok);
        EXPECT_EQ(ok, c.ok) << c.expanded;
        if (c.ok) EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.expanded;
    }
}

TEST(SocialGraph, MembersAndListCountsOfParsedAnswers) {
    // An empty object, an empty array and an empty answer all count as having no members. Items of
    // a list count even when they are empty or null, so [{}] and [null] both give 1.
    const struct { const char* json; bool members; int dataCount; } cases[] = {
        {R"({"data":[{"id":"1"},{"id":"2"}]})", true, 2},
        {R"({"data":[]})", true, 0},
        {R"({"data":[{}]})", true, 1},
        {R"({"data":[null]})", true, 1},
        {R"({})", false, 0},
        {R"([])", false, 0},
        {R"([1])", true, 0},
        {R"()", false, 0},
        {R"({"id":"1"})", true, 0},
    };
    for (const auto& c : cases) {
        Parsed p(c.json);
        EXPECT_EQ(socialgraph::hasMembers(p.top), c.members) << c.json;
        // Several cases have no data member at all; listCount must then give 0 for whatever
        // childNode returns.
        EXPECT_EQ(socialgraph::listCount(p.top.childNode(u"data")), c.dataCount) << c.json;
    }
}

TEST(SocialGraph, TokensAreMaskedInMembersParametersAndAsThemselves) {
    const QStringList names{QStringLiteral("access_token")};
    // The value holds an escaped quote, so masking has to run on to the real closing quote;
    // stopping at the first one would leave the end of the token readable.
    EXPECT_EQ(maskJsonMembers(QStringLiteral(R"({"access_token": "EA\"A1", "id": "1"})"), names),
              QStringLiteral(R"({"access_token": "***", "id": "1"})"));
    // Each value ends at an ampersand or a quote, so the text around both addresses survives.
    EXPECT_EQ(maskUrlParameters(QStringLiteral("https://h/p?access_token=EAA1&b=1 and ?x=1&access_token=Q\"}"), names),
              QStringLiteral("https://h/p?access_token=***&b=1 and ?x=1&access_token=***\"}"));
    EXPECT_EQ(maskUrlParameters(QStringLiteral("my_access_token=keep"), names), QStringLiteral("my_access_token=keep"));

    Facebook f(XMLNode::emptyNode(), nullptr);
    // The blanks around the token are not part of what is searched for: the bare user-token in the
    // text must still be masked.
    f.accessToken = QStringLiteral(" user-token ");
    f.pageAccessToken = QStringLiteral("page/token+1");
    // The page token must be found both as it is and percent-encoded, where its slash and plus
    // read %2F and %2B.
    EXPECT_EQ(f.masked(QStringLiteral("u=user-token p=page%2Ftoken%2B1 q=page/token+1")),
              QStringLiteral("u=*** p=*** q=***"));
}

TEST(SocialGraph, DefaultsSaveNothingAndListsRoundTrip) {
    Facebook f(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(f.category, 1);
    EXPECT_EQ(f.selectedPostFields.size(), 6);
    QString text = saved(f);
    EXPECT_TRUE(text.contains(QStringLiteral("version='3.63'"))) << text.toStdString();
    for (const char* attr : {"pageId", "fbAction", "selectedPageFields", "selectedPostFields", "selectedCommentFields",
                             "startDate", "endDate", "appID", "configID", "appSecret", "accessToken", "debug",
                             "curlParam", "nRetry"})
        EXPECT_FALSE(text.contains(QString::fromLatin1(attr) + QLatin1Char('='))) << attr;
    EXPECT_TRUE(text.endsWith(QStringLiteral("/>\n")));

    Instagram g(XMLNode::emptyNode(), nullptr);
    // The capital in Children must survive the save, and the list is joined with semicolons.
    g.selectedMediaFields = {QStringLiteral("id"), QStringLiteral("Children")};
    g.igAction = 1;
    g.debug = true;
    text = saved(g);
    // The three attributes must stand side by side, which also shows that nothing left at its
    // default is written between them.
    EXPECT_TRUE(text.contains(QStringLiteral(" igAction='1' selectedMediaFields='id;Children' debug='1'")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("version='3.67'")));
}
