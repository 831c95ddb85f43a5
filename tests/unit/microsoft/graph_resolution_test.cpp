// Site, list and drive names turned into ids over a scripted curl: the
// request paths, the exact-name match on the first page, and the reports.
#include "graph_connection.h"

#include "scripted_curl.h"

#include <gtest/gtest.h>

namespace {

// The cases spell out just the part of an address after this prefix, which is joined on before the
// comparison with curl's arguments.
const QString kEndpoint = QStringLiteral("https://graph.microsoft.com/v1.0/");

// The fields also choose which checks run: a url fixes the whole command line and standard input
// of one run, and a log text also requires the run state 5.
struct Resolved {
    bool failed;
    // Compared with siteId in a site case and with listOrDriveId otherwise. A failing case expects
    // it empty.
    QString id;
    QString url;     // of the one request, empty when none was made
    QString log;     // the one message, empty for none
};

struct ResolveCase {
    const char* name;
    const char* operation;  // "site", "list" or "drive"
    // May be a plain name, a variable reference or a whole https address, and the three take
    // different paths: "${site}" is expanded first, and an address is asked for directly rather
    // than searched.
    QString siteName;
    // Goes into the search text of the request and takes no part in the match: with "Sa les" the
    // request is sites?search=Sa%20les, yet the site taken is the one named "Sales".
    QString filterSite;
    QString otherName;      // listName or driveName
    QByteArray answer;
    Resolved want;
};

class Resolution : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolution, IdOrReport) {
    const ResolveCase& c = GetParam();
    ScriptedCurl curl;
    // Runs are counted from 1, so 0 is no run of its own: this answer serves whichever run asks.
    curl.answer(0, c.answer);
    GlobalParameters gp;
    // The value that "${site}" in the first case stands for.
    gp.variables.insert(QStringLiteral("site"), QStringLiteral("Sales"));
    StubAction owner(&gp);
    GraphConnection g(&owner, XMLNode::emptyNode());
    g.accessToken = QStringLiteral("tok");
    g.siteName = c.siteName;
    g.filterSite = c.filterSite;
    g.listName = c.otherName;
    g.driveName = c.otherName;
    // List and drive requests are built under this id, as in sites/host,1,2/lists. In a failing
    // site case it must be gone afterwards, so a stale id cannot pass for the result.
    g.siteId = QStringLiteral("host,1,2");
    LogCapture log;

    const QString op = QString::fromLatin1(c.operation);
    bool failed;
    QString id;
    if (op == QLatin1String("site")) {
        failed = g.resolveSite(true);
        id = g.siteId;
    } else if (op == QLatin1String("list")) {
        failed = g.resolveList(true);
        id = g.listOrDriveId;
    } else {
        failed = g.resolveDrive(true);
        id = g.listOrDriveId;
    }
    EXPECT_EQ(failed, c.want.failed);
    EXPECT_EQ(id, c.want.id);
    if (c.want.url.isEmpty()) {
        EXPECT_EQ(curl.runs(), 0);
    } else {
        // Asserted rather than expected, because the lines after it read the record of run 1.
        ASSERT_EQ(curl.runs(), 1);
        // "-K -" makes curl read further options from standard input, so the bearer token stays
        // off the command line, where other processes could see it. "-g" stops curl from expanding
        // brackets and braces in the address.
        EXPECT_EQ(curl.args(1), (QStringList{"-gs", kEndpoint + c.want.url, "-X", "GET", "-K", "-"}));
        EXPECT_EQ(curl.input(1), QByteArray("header = \"Authorization: Bearer tok\"\n"));
    }
    if (c.want.log.isEmpty()) {
        EXPECT_TRUE(log.lines.empty()) << log.texts().join('|').toStdString();
    } else {
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].second, c.want.log);
        EXPECT_EQ(gp.runState, 5);
    }
}

// "Sales Team" stands ahead of the two sites named "Sales", so a match on the beginning of a name
// would give h,a,1, and taking the last equal one would give h,c,3.
const QByteArray kSites =
    "{\"@odata.context\":\"https://graph.microsoft.com/v1.0/$metadata#sites\",\"value\":["
    "{\"id\":\"h,a,1\",\"displayName\":\"Sales Team\"},"
    "{\"id\":\"h,b,2\",\"displayName\":\"Sales\"},"
    "{\"id\":\"h,c,3\",\"displayName\":\"Sales\"}]}";
// The link to a further page is there, but the case expects a single run and a "cannot be found"
// report: the link is not followed.
const QByteArray kSecondPage =
    "{\"@odata.context\":\"x\",\"@odata.nextLink\":\"https://graph.microsoft.com/v1.0/sites?search=&$skiptoken=1\","
    "\"value\":[{\"id\":\"h,a,1\",\"displayName\":\"Marketing\"}]}";
// A site asked for by address comes back as one object with the id at the top, without a "value"
// array to search.
const QByteArray kSite = "{\"@odata.context\":\"x\",\"id\":\"contoso.sharepoint.com,9,8\",\"displayName\":\"Sales\"}";
// The entry that differs in letter case comes first, so a match blind to case would return L1
// instead of L2.
const QByteArray kLists =
    "{\"@odata.context\":\"x\",\"value\":[{\"id\":\"L1\",\"displayName\":\"orders\"},"
    "{\"id\":\"L2\",\"displayName\":\"Orders\"}]}";
// Drives are matched on "name", where sites and lists are matched on "displayName".
const QByteArray kDrives =
    "{\"@odata.context\":\"x\",\"value\":[{\"id\":\"b!1\",\"name\":\"Documents\"},{\"id\":\"b!2\",\"name\":\"Archive\"}]}";
const QString kNoSite = QStringLiteral("Error:\n\tSite '%1' cannot be found.");
// Filled by a single arg call: a second one on the result would take the "%2" of an inserted "%2e"
// for a place marker.
const QString kBadAddress = QStringLiteral("Error:\n\tSyntax error in Site '%1'.");

INSTANTIATE_TEST_SUITE_P(
    GraphConnection, Resolution,
    ::testing::Values(
        ResolveCase{"name: the first equal one wins", "site", "${site}", "Sa les", "", kSites,
                    {false, "h,b,2", "sites?search=Sa%20les", ""}},
        ResolveCase{"name: letter case counts", "site", "sales", "", "", kSites,
                    {true, "", "sites?search=", kNoSite.arg("sales")}},
        ResolveCase{"name: only on a second page", "site", "Sales", "", "", kSecondPage,
                    {true, "", "sites?search=", kNoSite.arg("Sales")}},
        ResolveCase{"address", "site", "https://contoso.sharepoint.com/sites/Sales", "", "", kSite,
                    {false, "contoso.sharepoint.com,9,8", "sites/contoso.sharepoint.com/:/sites/Sales", ""}},
        ResolveCase{"address in capitals", "site", "HTTPS://contoso.sharepoint.com/sites/Sales", "", "", kSite,
                    {false, "contoso.sharepoint.com,9,8", "sites/contoso.sharepoint.com/:/sites/Sales", ""}},
        ResolveCase{"address of the root site", "site", "https://contoso.sharepoint.com/", "", "", kSite,
                    {false, "contoso.sharepoint.com,9,8", "sites/contoso.sharepoint.com/:/", ""}},
        ResolveCase{"address without a path", "site", "https://contoso.sharepoint.com", "", "", kSite,
                    {true, "", "", "Error:\n\tSyntax error in Site 'https://contoso.sharepoint.com'."}},
        ResolveCase{"address with a trailing slash and awkward names", "site",
                    "https://contoso.sharepoint.com/sites/Sales Team #2/", "", "", kSite,
                    {false, "contoso.sharepoint.com,9,8", "sites/contoso.sharepoint.com/:/sites/Sales%20Team%20%232",
                     ""}},
        ResolveCase{"address whose path climbs", "site", "https://contoso.sharepoint.com/sites/../../../me/drive", "",
                    "", kSite,
                    {true, "", "",
                     "Error:\n\tSyntax error in Site 'https://contoso.sharepoint.com/sites/../../../me/drive'."}},
        ResolveCase{"address with an empty name", "site", "https://contoso.sharepoint.com//sites/x", "", "", kSite,
                    {true, "", "", "Error:\n\tSyntax error in Site 'https://contoso.sharepoint.com//sites/x'."}},
        ResolveCase{"address whose host is a dot segment", "site", "https://../me/drive", "", "", kSite,
                    {true, "", "", "Error:\n\tSyntax error in Site 'https://../me/drive'."}},
        ResolveCase{"address copied from a browser is encoded once", "site",
                    "https://contoso.sharepoint.com/sites/Sales%20Team/", "", "", kSite,
                    {false, "contoso.sharepoint.com,9,8", "sites/contoso.sharepoint.com/:/sites/Sales%20Team", ""}},
        ResolveCase{"address with an encoded dot segment", "site", "https://contoso.sharepoint.com/sites/%2e%2E/x",
                    "", "", kSite, {true, "", "", kBadAddress.arg("https://contoso.sharepoint.com/sites/%2e%2E/x")}},
        ResolveCase{"address answered without an id", "site", "https://h/sites/x", "", "",
                    "{\"@odata.context\":\"x\",\"displayName\":\"x\"}",
                    {true, "", "sites/h/:/sites/x", kNoSite.arg("https://h/sites/x")}},
        ResolveCase{"list by exact name", "list", "", "", "Orders", kLists, {false, "L2", "sites/host,1,2/lists", ""}},
        ResolveCase{"list with another letter case", "list", "", "", "ORDERS", kLists,
                    {true, "", "sites/host,1,2/lists", "Error:\n\tList 'ORDERS' cannot be found."}},
        ResolveCase{"drive by name", "drive", "", "", "Archive", kDrives,
                    {false, "b!2", "sites/host,1,2/drives?select=name,id", ""}},
        ResolveCase{"drive missing", "drive", "", "", "Docs", kDrives,
                    {true, "", "sites/host,1,2/drives?select=name,id", "Error:\n\tDrive 'Docs' cannot be found."}},
        ResolveCase{"request failed", "drive", "", "", "Documents",
                    "{\"error\":{\"code\":\"accessDenied\",\"message\":\"no\"}}",
                    {true, "", "sites/host,1,2/drives?select=name,id",
                     "ERROR: Microsoft Graph API: Error Message:{\"error\":{\"code\":\"accessDenied\","
                     "\"message\":\"no\"}}"}}),
    caseName<ResolveCase>);

// An id the service gave that cannot stand in a path is refused: a site
// id before anything is sent with it, a list or drive id when it is found.
TEST(GraphResolution, UnusableIdsAreRefused) {
    // curl folds dot segments out of an address before sending, so an id of ".." would remove the
    // segment in front of it and reach another resource.
    for (const char* id : {".", ".."}) {
        // The name matches and the answer is otherwise normal, so the id alone can cause the
        // failure.
        const QByteArray lists = "{\"@odata.context\":\"x\",\"value\":[{\"id\":\"" + QByteArray(id) +
                                 "\",\"displayName\":\"Orders\"}]}";
        ScriptedCurl curl;
        curl.answer(0, lists);
        GlobalParameters gp;
        StubAction owner(&gp);
        GraphConnection g(&owner, XMLNode::emptyNode());
        g.siteId = QStringLiteral("s");
        g.listName = QStringLiteral("Orders");
        LogCapture log;
        EXPECT_TRUE(g.resolveList(true)) << id;
        // One message: the refusal is not followed by a "cannot be found" report for the same
        // list.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].second,
                  QStringLiteral("Error:\n\tthe list id '%1' cannot be used: it would name another place in the "
                                 "address.")
                      .arg(id));
    }
}

TEST(GraphResolution, UnusableSiteIdSendsNothing) {
    // Besides the dot segments, an empty id is refused, as it would leave sites//lists. No answer
    // is scripted, because no run may take place.
    for (const char* id : {"", ".", ".."}) {
        ScriptedCurl curl;
        GlobalParameters gp;
        StubAction owner(&gp);
        GraphConnection g(&owner, XMLNode::emptyNode());
        g.siteId = QString::fromLatin1(id);
        LogCapture log;
        EXPECT_TRUE(g.resolveList(true)) << id;
        EXPECT_TRUE(g.resolveDrive(true)) << id;
        EXPECT_EQ(curl.runs(), 0) << id;
        EXPECT_EQ(gp.runState, 5) << id;
        // The number of messages is left open, as two calls have failed by now; the first message
        // is the one compared.
        ASSERT_FALSE(log.lines.empty());
        EXPECT_TRUE(log.lines[0].second.startsWith(QStringLiteral("Error:\n\tthe site id '%1' cannot be used").arg(id)))
            << log.lines[0].second.toStdString();
    }
}

// Both calls store their result in listOrDriveId, so the later one must replace the earlier. No
// driveName is set, and the drive taken is then b!1, the "Documents" entry at the head of kDrives.
TEST(GraphResolution, DriveAfterListKeepsTheDrive) {
    ScriptedCurl curl;
    // No access token is set, yet run 1 is already the list request: resolving does not fetch a
    // token by itself.
    curl.answer(1, kLists);
    curl.answer(2, kDrives);
    GlobalParameters gp;
    StubAction owner(&gp);
    GraphConnection g(&owner, XMLNode::emptyNode());
    g.siteId = QStringLiteral("s");
    g.listName = QStringLiteral("Orders");
    EXPECT_FALSE(g.resolveList(true));
    EXPECT_EQ(g.listOrDriveId, QStringLiteral("L2"));
    EXPECT_FALSE(g.resolveDrive(true));
    EXPECT_EQ(g.listOrDriveId, QStringLiteral("b!1"));
}

}  // namespace
