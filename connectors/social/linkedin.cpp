#include "linkedin.h"

#include "browser.h"
#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "contract/plugin_config.h"
#include "contract/row_helpers.h"
#include "curl/curl_config.h"
#include "curl/curl_secret_input.h"
#include "host_util.h"
#include "login_redirect_page.h"
#include "main_ui.h"
#include "platform.h"
#include "secrets/sealed_attribute.h"
#include "secrets/secret_mask.h"
#include "social_graph_action.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/http_answer.h"

namespace {

// The run steps are static and get the base type; the unchecked cast needs a Linkedin object.
Linkedin* self_(ActionItem* a) { return static_cast<Linkedin*>(a); }

// Array items are named so that they cannot collide with member names.
const char16_t kItemName[] = u"\u00FF";

// This text stands for "no pivot" in groupby2 and groupby3. It is compared literally, so it must
// never reach the request as a pivot name.
const QString kNoPivot = QStringLiteral("(empty)");
const QString kDefaultPivot = QStringLiteral("CAMPAIGN");
const QString kDefaultCampaignColumn = QStringLiteral("CampaignID");
const QString kDefaultDateX = QStringLiteral("7");
const QString kBearer = QStringLiteral("Authorization: Bearer ");

// The relay is asked this often before the token request fails.
constexpr int kRelayRuns = 41;
// How long one curl run may take to finish: 10 seconds for the plain token request, 600 seconds
// for each poll during a login.
constexpr int kTokenFinishWaitMs = 10000;
constexpr int kPollFinishWaitMs = 600000;
// The login: the time the user has, the first pause and the pause between
// polls.
constexpr uint64_t kLoginDeadlineMs = 120000;
constexpr unsigned kFirstPauseMs = 4000;
constexpr unsigned kPollPauseMs = 1000;

// An exact, case-sensitive comparison; a node without a name matches nothing.
bool nameIs(const DomNode& node, const char16_t* name) {
    const char16_t* n = node.name();
    return n && QString::fromUtf16(n) == QString::fromUtf16(name);
}

}  // namespace

namespace linkedin {

// Both parts are encoded on their own and joined by an encoded caret: "id1" and "a&b" give
// "id1%5Ea%26b". The result is ready for an address, and encoding it again would change it.
QString relayState(const QString& clientId, const QString& clientSecret) {
    return percentEncode(clientId) + QStringLiteral("%5E") + percentEncode(clientSecret);
}

// The state is appended as it is, because relayState has already encoded it.
QString relayAddress(const QString& relayHost, const char* page, const QString& state) {
    return QStringLiteral("https://") + relayHost + QStringLiteral("/oauth/") + QLatin1String(page) +
           QStringLiteral("?state=") + state;
}

// The sign-in answer is redirected to the relay and not to this process, which is why
// interactiveLogin has to poll the relay for the token. The redirect address is itself a query
// value and so is encoded whole; the state already is.
QString authorizationAddress(const QString& relayHost, const QString& clientId, const QString& state) {
    const QString redirect = QStringLiteral("https://") + relayHost + QStringLiteral("/oauth/LiGetNewToken.php");
    return QStringLiteral("https://") + QLatin1String(Linkedin::kAuthorizationHost) +
           QStringLiteral("/oauth/v2/authorization?response_type=code&redirect_uri=") + percentEncode(redirect) +
           QStringLiteral("&client_id=") + percentEncode(clientId) +
           QStringLiteral("&scope=r_ads%20r_ads_reporting&state=") + state;
}

// Each piece starts with its own "&", so the result can be appended directly. Day 5 of month 3 as
// "start" gives "&dateRange.start.day=5&dateRange.start.month=3" and then the year, with no
// leading zeros.
QString datePart(const char* which, const QDate& day) {
    const QString key = QStringLiteral("&dateRange.") + QLatin1String(which);
    return key + QStringLiteral(".day=") + QString::number(day.day()) + key + QStringLiteral(".month=") +
           QString::number(day.month()) + key + QStringLiteral(".year=") + QString::number(day.year());
}

// Any value other than 0, 1 or 2 asks for the whole period in one piece.
QString granularityName(int timeGranularity) {
    switch (timeGranularity) {
    case 0: return QStringLiteral("DAILY");
    case 1: return QStringLiteral("MONTHLY");
    case 2: return QStringLiteral("YEARLY");
    default: return QStringLiteral("ALL");
    }
}

QVector<QString> splitFields(const QString& text) {
    // Splitting an empty text would give one empty name; the empty list is what lets runFirst
    // notice that no field was chosen.
    if (text.isEmpty()) return QVector<QString>();
    return text.split(QLatin1Char(';')).toVector();
}

bool isListOfRecords(const DomNode& elements, const char16_t* itemName) {
    if (elements.isEmpty() || elements.textCount() > 0 || elements.childCount() == 0) return false;
    const QString item = QString::fromUtf16(itemName);
    for (int i = 0; i < elements.childCount(); ++i) {
        const DomNode e = elements.childNodeAt(i);
        if (!e.name() || QString::fromUtf16(e.name()) != item) return false;  // an object's member
        if (e.textCount() > 0) return false;                                  // a value or null
        // An item whose first member is itself an item is a nested list.
        if (e.childCount() > 0 && e.childNodeAt(0).name() &&
            QString::fromUtf16(e.childNodeAt(0).name()) == item)
            return false;
    }
    return true;
}

}  // namespace linkedin

// The defaults used here are handed to the save calls as well and have to stay the same in both
// places.
Linkedin::Linkedin(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp), dateRange({0, QString(), QString(), kDefaultDateX}), reader(&answerSource, 0x100000) {
    category = 1;
    clientId = readText(node, u"clientId");
    // Earlier saves wrote the secret in clear: a value that does not open
    // is taken as written.
    clientSecret = readSealedAttribute(node, u"clientSecret", gp, true);
    dateRange.load(node);
    curlParam = readText(node, u"curlParam");
    colCampaignId = readText(node, u"colCampaignId", kDefaultCampaignColumn);
    groupby1 = readText(node, u"groupby1", kDefaultPivot);
    groupby2 = readText(node, u"groupby2", kNoPivot);
    groupby3 = readText(node, u"groupby3", kNoPivot);
    userParams = readText(node, u"userParams");
    nRetry = readInt(node, u"nRetry", curl::kDefaultRetries);
    timeGranularity = readInt(node, u"timeGranularity", 0);
    selectedFields = linkedin::splitFields(readText(node, u"selectedFields"));
    killBrowser = readBool(node, u"killBrowser", false);
    // Encoding detection is off and every answer is read as UTF-8, so the first bytes of an answer
    // cannot change how it is decoded.
    reader.setAutoDetectEncoding(false);
    reader.setEncoding(StreamingReader::EncodingUtf8);
    reader.setArrayItemName(kItemName);
}

Linkedin::~Linkedin() { curl::release(process); }

ActionItem* Linkedin::create(XMLNode node, GlobalParameters* gp) { return new Linkedin(node, gp); }

void Linkedin::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 2.3);
    // An empty list is not written at all; the constructor reads the absent attribute back as an
    // empty list.
    if (!selectedFields.isEmpty()) saveText(out, u"selectedFields", joinWithSemicolons(selectedFields));
    saveText(out, u"groupby1", groupby1, kDefaultPivot);
    saveText(out, u"groupby2", groupby2, kNoPivot);
    saveText(out, u"groupby3", groupby3, kNoPivot);
    saveText(out, u"colCampaignId", colCampaignId, kDefaultCampaignColumn);
    saveText(out, u"startDate", dateRange.startDate);
    saveText(out, u"endDate", dateRange.endDate);
    saveText(out, u"dateX", dateRange.dateX, kDefaultDateX);
    saveInt(out, u"timeGranularity", timeGranularity, 0);
    saveInt(out, u"dateInputMethod", dateRange.dateInputMethod, 0);
    saveText(out, u"userParams", userParams);
    saveText(out, u"clientId", clientId);
    // The secret is written sealed, even if it was read from a node that held it in clear.
    writeSealedAttribute(out, u"clientSecret", clientSecret, globalParameters);
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, curl::kDefaultRetries);
    if (killBrowser) out << u" killBrowser='1'";
    out << u"/>\n";
    xmlTool().freeBuffer();
}

// Ends the curl process and drops the parsed answer. The nodes and the source pointers are cleared
// along with the document and the bytes they refer to, so none of them outlives its data. The
// settings stay.
bool Linkedin::reset() {
    curl::release(process);
    rowBuffer.deepReset(0);
    extraCurlArgs.clear();
    reader.freeBuffers();
    responseRoot = elements = DomNode();
    answerSource.cur = answerSource.end = nullptr;
    document.clear();
    answer.clear();
    return false;
}

void Linkedin::selectRunFunction() { runFunction = &Linkedin::runFirst; }

// The order carries meaning: buildRequestPrefix allows several pivots only for positions 0 to 10,
// that is up to CARD_INDEX. A name inserted before MEMBER_COMPANY_SIZE would shift that border.
const QStringList& Linkedin::pivotNames() {
    static const QStringList names{
        QStringLiteral("COMPANY"),
        QStringLiteral("ACCOUNT"),
        QStringLiteral("SHARE"),
        QStringLiteral("CAMPAIGN"),
        QStringLiteral("CREATIVE"),
        QStringLiteral("CAMPAIGN_GROUP"),
        QStringLiteral("CONVERSION"),
        QStringLiteral("CONVERSATION_NODE"),
        QStringLiteral("CONVERSATION_NODE_OPTION_INDEX"),
        QStringLiteral("SERVING_LOCATION"),
        QStringLiteral("CARD_INDEX"),
        QStringLiteral("MEMBER_COMPANY_SIZE"),
        QStringLiteral("MEMBER_INDUSTRY"),
        QStringLiteral("MEMBER_SENIORITY"),
        QStringLiteral("MEMBER_JOB_TITLE"),
        QStringLiteral("MEMBER_JOB_FUNCTION"),
        QStringLiteral("MEMBER_COUNTRY_V2"),
        QStringLiteral("MEMBER_REGION_V2"),
        QStringLiteral("MEMBER_COMPANY"),
    };
    return names;
}

// An unknown name counts as position 0 and is therefore treated like COMPANY when the finder is
// chosen; the name itself still goes into the request unchanged.
int Linkedin::pivotIndex(const QString& name) {
    const int at = pivotNames().indexOf(name);
    return at < 0 ? 0 : at;
}

QString Linkedin::masked(const QString& text) const {
    return maskLogText(text, {accessToken, clientSecret, state});
}

// --- request address -------------------------------------------------------

QString Linkedin::buildRequestPrefix(const QString& startPart, const QString& endPart) const {
    // Everything but the campaign is fixed for the whole run, so this part is built once and
    // campaignAddress only adds the id.
    QString prefix = QStringLiteral("https://") + QLatin1String(kApiHost) + QLatin1String(kAnalyticsPath) +
                     QStringLiteral("?q=");
    // The statistics finder takes up to three pivots, but only after one of
    // the first eleven; any other first pivot goes alone to analytics.
    if (pivotIndex(groupby1) <= 10 && groupby2 != kNoPivot) {
        // CAMPAIGN with CREATIVE and no third pivot gives
        // "statistics&pivots[0]=CAMPAIGN&pivots[1]=CREATIVE".
        prefix += QStringLiteral("statistics&pivots[0]=") + groupby1 + QStringLiteral("&pivots[1]=") + groupby2;
        if (groupby3 != kNoPivot) prefix += QStringLiteral("&pivots[2]=") + groupby3;
    } else {
        // This branch also takes the case of an empty groupby2, where a groupby3 that is set has
        // no effect.
        prefix += QStringLiteral("analytics&pivot=") + groupby1;
    }
    // Both parts bring their own "&", and an absent bound is simply an empty text.
    prefix += startPart + endPart;
    prefix += QStringLiteral("&timeGranularity=") + linkedin::granularityName(timeGranularity);
    prefix += QStringLiteral("&fields=") + QStringList(selectedFields.toList()).join(QLatin1Char(','));
    // The user's parameters are expanded and then appended unencoded, so they have to be valid
    // query text such as "a=1&b=2".
    const QString extra = expandString(userParams);
    if (!extra.isEmpty()) prefix += QLatin1Char('&') + extra;
    return prefix;
}

QString Linkedin::campaignAddress(const QString& id) const {
    // The id comes from the input rows: encoded, it stays one value.
    return requestPrefix + QStringLiteral("&campaigns=urn:li:sponsoredCampaign:") + percentEncode(id);
}

// Fills the two date pieces of the address from the configured period. Both are cleared first, so
// after a true result an empty piece means an open bound. A false result ends the run.
bool Linkedin::periodParts(QString* startPart, QString* endPart) {
    startPart->clear();
    endPart->clear();
    const ReportPeriod period = dateRange.evaluate(this);
    switch (period.kind) {
    case ReportPeriod::Failed:
        return false;
    case ReportPeriod::Explicit: {
        const QString format = QStringLiteral("yyyy-MM-dd");
        // Each bound is optional: an empty one is left out of the request.
        if (!period.startText.isEmpty()) {
            // The text has to match the format as a whole; anything else gives an invalid date,
            // which fails the action before any campaign is requested.
            const QDate start = QDate::fromString(period.startText, format);
            if (!start.isValid()) {
                failAction(this, QStringLiteral("ERROR: Start Date was not formatted correctly. Should be \"yyyy-MM-dd\"\n"));
                return false;
            }
            *startPart = linkedin::datePart("start", start);
        }
        if (!period.endText.isEmpty()) {
            const QDate end = QDate::fromString(period.endText, format);
            if (!end.isValid()) {
                failAction(this, QStringLiteral("ERROR: End Date was not formatted correctly. Should be \"yyyy-MM-dd\"\n"));
                return false;
            }
            *endPart = linkedin::datePart("end", end);
        }
        return true;
    }
    // Relative periods arrive as dates and not as text, so there is nothing to check.
    case ReportPeriod::Relative:
        *startPart = linkedin::datePart("start", period.start);
        *endPart = linkedin::datePart("end", period.end);
        return true;
    case ReportPeriod::Other:
        // Any other method: the one day today.
        *startPart = linkedin::datePart("start", period.end);
        *endPart = linkedin::datePart("end", period.end);
        return true;
    }
    // Reached only if the kind has a value outside the cases above.
    return false;
}

// --- answers ---------------------------------------------------------------

void Linkedin::parse(const QByteArray& body) {
    answer = body;
    answerSource.cur = answer.constData();
    answerSource.end = answer.constData() + answer.size();
    reader.reset();
    // Handles into the earlier answer die with this parse.
    responseRoot = elements = DomNode();
    document.parse(&responseRoot, &reader, &parseResult);
}

int Linkedin::runRequest(QStringList args, QByteArray stdinData) {
    // The HTTP status, written after the body, tells an answer from a
    // failure page.
    args << QStringLiteral("-w") << QStringLiteral("%{http_code}");
    args += extraCurlArgs;
    int retries = nRetry;
    bool renewed = false;
    for (;;) {
        // The bearer header leaves the command line for standard input.
        CurlRequest request;
        request.program = curlPath;
        request.args = args;
        request.input = stdinData;
        CurlResult run;
        if (!curl::runOnceSecretly(process, request, &run)) {
            failAction(this, QStringLiteral("ERROR: cannot write the private curl configuration file\n"));
            return 1;
        }
        if (!run.ok()) {
            if (!isRunning(this)) return 1;
            if (--retries < 0) {
                failAction(this, QStringLiteral("cURL ERROR: SEND request"));
                return 1;
            }
            continue;
        }
        QByteArray body = run.output;
        const int status = http::takeWrittenStatus(&body);
        // Header blocks, when the user's curl options ask for them.
        if (body.startsWith("HTTP/")) body = http::stripHeaderBlocks(body).body;
        parse(body);
        if (parseResult.errorCode != 0 && !responseRoot.isEmpty()) {
            // An answer cut short (the connection closed mid-value while curl
            // ended well): no row may come from it, so it is asked again.
            responseRoot = DomNode();
            if (!isRunning(this)) return 1;
            if (--retries < 0) {
                MainUI::addLog(LOG_ERROR, masked(QStringLiteral("ERROR: LinkedIn API: the answer cannot be read: ") +
                                                 QString::fromUtf8(body.left(200))));
                failAction(this, QStringLiteral("cURL ERROR: SEND request"));
                return 1;
            }
            continue;
        }

        const DomNode errorCode = nameIs(responseRoot, u"serviceErrorCode")
                                      ? responseRoot
                                      : responseRoot.childNode(u"serviceErrorCode");
        if (!errorCode.isEmpty()) {
            const QString message = nodeText(responseRoot.childNode(u"message"));
            const QString code = nodeText(responseRoot.childNode(u"status"));
            // One renewal a request: the relay may hand back the very token
            // that was refused, and asking again would never end.
            if (code == QLatin1String("401") && !renewed) {
                renewed = true;
                if (renewToken() == 0) {
                    for (QString& a : args) {
                        if (a.startsWith(QLatin1String("Authorization: Bearer"))) {
                            a = kBearer + accessToken;
                            break;
                        }
                    }
                    continue;
                }
            }
            failAction(this, QStringLiteral("ERROR: LinkedIn API:\n\tMessage: %1\n").arg(masked(message)));
            return 1;
        }
        // A failure page (a proxy's 502) or an answer without its elements is
        // no analytics answer.
        if (!http::isSuccess(status)) {
            failAction(this, QStringLiteral("ERROR: Unknown error from LinkedIn API"));
            return 1;
        }
        elements = nameIs(responseRoot, u"elements") ? responseRoot : responseRoot.childNode(u"elements");
        if (elements.isEmpty()) {
            failAction(this, QStringLiteral("ERROR: Unknown error from LinkedIn API"));
            return 1;
        }
        if (!linkedin::isListOfRecords(elements, kItemName)) {
            failAction(this, masked(QStringLiteral("ERROR: LinkedIn API: \"elements\" is not a list of records: ") +
                                    QString::fromUtf8(body.left(200))));
            return 1;
        }
        return 0;
    }
}

// --- token -----------------------------------------------------------------

Linkedin::RelayResult Linkedin::askRelay(const char* page, int finishWaitMs) {
    CurlConfig config;
    // The state holds the client secret: the address goes on standard input.
    config.url(linkedin::relayAddress(relayHost, page, state));
    CurlRequest request;
    request.program = curlPath;
    request.args << QString::fromLatin1(curl::kPlain) << QStringLiteral("-K") << QStringLiteral("-") << extraCurlArgs;
    request.input = config.text();
    request.finishWaitMs = finishWaitMs;
    for (int run = 1;; ++run) {
        if (!isRunning(this)) return RelayStopped;
        const CurlResult result = curl::runOnce(process, request);
        if (result.ok() && !result.output.isEmpty()) {
            // Header blocks, when the user's curl options ask for them, as on
            // every request.
            parse(result.output.startsWith("HTTP/") ? http::stripHeaderBlocks(result.output).body : result.output);
            // An answer cut short is a failed run: no token comes from part
            // of one. An answer that is no JSON at all says the relay holds
            // no token.
            if (parseResult.errorCode == 0 || responseRoot.isEmpty()) return RelayAnswered;
        }
        if (run >= kRelayRuns) {
            failAction(this, QStringLiteral("cURL ERROR: Error get access token\n"));
            return RelayFailed;
        }
    }
}

bool Linkedin::relayToken(QString* token) const {
    // The relay holds a token when its answer has the one member
    // access_token: by the single-root rule, the root is then that member.
    if (parseResult.errorCode != 0 || !nameIs(responseRoot, u"access_token")) return false;
    const QString text = nodeText(responseRoot);
    if (text.isEmpty()) return false;
    *token = text;
    return true;
}

// Gets a token without the user when the relay has one and falls back to interactiveLogin
// otherwise. It also serves renewals in the middle of a run, so it sets up the curl path, the
// extra arguments and the state afresh each time. It returns 0 with accessToken set, or 1.
int Linkedin::requestToken() {
    // Created on first use and kept for later requests; reset and the destructor release it.
    if (!process) process = new CurlProcess;
    curlPath = curl::programPath();
    extraCurlArgs.clear();
    if (!curlParam.isEmpty()) extraCurlArgs = commandLineToSL(curlParam);
    if (!isRunning(this)) return 1;
    if (clientId.isEmpty() || clientSecret.isEmpty()) {
        failAction(this, QStringLiteral("ERROR: LinkedIn client id or secret is empty"));
        return 1;
    }
    relayHost = PluginConfig::required(QStringLiteral("relay/host")).trimmed();
    if (relayHost.isEmpty()) {
        markFailed(this);
        return 1;
    }
    // Has to be set before the relay is asked, because askRelay puts the member into the address.
    state = linkedin::relayState(clientId, clientSecret);
    if (askRelay("LIgetToken.php", kTokenFinishWaitMs) != RelayAnswered) return 1;
    QString token;
    if (relayToken(&token)) {
        accessToken = token;
        return 0;
    }
    return interactiveLogin();
}

// Returns 0 only with a token that differs from the refused one. requestToken overwrites
// accessToken, so the old value is remembered first; if the relay hands back the same one, only a
// new sign-in can help.
int Linkedin::renewToken() {
    const QString refused = accessToken;
    if (requestToken() != 0) return 1;
    if (accessToken != refused) return 0;
    return interactiveLogin();
}

void Linkedin::closeBrowser() {
    // Only the browser this login started, and only while it runs: the
    // user's other browser windows are not ours to end.
    if (killBrowser && browserPid > 0) platform::endProcessTree(browserPid);
    // Forgotten even when the browser is left open, so a later call cannot end another process
    // that has been given the same id.
    browserPid = -1;
}

// Opens the sign-in page and polls the relay until it holds a new token, the time is up, the relay
// fails or the run is stopped.
int Linkedin::interactiveLogin() {
    MainUI::addLog(LOG_INFO, QStringLiteral("LinkedIn: Requesting new AccessToken"));
    // The relay may go on returning the old token until the sign-in is complete, so only a token
    // different from this one ends the wait.
    const QString before = accessToken;
    // The address carries the state, and with it the client secret: the
    // browser gets a private page that sends it on, not the address itself.
    LoginRedirectPage page;
    if (!page.write(linkedin::authorizationAddress(relayHost, clientId, state))) {
        failAction(this, QStringLiteral("ERROR: LinkedIn: cannot write the sign-in page for the browser\n"));
        return 1;
    }
    browserPid = platform::openBrowser(page.path());
    if (browserPid <= 0) {
        failAction(this, QStringLiteral("ERROR: LinkedIn: cannot start the web browser to sign in\n"));
        return 1;
    }
    // The 120 seconds count from the start of the browser. With the first pause of 4 seconds and
    // the poll pause of 1, the relay is first asked after about 5 seconds.
    const uint64_t deadline = platform::GetTickCount64() + kLoginDeadlineMs;
    platform::Sleep(kFirstPauseMs);
    if (platform::GetTickCount64() > deadline) {
        failAction(this, QStringLiteral("Took too long to login\n"));
        closeBrowser();
        return 1;
    }
    bool waitingLogged = false;
    for (;;) {
        platform::Sleep(kPollPauseMs);
        switch (askRelay("LiGetToken.php", kPollFinishWaitMs)) {
        case RelayStopped:
            return 1;  // the browser stays open
        case RelayFailed:
            closeBrowser();
            return 1;
        case RelayAnswered:
            break;
        }
        QString token;
        if (relayToken(&token)) {
            accessToken = token;
            if (token != before) {
                closeBrowser();
                return 0;
            }
        }
        // One log line for the whole wait; otherwise each poll would add another.
        if (!waitingLogged) {
            MainUI::addLog(LOG_INFO, QStringLiteral("LinkedIn: Interactive request for new AccessToken"));
            waitingLogged = true;
        }
        // Checked after the answer has been looked at, so a token that arrives with the last poll
        // is still accepted.
        if (platform::GetTickCount64() > deadline) {
            failAction(this, QStringLiteral("Took too long to login\n"));
            closeBrowser();
            return 1;
        }
    }
}

// --- rows ------------------------------------------------------------------

bool Linkedin::requestCampaign(const OneRow* row) {
    // Kept in a member because emitElement writes it into the first cell of each of the campaign's
    // rows.
    campaignId = cellText(row, campaignColumn);
    QStringList args;
    args << QString::fromLatin1(curl::kPlain) << campaignAddress(campaignId) << QStringLiteral("-H")
         << kBearer + accessToken << QStringLiteral("-X") << QStringLiteral("GET");
    // runRequest has already dealt with the failure, so false only tells the caller to end the
    // run.
    if (runRequest(args, QByteArray()) != 0) return false;
    // The counters are set only after a successful request and belong to the list now in elements.
    elementIndex = 0;
    elementCount = socialgraph::listCount(elements);
    return true;
}

void Linkedin::emitElement() {
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    cells[0] = bytesFromQString(&rowBuffer, campaignId);
    // A campaign without elements gives one row of missing cells.
    const DomNode element = elementIndex < elementCount ? elements.childNodeAt(elementIndex) : DomNode();
    // Field i goes to cell i + 1, matching the column names set in runFirst. A field the element
    // lacks gives a missing cell, so the columns never shift.
    for (int i = 0; i < selectedFields.size(); ++i) {
        const DomNode member = element.childNode(reinterpret_cast<const char16_t*>(selectedFields[i].utf16()));
        if (member.isEmpty()) {
            cells[i + 1] = missingCell();
        } else if (member.text(0)) {
            cells[i + 1] = member.textCell(0);
        } else {
            // Objects and arrays (the date range, the pivot values) as JSON.
            int length = 0;
            const char16_t* json = jsonWriter->createJsonString(member, &length);
            cells[i + 1] = json ? textCell(rowBuffer, json, length > 0 ? length - 1 : 0) : missingCell();
        }
    }
    setRowReadyForOutput(0);
    // Advanced even for a campaign without elements: the index becomes 1 with a count of 0, so
    // nextRow moves on and the row of missing cells is not repeated.
    ++elementIndex;
}

// Prepares the whole run and emits its first row. Without input it ends before the relay is
// contacted, and an empty field list fails just as early. The period and the campaign column are
// checked only once a token is there.
bool Linkedin::runFirst(ActionItem* a) {
    Linkedin* l = self_(a);
    const OneRow* first = l->getNextRowFromInPin(0);
    if (!first) return true;
    l->rowBuffer.reset();
    // The writer gets the reader's item name, so both agree on which nodes are array items.
    l->jsonWriter.reset(new JsonWriter(l->reader.arrayItemName()));
    if (l->selectedFields.isEmpty()) return failAction(l, QStringLiteral("No fields to extract?"));

    OneRow* out = l->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(l->selectedFields.size() + 1);
    // The output column has this fixed name, whatever the input column in colCampaignId is called.
    out->setColName(0, QStringLiteral("CampaignID"));
    for (int i = 0; i < l->selectedFields.size(); ++i) out->setColName(i + 1, l->selectedFields[i]);

    l->curlPath = curl::programPath();
    if (l->requestToken() != 0) return true;

    QString startPart, endPart;
    if (!l->periodParts(&startPart, &endPart)) return true;

    // Looked up once in the first row; later rows are read at the same position.
    l->campaignColumn = first->getIndexOfColumn(l->colCampaignId);
    if (l->campaignColumn < 0) return failAction(l, QStringLiteral("Column '%1' not found\n").arg(l->colCampaignId));

    l->requestPrefix = l->buildRequestPrefix(startPart, endPart);
    if (!l->requestCampaign(first)) return true;
    // Installed only after the first campaign has been answered, since nextRow relies on the
    // prefix, the column and the counters set above.
    l->runFunction = &Linkedin::nextRow;
    // The first campaign gives its row even without elements, like every
    // later one.
    l->emitElement();
    return false;
}

bool Linkedin::nextRow(ActionItem* a) {
    Linkedin* l = self_(a);
    // Frees the cell texts of the previous row, which are therefore valid only until this call.
    l->rowBuffer.reset();
    // A campaign with three elements gives its rows at index 0, 1 and 2; at 3 the next input row
    // is fetched, and its first element is emitted in the same call.
    if (l->elementIndex >= l->elementCount) {
        // The campaign is used up (one that had no element has given its one
        // row of missing cells).
        const OneRow* row = l->getNextRowFromInPin(0);
        if (!row) return true;
        if (!l->requestCampaign(row)) return true;
    }
    l->emitElement();
    return false;
}
