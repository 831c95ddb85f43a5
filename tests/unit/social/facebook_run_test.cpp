// Facebook and Instagram run in process over a scripted curl: the rows of a
// comments listing through its next links, cells made in place in the
// parsed answer (long texts, nested values), a failed comments request as a
// status row, and what curl is given on its command line and standard input.
#include "facebook.h"
#include "instagram.h"

#include "scripted_curl.h"
#include "table_rows.h"
#include "cell_format.h"
#include "host_util.h"

#include <gtest/gtest.h>

namespace {


// Runs the action to its end; the status column as a number.
std::vector<QStringList> runAll(ActionItem& a) { return runToEnd(a, {1000, true, false}); }

XMLNode element(const QString& text) {
    QString error;
    return XMLNode::parseString(text, &error);
}

}  // namespace

TEST(FacebookRun, CommentsThroughNextLinksWithCellsInPlace) {
    ScriptedCurl curl;
    const QByteArray longText(300, 'x');
    // The digits after the JSON are the HTTP status, which the write-out option makes curl append
    // to the body. The runs go in this order: both pages of posts, both pages of comments for 1_1,
    // then the comments of 1_2 and 1_3. The post without an id gets no request, which makes six.
    curl.answer(1, R"({"data":[{"id":"1_1"},{"id":"1_2"}],"paging":{"next":)"
                   R"("https://graph.facebook.com/v20.0/1/posts?access_token=PAGE1&after=A"}}200)");
    curl.answer(2, R"({"data":[{"id":"1_3"},{"message":"no id"}]}200)");
    curl.answer(3, R"({"data":[{"message":")" + longText + R"(","like_count":1,"user_likes":true},)"
                   R"({"message":"","like_count":null}],"paging":{"next":)"
                   R"("https://graph.facebook.com/v20.0/1_1/comments?access_token=PAGE1&after=B"}}200)");
    // A nested value becomes JSON text under its own field name, and its numbers 1 and 2 come out
    // as strings.
    curl.answer(4, R"({"data":[{"message":{"text":"a\"b","tags":[1,2]}}]}200)");
    curl.answer(5, R"({"error":{"message":"(#4) limit","type":"OAuthException","code":4,"fbtrace_id":"x"}}403)");
    curl.answer(6, R"({"data":[]}200)");
    GlobalParameters gp;
    gp.clearSecrets = 1;
    LogCapture log;
    Facebook f(element(QStringLiteral("<Facebook fbAction='2' accessToken=' USER\"tok ' startDate='2024-01-01' "
                                      "endDate='2024-01-31' curlParam='--http1.1'/>")),
               &gp);
    ColumnRows rows(QStringLiteral("PageID"), {QStringLiteral("1")});
    f.setInputSource(0, &rows);
    const std::vector<QStringList> got = runAll(f);
    ASSERT_EQ(got.size(), 4u);
    // The cells are the page id, like_count, message, user_likes and the status. A JSON null
    // becomes the text null, an empty string stays empty and an absent field is missing. The
    // fourth row is the refused listing of 1_2: its status is the code 4 from the error body, not
    // the HTTP 403. The empty listing of 1_3 adds no row.
    EXPECT_EQ(got[0], (QStringList{"1", "1", QString::fromLatin1(longText), "true", "0"}));
    EXPECT_EQ(got[1], (QStringList{"1", "null", "", "<missing>", "0"}));
    EXPECT_EQ(got[2], (QStringList{"1", "<missing>", R"({"message":{"text":"a\"b","tags":["1","2"]}})", "<missing>", "0"}));
    EXPECT_EQ(got[3], (QStringList{"1", "<missing>", "<missing>", "<missing>", "4"}));
    EXPECT_EQ(curl.runs(), 6);
    // One refused comments listing does not fail the run; the curl failure in the next test ends
    // with 5 instead.
    EXPECT_EQ(gp.runState, 2);

    // "-K -" makes curl read its options from standard input, which keeps the token off the
    // command line, where other processes could see it. The curlParam text comes last.
    EXPECT_EQ(curl.args(1), (QStringList{"-gs", "-K", "-", "--http1.1"}));
    // The spaces around the token are trimmed, and its quote is escaped because it would otherwise
    // end the quoted value. Dates are turned round: 2024-01-31 is sent as 01/31/2024.
    EXPECT_EQ(curl.input(1), QByteArray("url = \"https://graph.facebook.com/v20.0/1/posts/?fields=like_count,message,"
                                        "user_likes&since=01/01/2024&until=01/31/2024\"\n"
                                        "header = \"Authorization: Bearer USER\\\"tok\"\n"
                                        "write-out = \"%{http_code}\"\n"));
    // The next link carried access_token=PAGE1 as well; that part is cut from the address and
    // after=A is kept.
    EXPECT_TRUE(curl.input(2).startsWith("url = \"https://graph.facebook.com/v20.0/1/posts?after=A\"\n"));
    EXPECT_TRUE(curl.input(3).startsWith(
        "url = \"https://graph.facebook.com/v20.0/1_1/comments?fields=like_count,message,user_likes\"\n"));
    EXPECT_TRUE(curl.input(4).startsWith("url = \"https://graph.facebook.com/v20.0/1_1/comments?after=B\"\n"));
    EXPECT_TRUE(curl.input(5).startsWith("url = \"https://graph.facebook.com/v20.0/1_2/comments?"));
    EXPECT_TRUE(curl.input(6).startsWith("url = \"https://graph.facebook.com/v20.0/1_3/comments?"));
    // Searches for the part of the token before its quote, so it is found whether or not the quote
    // was escaped.
    for (const QString& line : log.texts()) EXPECT_FALSE(line.contains(QStringLiteral("USER"))) << line.toStdString();
}

TEST(FacebookRun, CurlFailuresAndStoppedRuns) {
    {   // nRetry 0: one failed run gives 300 and fails the run.
        ScriptedCurl curl;
        curl.answer(0, "000", 7);
        GlobalParameters gp;
        LogCapture log;
        Facebook f(element(QStringLiteral("<Facebook nRetry='0' startDate='' endDate=''/>")), &gp);
        ColumnRows rows(QStringLiteral("PageID"), {QStringLiteral("1"), QStringLiteral("2")});
        f.setInputSource(0, &rows);
        const std::vector<QStringList> got = runAll(f);
        // Two pages go in but one row comes out: the run stops at page 1 and page 2 is not asked
        // for.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].last(), QStringLiteral("300"));
        EXPECT_EQ(curl.runs(), 1);
        EXPECT_EQ(gp.runState, 5);
        EXPECT_TRUE(log.texts().contains(QStringLiteral("cURL ERROR: No More retries")));
    }
    {   // The page token asked 41 times in vain: status 300, not the 0 of
        // the row before.
        ScriptedCurl curl;
        curl.answer(1, R"({"access_token":"P1"}200)");
        curl.answer(2, R"({"id":"1","about":"a","name":"n"}200)");
        curl.answer(0, "", 6);
        GlobalParameters gp;
        LogCapture log;
        Facebook f(element(QStringLiteral("<Facebook configID='c' accessToken='u' startDate='' endDate=''/>")), &gp);
        ColumnRows rows(QStringLiteral("PageID"), {QStringLiteral("1"), QStringLiteral("2")});
        f.setInputSource(0, &rows);
        const std::vector<QStringList> got = runAll(f);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], (QStringList{"1", "a", "n", "0"}));
        EXPECT_EQ(got[1].last(), QStringLiteral("300"));
        // Page 1 takes two runs, one for its token and one for its fields; page 2 spends 41 on the
        // token alone. Runs 1 and 2 have answers of their own and the others get answer 0.
        EXPECT_EQ(curl.runs(), 2 + 41);
        EXPECT_TRUE(log.texts().contains(QStringLiteral("cURL ERROR: Error get access token\n")));
    }
}

TEST(InstagramRun, MediaRowsAndTheRequestLine) {
    ScriptedCurl curl;
    curl.answer(1, R"({"data":[{"id":"m1","children":{"data":[{"id":"c1"}]}},{"id":"m2"}]}200)");
    // An answer without data still gives page 18 one row, with missing cells and status 0, so its
    // input row is not lost.
    curl.answer(2, R"({"paging":{}}200)");
    GlobalParameters gp;
    gp.clearSecrets = 1;
    LogCapture log;
    // The field list is split at the semicolon and sent as id,Children. The answer spells the key
    // children, so matching a field to its key has to ignore case.
    Instagram g(element(QStringLiteral("<Instagram igAction='1' selectedMediaFields='id;Children' accessToken='tok' "
                                       "startDate='2024-01-01' endDate='2024-01-02'/>")),
                &gp);
    ColumnRows rows(QStringLiteral("PageID"), {QStringLiteral("17"), QStringLiteral("18")});
    g.setInputSource(0, &rows);
    const std::vector<QStringList> got = runAll(g);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (QStringList{"17", "m1", R"({"children":{"data":[{"id":"c1"}]}})", "0"}));
    EXPECT_EQ(got[1], (QStringList{"17", "m2", "<missing>", "0"}));
    EXPECT_EQ(got[2], (QStringList{"18", "<missing>", "<missing>", "0"}));
    // A log entry must equal this text as a whole, so it also shows that the request is logged
    // without the token.
    EXPECT_TRUE(log.texts().contains(QStringLiteral(
        "Request :-gshttps://graph.instagram.com/v21.0/17/media/?fields=id,Children&since=01/01/2024&until=01/02/2024")));
}
