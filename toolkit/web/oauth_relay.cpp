/*
 * Posts a token form to the relay through curl and takes the token out of the reply.
 * postTokenForm() hands over the raw output, which may be an error text, so its result 0 does not
 * yet mean a token; tokenFromAnswer() decides that.
 */
#include "web/oauth_relay.h"

#include "contract/connector_contract.h"
#include "contract/plugin_config.h"
#include "curl/curl_process.h"

namespace relay {

namespace {
constexpr int kFinishWaitMs = 600000;
}  // namespace

QString tokenUrl(const QString& host) {
    return QStringLiteral("https://") + host + QStringLiteral("/oauth/AzureRenewToken.php");
}

int postTokenForm(ActionItem* owner, CurlProcess*& process, const QStringList& extraArgs, const QByteArray& form,
                  bool checkRunning, QByteArray* answer) {
    if (checkRunning && !isRunning(owner)) return 1;
    const QString host = PluginConfig::required(QStringLiteral("relay/host")).trimmed();
    if (host.isEmpty()) {
        markFailed(owner);
        return 1;
    }
    CurlRequest request;
    request.args << QString::fromLatin1(curl::kPlain) << tokenUrl(host) << QStringLiteral("-X")
                 << QStringLiteral("POST") << extraArgs << QStringLiteral("-d") << QStringLiteral("@-");
    // The "@-" argument makes curl read the form from standard input, which keeps it off the
    // command line.
    request.input = form;
    request.finishWaitMs = kFinishWaitMs;

    const curl::RetryPolicy policy = curl::tokenRetryPolicy(checkRunning);
    CurlResult result;
    if (curl::runWithRetry(owner, process, request, policy, &result) != 0) return 1;
    *answer = result.output;
    return 0;
}

bool tokenFromAnswer(const QByteArray& answer, QString* token) {
    if (!answer.startsWith("Success:")) return false;
    // Only the first bar cuts: "Success:a|b|c" gives "b|c".
    const int bar = answer.indexOf('|');
    *token = QString::fromUtf8(bar < 0 ? answer : answer.mid(bar + 1));
    return true;
}

}  // namespace relay
