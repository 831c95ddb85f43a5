#include "salesforce_client.h"

#include "contract/connector_contract.h"
#include "contract/plugin_config.h"
#include "curl/curl_secret_input.h"
#include "host_util.h"
#include "main_ui.h"
#include "secrets/sealed_attribute.h"
#include "secrets/secret_mask.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/answer_description.h"
#include "web/http_answer.h"

namespace {

// Both readers give this name to the items of a JSON list, and isItem compares against it to tell
// a list item from a named member.
constexpr char16_t kItemName[] = {0x00FF, 0};
constexpr int kTokenLifetimeSeconds = 1800;
// Error texts are cut to this many characters when a whole answer is shown.
constexpr int kShownAnswerChars = 2000;

// Both strings must end at the same place: "ab" against "abc" stops at index 2, where only the
// first has ended, and gives false. A node without a name is no item.
bool isItem(const DomNode& node, const char16_t* itemName) {
    const char16_t* n = node.name();
    if (!n || !itemName) return false;
    int i = 0;
    while (n[i] && n[i] == itemName[i]) ++i;
    return n[i] == 0 && itemName[i] == 0;
}

// The reader turns [] into one item with neither children nor text.
bool isEmptyItem(const DomNode& node) { return node.childCount() == 0 && node.textCount() == 0; }

}  // namespace

namespace salesforce {

// Encoding each value keeps a "&" or "=" inside a secret from starting another form field.
QByteArray tokenForm(const QString& clientId, const QString& clientSecret, const QString& refreshToken) {
    return (QStringLiteral("client_id=") + formUrlEncode(clientId) + QStringLiteral("&client_secret=") +
            formUrlEncode(clientSecret) + QStringLiteral("&refresh_token=") + formUrlEncode(refreshToken) +
            QStringLiteral("&grant_type=refresh_token"))
        .toUtf8();
}

DomNode firstError(const DomNode& root) {
    if (!root.childNode(u"message").isEmpty() || !root.childNode(u"errorCode").isEmpty()) return root;
    const DomNode first = root.childNodeAt(0);
    // The name test keeps the first member of an ordinary object from being taken for an error. Of
    // a longer error list only the first entry is returned.
    if (isItem(first, kItemName)) return first;
    return DomNode();
}

// A list of three gives 3 and a list of one, whose item is the root itself, gives 1. An object
// with named members gives 0, as one child that is no item is enough to rule out a list.
int itemCount(const DomNode& root, const char16_t* itemName) {
    if (root.isEmpty()) return 0;
    if (isItem(root, itemName)) return isEmptyItem(root) ? 0 : 1;
    const int n = root.childCount();
    for (int i = 0; i < n; ++i) {
        if (!isItem(root.childNodeAt(i), itemName)) return 0;  // an object, not a list
    }
    // Only a lone empty item stands for []; empty items among several are counted.
    if (n == 1 && isEmptyItem(root.childNodeAt(0))) return 0;
    return n;
}

// Valid indexes run from 0 to itemCount - 1. When the root is itself the single item, its children
// are that record's members, so they must not be indexed as items.
DomNode itemAt(const DomNode& root, const char16_t* itemName, int index) {
    if (isItem(root, itemName)) return index == 0 ? root : DomNode();
    return root.childNodeAt(index);
}

}  // namespace salesforce


// The main reader draws its bytes from this object, through cur and end, while the token reader
// has a source of its own. The owner may be null, in which case the sealed attributes are read
// without global parameters.
SalesforceClient::SalesforceClient(ActionItem* owner_, XMLNode node)
    : reader(this, 0x100000), owner(owner_), tokenReader(&tokenSource, 4096) {
    const GlobalParameters* gp = owner ? owner->globalParameters : nullptr;
    selectedTableLabel = readText(node, u"selectedTableLabel");
    selectedTableName = readText(node, u"selectedTableName");
    URL = readText(node, u"URL");
    clientID = readText(node, u"clientID");
    clientKey = readSealedAttribute(node, u"clientKey", gp);
    refreshToken = readSealedAttribute(node, u"refreshToken", gp);
    curlParam = readText(node, u"curlParam");
    nRetry = readInt(node, u"nRetry", curl::kDefaultRetries);
    for (JsonReader* r : {&reader, &tokenReader}) {
        r->setAutoDetectEncoding(false);
        r->setArrayItemName(kItemName);
        r->setEncoding(3);
    }
}

SalesforceClient::~SalesforceClient() { curl::release(process); }

// The attribute names and the nRetry default have to match those the constructor reads, or a saved
// setting would not come back.
void SalesforceClient::saveParameters(WideStream& out) {
    const GlobalParameters* gp = owner ? owner->globalParameters : nullptr;
    saveText(out, u"selectedTableLabel", selectedTableLabel);
    saveText(out, u"selectedTableName", selectedTableName);
    saveText(out, u"URL", URL);
    saveText(out, u"clientID", clientID);
    writeSealedAttribute(out, u"clientKey", clientKey, gp);
    writeSealedAttribute(out, u"refreshToken", refreshToken, gp);
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, curl::kDefaultRetries);
}

QString SalesforceClient::loginHost() {
    return PluginConfig::required(QStringLiteral("salesforce/loginHost")).trimmed();
}

QString SalesforceClient::instanceUrl() const { return owner ? owner->expandString(URL) : URL; }

QStringList SalesforceClient::secrets() const {
    return {accessToken, refreshTokenForMasking, secretForMasking, refreshToken, clientKey};
}

QString SalesforceClient::masked(const QString& text) const { return maskLogText(text, secrets()); }

bool SalesforceClient::parseBody(const CurlResult& run, const http::HeaderSplit& split, MemoryByteSource* source,
                                 JsonReader* reader, DomDocument* document, DomNode* root) {
    *root = DomNode();
    if (split.body.isEmpty()) return false;
    const char* body = run.output.constData() + (run.output.size() - split.body.size());
    source->cur = body;
    source->end = body + split.body.size();
    reader->reset();
    DomParseResult result;
    document->parse(root, reader, &result);
    // An answer cut short gives the tree read so far: nothing may come
    // from it.
    if (result.errorCode == 0 && !root->isEmpty()) return true;
    *root = DomNode();
    return false;
}

void SalesforceClient::logWhatCameBack(const char* what, const CurlResult& run) {
    if (run.output.isEmpty()) return;  // nothing came: the curl message says it all
    MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR: %1: what came back: %2")
                                  .arg(QString::fromLatin1(what), http::describeRun(run, secrets())));
}

// Returns 1, the failure result of the request methods, so that they can report and return in one
// statement.
int SalesforceClient::fail(const QString& message) {
    failAction(owner, masked(message));
    return 1;
}

void SalesforceClient::stop() {
    curl::release(process);
    extraCurlArgs.clear();
    accessToken.clear();
    tokenExpiry = QDateTime();
    tokenRun = CurlResult();
}

int SalesforceClient::refreshAccessToken(bool checkRunning) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (tokenExpiry.isValid() && now < tokenExpiry) return 0;
    if (!process) process = new CurlProcess;
    if (curlPath.isEmpty()) curlPath = curl::programPath();

    auto setting = [this](const QString& v) { return (owner ? owner->expandString(v) : v).trimmed(); };
    const QString url = setting(URL);
    const QString id = setting(clientID);
    const QString secret = setting(clientKey);
    const QString refresh = setting(refreshToken);
    secretForMasking = secret;
    refreshTokenForMasking = refresh;
    // The address is tested although the grant does not use it: every
    // request after the grant needs it.
    if (url.isEmpty()) return fail(QStringLiteral("GoolgleAnalytics: No Client URL?"));
    if (id.isEmpty()) return fail(QStringLiteral("GoolgleAnalytics: No Client ID?"));
    if (secret.isEmpty()) return fail(QStringLiteral("GoolgleAnalytics: No Client Secret?"));
    if (refresh.isEmpty()) return fail(QStringLiteral("GoolgleAnalytics: No Refresh Token?"));

    extraCurlArgs.clear();
    if (!curlParam.isEmpty()) extraCurlArgs = commandLineToSL(curlParam);

    const QString host = loginHost();
    if (host.isEmpty()) {
        markFailed(owner);
        return 1;
    }

    CurlRequest request;
    request.program = curlPath;
    // The form holds the client secret and the refresh token: standard input.
    // "-i": the status and content type say what came back when it is no
    // token answer.
    request.args << QString::fromLatin1(curl::kWithHeaders) << QStringLiteral("https://") + host +
                                                             QStringLiteral("/services/oauth2/token")
                 << QStringLiteral("-X") << QStringLiteral("POST") << QStringLiteral("-H")
                 << QStringLiteral("Content-Type:application/x-www-form-urlencoded") << QStringLiteral("-d")
                 << QStringLiteral("@-") << extraCurlArgs;
    request.input = salesforce::tokenForm(id, secret, refresh);

    DomNode root;
    bool got = false;
    for (int run = 0; run <= curl::kTokenRetries && !got; ++run) {
        if (checkRunning && !isRunning(owner)) return 1;
        tokenRun = curl::runOnce(process, request);
        // An answer that is not read whole (cut short, a proxy's page)
        // counts as a failed run: no token comes from part of one.
        got = tokenRun.ok() && parseBody(tokenRun, http::stripHeaderBlocks(tokenRun.output), &tokenSource, &tokenReader,
                                         &tokenDocument, &root);
    }
    if (!got) {
        fail(QStringLiteral("cURL ERROR: Error get access token\n"));
        logWhatCameBack("SalesForce token request", tokenRun);
        tokenDocument.clear();
        return 1;
    }

    const char16_t* rootName = root.name();
    const bool isError = (rootName && QString::fromUtf16(rootName) == QLatin1String("error")) ||
                         !root.childNode(u"error").isEmpty();
    if (isError) {
        // Salesforce puts its reason in error_description; "message" is
        // read first, as other OAuth services use it.
        QString message = nodeText(root.childNode(u"message"));
        if (message.isEmpty()) message = nodeText(root.childNode(u"error_description"));
        if (message.isEmpty()) message = nodeText(root.childNode(u"error"));
        if (message.isEmpty()) message = nodeText(root);
        tokenDocument.clear();
        return fail(QStringLiteral("ERROR: SalesForce error\n\tMessage: %1\n").arg(message));
    }
    const QString token = nodeText(root.childNode(u"access_token"));
    tokenDocument.clear();
    if (token.isEmpty()) {
        // An empty bearer would only be refused, request after request.
        return fail(QStringLiteral("ERROR: SalesForce error\n\tMessage: the token answer holds no access_token: %1\n")
                        .arg(http::describeRun(tokenRun, secrets())));
    }
    accessToken = token;
    tokenExpiry = now.addSecs(kTokenLifetimeSeconds);
    return 0;
}

int SalesforceClient::runRequest(QStringList arguments, bool checkRunning, QByteArray stdinData,
                                 curl::RequestKind kind) {
    const int headerAt = arguments.size() - 1;
    // The header blocks carry the status and content type of the answer.
    if (!arguments.isEmpty() && arguments[0] == QLatin1String(curl::kPlain))
        arguments[0] = QString::fromLatin1(curl::kWithHeaders);
    arguments += extraCurlArgs;
    lastAnswerLost = false;
    lostAnswerText.clear();
    int n = nRetry;
    bool renewed = false;
    for (;;) {
        if (checkRunning && !isRunning(owner)) return 1;

        // The bearer header leaves the command line for the configuration
        // on standard input (or a private file when the body needs it).
        CurlRequest request;
        request.program = curlPath;
        request.args = arguments;
        request.input = stdinData;
        if (!curl::runOnceSecretly(process, request, &lastRun))
            return fail(QStringLiteral("ERROR: cannot write the private curl configuration\n"));
        const http::HeaderSplit split = http::stripHeaderBlocks(lastRun.output);
        lastHttpStatus = split.statusCode.toInt();

        if (lastRun.ok() && parseBody(lastRun, split, this, &reader, &document, &responseRoot)) {
            const bool failedStatus = lastHttpStatus != 0 && !http::isSuccess(lastHttpStatus);
            if (!failedStatus && responseRoot.childNode(u"message").isEmpty()) return 0;

            const DomNode error = salesforce::firstError(responseRoot);
            const QString message = nodeText(error.childNode(u"message"));
            const QString code = nodeText(error.childNode(u"errorCode"));
            if (code == QLatin1String("INVALID_SESSION_ID") && !renewed) {
                // Orgs end sessions well before the cached token's 1800 s:
                // one real renewal, and the request again with the new
                // header, not counted as a rerun.
                renewed = true;
                tokenExpiry = QDateTime();
                if (refreshAccessToken(checkRunning) != 0) return 1;
                arguments[headerAt] = bearerHeader();
                continue;
            }
            QString shown = message;
            // Masked whole before it is cut, so no secret shows in part.
            if (shown.isEmpty() && code.isEmpty()) shown = masked(QString::fromUtf8(split.body)).left(kShownAnswerChars);
            return fail(QStringLiteral("ERROR: Salesforce API:\nMessage: %1\n\tCode: %2").arg(shown, code));
        }
        // No usable answer: curl failed, or what came is empty, cut short or
        // no JSON (a proxy's page). A request that creates is not sent again
        // once it may have reached the service: it may have been carried
        // out, and a second run would create its records twice.
        if (!curl::mayRunAgain(kind, lastRun)) {
            lastAnswerLost = true;
            lostAnswerText = http::describeRun(lastRun, secrets());
            return 1;
        }
        if (--n < 0) {
            fail(QStringLiteral("cURL ERROR: GET request"));
            logWhatCameBack("Salesforce API", lastRun);
            return 1;
        }
    }
}
