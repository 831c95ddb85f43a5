#pragma once
// The access token of a report action: got by the refresh-token grant and
// taken as valid for 1800 seconds from then. A null expiry counts as due.
#include "google_token_grant.h"

#include <QDateTime>
#include <QString>

class GoogleReportToken {
public:
    bool due() const { return !expiry.isValid() || QDateTime::currentDateTimeUtc() >= expiry; }
    // The next request renews first.
    void makeDue() { expiry = QDateTime::currentDateTimeUtc(); }
    void clear() {
        value.clear();
        expiry = QDateTime();
    }
    // Runs the grant. True with a new token; false when the run failed
    // (logged) or the graph stopped. An answer without a token fails the
    // owner with refusedMessage, its "%1" replaced by the service's reason,
    // so no request goes out with an empty bearer token.
    bool renew(ActionItem* owner, CurlProcess*& process, const GoogleTokenGrant& grant,
               const GoogleTokenGrant::Form& form, const QStringList& extraArgs, const QString& refusedMessage);

    QString value;
    QDateTime expiry;
};
