// GraphConnection over a scripted curl: the relay's answers, the token
// form, the answer handling of requests, token renewal, masking, and the
// saved settings with the sealed password.
#include "graph_connection.h"

#include "scripted_curl.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Cases that expect this same value afterwards show that a failed token request leaves the held
// token alone.
const QString kOldToken = QStringLiteral("old-token-1");

// A connection over the scripted curl, holding a token already.
struct Connected {
    // Declaration order matters twice. Members are built top to bottom, so gp must exist before
    // owner takes its address and owner before g does, and the structured bindings in the tests
    // name the four members in this same order.
    ScriptedCurl curl;
    GlobalParameters gp;
    StubAction owner{&gp};
    GraphConnection g{&owner, XMLNode::emptyNode()};
    Connected() { g.accessToken = kOldToken; }
};

// What one run of the scripted curl prints and its exit code. The default of 0 lets a case such as
// {kCut} stand for a run that curl itself counts as successful.
struct Run {
    QByteArray output;
    int exitCode = 0;
};

// --- token request ---------------------------------------------------------

struct RelayCase {
    const char* name;
    QByteArray output;
    int exitCode;
    int rc;
    QString token;     // the token held afterwards
    QString log;       // the one level-1 message, empty for none
    // The first request plus up to 40 reruns, so an answer that stays unusable ends at 41.
    int runs;
};

class RelayAnswers : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayAnswers, TokenOrReport) {
    const RelayCase& c = GetParam();
    Connected t;
    auto& [curl, gp, owner, g] = t;
    // Answer 0 stands for every run, which the cases expecting 41 runs depend on. Tests that
    // script single runs number them from 1.
    curl.answer(0, c.output, c.exitCode);
    LogCapture log;

    EXPECT_EQ(g.requestAccessToken(true), c.rc);
    EXPECT_EQ(curl.runs(), c.runs);
    EXPECT_EQ(g.accessToken, c.token);
    if (c.log.isEmpty()) {
        EXPECT_TRUE(log.lines.empty()) << log.texts().join('|').toStdString();
        // A request that succeeds leaves the run state at its starting value 2 and the error flag
        // clear. A reported failure moves them to 5 and 1.
        EXPECT_EQ(gp.runState, 2);
        EXPECT_EQ(owner.errorFlag, 0);
    } else {
        // ASSERT rather than EXPECT, because the lines below index the first message and must not
        // run on an empty list.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].first, 1);
        EXPECT_EQ(log.lines[0].second, c.log);
        EXPECT_EQ(gp.runState, 5);
        EXPECT_EQ(owner.errorFlag, 1);
    }
}

// Text that begins with "Success:" is cut at the first bar, so "Success:1|a|b" gives "a|b". An
// answer that does not begin that way is final after one run and is quoted in the message. Empty
// output, a failing curl or a success answer without a usable token is asked again until the 41
// runs are used up, and the message then quotes nothing. The page case shows that quoting hides
// the rest of the line after "Success:" but keeps the next line.
INSTANTIATE_TEST_SUITE_P(
    GraphConnection, RelayAnswers,
    ::testing::Values(
        RelayCase{"token after the bar", "Success:3599|abc", 0, 0, "abc", "", 1},
        RelayCase{"no bar gives the whole output", "Success:abc", 0, 0, "Success:abc", "", 1},
        RelayCase{"line break kept", "Success:1|abc\n", 0, 0, "abc\n", "", 1},
        RelayCase{"only the first bar splits", "Success:1|a|b", 0, 0, "a|b", "", 1},
        RelayCase{"error text", "Error: invalid client", 0, 1, kOldToken,
                  "ERROR: Error get access token: Error: invalid client\n", 1},
        RelayCase{"lower-case success is an error", "success:1|abc", 0, 1, kOldToken,
                  "ERROR: Error get access token: success:1|abc\n", 1},
        RelayCase{"empty output every time", "", 0, 1, kOldToken, "cURL ERROR: Error get access token\n", 41},
        RelayCase{"curl failing every time", "Success:1|abc", 6, 1, kOldToken,
                  "cURL ERROR: Error get access token\n", 41},
        // A success answer cut short is asked again and never used.
        RelayCase{"token cut to nothing", "Success:3599|", 0, 1, kOldToken, "cURL ERROR: Error get access token\n",
                  41},
        RelayCase{"only a line break after the bar", "Success:3599|\r\n", 0, 1, kOldToken,
                  "cURL ERROR: Error get access token\n", 41},
        RelayCase{"a control character inside the token", QByteArray("Success:1|ab\0cd", 16), 0, 1, kOldToken,
                  "cURL ERROR: Error get access token\n", 41},
        RelayCase{"a token wrapped in a page is not quoted", "<html>Success:3599|eyJ0.TOK.sig</html>\nend", 0, 1,
                  kOldToken, "ERROR: Error get access token: <html>Success:***\nend\n", 1}),
    caseName<RelayCase>);

// Run 41 is the last one allowed, so an answer arriving there must still be taken. One run fewer
// in the limit would make this test fail.
TEST(GraphToken, BadRunsThenSuccess) {
    ScriptedCurl curl;
    // Odd runs print nothing and exit with 0, even runs print nothing and exit with 7. Both kinds
    // of failure therefore have to count against the same limit.
    for (int i = 1; i <= 40; ++i) curl.answer(i, QByteArray(), i % 2 ? 0 : 7);
    curl.answer(41, "Success:1|late");
    GlobalParameters gp;
    StubAction owner(&gp);
    GraphConnection g(&owner, XMLNode::emptyNode());
    EXPECT_EQ(g.requestAccessToken(true), 0);
    EXPECT_EQ(curl.runs(), 41);
    EXPECT_EQ(g.accessToken, QStringLiteral("late"));
}

// The two cuts are noticed in different ways. The first run exits with 0 but has nothing after the
// bar. The second holds text that could pass for a token, and just curl's exit code 18, a partial
// transfer, tells that it is incomplete.
TEST(GraphToken, CutAnswerThenAWholeOne) {
    struct Case {
        const char* name;
        QByteArray first;
        int firstExit;
    };
    const Case cases[] = {
        {"cut before the token", "Success:3599|", 0},
        {"short of its length", "Success:3599|eyJ0", 18},
    };
    for (const Case& c : cases) {
        // A fresh script and connection per case, so run numbers start at 1 again and no token is
        // carried over from the case before.
        ScriptedCurl curl;
        curl.answer(1, c.first, c.firstExit);
        curl.answer(2, "Success:3599|eyJ0.whole.sig");
        GlobalParameters gp;
        StubAction owner(&gp);
        GraphConnection g(&owner, XMLNode::emptyNode());
        LogCapture log;
        EXPECT_EQ(g.requestAccessToken(true), 0) << c.name;
        EXPECT_EQ(curl.runs(), 2) << c.name;
        EXPECT_EQ(g.accessToken, QStringLiteral("eyJ0.whole.sig")) << c.name;
        EXPECT_TRUE(log.lines.empty()) << c.name;
    }
}

// Follows both credentials from the attributes to curl's standard input. Outer blanks are trimmed,
// ${secret} is replaced from the variables, and then the values are form encoded, so a + or &
// inside the secret cannot be read as a blank or as the start of another field.
TEST(GraphToken, SecretFormEncodedOnStandardInput) {
    ScriptedCurl curl;
    curl.answer(0, "Success:1|t");
    GlobalParameters gp;
    gp.variables.insert(QStringLiteral("secret"), QStringLiteral("a+b&c%d=e f"));
    StubAction owner(&gp);
    XMLNode node = XMLNode::createElement(QStringLiteral("X"));
    node.addAttribute(QStringLiteral("appID"), QStringLiteral(" client id "));
    node.addAttribute(QStringLiteral("password"), QStringLiteral(" ${secret} "));
    node.addAttribute(QStringLiteral("curlParam"), QStringLiteral("--max-time \"9\""));
    // Must be set before the connection is built, because the constructor reads the password
    // attribute. With the switch off the text would be treated as sealed, and a text that cannot
    // be opened ends as an empty password.
    gp.clearSecrets = 1;
    GraphConnection g(&owner, node);

    ASSERT_EQ(g.requestAccessToken(false), 0);
    // The command line carries "-d @-" in place of the form, so the secret does not appear among
    // the process arguments. The quotes around 9 in curlParam are used up by the splitting.
    EXPECT_EQ(curl.args(1), (QStringList{"-gs", "https://relay.test/oauth/AzureRenewToken.php", "-X", "POST",
                                         "--max-time", "9", "-d", "@-"}));
    // The blank inside the client id becomes %20 while the one inside the secret becomes +. In the
    // secret + turns into %2B, & into %26, % into %25 and = into %3D.
    EXPECT_EQ(curl.input(1), QByteArray("client_id=client%20id&secret=a%2Bb%26c%25d%3De+f"));
    EXPECT_EQ(g.extraCurlArgs, (QStringList{"--max-time", "9"}));
    EXPECT_TRUE(g.curlPath.endsWith(QStringLiteral("/../curl/curl")));
    EXPECT_NE(g.process, nullptr);
}

// The relay echoes the secret as it was typed, not in the encoded form that was sent, so masking
// has to look for the plain value "s3cr+t".
TEST(GraphToken, RelayErrorShowsNoSecret) {
    ScriptedCurl curl;
    curl.answer(0, "Error: the secret s3cr+t is wrong");
    GlobalParameters gp;
    gp.clearSecrets = 1;
    StubAction owner(&gp);
    XMLNode node = XMLNode::createElement(QStringLiteral("X"));
    node.addAttribute(QStringLiteral("password"), QStringLiteral("s3cr+t"));
    GraphConnection g(&owner, node);
    LogCapture log;
    EXPECT_EQ(g.requestAccessToken(true), 1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, QStringLiteral("ERROR: Error get access token: Error: the secret *** is wrong\n"));
}

TEST(GraphToken, MissingRelaySetting) {
    ScriptedCurl curl;
    // Points the configuration at a file that does not exist. The reload has to follow the change
    // of the variable, and the request then fails on the missing relay host before curl is
    // started.
    qputenv("QUILLANE_CLOUD_CONFIG", curl.path(QStringLiteral("absent.ini")).toLocal8Bit());
    PluginConfig::reload();
    GlobalParameters gp;
    StubAction owner(&gp);
    GraphConnection g(&owner, XMLNode::emptyNode());
    LogCapture log;
    EXPECT_EQ(g.requestAccessToken(true), 1);
    EXPECT_EQ(curl.runs(), 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].second.contains(QStringLiteral("'relay/host'")));
    EXPECT_EQ(gp.runState, 5);
}

// With the run state at 3 both kinds of call return 1 without starting curl. They log nothing, set
// no flag and keep the state at 3, so stopping a graph is not turned into an error.
TEST(GraphToken, StoppedGraphRunsNothing) {
    ScriptedCurl curl;
    curl.answer(0, "Success:1|t");
    GlobalParameters gp;
    gp.runState = 3;
    StubAction owner(&gp);
    GraphConnection g(&owner, XMLNode::emptyNode());
    LogCapture log;
    EXPECT_EQ(g.requestAccessToken(true), 1);
    EXPECT_EQ(g.sendRequest(g.readArgs(QStringLiteral("https://graph.microsoft.com/v1.0/sites")), true, QByteArray(),
                            QStringLiteral("200"), false),
              1);
    EXPECT_EQ(curl.runs(), 0);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(gp.runState, 3);
    EXPECT_EQ(owner.errorFlag, 0);
    EXPECT_EQ(owner.warningFlag, 0);
}

// --- requests --------------------------------------------------------------

struct AnswerCase {
    const char* name;
    std::vector<Run> runs;
    QString expected;
    // A quiet request keeps the run state at 2 when it fails. An error object is then logged as a
    // warning and sets the warning flag, while other failures leave no message and no flag, and
    // the return code alone tells of them.
    bool quiet;
    // Counts the reruns after the first run: 2 allows three runs and 0 allows one.
    int nRetry;
    int rc;
    int madeRuns;
    QString log;          // the one message; empty for none
    int runState;
    bool warning;
    const char16_t* member;  // a member of the root and its text, or null
    const char* memberText;
};

class AnswerHandling : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerHandling, StatusRerunsAndReports) {
    const AnswerCase& c = GetParam();
    Connected t;
    auto& [curl, gp, owner, g] = t;
    // The cases that fail every time list one answer but expect up to three runs, so they need the
    // script to give that answer again.
    curl.answers(c.runs);
    g.nRetry = c.nRetry;
    LogCapture log;

    QStringList args = g.readArgs(QStringLiteral("https://graph.microsoft.com/v1.0/me/contacts"));
    // Slot 0 holds the option group. Adding i makes curl print the response headers before the
    // body, which is how a status line reaches the code under test.
    args[0] = QStringLiteral("-gsi");
    EXPECT_EQ(g.sendRequest(args, true, QByteArray(), c.expected, c.quiet), c.rc);
    EXPECT_EQ(curl.runs(), c.madeRuns);
    if (c.log.isEmpty()) {
        EXPECT_TRUE(log.lines.empty()) << log.texts().join('|').toStdString();
    } else {
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].first, 1);
        EXPECT_EQ(log.lines[0].second, c.log);
    }
    EXPECT_EQ(gp.runState, c.runState);
    EXPECT_EQ(owner.errorFlag, c.runState == 5 ? 1 : 0);
    EXPECT_EQ(owner.warningFlag, c.warning ? 1 : 0);
    if (c.member) {
        const char16_t* t = g.responseRoot.childNode(c.member).text(0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(QString::fromUtf16(t), QString::fromUtf8(c.memberText));
    } else if (c.rc == 0) {
        EXPECT_TRUE(g.responseRoot.isEmpty());
    }
}

// Opens the report for a failure that carries no error object. The answer follows if it was read
// as an object, as in the status 500 case. For a web page or empty output nothing follows.
const QString kUnknown = QStringLiteral("ERROR: Unknown error from Microsoft Graph API: Error Message: ");
// The cases look up "code" directly under the response root, so for this answer the root is the
// error object itself.
const QByteArray kDenied = "{\"error\":{\"code\":\"accessDenied\",\"message\":\"no\"}}";

// The expected status decides just when no object came back: 204 against "200" fails, but 200 with
// an object passes against "201". A failure status such as 500 fails even with an object. With
// several header blocks the last one counts, so 100 then 201 is a 201. Exit codes 6 and 7, where
// no connection was made, and 18, a partial transfer, are rerun. Code 52 with nothing printed is
// not.
INSTANTIATE_TEST_SUITE_P(
    GraphConnection, AnswerHandling,
    ::testing::Values(
        AnswerCase{"interim block then the final one",
                   {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nLocation: https://x/1\r\n\r\n"
                     "{\"id\":\"7\",\"displayName\":\"n\"}"}},
                   "201", false, 5, 0, 1, "", 2, false, u"id", "7"},
        AnswerCase{"no content as expected", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, "204", false, 5, 0, 1, "", 2,
                   false, nullptr, nullptr},
        AnswerCase{"no content against 200", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, "200", false, 5, 1, 1, kUnknown,
                   5, false, nullptr, nullptr},
        AnswerCase{"no content against 200, quiet", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, "200", true, 5, 1, 1, "",
                   2, false, nullptr, nullptr},
        AnswerCase{"nothing printed and curl failed", {{"", 52}}, "200", false, 5, 1, 1, kUnknown, 5, false, nullptr,
                   nullptr},
        AnswerCase{"no connection made, then an answer", {{"", 7}, {"", 6}, {"{\"a\":\"1\",\"b\":\"2\"}"}}, "200",
                   false, 5, 0, 3, "", 2, false, u"b", "2"},
        AnswerCase{"no connection made every time", {{"", 7}}, "200", false, 2, 1, 3, "cURL ERROR: SEND request", 5,
                   false, nullptr, nullptr},
        AnswerCase{"part of an answer and curl failed", {{"{\"a\":", 18}}, "200", false, 2, 1, 3,
                   "cURL ERROR: SEND request", 5, false, nullptr, nullptr},
        AnswerCase{"part of an answer, no reruns", {{"{\"a\":", 18}}, "200", false, 0, 1, 1,
                   "cURL ERROR: SEND request", 5, false, nullptr, nullptr},
        AnswerCase{"part of an answer, quiet", {{"{\"a\":", 18}}, "200", true, 1, 1, 2, "", 2, false, nullptr,
                   nullptr},
        AnswerCase{"failed run then a good one", {{"{\"a\":", 18}, {"{\"a\":\"1\",\"b\":\"2\"}"}}, "200", false, 5, 0,
                   2, "", 2, false, u"b", "2"},
        AnswerCase{"an object is never compared", {{"{\"a\":\"1\",\"b\":\"2\"}"}}, "204", false, 5, 0, 1, "", 2,
                   false, u"a", "1"},
        AnswerCase{"an other success code goes on", {{"HTTP/1.1 200 OK\r\n\r\n{\"a\":\"1\",\"b\":\"2\"}"}}, "201",
                   false, 5, 0, 1, "", 2, false, u"a", "1"},
        AnswerCase{"error answer", {{kDenied}}, "200", false, 5, 1, 1,
                   QStringLiteral("ERROR: Microsoft Graph API: Error Message:") + QString::fromUtf8(kDenied), 5,
                   false, u"code", "accessDenied"},
        AnswerCase{"error answer, quiet", {{kDenied}}, "200", true, 5, 1, 1,
                   QStringLiteral("WARNING: Microsoft Graph API: Error Message:") + QString::fromUtf8(kDenied), 2,
                   true, u"code", "accessDenied"},
        AnswerCase{"error answer after its headers", {{"HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\n" + kDenied}}, "200",
                   false, 5, 1, 1,
                   QStringLiteral("ERROR: Microsoft Graph API: Error Message:") + QString::fromUtf8(kDenied), 5,
                   false, u"code", "accessDenied"},
        AnswerCase{"failure status with some other object",
                   {{"HTTP/1.1 500 Internal Server Error\r\n\r\n{\"message\":\"boom\",\"x\":\"1\"}"}}, "200", false,
                   5, 1, 1, kUnknown + QStringLiteral("{\"message\":\"boom\",\"x\":\"1\"}"), 5, false, nullptr,
                   nullptr},
        AnswerCase{"web page after the headers",
                   {{"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\n\r\n<html>busy</html>"}}, "200",
                   false, 5, 1, 1, kUnknown, 5, false, nullptr, nullptr},
        AnswerCase{"web page without headers", {{"<html>busy</html>"}}, "200", false, 5, 1, 1, kUnknown, 5, false,
                   nullptr, nullptr}),
    caseName<AnswerCase>);

// An answer read only in part, and what a creating request makes of an
// answer it did not get.
struct CutCase {
    const char* name;
    // Decides whether a cut answer may be asked for again. Repeating a creating request that has
    // already reached the server could create the item twice.
    curl::RequestKind kind;
    const char* flag;
    std::vector<Run> runs;
    QString expected;
    int nRetry;
    int rc;
    int madeRuns;
    // True when a creating request was sent but nothing that came back tells whether it took
    // effect. A failure status or an error object settles that question, so those cases expect
    // false.
    bool lost;
    bool failed;
};

class CutAndLostAnswers : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutAndLostAnswers, RerunOrOutcome) {
    const CutCase& c = GetParam();
    Connected t;
    auto& [curl, gp, owner, g] = t;
    curl.answers(c.runs);
    g.nRetry = c.nRetry;
    g.requestKind = c.kind;
    LogCapture log;
    QStringList args = g.readArgs(QStringLiteral("https://graph.microsoft.com/v1.0/$batch"));
    // With "-gs" no status line is printed and the answer must be judged by its body alone. With
    // "-gsi" the status can be used too.
    args[0] = QString::fromLatin1(c.flag);
    EXPECT_EQ(g.sendRequest(args, true, "{}", c.expected, false), c.rc);
    EXPECT_EQ(curl.runs(), c.madeRuns);
    EXPECT_EQ(g.lastAnswerLost, c.lost);
    EXPECT_EQ(gp.runState, c.failed ? 5 : 2);
    if (c.rc == 0) {
        // The member b exists in kWhole but not in kCut, so finding it proves that the tree comes
        // from the complete answer.
        EXPECT_EQ(QString::fromUtf16(g.responseRoot.childNode(u"b").text(0)), QStringLiteral("whole"));
    } else {
        // Nothing of a partial tree is left to read rows from.
        EXPECT_TRUE(g.responseRoot.childNode(u"value").isEmpty());
    }
}

// Ends inside a string of the second row. Most cases pair it with exit code 0, so the cut shows up
// just when the text is parsed. The first row is complete and would be easy to take for a full
// result.
const QByteArray kCut = "{\"value\":[{\"id\":\"1\",\"n\":\"a\"},{\"id\":\"2\",\"n\":\"b";
const QByteArray kWhole = "{\"value\":[{\"id\":\"1\"}],\"b\":\"whole\"}";
constexpr auto kRead = curl::RequestKind::Repeatable;
constexpr auto kCreate = curl::RequestKind::Creates;

// A cut read is rerun up to nRetry times, so 2 gives three runs. A cut create stops after one run
// although nRetry is 5 and a whole answer is waiting, and is marked lost. A page without a status,
// or under a success status, is lost as well, because it does not come with a refusal. The last
// case is the exception: exit code 7 means no connection was made, so nothing was sent and the
// create is repeated even though some output was printed.
INSTANTIATE_TEST_SUITE_P(
    GraphConnection, CutAndLostAnswers,
    ::testing::Values(
        CutCase{"read cut then whole", kRead, "-gs", {{kCut}, {kWhole}}, "200", 5, 0, 2, false, false},
        CutCase{"read cut every time", kRead, "-gs", {{kCut}}, "200", 2, 1, 3, false, true},
        CutCase{"read cut after its headers", kRead, "-gsi", {{"HTTP/1.1 200 OK\r\n\r\n" + kCut}, {kWhole}}, "200", 5,
                0, 2, false, false},
        CutCase{"create cut", kCreate, "-gs", {{kCut}, {kWhole}}, "200", 5, 1, 1, true, true},
        CutCase{"create cut short of its length", kCreate, "-gs", {{kCut, 18}, {kWhole}}, "200", 5, 1, 1, true, true},
        CutCase{"create with an empty reply", kCreate, "-gsi", {{"", 52}, {kWhole}}, "202", 5, 1, 1, true, true},
        CutCase{"create with a proxy page and no status", kCreate, "-gs", {{"<html>ok</html>"}}, "200", 5, 1, 1, true,
                true},
        CutCase{"create with a page under a success status", kCreate, "-gsi",
                {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>ok</html>"}}, "202", 5, 1, 1, true, true},
        CutCase{"create refused with a status", kCreate, "-gsi", {{"HTTP/1.1 400 Bad Request\r\n\r\n"}}, "202", 5, 1,
                1, false, true},
        CutCase{"create refused by a gateway page", kCreate, "-gsi",
                {{"HTTP/1.1 503 Service Unavailable\r\n\r\n<html>busy</html>"}}, "202", 5, 1, 1, false, true},
        CutCase{"create refused with an error object", kCreate, "-gs", {{kDenied}}, "200", 5, 1, 1, false, true},
        CutCase{"create not connected, then sent", kCreate, "-gs", {{"{\"a\":", 7}, {kWhole}}, "200", 5, 0, 2, false,
                false}),
    caseName<CutCase>);

TEST(GraphRequest, ErrorAnswerShowsNoBearerOfTheRequest) {
    // A holder may send another connection's token; an answer echoing it
    // is masked too.
    Connected t;
    auto& [curl, gp, owner, g] = t;
    curl.answer(0, "{\"error\":{\"code\":\"invalidRequest\",\"message\":\"token other-tok-9 and old-token-1\"}}");
    LogCapture log;
    QStringList args = g.readArgs(QStringLiteral("https://graph.microsoft.com/v1.0/me/messages/x"));
    // Slot 3 holds the value of the authorization header. From here the request and the connection
    // hold different tokens, and both have to be masked.
    args[3] = QStringLiteral("Authorization: Bearer other-tok-9");
    EXPECT_EQ(g.runCurl(args, true, QByteArray()), 1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].second.contains(QStringLiteral("token *** and ***"))) << log.lines[0].second.toStdString();
}

// runCurl takes the header pair and the body pair out of the arguments and hands both to curl as a
// configuration on standard input, read through "-K -". The extra arguments of the connection are
// placed in front of that option.
TEST(GraphRequest, BodyAndBearerLeaveTheCommandLine) {
    Connected t;
    auto& [curl, gp, owner, g] = t;
    curl.answer(0, "{\"id\":\"1\",\"b\":\"2\"}");
    g.extraCurlArgs = QStringList{"--proxy", "http://p:1"};
    QStringList args = g.readArgs(QStringLiteral("https://graph.microsoft.com/v1.0/me/contacts"));
    // The request method is the last argument from readArgs, so it has to be replaced before the
    // body option is appended.
    args[args.size() - 1] = QStringLiteral("POST");
    args << QStringLiteral("--data-binary") << QStringLiteral("@-");
    ASSERT_EQ(g.runCurl(args, true, "{\"givenName\":\"A \\\"B\\\"\"}"), 0);
    EXPECT_EQ(curl.args(1), (QStringList{"-gs", "https://graph.microsoft.com/v1.0/me/contacts", "-X", "POST",
                                         "--proxy", "http://p:1", "-K", "-"}));
    // Inside a quoted configuration value a quote is written as \" and a backslash as \\. The body
    // already holds \" around B, which therefore arrives as \\\" and is turned back into \" when
    // curl reads it.
    EXPECT_EQ(curl.input(1), QByteArray("header = \"Authorization: Bearer old-token-1\"\n"
                                        "data = \"{\\\"givenName\\\":\\\"A \\\\\\\"B\\\\\\\"\\\"}\"\n"));
}

// --- renewal on an expired token ------------------------------------------------

const QByteArray kExpired = "{\"error\":{\"code\":\"TokenExpired\",\"message\":\"Access token has expired.\"}}";

// Run 1 gets the expired answer, run 2 asks the relay, and run 3 repeats the request with the new
// token. The expired answer is not logged, since the caller gets a good result in the end.
TEST(GraphRenewal, ExpiredOnceRenewsAndReruns) {
    Connected t;
    auto& [curl, gp, owner, g] = t;
    curl.answer(1, kExpired);
    curl.answer(2, "Success:1|new-token-2");
    curl.answer(3, "{\"value\":[],\"a\":\"1\"}");
    LogCapture log;
    const QStringList args = g.readArgs(QStringLiteral("https://graph.microsoft.com/v1.0/me"));
    EXPECT_EQ(g.runCurl(args, true, QByteArray()), 0);
    EXPECT_EQ(curl.runs(), 3);
    EXPECT_TRUE(curl.input(1).contains("Bearer old-token-1"));
    EXPECT_EQ(curl.args(2)[1], QStringLiteral("https://relay.test/oauth/AzureRenewToken.php"));
    EXPECT_TRUE(curl.input(3).contains("Bearer new-token-2"));
    // The arguments are equal although the tokens differ, because the bearer travels on standard
    // input. The check would fail if a token got onto the command line.
    EXPECT_EQ(curl.args(3), curl.args(1));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(g.accessToken, QStringLiteral("new-token-2"));
}

struct RenewalFailure {
    const char* name;
    std::vector<Run> runs;
    bool withBearer;
    int madeRuns;
    // The expected messages in the order they are logged. A refused renewal is reported first, and
    // the expired answer that caused it second.
    QStringList logs;
};

class GraphRenewalBound : public ::testing::TestWithParam<RenewalFailure> {};

TEST_P(GraphRenewalBound, ReportsTheErrorAnswer) {
    const RenewalFailure& c = GetParam();
    Connected t;
    auto& [curl, gp, owner, g] = t;
    curl.answers(c.runs);
    LogCapture log;
    QStringList args = g.readArgs(QStringLiteral("https://graph.microsoft.com/v1.0/me"));
    // Removes the header value before its option. The other way round the value would move down to
    // slot 2 and the second call would take out the wrong argument.
    if (!c.withBearer) args.removeAt(3), args.removeAt(2);
    EXPECT_EQ(g.runCurl(args, true, QByteArray()), 1);
    EXPECT_EQ(curl.runs(), c.madeRuns);
    EXPECT_EQ(log.texts(), c.logs);
    EXPECT_EQ(gp.runState, 5);
}

// Has to stay below kExpired, because constants of one file that are set up at run time are
// initialised from top to bottom.
const QString kExpiredReport =
    QStringLiteral("ERROR: Microsoft Graph API: Error Message:") + QString::fromUtf8(kExpired);

// One renewal is allowed per request, so a second expired answer ends it after three runs instead
// of looping. A refused renewal ends it after two. Without a bearer header the token is still
// fetched, but there is nothing to put it into, so the request is not repeated.
INSTANTIATE_TEST_SUITE_P(
    GraphConnection, GraphRenewalBound,
    ::testing::Values(
        RenewalFailure{"expired again after one renewal", {{kExpired}, {"Success:1|new-token-2"}, {kExpired}}, true, 3,
                       {kExpiredReport}},
        RenewalFailure{"renewal refused", {{kExpired}, {"Error: no"}}, true, 2,
                       {QStringLiteral("ERROR: Error get access token: Error: no\n"), kExpiredReport}},
        RenewalFailure{"no bearer header to replace", {{kExpired}, {"Success:1|new-token-2"}}, false, 2,
                       {kExpiredReport}}),
    caseName<RenewalFailure>);

TEST(GraphRequest, ErrorAnswerShowsNoToken) {
    Connected t;
    auto& [curl, gp, owner, g] = t;
    curl.answer(0, "{\"error\":{\"code\":\"invalidRequest\",\"message\":\"bad header Bearer old-token-1\"}}");
    LogCapture log;
    EXPECT_EQ(g.runCurl(g.readArgs(QStringLiteral("https://graph.microsoft.com/v1.0/me")), true, QByteArray()), 1);
    ASSERT_EQ(log.lines.size(), 1u);
    // Masking replaces the token itself and keeps the words around it, so the message still
    // explains the error.
    EXPECT_FALSE(log.lines[0].second.contains(kOldToken));
    EXPECT_TRUE(log.lines[0].second.contains(QStringLiteral("bad header Bearer ***")));
}

// --- settings ---------------------------------------------------------------

XMLNode elementOf(const QString& attributes) {
    QString error;
    XMLNode n = XMLNode::parseString(QStringLiteral("<X") + attributes + QStringLiteral("/>"), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return n;
}

QString saved(GraphConnection& g) {
    WideStream out;
    g.saveParameters(out);
    return out.str();
}

// Settings given explicitly but equal to their defaults are not written back, and neither are
// empty ones. The value ep='1' is such a default too.
TEST(GraphSettings, DefaultsWriteNothing) {
    ScriptedCurl curl;
    GlobalParameters gp;
    StubAction owner(&gp);
    GraphConnection g(&owner, elementOf(QStringLiteral(" driveName='Documents' nRetry='5' ep='1'")));
    EXPECT_EQ(g.driveName, QStringLiteral("Documents"));
    EXPECT_EQ(g.nRetry, 5);
    EXPECT_EQ(saved(g), QString());
}

TEST(GraphSettings, SealedPasswordRoundTrip) {
    ScriptedCurl curl;
    GlobalParameters gp;
    StubAction owner(&gp);
    GraphConnection g(&owner, XMLNode::emptyNode());
    // The & and the quotes would break the attribute if they were written unescaped, so reading
    // the name back also tests the escaping.
    g.siteName = QStringLiteral("Sales & 'Ops'");
    g.filterSite = QStringLiteral("Sal");
    g.listName = QStringLiteral("Orders");
    g.driveName = QStringLiteral("Archive");
    g.appID = QStringLiteral("app-1");
    // The é, the blank and the form characters check that sealing and opening keep the exact text,
    // not just plain letters.
    g.password = QStringLiteral("p+w&%=d \u00e9");
    g.curlParam = QStringLiteral("--max-time 9");
    g.nRetry = 2;
    const QString text = saved(g);
    EXPECT_FALSE(text.contains(g.password));
    EXPECT_FALSE(text.contains(QStringLiteral(" ep=")));
    // The save order of the settings.
    QStringList names;
    // Values with blanks fall into several parts, and just the part with =' begins a setting:
    // "curlParam='--max-time" counts and "9'" does not. Cutting at the first = keeps the name
    // right even if the value holds further = signs.
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (part.contains(QLatin1String("='"))) names << part.left(part.indexOf(QLatin1Char('=')));
    EXPECT_EQ(names, (QStringList{"siteName", "filterSite", "listName", "driveName", "appID", "password",
                                  "curlParam", "nRetry"}));

    GraphConnection back(&owner, elementOf(text));
    EXPECT_EQ(back.siteName, g.siteName);
    EXPECT_EQ(back.filterSite, g.filterSite);
    EXPECT_EQ(back.listName, g.listName);
    EXPECT_EQ(back.driveName, g.driveName);
    EXPECT_EQ(back.appID, g.appID);
    EXPECT_EQ(back.password, g.password);
    EXPECT_EQ(back.curlParam, g.curlParam);
    EXPECT_EQ(back.nRetry, 2);
}

// The password is taken as plain text when the clear switch is on, when ep is 0 or when there are
// no global parameters. Otherwise it is treated as sealed, and a text that cannot be opened gives
// an empty password instead of being used as it stands.
TEST(GraphSettings, ClearAndUnopenablePasswords) {
    ScriptedCurl curl;
    struct Case {
        const char* name;
        bool hasGlobals;
        unsigned char clearSecrets;
        QString attributes;
        QString password;
    };
    const Case cases[] = {
        {"clear switch takes the text plain", true, 1, QStringLiteral(" password='plain'"), QStringLiteral("plain")},
        {"ep 0 takes the text plain", true, 0, QStringLiteral(" ep='0' password='plain'"), QStringLiteral("plain")},
        {"no global parameters", false, 0, QStringLiteral(" password='plain'"), QStringLiteral("plain")},
        {"a text that cannot be opened", true, 0, QStringLiteral(" password='AAAAAAAA'"), QString()},
        {"not Base64", true, 0, QStringLiteral(" password='***'"), QString()},
    };
    for (const Case& c : cases) {
        GlobalParameters gp;
        gp.clearSecrets = c.clearSecrets;
        StubAction owner(c.hasGlobals ? &gp : nullptr);
        GraphConnection g(&owner, elementOf(c.attributes));
        EXPECT_EQ(g.password, c.password) << c.name;
        // Saved in clear under the same switch, and read back the same.
        if (!c.password.isEmpty() && (c.clearSecrets || !c.hasGlobals)) {
            const QString text = saved(g);
            EXPECT_TRUE(text.contains(QStringLiteral(" password='plain'"))) << c.name;
            GraphConnection back(&owner, elementOf(text));
            EXPECT_EQ(back.password, c.password) << c.name;
        }
    }
}

TEST(GraphSettings, CopyAndReset) {
    ScriptedCurl curl;
    curl.answer(0, "Success:1|t");
    GlobalParameters gp;
    StubAction owner(&gp);
    GraphConnection a(&owner, elementOf(QStringLiteral(" siteName='S' filterSite='F' listName='L' driveName='D' "
                                                       "appID='A' password='P' curlParam='-v' nRetry='1' ep='0'")));
    // Fills the token, the process and the extra arguments of a. Without this the checks below for
    // empty members would pass even if the copy or the reset did nothing about them.
    ASSERT_EQ(a.requestAccessToken(true), 0);
    a.siteId = QStringLiteral("site");
    GraphConnection b(&owner, XMLNode::emptyNode());
    // Copies the eight settings but nothing gained at run time, so b has to request its own token
    // and look up its own site.
    b.copySettingsFrom(a);
    const QStringList settingsA{a.siteName, a.filterSite, a.listName, a.driveName, a.appID, a.password, a.curlParam,
                                QString::number(a.nRetry)};
    const QStringList settingsB{b.siteName, b.filterSite, b.listName, b.driveName, b.appID, b.password, b.curlParam,
                                QString::number(b.nRetry)};
    EXPECT_EQ(settingsB, settingsA);
    // Comparing with literal values as well catches the case where both lists agree because the
    // attributes were never read.
    EXPECT_EQ(settingsA, (QStringList{"S", "F", "L", "D", "A", "P", "-v", "1"}));
    EXPECT_TRUE(b.accessToken.isEmpty());
    EXPECT_TRUE(b.siteId.isEmpty());
    EXPECT_TRUE(b.extraCurlArgs.isEmpty());
    EXPECT_EQ(b.process, nullptr);

    // A reset drops the process and the split extra arguments but keeps the token and the site id,
    // so a reset connection does not lose what it has already fetched.
    a.reset();
    EXPECT_EQ(a.process, nullptr);
    EXPECT_TRUE(a.extraCurlArgs.isEmpty());
    EXPECT_EQ(a.accessToken, QStringLiteral("t"));
    EXPECT_EQ(a.siteId, QStringLiteral("site"));
}

}  // namespace
