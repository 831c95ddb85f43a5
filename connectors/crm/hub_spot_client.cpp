/*
 * Talks to the HubSpot API by running curl: it trades the saved refresh token for an access token,
 * sends requests and parses their answers into a tree. runCurl is the centre; an attempt drops the
 * previous answer, waits out a pending pause, runs curl, and then returns, repeats or fails.
 * refreshAccessToken sends its own request through runCurl, and runCurl calls it when an answer
 * reports an expired token, so both work on the same answer, nodes and status. refreshAccessToken
 * also prepares the extra curl arguments and the bearer token, so it comes before the first
 * ordinary request.
 */
#include "hub_spot_client.h"

#include "contract/connector_contract.h"
#include "curl/curl_config.h"
#include "curl/curl_secret_input.h"
#include "curl/curl_process.h"
#include "text/text_encoders.h"
#include "host_util.h"
#include "main_ui.h"
#include "platform.h"
#include "contract/plugin_config.h"
#include "secrets/sealed_attribute.h"
#include "secrets/secret_mask.h"
#include "web/url_path.h"


namespace {

// Must stay the same text as the one in bearerHeader(): after a renewal, runCurl finds the header
// to replace by this prefix.
const char16_t kBearerPrefix[] = u"authorization: Bearer ";

QString bearerPrefix() { return QString::fromUtf16(kBearerPrefix); }

// Renewals are counted apart from nRetry. A fourth expired-token answer to the same request is no
// longer renewed and falls through to the checks that follow.
constexpr int kMaxRenewalsPerRequest = 3;

}  // namespace

namespace hubspot {

// The text may hold the headers of several answers, so the loop goes through the remaining-calls
// headers until one is exhausted. The whole trimmed value is compared, so 0 counts as exhausted
// and 10 does not.
int rateLimitPause(const QByteArray& diagnostics) {
    // Header names may come in any case; curl prints them as received.
    const QByteArray lower = diagnostics.toLower();
    static const QByteArray remaining("< x-hubspot-ratelimit-remaining:");
    static const QByteArray interval("< x-hubspot-ratelimit-interval-milliseconds:");
    int at = lower.indexOf(remaining);
    bool exhausted = false;
    while (at >= 0 && !exhausted) {
        int start = at + remaining.size();
        int stop = lower.indexOf('\n', start);
        QByteArray value = lower.mid(start, stop < 0 ? -1 : stop - start).trimmed();
        exhausted = value == "0";
        at = lower.indexOf(remaining, start);
    }
    if (!exhausted) return -1;
    at = lower.indexOf(interval);
    if (at < 0) return 10000;
    int start = at + interval.size();
    int stop = lower.indexOf('\r', start);
    if (stop < 0) return 10000;
    bool ok = false;
    int ms = lower.mid(start, stop - start).trimmed().toInt(&ok);
    // A 0 from here is stored by runCurl as the pending time and means no wait, whereas -1 leaves
    // the pending time alone.
    return ok && ms > 0 ? ms : 0;
}

int httpStatus(const QByteArray& diagnostics) {
    // The last status line wins (a "100 Continue" may come first).
    int status = 0;
    int at = diagnostics.indexOf("< HTTP/");
    while (at >= 0) {
        // The search starts behind the 7 characters of the marker, so the version is skipped
        // whatever its form: "< HTTP/2 429" gives 429. With a 100 line followed by a 200 line,
        // status is first 100 and then 200.
        int sp = diagnostics.indexOf(' ', at + 7);
        if (sp > 0) status = diagnostics.mid(sp + 1, 3).toInt();
        at = diagnostics.indexOf("< HTTP/", at + 7);
    }
    return status;
}

// A node without children is no list here, so runCurl tests for an empty node before it asks. An
// object fails on its first member, whose name is not the array item's name: {"id":1} in place of
// a list gives false.
bool isList(const DomNode& node, const char16_t* itemName) {
    if (node.isEmpty() || node.textCount() != 0 || node.childCount() == 0) return false;
    const QString item = QString::fromUtf16(itemName);
    for (int i = 0; i < node.childCount(); ++i) {
        const char16_t* name = node.childNodeAt(i).name();
        if (!name || QString::fromUtf16(name) != item) return false;
    }
    return true;
}

}  // namespace hubspot

HubSpotClient::HubSpotClient(ActionItem* owner_, XMLNode node)
    : owner(owner_), reader(&answerSource, 0x100000) {
    // The defaults here and in saveParameters must stay equal, so a change to one needs the same
    // change in the other.
    nRetry = readInt(node, u"nRetry", 5);
    timeOut = readInt(node, u"timeOut", 30);
    debug = static_cast<unsigned char>(readInt(node, u"debug", 0));
    selectedTableName = readText(node, u"selectedTableName", QStringLiteral("contacts"));
    curlParam = readText(node, u"curlParam");
    token = readSealedAttribute(node, u"token", owner ? owner->globalParameters : nullptr);
    curlPath = curl::programPath();
    reader.setAutoDetectEncoding(false);
    reader.setEncoding(3);
    // Keeps the root of an answer that has a single member. For {"results":[...]} the member must
    // remain a child of the root, or runCurl could not find it by name.
    document.singleRootUnwrap = false;
}

QString HubSpotClient::apiHost() { return QStringLiteral("api.hubapi.com"); }

void HubSpotClient::saveParameters(WideStream& out) {
    saveText(out, u"selectedTableName", selectedTableName, QStringLiteral("contacts"));
    writeSealedAttribute(out, u"token", token, owner ? owner->globalParameters : nullptr);
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, 5);
    saveInt(out, u"timeOut", timeOut, 30);
    saveInt(out, u"debug", debug, 0);
}

// The source points into the bytes of answer, so its pointers are cleared before the bytes go, and
// the nodes are let go before their document. lastHttpStatus and lastAnswerLost keep their values,
// so a caller can still judge the request afterwards.
void HubSpotClient::clearAnswer() {
    answerRoot = DomNode();
    expectedNode = DomNode();
    answerSource.cur = answerSource.end = nullptr;
    reader.reset();
    document.clear();
    answer.clear();
}

QString HubSpotClient::masked(const QString& text) const {
    QStringList all = secrets;
    // accessToken is a public member and may be set without rememberSecret, so the current one is
    // added to this copy of the list.
    all << accessToken;
    return maskLogText(text, all);
}

// Each renewal brings the same client secret and refresh token again, and the duplicate test keeps
// the list from growing with them. Earlier access tokens stay listed, so an answer that still
// quotes an old one is masked too.
void HubSpotClient::rememberSecret(const QString& secret) {
    if (!secret.isEmpty() && !secrets.contains(secret)) secrets << secret;
}

bool HubSpotClient::parameterSegment(const QString& what, const QString& value, QString* encoded) {
    if (web::pathSegment(value, encoded)) return true;
    failAction(owner, QStringLiteral("ERROR: the %1 '%2' cannot be used in a Hubspot address: %3.")
                          .arg(what, value, web::refusedSegmentReason(value)));
    return false;
}

// Raises a warning and logs, but does not call failAction, so the run goes on. The caller sees the
// same 1 as for a failure and tells the two apart by lastAnswerLost. why is logged unmasked, so it
// must not contain answer text.
int HubSpotClient::answerLost(const QString& why) {
    lastAnswerLost = true;
    answerRoot = DomNode();
    expectedNode = DomNode();
    if (owner) owner->warningFlag = 1;
    MainUI::addLog(LOG_ERROR, why);
    return 1;
}

int HubSpotClient::refreshAccessToken(bool evenIfStopped) {
    // A renewal in the middle of a run also passes here, so both throttling messages get a fresh
    // allowance after it.
    rateLimitLogCount = 0;
    tenSecondLogCount = 0;
    extraCurlArgs.clear();
    if (!curlParam.isEmpty()) extraCurlArgs = commandLineToSL(curlParam);

    const QString clientId = PluginConfig::required(QStringLiteral("hubspot/clientId"));
    const QString clientSecret = PluginConfig::required(QStringLiteral("hubspot/clientSecret"));
    if (clientId.isEmpty() || clientSecret.isEmpty()) return markFailed(owner) ? 1 : 1;
    // Secrets are remembered before the request goes out, so an answer that echoes them is already
    // masked when it is logged.
    rememberSecret(clientSecret);

    QStringList args;
    args << QStringLiteral("-gs") << apiBase() + QStringLiteral("/oauth/v1/token") << QStringLiteral("--data-binary")
         << QStringLiteral("@-") << QStringLiteral("-X") << QStringLiteral("POST") << QStringLiteral("-H")
         << QStringLiteral("Content-Type: application/x-www-form-urlencoded;charset=utf-8");
    const QString refreshToken = owner->expandString(token);
    rememberSecret(refreshToken);
    // No token (none saved, or a sealed one that did not open): no request.
    if (refreshToken.isEmpty()) {
        failAction(owner, QStringLiteral("Hubspot Login failed. Check RefreshToken."));
        return 1;
    }
    // The body reaches curl through standard input (@-), which keeps the secrets out of the
    // argument list. Each value is form-encoded because a raw & would start a new field and a raw
    // + would be read as a space.
    const QString body = QStringLiteral("grant_type=refresh_token&client_id=") + formUrlEncode(clientId) +
                         QStringLiteral("&client_secret=") + formUrlEncode(clientSecret) +
                         QStringLiteral("&refresh_token=") + formUrlEncode(refreshToken);
    if (runCurl(args, evenIfStopped, body.toUtf8(), u"access_token") == 1) return 1;
    // A member without text gives a null pointer, which becomes an empty token and fails the login
    // below.
    accessToken = QString::fromUtf16(expectedNode.text(0) ? expectedNode.text(0) : u"");
    rememberSecret(accessToken);
    if (accessToken.isEmpty()) {
        failAction(owner, QStringLiteral("Hubspot Login failed. Check RefreshToken."));
        return 1;
    }
    return 0;
}

int HubSpotClient::runCurl(QStringList args, bool evenIfStopped, QByteArray stdinData,
                           const char16_t* expectedMember, curl::RequestKind kind) {
    // args is a copy, so neither the added arguments nor a replaced bearer header reaches the
    // caller's list. The extra arguments are added once, before the loop, and not again for each
    // attempt.
    args += extraCurlArgs;
    lastAnswerLost = false;
    int n = nRetry;
    int exitCode = 0;
    int renewals = 0;
    const bool creates = kind == curl::RequestKind::Creates;
    // Both a null and an empty expectedMember give an empty name here, so the code below tests the
    // pointer itself to tell "only the outcome matters" from "the whole answer".
    const QString memberName = expectedMember ? QString::fromUtf16(expectedMember) : QString();
    for (;;) {
        // Start of an attempt.
        answerRoot = DomNode();
        expectedNode = DomNode();
        lastHttpStatus = 0;
        reader.reset();
        document.clear();

        // The pause was set by an earlier answer, possibly in an earlier call, and is paid before
        // the next request rather than after the last one. Fifty pauses are logged, the next one
        // logs the closing notice, and later ones are silent.
        if (pendingSleepMs != 0) {
            if (rateLimitLogCount < 50) {
                MainUI::addLog(LOG_INFO, QStringLiteral("Hubspot Throttling.."));
                ++rateLimitLogCount;
            } else if (rateLimitLogCount == 50) {
                MainUI::addLog(LOG_INFO,
                               QStringLiteral("Hubspot Throttling.. More Throttling events won't be reported."));
                ++rateLimitLogCount;
            }
            platform::Sleep(static_cast<unsigned int>(pendingSleepMs));
            pendingSleepMs = 0;
        }
        // Tested after the pause, so a run stopped during the wait sends nothing more. The 1 is
        // returned without a message.
        if (!evenIfStopped && !isRunning(owner)) return 1;

        // The bearer token leaves the command line for curl's standard input.
        CurlRequest request;
        request.args = args;
        request.input = stdinData;
        request.finishWaitMs = timeOut > 0 ? timeOut * 1000 : 30000;
        request.joinJob = false;
        // The HTTP status and the rate-limit headers are read from curl's error stream, so it has
        // to be captured.
        request.readError = true;
        CurlResult run;
        if (!curl::runFreshSecretly(request, &run)) {
            failAction(owner, QStringLiteral("ERROR: cannot write the private curl configuration\n"));
            return 1;
        }
        QByteArray diagnostics;
        // A run that could not start, crashed or was killed at its wait
        // counts as failed (-1).
        exitCode = run.status == CurlResult::Finished ? run.exitCode : -1;
        answer = run.output;
        diagnostics = run.error;
        lastHttpStatus = hubspot::httpStatus(diagnostics);

        if (debug == 2)
            MainUI::addLog(LOG_DEBUG, QStringLiteral("debug: ") + masked(QString::fromUtf8(answer)));

        int pause = hubspot::rateLimitPause(diagnostics);
        if (pause >= 0) pendingSleepMs = pause;

        bool counted = false;  // goes to the counted retry below
        // An empty answer is a failure when the caller expects content. Without an expected member
        // it is allowed, as a successful delete may well have no body.
        if (exitCode != 0 || (expectedMember && answer.isEmpty())) {
            // Once curl may have reached HubSpot, a creating request is not
            // sent again: it may have been carried out, its answer lost.
            if (!curl::mayRunAgain(kind, run))
                return answerLost(
                    QStringLiteral("cURL ERROR code %1: no answer from Hubspot; the request is not sent again.")
                        .arg(exitCode));
            MainUI::addLog(LOG_ERROR, QStringLiteral("cURL ERROR code %1: Retrying...").arg(exitCode));
            counted = true;
        } else {
            if (!expectedMember) {
                // Only the status matters; 2xx, or an answer the caller
                // judges itself, is done. Error objects still get their
                // renewal and throttling below.
                if (lastHttpStatus == 0 || (lastHttpStatus >= 200 && lastHttpStatus < 300)) return 0;
                // A refusal without a body has nothing to examine for renewal or throttling, so
                // the caller gets it at once and judges by lastHttpStatus.
                if (answer.trimmed().isEmpty()) return 0;
            }
            // The source takes bare pointers into answer, so answer must not change while the
            // document is being parsed.
            answerSource.cur = answer.constData();
            answerSource.end = answer.constData() + answer.size();
            reader.reset();
            DomParseResult result;
            document.parse(&answerRoot, &reader, &result);
            const QByteArray trimmed = answer.trimmed();
            const bool emptyContainer = trimmed == "[]" || trimmed == "{}";
            // An answer read only in part (cut short, or followed by more
            // than one value) is unreadable, whatever its tree holds so far.
            bool whole = result.errorCode == 0 || emptyContainer;
            if (!whole && !expectedMember) return 0;  // a refusal the caller reports by its status
            QString unreadable;
            if (!whole) unreadable = QStringLiteral("json Parsing Error code %1").arg(result.errorCode);
            if (whole && !memberName.isEmpty()) {
                // Three outcomes: a usable member returns 0, a "results" that is no list sets
                // unreadable, and a missing member leaves unreadable empty, so the answer is
                // examined as an error object below.
                expectedNode = answerRoot.childNode(expectedMember);
                // HubSpot's "results" is a list; anything else in its place
                // is no answer the caller can read.
                if (!expectedNode.isEmpty() && memberName.compare(QLatin1String("results"), Qt::CaseInsensitive) == 0 &&
                    !hubspot::isList(expectedNode, reader.arrayItemName()))
                    unreadable = QStringLiteral("json Parsing Error: \"results\" is not a list");
                else if (!expectedNode.isEmpty())
                    return 0;
            } else if (whole && expectedMember) {
                expectedNode = answerRoot;
                if (emptyContainer) {
                    answerRoot = DomNode();
                    expectedNode = DomNode();
                    return 0;
                }
                // An answer whose first member is "status" is treated as an error object and goes
                // on to the checks below. {"id":"7","status":"x"} is accepted, since only the
                // first member counts.
                if (!answerRoot.childNodeAt(0).isEmpty() &&
                    QString::fromUtf16(answerRoot.childNodeAt(0).name()) != QLatin1String("status"))
                    return 0;
            }
            if (!unreadable.isEmpty()) {
                // No row or token comes from it.
                answerRoot = DomNode();
                expectedNode = DomNode();
                const QString shown = masked(QString::fromUtf8(answer));
                // A creating request may have succeeded although its answer is garbled, so a
                // repeat could create the object twice. Other requests take the counted retry.
                if (creates) {
                    answerLost(unreadable + QStringLiteral(": the answer cannot be read; the request is not sent again."));
                    MainUI::addLog(LOG_ERROR, shown);
                    return 1;
                }
                MainUI::addLog(LOG_ERROR, unreadable + QStringLiteral(": Retrying..."));
                MainUI::addLog(LOG_ERROR, shown);
                counted = true;
            } else {
                const DomNode first = answerRoot.childNodeAt(0);
                const bool errorObject =
                    !first.isEmpty() && first.name() && QString::fromUtf16(first.name()) == QLatin1String("status");
                // A fresh token that is at once called expired again would
                // renew for ever: a few renewals per request, then it fails.
                // HubSpot refused the request, so even a creating one may go
                // again.
                if (errorObject && answer.contains("The OAuth token used to make this call expired") &&
                    ++renewals <= kMaxRenewalsPerRequest) {
                    if (refreshAccessToken(false) == 1) return 1;
                    warnAction(owner, QStringLiteral("Warning: Hubspot OAuth token renewed."), LOG_WARNING);
                    // The caller built its header with the old token. Unless it is replaced here,
                    // the next attempt would send the expired one again and use up the renewals.
                    for (QString& a : args) {
                        if (a.startsWith(bearerPrefix())) a = bearerHeader();
                    }
                    continue;
                }
                if (errorObject &&
                    (answer.contains("TEN_SECONDLY_ROLLING") || answer.contains("reached your secondly limit"))) {
                    ++tenSecondLogCount;
                    if (tenSecondLogCount < 50) {
                        MainUI::addLog(LOG_INFO,
                                       QStringLiteral("Unexpected Hubspot 10 sec. Throttling.. Hubspot message:\n") +
                                           masked(QString::fromUtf8(answer)));
                        if (tenSecondLogCount == 49)
                            MainUI::addLog(LOG_INFO,
                                           QStringLiteral("Some lore Hubspot throttling errors won't be reported."));
                    }
                    // This replaces any pause taken from the headers. The repeat does not use up
                    // nRetry, so throttling alone does not fail the request; the wait happens at
                    // the top of the next attempt, followed by the stop test.
                    pendingSleepMs = 10500;
                    continue;
                }
                if (!expectedMember && lastHttpStatus != 401 && lastHttpStatus != 403) {
                    // A per-object refusal (not found, invalid): the caller
                    // reports it with the status and the answer.
                    return 0;
                }
                // Reached when an expected member is missing or the answer is a 401 or 403. Those
                // two concern the access rather than one object, so the whole run fails instead of
                // leaving it to the caller.
                failAction(owner, QStringLiteral("ERROR: Hubspot API: Message: %1").arg(masked(QString::fromUtf8(answer))));
                return 1;
            }
        }
        if (!counted) continue;
        // Counted retry.
        if (owner) owner->warningFlag = 1;
        // evenIfStopped does not count here: a stopped run still gets its first attempt, but no
        // counted retry.
        if (!isRunning(owner)) return 1;
        // nRetry counts the repeats after the first attempt: with 5, n runs 4, 3, 2, 1, 0 and the
        // sixth failure ends the loop, which is why the message below says nRetry + 1.
        if (--n >= 0) continue;
        // exitCode is that of the last attempt, so the message follows how the final try failed,
        // not the earlier ones.
        if (exitCode != 0) {
            failAction(owner, QStringLiteral("cURL ERROR: GET request"));
        } else {
            // Empty or unreadable answers to the end: not a complete read.
            failAction(owner, QStringLiteral("ERROR: Hubspot API: no usable answer after %1 attempts.").arg(nRetry + 1));
        }
        return 1;
    }
}
