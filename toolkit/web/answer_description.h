#pragma once
// What a service sent back, for the log line of an answer that could not be
// used (a proxy's page with status 200, a text cut short): the status, the
// content type and how the body begins, so that the user sees what came
// instead of an answer.
#include "curl/curl_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace http {

// How many characters of the body the description shows.
constexpr int kDescribedBodyChars = 200;

// "HTTP 200 (text/html): <html>..." : the status ("no status" when there is
// none), the content type ("no content type" when absent) and the body's
// first kDescribedBodyChars characters ("no body" when empty). The whole
// body goes through maskLogText with the given secrets before it is cut, so
// no secret shows in part; line breaks and other control characters show
// as blanks, so the description stays one log line.
QString describeAnswer(const QString& status, const QByteArray& contentType, const QByteArray& body,
                       const QStringList& secrets);

// What one run of curl with "-i" gave: how curl ended when it did not end
// well ("exit code 18"), then the answer as describeAnswer gives it when a
// status line came; "no answer" when curl ended well and printed nothing.
QString describeRun(const CurlResult& run, const QStringList& secrets);

}  // namespace http
