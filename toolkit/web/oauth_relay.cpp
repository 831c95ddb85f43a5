#include "web/oauth_relay.h"

#include "contract/connector_contract.h"
#include "contract/plugin_config.h"
#include "curl/curl_process.h"

namespace relay {

namespace {
constexpr int kFinishWaitMs = 600000;
const QByteArray kSuccess = QByteArrayLiteral("Success:");

// The token part of a success answer: after the first "|", else the whole.
QByteArray tokenPart(const QByteArray& answer) {
    const int bar = answer.indexOf('|');
    return bar < 0 ? answer : answer.mid(bar + 1);
}

// A token goes into an "Authorization" header. The line break the relay may
// end its answer with is kept (the token is taken unchanged), but a token
// that is empty, or holds a control character before that end, is no token
// the relay sent whole.
bool usableToken(const QByteArray& token) {
    int end = token.size();
    while (end > 0 && (token[end - 1] == '\n' || token[end - 1] == '\r')) --end;
    if (end == 0) return false;
    for (int i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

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
    request.input = form;
    request.finishWaitMs = kFinishWaitMs;

    curl::RetryPolicy policy = curl::tokenRetryPolicy(checkRunning);
    // A success answer cut short is a failed run: asked again, as a token
    // request may be, and never used.
    const auto badRun = policy.failed;
    policy.failed = [badRun](const CurlResult& r) { return badRun(r) || isCutSuccess(r.output); };
    CurlResult result;
    if (curl::runWithRetry(owner, process, request, policy, &result) != 0) return 1;
    *answer = result.output;
    return 0;
}

bool isCutSuccess(const QByteArray& answer) {
    return answer.startsWith(kSuccess) && !usableToken(tokenPart(answer));
}

bool tokenFromAnswer(const QByteArray& answer, QString* token) {
    if (!answer.startsWith(kSuccess)) return false;
    const QByteArray part = tokenPart(answer);
    if (!usableToken(part)) return false;
    *token = QString::fromUtf8(part);
    return true;
}

QString answerForLog(const QByteArray& answer) {
    QString text = QString::fromUtf8(answer);
    const QString success = QString::fromLatin1(kSuccess);
    int at = text.indexOf(success);
    while (at >= 0) {
        const int from = at + success.size();
        int end = text.indexOf(QLatin1Char('\n'), from);
        if (end < 0) end = text.size();
        text.replace(from, end - from, QStringLiteral("***"));
        at = text.indexOf(success, from + 3);
    }
    return text;
}

}  // namespace relay
