// The Google report actions' saved parameters (order, defaults, sealed
// secrets, list rules), the Ads query text, the row limit, and the pieces
// the three share: the token grant's form and answers, and the request
// whose headers and body leave the command line.
#include "google_ads.h"
#include "google_analytics.h"
#include "google_api_request.h"
#include "google_token_grant.h"
#include "report_row_limit.h"
#include "youtube_analytics.h"

#include "main_ui.h"
#include "plugin_config_file.h"
#include "saved_element.h"

#include <gtest/gtest.h>

namespace {

// Offers two sets of global parameters: sealing, left at its defaults, under which secrets are
// saved sealed, and clear, under which they are saved as plain text marked with ep='0'.
class GoogleSave : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys are written before any action is loaded or saved, so that sealing and opening
        // within a test work with the same ones.
        config.write("[secretBox]\nkey1=1A2B3C4D\nkey2=5E6F7081\n");
        clear.clearSecrets = 1;
        MainUI::setLogSink([](LogLevel, const QString&) {});
    }
    // The log sink is shared by the whole program, so the silent one from SetUp has to be taken
    // out again or later tests would lose their messages.
    void TearDown() override { MainUI::setLogSink(nullptr); }
    PluginConfigFile config;
    GlobalParameters sealing;
    GlobalParameters clear;
};

TEST_F(GoogleSave, DefaultsWriteOnlyTheLists) {
    // An action loaded from an empty node holds only defaults. Apart from the version, just the
    // two lists are written, even when empty, while other parameters at their default are left
    // out.
    GoogleAnalytics ga(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(saved(ga), QStringLiteral("<GoogleAnalytics version='3.28' selectedDim='browser;country' "
                                        "selectedMet='bounceRate;newUsers;sessions;totalUsers'/>\n"));
    GoogleAds ads(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(saved(ads), QStringLiteral("<GoogleAds version='3.62' selectedSegments='' selectedMetrics=''/>\n"));
    YoutubeAnalytics yt(XMLNode::emptyNode(), nullptr);
    EXPECT_EQ(saved(yt), QStringLiteral("<YoutubeAnalytics version='3.62' segments='video' "
                                        "metrics='views;likes;dislikes;comments'/>\n"));
    // The casts give the list one element type, without which the braces could not be deduced as a
    // list of ActionItem pointers.
    for (ActionItem* a : {static_cast<ActionItem*>(&ga), static_cast<ActionItem*>(&ads), static_cast<ActionItem*>(&yt)}) {
        EXPECT_EQ(a->category, 1);
        EXPECT_EQ(a->inputPinCount, 0);
    }
    EXPECT_EQ(ga.getAlternativeNames(), QStringList{QStringLiteral("WriteReport.GoogleAnalytics")});
}

TEST_F(GoogleSave, EveryParameterInItsOrder) {
    struct Case {
        const char* element;
        const char* saved;
    };
    // The input attributes stand in roughly the reverse of the saved order, so a match shows that
    // the order comes from the saving code and not from the loaded element. Values of 0, such as
    // nRetry='0', are written too, so zero is not treated as absent.
    const Case cases[] = {
        {"<GoogleAnalytics keepEmptyRows='1' maxRows='10' metFilter='{}' filter='{&quot;a&quot;:1}' dateX='7' "
         "endDate='e' startDate='s' dateInputMethod='1' nRetry='2' curlParam='--x' propertyID='p' "
         "refreshToken='r' clientSecret='c' clientId='i' selectedMet='m1;m2' selectedDim='d'/>",
         "<GoogleAnalytics version='3.28' selectedDim='d' selectedMet='m1;m2' clientId='i' ep='0' clientSecret='c' "
         "refreshToken='r' propertyID='p' curlParam='--x' nRetry='2' dateInputMethod='1' startDate='s' endDate='e' "
         "dateX='7' filter='{&quot;a&quot;:1}' metFilter='{}' maxRows='10' keepEmptyRows='1'/>\n"},
        {"<GoogleAds maxRows='5' resourceIdx='10' dateX='3' endDate='e' startDate='s' dateInputMethod='2' "
         "nRetry='0' curlParam='-v' refreshToken='r' clientSecret='c' clientId='i' clientAccount='a' "
         "customerID='cu' devToken='dev' selectedMetrics='metrics.clicks' selectedSegments='segments.date'/>",
         "<GoogleAds version='3.62' selectedSegments='segments.date' selectedMetrics='metrics.clicks' ep='0' "
         "devToken='dev' customerID='cu' clientAccount='a' clientId='i' clientSecret='c' refreshToken='r' "
         "curlParam='-v' nRetry='0' dateInputMethod='2' startDate='s' endDate='e' dateX='3' resourceIdx='10' "
         "maxRows='5'/>\n"},
        {"<YoutubeAnalytics filter='country==US' channelName='UC1' maxRows='50' dateX='10' endDate='e' "
         "startDate='s' dateInputMethod='0' nRetry='1' curlParam='-v' refreshToken='r' clientSecret='c' debug='1' "
         "clientId='i' metrics='views' segments='day;video'/>",
         "<YoutubeAnalytics version='3.62' segments='day;video' metrics='views' clientId='i' debug='1' ep='0' "
         "clientSecret='c' refreshToken='r' curlParam='-v' nRetry='1' dateInputMethod='0' startDate='s' "
         "endDate='e' dateX='10' maxRows='50' channelName='UC1' filter='country==US'/>\n"},
    };
    for (const Case& c : cases) {
        const XMLNode node = parse(QString::fromUtf8(c.element));
        // The element name picks the class. The last branch takes whatever is left, so a new
        // element added to the table needs its own branch or it would be loaded as
        // YoutubeAnalytics.
        const QString name = node.name();
        QString text;
        if (name == QLatin1String("GoogleAnalytics")) {
            GoogleAnalytics a(node, &clear);
            text = saved(a);
        } else if (name == QLatin1String("GoogleAds")) {
            GoogleAds a(node, &clear);
            text = saved(a);
        } else {
            YoutubeAnalytics a(node, &clear);
            text = saved(a);
        }
        EXPECT_EQ(text, QString::fromUtf8(c.saved));
    }
}

TEST_F(GoogleSave, SecretsSealedAndOpenedAgain) {
    // The mark ep='0' lets plain secrets load even where saving seals them. The values hold +, &
    // and / to show that such characters survive both sealing and XML escaping.
    GoogleAds ads(parse(QStringLiteral("<GoogleAds ep='0' devToken='dev+1' clientSecret='c&amp;s' refreshToken='r/t'/>")),
                  &sealing);
    const QString text = saved(ads);
    // The second secret is searched for as c&amp;s because that is how it would appear in the XML
    // if it were saved in clear. The ep attribute must be gone as well, or the next load would
    // take the sealed text for plain.
    for (const char* plain : {"dev+1", "c&amp;s", "r/t", " ep="}) EXPECT_FALSE(text.contains(QString::fromUtf8(plain)));
    // Loading with the same parameters opens what was just saved, which completes the round trip.
    GoogleAds back(parse(text), &sealing);
    EXPECT_EQ(back.devToken, QStringLiteral("dev+1"));
    EXPECT_EQ(back.clientSecret, QStringLiteral("c&s"));
    EXPECT_EQ(back.refreshToken, QStringLiteral("r/t"));

    YoutubeAnalytics yt(parse(QStringLiteral("<YoutubeAnalytics ep='0' clientSecret='ys' refreshToken='yr'/>")), &sealing);
    YoutubeAnalytics ytBack(parse(saved(yt)), &sealing);
    EXPECT_EQ(ytBack.clientSecret, QStringLiteral("ys"));
    EXPECT_EQ(ytBack.refreshToken, QStringLiteral("yr"));
}

TEST_F(GoogleSave, PlainDeveloperTokenStillLoads) {
    // Earlier saves wrote the developer token in clear; the other secrets
    // that do not open are left empty.
    GoogleAds ads(parse(QStringLiteral("<GoogleAds devToken='plain-dev' clientSecret='plain' refreshToken='plain'/>")),
                  &sealing);
    EXPECT_EQ(ads.devToken, QStringLiteral("plain-dev"));
    EXPECT_TRUE(ads.clientSecret.isEmpty());
    EXPECT_TRUE(ads.refreshToken.isEmpty());
    // Without ep='0' a secret is expected to be sealed, so the plain text is dropped here instead
    // of being used as it stands.
    GoogleAnalytics ga(parse(QStringLiteral("<GoogleAnalytics clientSecret='plain'/>")), &sealing);
    EXPECT_TRUE(ga.clientSecret.isEmpty());
}

TEST(GoogleLists, LoadingRules) {
    struct Case {
        const char* text;
        QStringList items;
    };
    // One semicolon anywhere makes it the only separator, so "a;b,c" gives "a" and "b,c"; commas
    // split only a text without semicolons. Empty items are kept, and an empty text gives one
    // empty item, not an empty list.
    const Case ads[] = {
        {"", {""}},
        {"segments.date,segments.device", {"segments.date", "segments.device"}},
        {"a;b,c", {"a", "b,c"}},
        {"a;;b", {"a", "", "b"}},
    };
    for (const Case& c : ads) EXPECT_EQ(GoogleAds::loadList(QString::fromUtf8(c.text)), c.items) << c.text;

    // A list read with commas is written back with semicolons, so saving moves it to the current
    // form.
    GoogleAds saved(parse(QStringLiteral("<GoogleAds selectedMetrics='metrics.clicks,metrics.impressions'/>")), nullptr);
    WideStream out;
    saved.saveParameters(out, QStringLiteral("GoogleAds"));
    EXPECT_TRUE(out.str().contains(QStringLiteral(" selectedMetrics='metrics.clicks;metrics.impressions'")));

    // The two lists treat an empty attribute differently: dimensions stay a single empty item,
    // while metrics come back with four entries, as many as the default list has.
    GoogleAnalytics emptyDims(parse(QStringLiteral("<GoogleAnalytics selectedDim='' selectedMet=''/>")), nullptr);
    EXPECT_EQ(emptyDims.selectedDim, QStringList{QString()});
    EXPECT_EQ(emptyDims.selectedMet.size(), 4);
    YoutubeAnalytics emptySegments(parse(QStringLiteral("<YoutubeAnalytics segments=''/>")), nullptr);
    EXPECT_EQ(emptySegments.segments, QStringList{QString()});
}

TEST(GoogleAdsQuery, SelectListAndLimit) {
    struct Case {
        const char* metrics;
        const char* segments;
        long long limit;
        const char* query;
    };
    // Metrics come before segments, and the date range is present in every query. Since loadList
    // turns "" into one empty item, the rows with an empty list check that no stray comma is left;
    // with both empty, two spaces remain after SELECT. A limit of 0 writes no LIMIT clause.
    const Case cases[] = {
        {"metrics.clicks;metrics.impressions", "segments.date", 100,
         "SELECT metrics.clicks,metrics.impressions,segments.date FROM campaign WHERE segments.date >= '2024-05-13' "
         "AND segments.date <= '2024-05-20' LIMIT 100"},
        {"metrics.clicks", "", 0,
         "SELECT metrics.clicks FROM campaign WHERE segments.date >= '2024-05-13' AND segments.date <= '2024-05-20'"},
        {"", "", 0, "SELECT  FROM campaign WHERE segments.date >= '2024-05-13' AND segments.date <= '2024-05-20'"},
        {"", "segments.device", 1,
         "SELECT segments.device FROM campaign WHERE segments.date >= '2024-05-13' AND segments.date <= '2024-05-20' "
         "LIMIT 1"},
    };
    for (const Case& c : cases) {
        GoogleAds a(XMLNode::emptyNode(), nullptr);
        // Index 10 of the resource table is campaign, the name that follows FROM in each expected
        // query.
        a.resourceIdx = 10;
        a.selectedMetrics = GoogleAds::loadList(QString::fromUtf8(c.metrics));
        a.selectedSegments = GoogleAds::loadList(QString::fromUtf8(c.segments));
        EXPECT_EQ(a.query(QStringLiteral("2024-05-13"), QStringLiteral("2024-05-20"), c.limit), QString::fromUtf8(c.query));
    }
    // Saved elements store the resource as an index, as in resourceIdx='10'. Inserting or moving
    // an entry would make existing saves point to another resource, so the size and two positions
    // are pinned.
    EXPECT_EQ(GoogleAds::resourceTable().size(), 48);
    EXPECT_EQ(GoogleAds::resourceTable().at(22), QStringLiteral("dynamic_search_ads_search_term_view"));
    EXPECT_EQ(GoogleAds::resourceTable().at(47), QStringLiteral("webpage_view"));
}

TEST(ReportRowLimit, NumbersCutTowardZero) {
    struct Case {
        const char* text;
        long long limit;
    };
    // Whatever is not a usable positive number becomes 0, for which GoogleAds::query writes no
    // LIMIT; "0.5" is cut to 0 and so does not mean one row. 1e30 does not fit a long long and
    // gives 0 too. The last value is 2^53, up to which a double holds every whole number exactly.
    const Case cases[] = {{"12.9", 12}, {"0.5", 0}, {"-3", 0}, {"abc", 0}, {"0", 0}, {"1e3", 1000}, {"", 0},
                          {" 250 ", 250}, {"inf", 0}, {"nan", 0}, {"1e30", 0}, {"9007199254740992", 9007199254740992LL}};
    for (const Case& c : cases) EXPECT_EQ(reportRowLimit(QString::fromUtf8(c.text)), c.limit) << c.text;
}

TEST(GoogleTokenGrant, FormValuesAreEncoded) {
    // Each value contains characters with a meaning in a form. Unencoded, the & in "s+e&c=r%t"
    // would start a new field and the + would be read as a space; a real space becomes +.
    const QByteArray body = GoogleTokenGrant::formBody(
        {QStringLiteral("id 1"), QStringLiteral("s+e&c=r%t"), QStringLiteral("1//r/t")});
    EXPECT_EQ(body, QByteArray("client_id=id+1&client_secret=s%2Be%26c%3Dr%25t&refresh_token=1%2F%2Fr%2Ft"
                               "&grant_type=refresh_token"));
    GoogleTokenGrant grant(GoogleTokenGrant::accountsUrl(QStringLiteral("/o/oauth2/token")));
    // With "-d @-" curl reads the form from standard input, so the secret and the refresh token do
    // not show up in the argument list. The user's own arguments go last.
    EXPECT_EQ(grant.arguments({QStringLiteral("--http1.1")}),
              (QStringList{"-gs", "https://accounts.google.com/o/oauth2/token", "-X", "POST", "-H",
                           "Content-Type:application/x-www-form-urlencoded", "-d", "@-", "--http1.1"}));
}

TEST(GoogleTokenGrant, Answers) {
    struct Case {
        const char* answer;
        GoogleTokenGrant::Outcome outcome;
        const char* value;  // the token, or the reason
    };
    // The reason is taken from error_description if there is one, otherwise from error, and from
    // its message when error is an object. An empty token counts as refused, and an answer that is
    // not JSON is refused with an empty reason.
    const Case cases[] = {
        {"{\"access_token\":\"ya29.a\",\"expires_in\":3599,\"token_type\":\"Bearer\"}", GoogleTokenGrant::Granted,
         "ya29.a"},
        {"{\"access_token\":\"ya29.b\"}", GoogleTokenGrant::Granted, "ya29.b"},
        {"{\"error\":\"invalid_grant\",\"error_description\":\"Bad Request\"}", GoogleTokenGrant::Refused,
         "Bad Request"},
        {"{\"error\":\"invalid_grant\"}", GoogleTokenGrant::Refused, "invalid_grant"},
        {"{\"error\":{\"code\":400,\"message\":\"Invalid JSON payload\",\"status\":\"INVALID_ARGUMENT\"}}",
         GoogleTokenGrant::Refused, "Invalid JSON payload"},
        {"{\"access_token\":\"\",\"token_type\":\"Bearer\"}", GoogleTokenGrant::Refused, ""},
        {"<html>502</html>", GoogleTokenGrant::Refused, ""},
    };
    for (const Case& c : cases) {
        const GoogleTokenGrant::Answer a = GoogleTokenGrant::readAnswer(QByteArray(c.answer));
        EXPECT_EQ(a.outcome, c.outcome) << c.answer;
        // The value column is compared with the token for a grant and with the reason for a
        // refusal.
        EXPECT_EQ(c.outcome == GoogleTokenGrant::Granted ? a.accessToken : a.reason, QString::fromUtf8(c.value))
            << c.answer;
    }
}

TEST(GoogleApiRequest, HeadersAndBodyLeaveTheCommandLine) {
    // The -H and --data-binary pairs are taken out of the arguments and moved to a configuration
    // that curl reads from standard input through "-K -". This keeps the bearer token out of the
    // process list.
    const GoogleApiRequest request({"-gs", "https://x/search", "-X", "POST", "-H", "Authorization:Bearer tok",
                                    "-H", "developer-token: dev\nX-Injected: 1", "--data-binary",
                                    "{\"query\":\"a\\\"b\"}", "--compressed"},
                                   true);
    // The flag true adds -w with the status code, placed before the user's arguments. The request
    // built with false further down has no such pair.
    EXPECT_EQ(request.curlArguments({"--http1.1"}),
              (QStringList{"-gs", "https://x/search", "-X", "POST", "--compressed", "-K", "-", "-w", "%{http_code}",
                           "--http1.1"}));
    // The line break inside the second header becomes a space, so the text after it stays part of
    // that header's value and does not become a header of its own. Quotes and backslashes are
    // escaped for curl's quoted form: the \" inside the JSON body becomes \\\" in the
    // configuration.
    EXPECT_EQ(request.configuration(), QByteArray("header = \"Authorization:Bearer tok\"\n"
                                                  "header = \"developer-token: dev X-Injected: 1\"\n"
                                                  "data = \"{\\\"query\\\":\\\"a\\\\\\\"b\\\"}\"\n"));
    const GoogleApiRequest plain({"-gs", "https://x/r", "-H", "Accept: application/json"}, false);
    EXPECT_EQ(plain.curlArguments({}), (QStringList{"-gs", "https://x/r", "-K", "-"}));
}

}  // namespace

#include "scripted_curl.h"

namespace {

TEST(GoogleTokenGrantRuns, RerunsUntilAnAnswerAndStopWithTheGraph) {
    ScriptedCurl curl;
    LogCapture log;
    const GoogleTokenGrant grant(GoogleTokenGrant::oauthUrl(QStringLiteral("/oauth2/v4/token")));
    const GoogleTokenGrant::Form form{QStringLiteral("id"), QStringLiteral("s&s"), QStringLiteral("r")};
    // The process handle starts as null, is handed to run, and is released by the test itself once
    // the checks are done.
    CurlProcess* process = nullptr;

    // Three failed runs (no connection, nothing printed, an answer cut
    // short whose partial token is not taken), then the token.
    curl.answer(1, "", 7);
    // Exit code 0 alone is not enough: a run that prints nothing is repeated just like one that
    // failed to connect.
    curl.answer(2, "", 0);
    curl.answer(3, "{\"access_token\":\"ya29.cut", 0);
    // Run number 0 sets the answer for runs that have none of their own, here the fourth.
    curl.answer(0, "{\"access_token\":\"ya29.t\"}");
    GlobalParameters gp;
    StubAction running(&gp);
    GoogleTokenGrant::Answer a = grant.run(&running, process, form, {});
    EXPECT_EQ(a.outcome, GoogleTokenGrant::Granted);
    EXPECT_EQ(a.accessToken, QStringLiteral("ya29.t"));
    EXPECT_EQ(curl.runs(), 4);
    // The form has to be fed to curl again on each rerun, since a new process has a new standard
    // input. The fourth run shows that it is still sent whole.
    EXPECT_EQ(curl.input(4), GoogleTokenGrant::formBody(form));
    // Failed runs that are followed by a good one leave no message behind.
    EXPECT_TRUE(log.lines.empty());
    curl::release(process);
}

TEST(GoogleTokenGrantRuns, FortyOneRunsThenTheMessage) {
    ScriptedCurl curl;
    LogCapture log;
    // Every run fails to connect, so only the cap on reruns can end the loop.
    curl.answer(0, "", 7);
    GlobalParameters gp;
    StubAction action(&gp);
    CurlProcess* process = nullptr;
    const GoogleTokenGrant grant(GoogleTokenGrant::oauthUrl(QStringLiteral("/oauth2/v3/token")));
    EXPECT_EQ(grant.run(&action, process, {}, {}).outcome, GoogleTokenGrant::Ended);
    // One first run and forty reruns make 41. The message is logged once, after the last of them,
    // and the run state moves to 5.
    EXPECT_EQ(curl.runs(), 41);
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("cURL ERROR: Error get access token\n")});
    EXPECT_EQ(gp.runState, 5);
    curl::release(process);
}

TEST(GoogleTokenGrantRuns, StoppedGraphRunsOnceAndSaysNothing) {
    ScriptedCurl curl;
    LogCapture log;
    curl.answer(0, "", 7);
    GlobalParameters gp;
    // State 3 is that of a graph already stopped before the grant begins.
    gp.runState = 3;
    StubAction action(&gp);
    CurlProcess* process = nullptr;
    const GoogleTokenGrant grant(GoogleTokenGrant::accountsUrl(QStringLiteral("/o/oauth2/token")));
    EXPECT_EQ(grant.run(&action, process, {}, {}).outcome, GoogleTokenGrant::Ended);
    // The first run still takes place, and the state only prevents the reruns. Ended comes back
    // without a message, and the state stays 3 and is not replaced by the 5 that follows used-up
    // reruns, so a stop is not turned into an error.
    EXPECT_EQ(curl.runs(), 1);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(gp.runState, 3);
    curl::release(process);
}

}  // namespace
