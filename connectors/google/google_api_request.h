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

    // What curl is given (tests).
    QStringList curlArguments(const QStringList& extraArgs) const;
    const QByteArray& configuration() const { return config; }

private:
    QStringList plainArgs;
    QByteArray config;
    bool withStatus;
};
