/*
 * Trades a refresh token for an access token with a curl call and sorts the result into granted,
 * refused or ended. run() puts the argument list and the form body together, lets the retry loop
 * repeat failed runs, and hands the accepted output to readAnswer(). The object holds only
 * settings, which run() does not change.
 */
#include "google_token_grant.h"

#include "google_answer.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"

QString GoogleTokenGrant::oauthUrl(const QString& path) { return QStringLiteral("https://www.googleapis.com") + path; }

QString GoogleTokenGrant::accountsUrl(const QString& path) { return QStringLiteral("https://accounts.google.com") + path; }

QStringList GoogleTokenGrant::arguments(const QStringList& extraArgs) const {
    QStringList args;
    // The closing @- makes curl read the form from standard input, so the secret and the refresh
    // token do not appear in the argument list.
    args << QString::fromLatin1(curl::kPlain) << url << QStringLiteral("-X") << QStringLiteral("POST")
         << QStringLiteral("-H") << contentType << dataOption << QStringLiteral("@-");
    return args + extraArgs;
}

QByteArray GoogleTokenGrant::formBody(const Form& form) {
    return (QStringLiteral("client_id=") + formUrlEncode(form.clientId) + QStringLiteral("&client_secret=") +
            formUrlEncode(form.clientSecret) + QStringLiteral("&refresh_token=") + formUrlEncode(form.refreshToken) +
            QStringLiteral("&grant_type=refresh_token"))
        .toUtf8();
}

GoogleTokenGrant::Answer GoogleTokenGrant::run(ActionItem* owner, CurlProcess*& process, const Form& form,
                                               const QStringList& extraArgs) const {
    CurlRequest request;
    request.args = arguments(extraArgs);
    request.input = formBody(form);
    curl::RetryPolicy policy = curl::tokenRetryPolicy(checkRunning);
    // An answer that cannot be read whole (cut short, a proxy's page) gives
    // no token and counts as a failed run.
    const auto failedRun = policy.failed;
    // The policy's own test goes first, so the output is parsed only when that test found no
    // failure. failedRun is a copy because policy.failed itself is being replaced by this lambda.
    policy.failed = [failedRun](const CurlResult& r) {
        if (failedRun(r)) return true;
        GoogleAnswer parsed(1024, 16 * 1024);
        return !parsed.parse(r.output);
    };
    CurlResult result;
    Answer a;
    // The answer still has its default outcome, Ended, which tells the caller to stop.
    if (curl::runWithRetry(owner, process, request, policy, &result) != 0) return a;
    return readAnswer(result.output);
}

GoogleTokenGrant::Answer GoogleTokenGrant::readAnswer(const QByteArray& output) {
    // Token answers are a few hundred bytes: a small reader and pool.
    GoogleAnswer parsed(1024, 16 * 1024);
    parsed.parse(output);
    const DomNode root = parsed.root;

    Answer a;
    a.accessToken = nodeText(root.childNode(u"access_token"));
    // A token decides the outcome alone; error members beside it are not looked at.
    if (!a.accessToken.isEmpty()) {
        a.outcome = Granted;
        return a;
    }
    a.outcome = Refused;
    const DomNode error = root.childNode(u"error");
    a.description = nodeText(root.childNode(u"error_description"));
    a.reason = a.description;
    // Two shapes of error are covered: {"error":{"message":"x"}} gives x here, while
    // {"error":"invalid_grant"} gives its text in the step after.
    if (a.reason.isEmpty()) a.reason = nodeText(error.childNode(u"message"));
    if (a.reason.isEmpty()) a.reason = nodeText(error);
    return a;
}
