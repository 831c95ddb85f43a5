#pragma once
// The Google OAuth refresh-token grant: one form POSTed to a token address,
// "client_id=..&client_secret=..&refresh_token=..&grant_type=refresh_token",
// on curl's standard input and with every value form-encoded, so that a
// secret holding "+", "&", "=" or "%" arrives as it is. Each holder keeps
// its own token, expiry and messages; this runs the request and reads the
// answer.
#include "action_item.h"
#include "curl/curl_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class GoogleTokenGrant {
public:
    // "https://www.googleapis.com" + path, and the accounts host's address.
    static QString oauthUrl(const QString& path);
    static QString accountsUrl(const QString& path);

    struct Form {
        QString clientId;
        QString clientSecret;
        QString refreshToken;
    };

    enum Outcome {
        Granted,  // accessToken holds a token
        Refused,  // an answer without a token; reason holds the service's words
        Ended,    // curl failed every run (logged, the owner failed), or
                  // the graph stopped (nothing logged): the run step stops
    };
    struct Answer {
        Outcome outcome = Ended;
        QString accessToken;
        // "error_description", else the "message" of an error object, else
        // the text of "error"; empty when the answer holds none of them.
        QString reason;
        // The "error_description" alone, empty when absent.
        QString description;
    };

    explicit GoogleTokenGrant(QString url) : url(std::move(url)) {}

    // Arguments of one run: "-gs", url, "-X", "POST", "-H", contentType,
    // dataOption, "@-", then extraArgs.
    QStringList arguments(const QStringList& extraArgs) const;
    static QByteArray formBody(const Form& form);

    // Runs the grant up to 41 times, until a run ends with exit code 0 and
    // an answer that reads whole as JSON (one cut short gives no token);
    // reruns stop as soon as the graph no longer runs. After
    // the last failed run "cURL ERROR: Error get access token\n" is logged
    // and the owner fails. With checkRunning, a stopped graph sends nothing.
    Answer run(ActionItem* owner, CurlProcess*& process, const Form& form, const QStringList& extraArgs) const;
    // Reads one token answer (Granted or Refused).
    static Answer readAnswer(const QByteArray& output);

    QString url;
    QString contentType = QStringLiteral("Content-Type:application/x-www-form-urlencoded");
    QString dataOption = QStringLiteral("-d");
    bool checkRunning = false;
};
