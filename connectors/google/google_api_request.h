#pragma once
// One request of the Google report actions (Ads search, Analytics
// runReport, YouTube reports and channels). The holder writes the argument
// list the usual way, with "-H" pairs and "--data-binary" <body>; every
// header and the body leave the command line, where every local user can
// read them (bearer token, developer token), for a "-K -" configuration on
// curl's standard input. The address and the flag words stay.
#include "curl/curl_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class ActionItem;
class GoogleAnswer;

class GoogleApiRequest {
public:
    // withStatus: curl writes the HTTP status after the answer
    // ("-w %{http_code}"), which the result splits off again.
    GoogleApiRequest(const QStringList& args, bool withStatus);

    struct Result {
        CurlResult run;
        QByteArray body;  // the answer without the written status
        int status = 0;   // HTTP status, 0 when none was written or asked for
        // curl ended with exit code 0 and the service sent something.
        bool answered() const { return run.ok() && !body.isEmpty(); }
    };

    // One run on the holder's process; extraArgs ("curlParam") come last.
    Result run(CurlProcess*& process, const QStringList& extraArgs) const;

    // Runs until an answer parses into `answer`. With the status asked for,
    // the answer must also be a 2xx one or hold an error object (which the
    // caller reports): a failure status without one is a proxy's page, no
    // report. A failed run, or an answer that does not count, is run again
    // at once up to `retries` times while the graph runs; then `failText`
    // fails the owner. eachRun, when given, sees every run's result. True
    // with the answer in `answer`; false when the owner failed (logged) or
    // the graph stopped (nothing logged).
    bool runUntilAnswered(ActionItem* owner, CurlProcess*& process, const QStringList& extraArgs, int retries,
                          GoogleAnswer& answer, const QString& failText,
                          const std::function<void(const Result&)>& eachRun = nullptr) const;

    // What curl is given (tests).
    QStringList curlArguments(const QStringList& extraArgs) const;
    const QByteArray& configuration() const { return config; }

private:
    QStringList plainArgs;
    QByteArray config;
    bool withStatus;
};
