// The HubSpot client: reading the rate-limit headers and the status from
// curl's verbose text, masking, keeping the bearer token off curl's command
// line, and which failed requests its runner sends again (over a scripted
// curl).
#include "curl/curl_secret_input.h"
#include "hub_spot_client.h"
#include "scripted_curl.h"
#include "test_action.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

// One verbose curl text and the pause expected from it. The pause is in milliseconds, and -1 means
// that the next request need not wait.
struct PauseCase {
    const char* name;
    const char* diagnostics;
    int pause;
};

// A pause is asked for only when the remaining count is exactly 0. The interval header then gives
// its length: 250 gives 250. If that header is missing or its line has no end, 10000 is used,
// while a complete line without a number gives 0. Header names match in either case, and lines
// that start with ">" are the request's own and do not count.
TEST(HubSpotRateLimit, PauseFromVerboseHeaders) {
    const PauseCase cases[] = {
        {"calls left", "< HTTP/1.1 200 OK\r\n< x-hubspot-ratelimit-remaining: 98\r\n"
                       "< x-hubspot-ratelimit-interval-milliseconds: 10000\r\n", -1},
        {"none left with interval", "< x-hubspot-ratelimit-remaining: 0\r\n"
                                    "< x-hubspot-ratelimit-interval-milliseconds: 250\r\n", 250},
        {"names in capitals", "< X-HubSpot-RateLimit-Remaining: 0\r\n"
                              "< X-HubSpot-RateLimit-Interval-Milliseconds: 1500\r\n", 1500},
        {"interval missing", "< x-hubspot-ratelimit-remaining: 0\r\n< content-type: x\r\n", 10000},
        {"interval not closed", "< x-hubspot-ratelimit-remaining: 0\r\n< x-hubspot-ratelimit-interval-milliseconds: 300",
         10000},
        {"interval not a number", "< x-hubspot-ratelimit-remaining: 0\r\n"
                                  "< x-hubspot-ratelimit-interval-milliseconds: soon\r\n", 0},
        {"leading blanks", "< x-hubspot-ratelimit-remaining:  0\r\n"
                           "< x-hubspot-ratelimit-interval-milliseconds:    42\r\n", 42},
        {"remaining 05 is not 0", "< x-hubspot-ratelimit-remaining: 05\r\n", -1},
        {"no headers", "* Connected\r\n", -1},
        {"request echo ignored", "> x-hubspot-ratelimit-remaining: 0\r\n", -1},
    };
    for (const PauseCase& c : cases) {
        EXPECT_EQ(hubspot::rateLimitPause(QByteArray(c.diagnostics)), c.pause) << c.name;
    }
}

// The last status line wins, so an interim 100 followed by 401 gives 401. Text without a status
// line gives 0.
TEST(HubSpotRateLimit, StatusOfLastAnswer) {
    EXPECT_EQ(hubspot::httpStatus("< HTTP/1.1 204 No Content\r\n"), 204);
    EXPECT_EQ(hubspot::httpStatus("< HTTP/2 404 \r\n"), 404);
    EXPECT_EQ(hubspot::httpStatus("< HTTP/1.1 100 Continue\r\n< HTTP/1.1 401 Unauthorized\r\n"), 401);
    EXPECT_EQ(hubspot::httpStatus("* no answer\r\n"), 0);
}

TEST(HubSpotMasking, TokenMembersMasked) {
    ScriptedCurl curl;
    StubAction owner;
    HubSpotClient client(&owner, XMLNode::emptyNode());
    // The refresh token holds an escaped quote, so masking must not stop at the first quote
    // character, and the access token has a blank before its colon. Both forms must still be
    // recognised.
    const QString answer = QStringLiteral(
        "{\"token_type\":\"bearer\",\"refresh_token\":\"r-1\\\"x\",\"access_token\" : \"a-2\",\"expires_in\":1800}");
    const QString masked = client.masked(answer);
    EXPECT_FALSE(masked.contains(QStringLiteral("r-1")));
    EXPECT_FALSE(masked.contains(QStringLiteral("a-2")));
    EXPECT_TRUE(masked.contains(QStringLiteral("\"refresh_token\":\"***\"")));
    EXPECT_TRUE(masked.contains(QStringLiteral("\"expires_in\":1800")));
    // Once the client knows its token, the token is also masked in free text, both as it stands
    // and percent-encoded: "/" as %2F and "+" as %2B.
    client.accessToken = QStringLiteral("bearer/+1");
    EXPECT_EQ(client.masked(QStringLiteral("token bearer/+1, bearer%2F%2B1")), QStringLiteral("token ***, ***"));
}

// An empty array counts as a list but an empty object does not, so the number of children alone
// cannot decide. The reader's name for array items is passed along with the node.
TEST(HubSpotAnswer, ResultsMustBeAList) {
    struct Case {
        const char* json;
        bool list;
    };
    const Case cases[] = {
        {"{\"results\":[{\"id\":\"1\"},{\"id\":\"2\"}]}", true},
        {"{\"results\":[]}", true},
        {"{\"results\":{\"id\":\"1\"}}", false},
        {"{\"results\":{}}", false},
        {"{\"results\":\"none\"}", false},
        {"{\"results\":null}", false},
    };
    for (const Case& c : cases) {
        const QByteArray bytes(c.json);
        MemoryByteSource source;
        // The source only points into the byte array, which therefore has to outlive the parse.
        source.cur = bytes.constData();
        source.end = bytes.constData() + bytes.size();
        JsonReader reader(&source, 0);
        reader.setAutoDetectEncoding(false);
        reader.setEncoding(3);
        DomDocument document;
        // Each case has "results" as its sole member, and the lookup below needs it as a child of
        // the root, so the root must not be unwrapped.
        document.singleRootUnwrap = false;
        DomNode root;
        document.parse(&root, &reader);
        EXPECT_EQ(hubspot::isList(root.childNode(u"results"), reader.arrayItemName()), c.list) << c.json;
    }
}

// The rerun rule of the request runner: a request that creates runs again
// only when curl made no connection; once it may have reached HubSpot, a
// lost or unreadable answer is not followed by a second copy.
struct RerunCase {
    const char* name;
    curl::RequestKind kind;
    // Name of the member that the answer has to contain for the request to count as answered.
    const char16_t* member;
    std::vector<std::pair<QByteArray, int>> runs;  // output, exit code of each run
    // What runCurl returns: 0 for a usable answer, 1 otherwise.
    int result;
    int curlRuns;
    // Set when a creating request may have arrived but its answer cannot be used. In the table
    // this goes with a single curl run and a run that is not marked failed, which leaves the
    // decision to the caller.
    bool lost;
    bool failed;  // the run is marked failed
};

class HubSpotRerun : public ::testing::TestWithParam<RerunCase> {};

TEST_P(HubSpotRerun, ByKindOfRequest) {
    const RerunCase& c = GetParam();
    ScriptedCurl curl;
    // Scripted runs count from 1, and answer 0 set below serves the runs beyond them. With one
    // scripted run and three curl runs, as in read_cut_every_time, runs 2 and 3 get that fallback.
    for (size_t i = 0; i < c.runs.size(); ++i) curl.answer(int(i) + 1, c.runs[i].first, c.runs[i].second);
    curl.answer(0, c.runs.back().first, c.runs.back().second);
    LogCapture log;
    GlobalParameters gp;
    StubAction owner(&gp);
    HubSpotClient client(&owner, XMLNode::emptyNode());
    // Two retries allow three curl runs at most, which is the count expected when a repeatable
    // request fails each time.
    client.nRetry = 2;
    const int result = client.runCurl({QStringLiteral("-gs"), QStringLiteral("https://api.hubapi.com/x")}, false,
                                      QByteArray(), c.member, c.kind);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(curl.runs(), c.curlRuns);
    EXPECT_EQ(client.lastAnswerLost, c.lost);
    // Run state 5 is the failed state. The captured log is printed on a mismatch because it tells
    // which step gave up.
    EXPECT_EQ(gp.runState == 5, c.failed) << log.texts().join(QLatin1Char('\n')).toStdString();
    if (c.lost || c.failed) {
        // Nothing of a partial or unreadable tree is left for the caller.
        EXPECT_TRUE(client.expectedNode.isEmpty());
        EXPECT_TRUE(client.answerRoot.isEmpty());
    }
}

const QByteArray kResults("{\"status\":\"COMPLETE\",\"results\":[{\"id\":\"1\"},{\"id\":\"2\"}]}");
// Ends inside the second id, after one complete list item. A reader that kept what it had parsed
// so far would offer a list with one good entry.
const QByteArray kCut("{\"status\":\"COMPLETE\",\"results\":[{\"id\":\"1\"},{\"id\":\"2");
// Well-formed JSON with the right member name, but holding an object where a list is expected.
const QByteArray kNotList("{\"status\":\"COMPLETE\",\"results\":{\"id\":\"1\"}}");
const QByteArray kHtml("<html><body><h1>502 Bad Gateway</h1></body></html>");
constexpr auto kCreates = curl::RequestKind::Creates;
constexpr auto kRepeatable = curl::RequestKind::Repeatable;

// Curl exits with 6 when the host is not resolved and 7 when the connection fails, both before
// anything is sent, so even a creation runs again. Codes 18, 28, 52 and 56 can come after the
// service acted, so a creation stops after one run. An unusable answer with exit code 0 is treated
// the same way. Repeatable requests run again in either situation.
INSTANTIATE_TEST_SUITE_P(
    Cases, HubSpotRerun,
    ::testing::Values(
        RerunCase{"create_refused_connection_runs_again", kCreates, u"results", {{"", 7}, {kResults, 0}}, 0, 2, false, false},
        RerunCase{"create_unresolved_host_runs_again", kCreates, u"results", {{"", 6}, {kResults, 0}}, 0, 2, false, false},
        RerunCase{"create_answer_cut_by_connection", kCreates, u"results", {{"{\"res", 18}, {kResults, 0}}, 1, 1, true, false},
        RerunCase{"create_timed_out", kCreates, u"results", {{"", 28}, {kResults, 0}}, 1, 1, true, false},
        RerunCase{"create_empty_reply", kCreates, u"results", {{"", 52}, {kResults, 0}}, 1, 1, true, false},
        RerunCase{"create_receive_error", kCreates, u"results", {{"", 56}, {kResults, 0}}, 1, 1, true, false},
        RerunCase{"create_nothing_printed", kCreates, u"results", {{"", 0}, {kResults, 0}}, 1, 1, true, false},
        RerunCase{"create_answer_read_in_part", kCreates, u"results", {{kCut, 0}, {kResults, 0}}, 1, 1, true, false},
        RerunCase{"create_results_not_a_list", kCreates, u"results", {{kNotList, 0}, {kResults, 0}}, 1, 1, true, false},
        RerunCase{"create_proxy_page", kCreates, u"", {{kHtml, 0}, {"{\"inlineMessage\":\"Thanks\"}", 0}}, 1, 1, true, false},
        RerunCase{"create_answered", kCreates, u"results", {{kResults, 0}}, 0, 1, false, false},
        RerunCase{"read_runs_again_after_lost_answer", kRepeatable, u"results", {{"", 56}, {kResults, 0}}, 0, 2, false, false},
        RerunCase{"read_runs_again_after_cut_answer", kRepeatable, u"results", {{kCut, 0}, {kResults, 0}}, 0, 2, false, false},
        RerunCase{"read_results_never_a_list", kRepeatable, u"results", {{kNotList, 0}}, 1, 3, false, true},
        RerunCase{"read_cut_every_time", kRepeatable, u"results", {{kCut, 0}}, 1, 3, false, true},
        RerunCase{"token_cut_then_whole", kRepeatable, u"access_token", {{"{\"access_token\":\"AQV-trunc", 0},
                                                                         {"{\"access_token\":\"AQV-whole\"}", 0}},
                  0, 2, false, false}),
    caseName<RerunCase>);

// The truncated token is the fallback answer, so each run gets it. The client keeps its default
// retry count here: six runs are the first one plus five retries. No part of "AQV-trunc" may reach
// the caller as a token.
TEST(HubSpotRerun, CutTokenIsNeverTaken) {
    ScriptedCurl curl;
    curl.answer(0, "{\"access_token\":\"AQV-trunc");
    LogCapture log;
    GlobalParameters gp;
    StubAction owner(&gp);
    HubSpotClient client(&owner, XMLNode::emptyNode());
    EXPECT_EQ(client.runCurl({QStringLiteral("-gs")}, false, "a=b", u"access_token"), 1);
    EXPECT_EQ(curl.runs(), 6);
    EXPECT_TRUE(client.expectedNode.isEmpty());
    EXPECT_EQ(gp.runState, 5);
}

// Arguments are visible to other processes of the machine, so the bearer header moves to the
// configuration that curl reads from standard input. The words "-K -" are added only if the caller
// has not already given them.
TEST(HubSpotCommandLine, BearerMovesToConfiguration) {
    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        QStringList wantArgs;
    };
    const QString bearer = QStringLiteral("authorization: Bearer sekrit-token");
    const Case cases[] = {
        {"config already read",
         {"-gsv", "-X", "GET", "-H", bearer, "-K", "-"},
         "url = \"https://x\"\n",
         {"-gsv", "-X", "GET", "-K", "-"}},
        {"url on the command line",
         {"-gs", "-X", "GET", "-H", bearer, "https://x/1/associations/companies"},
         "",
         {"-gs", "-X", "GET", "https://x/1/associations/companies", "-K", "-"}},
        {"no bearer", {"-gs", "https://x", "--data-binary", "@-"}, "a=b", {"-gs", "https://x", "--data-binary", "@-"}},
    };
    for (const Case& c : cases) {
        CurlSecretInput moved(c.args, c.input);
        const QStringList& args = moved.args();
        const QByteArray& input = moved.input();
        EXPECT_EQ(args, c.wantArgs) << c.name;
        for (const QString& a : args) EXPECT_FALSE(a.contains(QStringLiteral("sekrit"))) << c.name;
        // The caller's own input stays unchanged at the end, and the header line goes in front of
        // it.
        EXPECT_TRUE(input.endsWith(c.input)) << c.name;
        if (c.args.contains(bearer)) {
            EXPECT_TRUE(input.startsWith("header = \"authorization: Bearer sekrit-token\"\n")) << c.name << input.constData();
        } else {
            // Without a bearer the input may be a request body, as with "--data-binary @-" here,
            // so not a byte may be added.
            EXPECT_EQ(input, c.input) << c.name;
        }
    }
}

}  // namespace
