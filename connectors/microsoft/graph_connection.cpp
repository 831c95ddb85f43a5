#include "graph_connection.h"

#include "contract/connector_contract.h"
#include "curl/curl_secret_input.h"
#include "host_util.h"
#include "tree/node_text.h"
#include "web/http_answer.h"
#include "web/oauth_relay.h"
#include "main_ui.h"
#include "contract/plugin_config.h"
#include "secrets/sealed_attribute.h"
#include "secrets/secret_mask.h"
#include "text/text_encoders.h"
#include "web/url_path.h"

#include <QUrl>

namespace {

const QString kDefaultDrive = QStringLiteral("Documents");
// In milliseconds: 1,200,000 is 20 minutes for one run.
constexpr int kRequestFinishWaitMs = 1200000;

}  // namespace

GraphConnection::GraphConnection(ActionItem* holder, XMLNode node)
    : jsonReader(this, 0x100000), owner(holder) {
    jsonReader.setAutoDetectEncoding(false);
    jsonReader.setEncoding(StreamingReader::EncodingUtf8);
    // Items of a JSON array have no name of their own, so they all get this one; findIdByName
    // therefore reaches them by position.
    jsonReader.setArrayItemName(u"\u00ff");
    siteName = readText(node, u"siteName");
    filterSite = readText(node, u"filterSite");
    listName = readText(node, u"listName");
    driveName = readText(node, u"driveName", kDefaultDrive);
    appID = readText(node, u"appID");
    // The stored secret is opened with the holder's global parameters, and saveParameters must
    // seal it with the same ones.
    password = readSealedAttribute(node, u"password", owner ? owner->globalParameters : nullptr);
    curlParam = readText(node, u"curlParam");
    nRetry = readInt(node, u"nRetry", curl::kDefaultRetries);
}

GraphConnection::~GraphConnection() { curl::release(process); }

// Attribute names and defaults must stay in step with the constructor, or saved settings are not
// found again when the element is read.
void GraphConnection::saveParameters(WideStream& out) {
    saveText(out, u"siteName", siteName);
    saveText(out, u"filterSite", filterSite);
    saveText(out, u"listName", listName);
    saveText(out, u"driveName", driveName, kDefaultDrive);
    saveText(out, u"appID", appID);
    writeSealedAttribute(out, u"password", password, owner ? owner->globalParameters : nullptr);
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, curl::kDefaultRetries);
}

// rerunTest is not copied: a holder that restricts reruns has to set it on each of its
// connections.
void GraphConnection::copySettingsFrom(const GraphConnection& other) {
    appID = other.appID;
    password = other.password;
    curlParam = other.curlParam;
    siteName = other.siteName;
    listName = other.listName;
    driveName = other.driveName;
    filterSite = other.filterSite;
    nRetry = other.nRetry;
}

// After this, requestAccessToken must run before the next request even if the old token is still
// good, because it is what fills extraCurlArgs again.
void GraphConnection::reset() {
    curl::release(process);
    extraCurlArgs.clear();
}

QByteArray GraphConnection::tokenForm(const QString& clientId, const QString& secret) {
    return (QStringLiteral("client_id=") + percentEncode(clientId) + QStringLiteral("&secret=") +
            formUrlEncode(secret))
        .toUtf8();
}

QString GraphConnection::masked(const QString& text, const QStringList& args) const {
    QStringList secrets;
    secrets << accessToken << password;
    if (owner) secrets << owner->expandString(password).trimmed();
    // A holder may send another connection's token (getMailOffice does).
    const QString bearer = QStringLiteral("Authorization: Bearer ");
    for (const QString& a : args)
        if (a.startsWith(bearer)) secrets << a.mid(bearer.size());
    return maskLogText(text, secrets);
}

namespace {

// A creating request whose run connected but whose answer says nothing
// sure: it may have been carried out. An answer is sure when curl ended
// well and the service refused the request (a 4xx or 5xx status, or an
// error object); a proxy's page with a success status, no status at all,
// or a run cut short are not.
bool failureStatus(const QString& status) {
    return status.size() == 3 && (status.startsWith(QLatin1Char('4')) || status.startsWith(QLatin1Char('5')));
}

}  // namespace

// Without header blocks the output of a good read starts with "{", so sendRequest judges it by its
// content and not by a status code.
QStringList GraphConnection::readArgs(const QString& url) const {
    return QStringList() << QString::fromLatin1(curl::kPlain) << url << QStringLiteral("-H") << bearerHeader()
                         << QStringLiteral("-X") << QStringLiteral("GET");
}

CurlResult GraphConnection::runOnProcess(const QStringList& args, const QByteArray& input, int finishWaitMs) {
    CurlRequest request;
    request.args = args;
    request.input = input;
    request.finishWaitMs = finishWaitMs;
    CurlResult run;
    if (!curl::runOnceSecretly(process, request, &run)) {
        MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR: cannot write the private curl configuration file\n"));
        return CurlResult();  // counts as a run that did not start
    }
    return run;
}

DomNode GraphConnection::parseAnswer(const QByteArray& bytes) {
    // The bytes go into the member first because cur and end point into it and must stay valid
    // while the reader pulls from them.
    answer = bytes;
    cur = answer.constData();
    end = answer.constData() + answer.size();
    jsonReader.reset();
    domDocument.parse(&responseRoot, &jsonReader);
    return responseRoot;
}

// The request's argument list holds the old token as text, so a new accessToken alone would not
// change what is sent.
bool GraphConnection::renewBearer(QStringList* args) {
    if (requestAccessToken(true) != 0) return false;
    for (int i = args->size() - 1; i >= 0; --i) {
        if ((*args)[i].startsWith(QLatin1String("Authorization: Bearer"))) {
            (*args)[i] = bearerHeader();
            return true;
        }
    }
    return false;
}

int GraphConnection::requestAccessToken(bool checkRunning) {
    if (!process) process = new CurlProcess;
    curlPath = curl::programPath();
    extraCurlArgs = curl::extraArguments(curlParam);
    // The form holds the client secret: it goes on standard input.
    const QByteArray form =
        tokenForm(owner->expandString(appID).trimmed(), owner->expandString(password).trimmed());
    QByteArray output;
    if (relay::postTokenForm(owner, process, extraCurlArgs, form, checkRunning, &output) != 0) return 1;

    QString token;
    if (!tokenFromRelayOutput(output, &token)) {
        const QString text = QStringLiteral("ERROR: Error get access token: %1\n").arg(relay::answerForLog(output));
        failAction(owner, masked(text));
        return 1;
    }
    accessToken = token;
    return 0;
}

// The common case: status 200 is expected and a failure fails the action.
int GraphConnection::runCurl(QStringList args, bool checkRunning, QByteArray stdinData) {
    return sendRequest(std::move(args), checkRunning, std::move(stdinData), QStringLiteral("200"), false);
}

int GraphConnection::sendRequest(QStringList args, bool checkRunning, QByteArray stdinData,
                                 QString expectedHttpCode, bool quiet) {
    if (!process) process = new CurlProcess;
    responseRoot = DomNode();
    lastAnswerLost = false;
    args << extraCurlArgs;
    int retriesLeft = nRetry;
    bool renewed = false;
    const QString unknownError = QStringLiteral("ERROR: Unknown error from Microsoft Graph API: Error Message: ");
    for (;;) {
        if (checkRunning && !isRunning(owner)) return 1;
        const CurlResult run = runOnProcess(args, stdinData, kRequestFinishWaitMs);
        lastRun.status = run.status;
        lastRun.exitCode = run.exitCode;
        lastHttpCode.clear();
        QByteArray body = run.output;
        QString status;
        const bool statusTested = !body.startsWith('{');
        if (statusTested) {
            const http::HeaderSplit split = http::stripHeaderBlocks(body);
            status = split.statusCode;
            lastHttpCode = status;
            // Only a JSON object is an answer the connection reads.
            body = split.body.startsWith('{') ? split.body : QByteArray();
            // A run that reached no server sent nothing: it is run again
            // below like any failed run, whatever the request does.
            if (status != expectedHttpCode && body.isEmpty() && !curl::connectionNotMade(run)) {
                responseRoot = DomNode();
                // A creating request that got no usable answer may still
                // have been carried out.
                lastAnswerLost = requestKind == curl::RequestKind::Creates && !(run.ok() && failureStatus(status));
                if (!quiet) failAction(owner, unknownError);
                return 1;
            }
        }
        if (!run.ok()) {
            if (!isRunning(owner)) return 1;
            if (--retriesLeft < 0 || !curl::mayRunAgain(requestKind, run)) {
                lastAnswerLost = requestKind == curl::RequestKind::Creates && !curl::connectionNotMade(run);
                if (!quiet) failAction(owner, QStringLiteral("cURL ERROR: SEND request"));
                return 1;
            }
            continue;
        }
        parseAnswer(body);
        if (!body.isEmpty() && !answerWhole()) {
            // Read only in part (the connection closed mid-answer while curl
            // still ended well): no row may come from it. A read is asked
            // again; a creating request is not, as it may have been done.
            responseRoot = DomNode();
            if (!isRunning(owner)) return 1;
            if (requestKind == curl::RequestKind::Repeatable && --retriesLeft >= 0) continue;
            lastAnswerLost = requestKind == curl::RequestKind::Creates;
            const QString text = masked(QStringLiteral("ERROR: Microsoft Graph API: the answer cannot be read: ") +
                                            QString::fromUtf8(body.left(200)),
                                        args);
            if (quiet) warnAction(owner, text, LOG_ERROR);
            else failAction(owner, text);
            return 1;
        }
        const char16_t* rootName = responseRoot.name();
        if (!rootName || QString::fromUtf16(rootName) != QLatin1String("error")) {
            // A failure status with some other object is no success either.
            if (statusTested && !status.isEmpty() && status != expectedHttpCode && !status.startsWith(QLatin1Char('2'))) {
                lastAnswerLost = requestKind == curl::RequestKind::Creates && !failureStatus(status);
                if (!quiet) failAction(owner, masked(unknownError + QString::fromUtf8(body), args));
                return 1;
            }
            return 0;
        }
        // An expired token is renewed once per request; a second expiry is
        // reported like any other error answer.
        if (!renewed && nodeText(responseRoot.childNode(u"code")) == QLatin1String("TokenExpired")) {
            renewed = true;
            if (renewBearer(&args)) continue;
        }
        const QString text = masked(QString::fromUtf8(body), args);
        if (quiet) {
            warnAction(owner, QStringLiteral("WARNING: Microsoft Graph API: Error Message:") + text, LOG_ERROR);
        } else {
            failAction(owner, QStringLiteral("ERROR: Microsoft Graph API: Error Message:") + text);
        }
        return 1;
    }
}

// True means failure, as in the resolve functions, which pass it straight on.
bool GraphConnection::readPage(const QString& path, bool checkRunning) {
    return runCurl(readArgs(graphEndpoint() + path), checkRunning, QByteArray()) != 0;
}

void GraphConnection::findIdByName(const char16_t* field, const QString& name, QString* id) {
    // Cleared first, so an empty id afterwards tells the caller that no item matched.
    id->clear();
    const DomNode value = responseRoot.childNode(u"value");
    for (int i = 0; i < value.childCount(); ++i) {
        const DomNode item = value.childNodeAt(i);
        if (nodeText(item.childNode(field)) == name) {
            *id = nodeText(item.childNode(u"id"));
            return;
        }
    }
}

bool GraphConnection::resolveSite(bool checkRunning) {
    const QString site = owner->expandString(siteName);
    if (site.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        siteId.clear();
        const int slash = site.indexOf(QLatin1Char('/'), 8);
        if (slash < 0) return failAction(owner, QStringLiteral("Error:\n\tSyntax error in Site '%1'.").arg(site));
        // Host and path go into the address name by name: a name that curl
        // would fold ("", ".", "..") would ask for another resource.
        QString host, path;
        if (!sitePathOf(site.mid(8, slash - 8), site.mid(slash), &host, &path))
            return failAction(owner, QStringLiteral("Error:\n\tSyntax error in Site '%1'.").arg(site));
        if (readPage(QStringLiteral("sites/") + host + QStringLiteral("/:") + path, checkRunning)) return true;
        siteId = nodeText(responseRoot.childNode(u"id"));
    } else {
        const QString search = percentEncode(owner->expandString(filterSite));
        if (readPage(QStringLiteral("sites?search=") + search, checkRunning)) return true;
        findIdByName(u"displayName", site, &siteId);
    }
    if (siteId.isEmpty()) return failAction(owner, QStringLiteral("Error:\n\tSite '%1' cannot be found.").arg(site));
    return !usableId(QStringLiteral("site"), siteId);
}

bool GraphConnection::sitePathOf(const QString& host, const QString& path, QString* hostSegment, QString* sitePath) {
    if (!web::pathSegment(host, hostSegment)) return false;
    // Addresses copied from a browser hold "%20" and the like: the path is
    // read decoded and encoded once, name by name, so that no name of it
    // can be "." or "..". A path of "/" alone names the root site.
    QString names = QUrl::fromPercentEncoding(path.toUtf8()).mid(1);
    while (names.endsWith(QLatin1Char('/'))) names.chop(1);
    if (names.isEmpty()) {
        *sitePath = QStringLiteral("/");
        return true;
    }
    QString encoded;
    if (!web::pathOfSegments(names, &encoded)) return false;
    *sitePath = QLatin1Char('/') + encoded;
    return true;
}

bool GraphConnection::usableId(const QString& what, const QString& id) {
    // Service ids go into paths as the service wrote them (a site id's
    // commas stay), but one that curl would fold into another path is
    // refused.
    QString encoded;
    if (web::pathSegment(id, &encoded)) return true;
    failAction(owner, QStringLiteral("Error:\n\tthe %1 id '%2' cannot be used: %3.")
                          .arg(what, id, web::refusedSegmentReason(id)));
    return false;
}

bool GraphConnection::resolveList(bool checkRunning) {
    if (!usableId(QStringLiteral("site"), siteId)) return true;
    if (readPage(QStringLiteral("sites/") + siteId + QStringLiteral("/lists"), checkRunning)) return true;
    const QString name = owner->expandString(listName);
    findIdByName(u"displayName", name, &listOrDriveId);
    if (listOrDriveId.isEmpty())
        return failAction(owner, QStringLiteral("Error:\n\tList '%1' cannot be found.").arg(name));
    return !usableId(QStringLiteral("list"), listOrDriveId);
}

bool GraphConnection::resolveDrive(bool checkRunning) {
    if (!usableId(QStringLiteral("site"), siteId)) return true;
    if (readPage(QStringLiteral("sites/") + siteId + QStringLiteral("/drives?select=name,id"), checkRunning))
        return true;
    const QString name = owner->expandString(driveName);
    findIdByName(u"name", name, &listOrDriveId);
    if (listOrDriveId.isEmpty())
        return failAction(owner, QStringLiteral("Error:\n\tDrive '%1' cannot be found.").arg(name));
    return !usableId(QStringLiteral("drive"), listOrDriveId);
}
