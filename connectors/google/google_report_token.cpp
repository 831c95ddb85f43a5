/*
 * Turns the outcome of a token grant into a stored token with an expiry, or into a failed owner.
 */
#include "google_report_token.h"

#include "contract/connector_contract.h"
#include "secrets/secret_mask.h"

namespace {
constexpr int kLifetimeS = 1800;
}

bool GoogleReportToken::renew(ActionItem* owner, CurlProcess*& process, const GoogleTokenGrant& grant,
                              const GoogleTokenGrant::Form& form, const QStringList& extraArgs,
                              const QString& refusedMessage) {
    const GoogleTokenGrant::Answer a = grant.run(owner, process, form, extraArgs);
    if (a.outcome == GoogleTokenGrant::Ended) return false;
    if (a.outcome == GoogleTokenGrant::Refused) {
        QString message = refusedMessage;
        message.replace(QStringLiteral("%1"), a.reason);
        // Masking runs after the reason is inserted, so a secret repeated in the reason is covered
        // too.
        failAction(owner, maskLogText(message, {form.clientSecret, form.refreshToken}));
        return false;
    }
    value = a.accessToken;
    // Counted from the moment the answer is in; value and expiry change only on success.
    expiry = QDateTime::currentDateTimeUtc().addSecs(kLifetimeS);
    return true;
}
