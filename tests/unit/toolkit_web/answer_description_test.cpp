// The description of an answer that could not be used: status, content
// type and the first characters of the body, secrets masked before the cut.
#include "web/answer_description.h"

#include <gtest/gtest.h>

namespace {

TEST(AnswerDescription, StatusTypeAndBeginningOfTheBody) {
    const QString secret = QStringLiteral("s3cr+t/x");
    const QString longSecret = QString(30, QLatin1Char('k')) + QStringLiteral("-tail");
    struct Case {
        const char* name;
        QString status;
        QByteArray type;
        QByteArray body;
        QString described;
    };
    const Case cases[] = {
        {"whole", "200", "text/html", "<html>hi</html>", "HTTP 200 (text/html): <html>hi</html>"},
        {"no status, no type", "", "", "x", "no status (no content type): x"},
        {"no body", "502", "text/html", "", "HTTP 502 (text/html), no body"},
        {"line breaks as blanks", "200", " text/plain ", "a\r\nb\tc", "HTTP 200 (text/plain): a  b c"},
        {"cut at 200", "200", "t", QByteArray(250, 'a'), "HTTP 200 (t): " + QString(200, QLatin1Char('a'))},
        {"secret masked", "400", "t", "bad s3cr+t/x and s3cr%2Bt%2Fx", "HTTP 400 (t): bad *** and ***"},
        // A secret that the cut would split is masked first: no part shows.
        {"secret across the cut", "200", "t", QByteArray(190, '.') + longSecret.toUtf8(),
         "HTTP 200 (t): " + QString(190, QLatin1Char('.')) + "***"},
        // A token member whose value the cut would split.
        {"member across the cut", "200", "t",
         "{\"x\":\"" + QByteArray(170, 'x') + "\",\"access_token\":\"" + QByteArray(80, 'T') + "\"}",
         "HTTP 200 (t): {\"x\":\"" + QString(170, QLatin1Char('x')) + "\",\"access_token\":\"***\"}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(http::describeAnswer(c.status, c.type, c.body, {secret, longSecret}), c.described) << c.name;
}

TEST(AnswerDescription, HalfACharacterIsNotShown) {
    const QByteArray body = QByteArray(199, 'a') + QString::fromUtf16(u"\U0001F600").toUtf8();
    EXPECT_EQ(http::describeAnswer(QStringLiteral("200"), "t", body, {}),
              "HTTP 200 (t): " + QString(199, QLatin1Char('a')));
}

TEST(AnswerDescription, WhatARunGave) {
    auto run = [](CurlResult::Status status, int exitCode, const QByteArray& output) {
        CurlResult r;
        r.status = status;
        r.exitCode = exitCode;
        r.output = output;
        return r;
    };
    const QByteArray headers = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 99\r\n\r\n";
    struct Case {
        const char* name;
        CurlResult run;
        const char* described;
    };
    const Case cases[] = {
        {"answer cut by a dropped connection", run(CurlResult::Finished, 18, headers + "<a>"),
         "exit code 18; HTTP 200 (text/xml): <a>"},
        {"nothing at all", run(CurlResult::Finished, 52, ""), "exit code 52"},
        {"a whole answer", run(CurlResult::Finished, 0, headers + "<html/>"), "HTTP 200 (text/xml): <html/>"},
        {"an empty answer without headers", run(CurlResult::Finished, 0, ""), "no answer"},
        {"a body without headers", run(CurlResult::Finished, 0, "oops"), "no status (no content type): oops"},
        {"timed out", run(CurlResult::TimedOut, -1, ""), "curl did not finish in time and was stopped"},
    };
    for (const Case& c : cases) EXPECT_EQ(http::describeRun(c.run, {}), QString::fromUtf8(c.described)) << c.name;
}

}  // namespace
