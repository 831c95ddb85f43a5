// Pure logic of the HubSpot client: reading the rate-limit headers and the
// status from curl's verbose text, masking, and keeping the bearer token
// off curl's command line.
#include "curl/curl_secret_input.h"
#include "hub_spot_client.h"

#include <gtest/gtest.h>

namespace {

// One verbose text from curl and the pause expected for it in milliseconds, where -1 means that no
// pause is called for.
struct PauseCase {
    const char* name;
    const char* diagnostics;
    int pause;
};

// A pause is due when the remaining count is exactly the text 0. It then lasts for the interval
// header's number, so 0 calls left and 250 give 250.
TEST(HubSpotRateLimit, PauseFromVerboseHeaders) {
    // The two fallbacks differ: an interval header that is missing, or whose line has no end yet,
    // gives 10000, while a complete line without a number gives 0. The count is compared as text
    // after its leading blanks, so 05 is not 0. Lines starting with > are what curl sent, not the
    // answer, and must not count.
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

// One verbose text can hold several status lines, and the last one wins: 100 followed by 401 gives
// 401. HTTP/2 lines have no reason phrase, which must not matter. With no status line the result
// is 0.
TEST(HubSpotRateLimit, StatusOfLastAnswer) {
    EXPECT_EQ(hubspot::httpStatus("< HTTP/1.1 204 No Content\r\n"), 204);
    EXPECT_EQ(hubspot::httpStatus("< HTTP/2 404 \r\n"), 404);
    EXPECT_EQ(hubspot::httpStatus("< HTTP/1.1 100 Continue\r\n< HTTP/1.1 401 Unauthorized\r\n"), 401);
    EXPECT_EQ(hubspot::httpStatus("* no answer\r\n"), 0);
}

TEST(HubSpotMasking, TokenMembersMasked) {
    // The refresh token contains an escaped quote and the access token has a blank before its
    // colon, so both spellings have to be recognised.
    const QString answer = QStringLiteral(
        "{\"token_type\":\"bearer\",\"refresh_token\":\"r-1\\\"x\",\"access_token\" : \"a-2\",\"expires_in\":1800}");
    const QString masked = hubspot::maskTokenMembers(answer);
    EXPECT_FALSE(masked.contains(QStringLiteral("r-1")));
    EXPECT_FALSE(masked.contains(QStringLiteral("a-2")));
    EXPECT_TRUE(masked.contains(QStringLiteral("\"refresh_token\":\"***\"")));
    // Members that are not tokens keep their values, so the masked text is still useful in a log.
    EXPECT_TRUE(masked.contains(QStringLiteral("\"expires_in\":1800")));
}

// The bearer header leaves the arguments and becomes a header line at the start of curl's standard
// input, read through -K -. Other processes can see a command line, but not this input.
TEST(HubSpotCommandLine, BearerMovesToConfiguration) {
    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        QStringList wantArgs;
    };
    const QString bearer = QStringLiteral("authorization: Bearer sekrit-token");
    // The pair -K - is added when it is absent and must not be doubled when it is there. Without a
    // bearer header nothing may change: in the last case standard input is the request body, and
    // an extra line would become part of it.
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
        // Searches for a piece of the token, so a shortened or re-quoted copy in another argument
        // is found too.
        for (const QString& a : args) EXPECT_FALSE(a.contains(QStringLiteral("sekrit"))) << c.name;
        // What was on standard input before must still follow the new header line unchanged.
        EXPECT_TRUE(input.endsWith(c.input)) << c.name;
        if (c.args.contains(bearer)) {
            EXPECT_TRUE(input.startsWith("header = \"authorization: Bearer sekrit-token\"\n")) << c.name << input.constData();
        } else {
            EXPECT_EQ(input, c.input) << c.name;
        }
    }
}

}  // namespace
