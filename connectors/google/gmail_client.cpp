#include "gmail_client.h"

#include "contract/connector_contract.h"
#include "contract/plugin_config.h"
#include "curl/curl_rerun_rule.h"
#include "curl/curl_secret_input.h"
#include "google_token_grant.h"
#include "main_ui.h"
#include "platform.h"
#include "secrets/sealed_attribute.h"
#include "secrets/secret_mask.h"
#include "tree/node_text.h"
#include "web/http_answer.h"

namespace {

// The pause before the k-th rerun of a 429 or 5xx answer.
unsigned int busyPauseMs(int k) { return 1000u * unsigned(k); }

// Matches an Authorization header of any scheme, in any letter case, so whatever the caller put
// there is replaced by the current token.
bool isBearerHeader(const QString& h) {
    return h.trimmed().startsWith(QLatin1String("Authorization:"), Qt::CaseInsensitive);
}

}  // namespace

GmailClient::GmailClient(ActionItem* owner_, XMLNode node) : owner(owner_) {
    const GlobalParameters* gp = owner ? owner->globalParameters : nullptr;
    easyMode = readBool(node, u"easyMode", true);
    clientId = readText(node, u"clientId");
    // Earlier saves wrote the client secret in clear: a value that does not
    // open is taken as written.
    clientSecret = readSealedAttribute(node, u"clientSecret", gp, true);
    refreshToken = readSealedAttribute(node, u"refreshToken", gp);
    curlParam = readText(node, u"curlParam");
    nRetry = readInt(node, u"nRetry", 5);
    // Due from the start: the first request renews.
    tokenExpiry = QDateTime::currentDateTimeUtc().addDays(-1);
    // Array items cannot be confused with members of that name.
    answer.setArrayItemName(u"\u00FF");
}

GmailClient::~GmailClient() { curl::release(process); }

QString GmailClient::tokenUrl() { return GoogleTokenGrant::oauthUrl(QStringLiteral("/oauth2/v4/token")); }

void GmailClient::saveParameters(WideStream& out) {
    const GlobalParameters* gp = owner ? owner->globalParameters : nullptr;
    // Written only when off, since the constructor reads a missing attribute as true; nRetry below
    // is likewise paired with the constructor's default of 5.
    if (!easyMode) out << u" easyMode='0'";
    saveText(out, u"clientId", clientId);
    writeSealedAttribute(out, u"clientSecret", clientSecret, gp);
    writeSealedAttribute(out, u"refreshToken", refreshToken, gp);
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, 5);
}

QString GmailClient::masked(const QString& text) const {
    return maskLogText(text, {accessToken, usedSecret, usedRefreshToken, clientSecret, refreshToken});
}

// The callers in this class ignore the returned value and return 1 themselves, so the request
// counts as failed in both modes.
bool GmailClient::fail(const QString& message) {
    if (failureStopsRun) return failAction(owner, masked(message));
    MainUI::addLog(LOG_ERROR, masked(message));
    if (owner) owner->errorFlag = 1;
    return true;
}

void GmailClient::lost(const QString& detail) {
    outcomeUnknown = true;
    fail(QStringLiteral("ERROR: Google GMail API: %1 (%2); it is not sent again")
             .arg(QLatin1String(curl::kOutcomeUnknown), detail));
}

void GmailClient::stop() {
    curl::release(process);
    extraCurlArgs.clear();
}

bool GmailClient::parseAnswer(const QByteArray& bytes) {
    const bool ok = answer.parse(bytes);
    // Replaced even when parsing fails, so the previous answer's root is not kept.
    responseRoot = answer.root;
    return ok;
}

int GmailClient::refreshAccessToken(bool checkRunning) {
    // Set before the expiry check: stop clears these arguments but keeps the token, so a later run
    // with a valid token would otherwise go out without them.
    extraCurlArgs = curl::extraArguments(curlParam);
    if (QDateTime::currentDateTimeUtc() < tokenExpiry) return 0;

    GoogleTokenGrant::Form form;
    if (easyMode) {
        // The plug-in's own OAuth client, a setting of the installation.
        form.clientId = PluginConfig::required(QStringLiteral("google/easyClientId"));
        form.clientSecret = PluginConfig::required(QStringLiteral("google/easyClientSecret"));
        if (form.clientId.isEmpty() || form.clientSecret.isEmpty()) {
            markFailed(owner);  // the setting's absence is logged
            return 1;
        }
    } else {
        form.clientId = owner->expandString(clientId).trimmed();
        form.clientSecret = owner->expandString(clientSecret).trimmed();
    }
    form.refreshToken = owner->expandString(refreshToken).trimmed();
    // Stored before the grant runs, so that a message about its failure is already masked with the
    // values sent.
    usedSecret = form.clientSecret;
    usedRefreshToken = form.refreshToken;

    GoogleTokenGrant grant(tokenUrl());
    grant.contentType = QStringLiteral("Content-Type: application/x-www-form-urlencoded");
    grant.dataOption = QStringLiteral("--data-binary");
    grant.checkRunning = checkRunning;
    const GoogleTokenGrant::Answer a = grant.run(owner, process, form, extraCurlArgs);
    // This outcome adds no message here; only a refusal is reported below.
    if (a.outcome == GoogleTokenGrant::Ended) return 1;
    if (a.outcome == GoogleTokenGrant::Refused) {
        // An empty token counts as none: no request goes out without one.
        if (!a.description.isEmpty())
            fail(QStringLiteral("ERROR: Error get access token\nError Description : ") + a.description +
                 QStringLiteral("\n"));
        else
            fail(QStringLiteral("ERROR: Error get access token\n"));
        return 1;
    }
    accessToken = a.accessToken;
    // The token counts as valid for 30 minutes from now, whatever lifetime the service gave it;
    // after that the next request renews it.
    tokenExpiry = QDateTime::currentDateTimeUtc().addMSecs(1800000);
    return 0;
}

QStringList GmailClient::withCurrentBearer(QStringList args) const {
    // Callers build the header before the renewal, as GmailBatch::send does with bearerHeader, so
    // it may hold an old token. The bound leaves a trailing "-H" without a value alone.
    for (int i = 0; i + 1 < args.size(); ++i) {
        if ((args[i] == QLatin1String("-H") || args[i] == QLatin1String("--header")) && isBearerHeader(args[i + 1]))
            args[i + 1] = bearerHeader();
    }
    return args;
}

int GmailClient::exchange(QStringList args, bool checkRunning, const QByteArray& stdinData,
                          const QString& expectedStatus, bool quiet,
                          const std::function<bool(const Exchange&)>& readable, Exchange* out) {
    // The header blocks carry the status of every answer.
    if (!args.isEmpty() && args[0] == QLatin1String(curl::kPlain)) args[0] = QString::fromLatin1(curl::kWithHeaders);
    const bool repeatable = requestKind == curl::RequestKind::Repeatable;
    outcomeUnknown = false;
    int n = nRetry;
    int busyReruns = 0;
    for (;;) {
        lastStatus = 0;
        if (checkRunning && !isRunning(owner)) return 1;
        if (refreshAccessToken(checkRunning) != 0) return 1;

        CurlRequest request;
        request.args = withCurrentBearer(args) + extraCurlArgs;
        request.input = stdinData;
        CurlResult run;
        if (!curl::runOnceSecretly(process, request, &run)) {
            fail(QStringLiteral("ERROR: cannot write the private curl configuration\n"));
            return 1;
        }
        if (!run.ok()) {
            if (!isRunning(owner)) return 1;
            if (!curl::mayRunAgain(requestKind, run)) {
                lost(run.describe());
                return 1;
            }
            if (--n < 0) {
                if (!quiet) fail(QStringLiteral("cURL ERROR: SEND request"));
                return 1;
            }
            continue;
        }

        const http::HeaderSplit split = http::stripHeaderBlocks(run.output);
        if (split.statusCode.isEmpty()) {
            // Not an HTTP answer at all: after a send that may have been
            // carried out.
            if (!repeatable) {
                lost(QStringLiteral("no HTTP answer"));
                return 1;
            }
            if (!quiet) fail(QStringLiteral("ERROR: Unknown error from Google GMail API"));
            return 1;
        }
        lastStatus = split.statusCode.toInt();
        if (split.statusCode == expectedStatus) {
            out->headers = split.headers;
            out->body = split.body;
            if (readable(*out)) return 0;
            // Cut short or not what the request gives: nothing is taken
            // from it.
            if (!repeatable) {
                lost(QStringLiteral("HTTP %1, an answer cut short or not readable").arg(lastStatus));
                return 1;
            }
            if (isRunning(owner) && --n >= 0) {
                MainUI::addLog(LOG_INFO, QStringLiteral("Gmail API answer (HTTP %1) cut short or not readable; asking "
                                                        "again")
                                             .arg(lastStatus));
                continue;
            }
            if (!isRunning(owner)) return 1;
            fail(QStringLiteral("ERROR: Google GMail API sent an answer cut short or not readable (HTTP %1)")
                     .arg(lastStatus));
            return 1;
        }
        const bool busy = lastStatus == 429 || lastStatus >= 500;
        if (busy && repeatable && isRunning(owner) && --n >= 0) {
            ++busyReruns;
            MainUI::addLog(LOG_INFO, QStringLiteral("Gmail API answered HTTP %1; trying again in %2 s")
                                         .arg(lastStatus)
                                         .arg(busyPauseMs(busyReruns) / 1000));
            platform::Sleep(busyPauseMs(busyReruns));
            if (!isRunning(owner)) return 1;
            continue;
        }
        // A Google error object says why; anything else (an HTML page, an
        // empty answer, one cut short) is named by its status.
        QString message;
        bool explained = false;
        if (parseAnswer(split.body)) {
            const DomNode error = answer.errorObject();
            const DomNode description = responseRoot.childNode(u"error_description");
            explained = true;
            if (!error.isEmpty())
                message = nodeText(error.childNode(u"message"));
            else if (!description.isEmpty())
                message = nodeText(description);
            else if (!responseRoot.childNode(u"error").isEmpty())
                message = nodeText(responseRoot.childNode(u"error"));
            else
                explained = false;
        }
        if (explained) {
            // One arg() for both: a message holding "%2" is not replaced again.
            fail(QStringLiteral("ERROR: Google API:\n\tMessage: %1\n\tHTTP status: %2\n")
                     .arg(message, QString::number(lastStatus)));
        } else if (!quiet) {
            fail(QStringLiteral("ERROR: Unknown error from Google GMail API: HTTP %1").arg(lastStatus));
        }
        return 1;
    }
}

int GmailClient::runRequest(QStringList args, bool checkRunning, const QByteArray& stdinData,
                            const QString& expectedStatus, bool quiet) {
    // A 204 has no body; any other answer is one whole JSON object.
    const bool noBody = expectedStatus == QLatin1String("204");
    const auto readable = [&](const Exchange& ex) {
        if (noBody && ex.body.trimmed().isEmpty()) {
            responseRoot = DomNode();
            return true;
        }
        return parseAnswer(ex.body);
    };
    Exchange ex;
    if (exchange(std::move(args), checkRunning, stdinData, expectedStatus, quiet, readable, &ex) != 0) return 1;
    const DomNode error = answer.errorObject();
    if (!error.isEmpty()) {
        fail(QStringLiteral("ERROR: Google API:\n\tMessage: %1\n").arg(nodeText(error.childNode(u"message"))));
        return 1;
    }
    const DomNode description = responseRoot.childNode(u"error_description");
    if (!description.isEmpty()) {
        fail(QStringLiteral("ERROR: Google API:\n\tMessage: %1\n").arg(nodeText(description)));
        return 1;
    }
    return 0;
}

int GmailClient::runBatchRequest(const QStringList& args, bool checkRunning, const QByteArray& stdinData) {
    batchParts.clear();
    batchComplete = false;
    MultipartBatchAnswer split;
    // The answer names its own boundary; one without any delimiter line of
    // it is no batch answer.
    const auto readable = [&split](const Exchange& ex) {
        QByteArray boundary =
            MultipartBatchAnswer::boundaryFromContentType(http::headerValue(ex.headers, "Content-Type"));
        if (boundary.isEmpty()) boundary = MultipartBatchAnswer::boundaryFromFirstLine(ex.body);
        return !boundary.isEmpty() && split.read(ex.body, boundary);
    };
    Exchange ex;
    if (exchange(args, checkRunning, stdinData, QStringLiteral("200"), false, readable, &ex) != 0) return 1;
    batchParts = split.parts();
    batchComplete = split.complete();
    return 0;
}
