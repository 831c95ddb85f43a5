/*
 * Requests one report for a property and hands out its rows one per call. runFirst checks the
 * settings, builds the body prefix, fetches the first page, names the columns and then makes
 * nextRow the run function. nextRow emits from the current page and calls postReport with a new
 * offset once that page is used up. The rows are nodes of the tree held in the shared answer, so
 * each request replaces them. A step returns false with a row ready and true when the run is over
 * or has failed.
 */
#include "google_analytics.h"

#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "google_api_request.h"
#include "google_token_grant.h"
#include "report_row_limit.h"
#include "secrets/sealed_attribute.h"
#include "secrets/secret_mask.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/url_path.h"

#include <new>

namespace {

const QStringList kDefaultDimensions = {QStringLiteral("browser"), QStringLiteral("country")};
const QStringList kDefaultMetrics = {QStringLiteral("bounceRate"), QStringLiteral("newUsers"),
                                     QStringLiteral("sessions"), QStringLiteral("totalUsers")};
// Rows a page asks for when no row limit is given.
constexpr int kPageSize = 10000;

// Dimension or metric items: {"name":"..."},... with the last comma gone.
QString nameItems(const QStringList& names) {
    QString out;
    for (const QString& n : names) out += QStringLiteral("{\"name\":\"") + jsonEscape(n) + QStringLiteral("\"},");
    // An empty list leaves nothing to chop, and the caller's brackets then hold an empty array.
    if (out.endsWith(QLatin1Char(','))) out.chop(1);
    return out;
}

// Keeps the order of the header array, because emitRow places the values by position and not by
// name.
QStringList headerNames(const DomNode& headers) {
    QStringList names;
    for (int i = 0; i < headers.childCount(); ++i)
        names << nodeText(headers.childNodeAt(i).childNode(u"name"));
    return names;
}

}  // namespace

GoogleAnalytics::GoogleAnalytics(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp),
      period({0, QStringLiteral("2000-01-01"), QStringLiteral("2000-01-01"), QStringLiteral("0")}) {
    category = 1;
    inputPinCount = 0;
    // An empty dimension list is a choice (one unnamed dimension); an empty
    // metric list is not, and takes the default.
    const XMLCSTR dims = node.getAttribute(u"selectedDim");
    // Just a null pointer takes the default. An empty text splits into one empty string, which
    // nameItems writes as {"name":""}.
    selectedDim = dims ? QString::fromUtf16(dims).split(QLatin1Char(';')) : kDefaultDimensions;
    const QString mets = readText(node, u"selectedMet");
    selectedMet = mets.isEmpty() ? kDefaultMetrics : mets.split(QLatin1Char(';'));
    // The texts are kept as written and expanded where they are used, so saveParameters can write
    // the unexpanded form back.
    clientId = readText(node, u"clientId");
    clientSecret = readSealedAttribute(node, u"clientSecret", gp);
    refreshToken = readSealedAttribute(node, u"refreshToken", gp);
    propertyID = readText(node, u"propertyID");
    curlParam = readText(node, u"curlParam");
    nRetry = readInt(node, u"nRetry", 5);
    period.load(node);
    filter = readText(node, u"filter");
    metFilter = readText(node, u"metFilter");
    maxRows = readText(node, u"maxRows", QStringLiteral("0"));
    keepEmptyRows = readBool(node, u"keepEmptyRows", false);
}

GoogleAnalytics::~GoogleAnalytics() { curl::release(process); }

ActionItem* GoogleAnalytics::create(XMLNode node, GlobalParameters* gp) {
    return new (std::nothrow) GoogleAnalytics(node, gp);
}

QStringList GoogleAnalytics::getAlternativeNames() { return {QStringLiteral("WriteReport.GoogleAnalytics")}; }

// The attribute names and the defaults 5 and "0" have to agree with those the constructor reads,
// or a saved step would load with other settings.
void GoogleAnalytics::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.28);
    saveTextList(out, u"selectedDim", selectedDim);
    saveTextList(out, u"selectedMet", selectedMet);
    saveText(out, u"clientId", clientId);
    writeSealedAttribute(out, u"clientSecret", clientSecret, globalParameters);
    writeSealedAttribute(out, u"refreshToken", refreshToken, globalParameters);
    saveText(out, u"propertyID", propertyID);
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, 5);
    period.save(out);
    saveText(out, u"filter", filter);
    saveText(out, u"metFilter", metFilter);
    saveText(out, u"maxRows", maxRows, QStringLiteral("0"));
    if (keepEmptyRows) out << u" keepEmptyRows='1'";
    out << u"/>\n";
}

bool GoogleAnalytics::releaseBuffers() { return releaseBuffersNoop(this); }

// The rows belong to the answer's tree, so they are let go before it is cleared. Clearing the
// token leaves a null expiry, which counts as due.
bool GoogleAnalytics::reset() {
    curl::release(process);
    rows = DomNode();
    answer.clear();
    prefix.clear();
    token.clear();
    return false;
}

void GoogleAnalytics::selectRunFunction() { runFunction = &GoogleAnalytics::runFirst; }

// Covers the secrets both as stored and as expanded, since a service message could repeat either
// form.
QString GoogleAnalytics::masked(const QString& text) const {
    return maskLogText(text, {token.value, expandString(clientSecret).trimmed(), expandString(refreshToken).trimmed(),
                              clientSecret, refreshToken});
}

// Stops right after the offset key so that one prefix serves all pages: the caller appends the
// number and the closing brace, "0}" for the first page and for example "10000}" for the second.
QString GoogleAnalytics::bodyPrefix(const QString& start, const QString& end, long long limit) const {
    QString body = QStringLiteral("{\"dateRanges\":[{\"startDate\":\"") + jsonEscape(start) +
                   QStringLiteral("\",\"endDate\":\"") + jsonEscape(end) + QStringLiteral("\"}],\"dimensions\": [") +
                   nameItems(selectedDim) + QStringLiteral("],\"metrics\":[") + nameItems(selectedMet) +
                   QStringLiteral("]");
    // The filters are the user's own JSON objects.
    const QString dimensionFilter = expandString(filter).trimmed();
    // Inserted without quotes or escaping, so the text has to be a complete JSON value. Blank text
    // leaves the key out.
    if (!dimensionFilter.isEmpty()) body += QStringLiteral(",\"dimensionFilter\":") + dimensionFilter;
    const QString metricFilter = expandString(metFilter).trimmed();
    if (!metricFilter.isEmpty()) body += QStringLiteral(",\"metricFilter\":") + metricFilter;
    if (keepEmptyRows) body += QStringLiteral(",\"keepEmptyRows\":true");
    // Later pages ask for the same limit again. With a limit of 25 and a first page of 20 rows,
    // the second request asks for 25 from offset 20, and nextRow stops after 5 of them.
    body += QStringLiteral(",\"limit\":") + QString::number(limit != 0 ? limit : kPageSize) +
            QStringLiteral(",\"offset\":");
    return body;
}

bool GoogleAnalytics::refreshAccessToken() {
    const QString id = expandString(clientId).trimmed();
    const QString secret = expandString(clientSecret).trimmed();
    const QString refresh = expandString(refreshToken).trimmed();
    // failAction's result is negated because false means failure here, while in the run functions
    // true means stop.
    if (id.isEmpty()) return !failAction(this, QStringLiteral("GoolgleAnalytics: No Client ID?"));
    if (secret.isEmpty()) return !failAction(this, QStringLiteral("GoolgleAnalytics: No Client Secret?"));
    if (refresh.isEmpty()) return !failAction(this, QStringLiteral("GoolgleAnalytics: No Refresh Token?"));
    return token.renew(this, process, GoogleTokenGrant(GoogleTokenGrant::oauthUrl(QStringLiteral("/oauth2/v4/token"))),
                       {id, secret, refresh}, curl::extraArguments(curlParam),
                       QStringLiteral("ERROR: Google Analytics error\n\tMessage: %1\n"));
}

bool GoogleAnalytics::postReport(const QString& body) {
    // Renewal comes before the request is built because the Authorization header copies
    // token.value. A long report can outlast one token between two pages.
    if (token.due() && !refreshAccessToken()) return true;
    const QString url = QStringLiteral("https://") + reportHost() + QStringLiteral("/v1beta/properties/") +
                        propertySegment + QStringLiteral(":runReport");
    const GoogleApiRequest request({QString::fromLatin1(curl::kPlain), url, QStringLiteral("-X"), QStringLiteral("POST"),
                                    QStringLiteral("-H"), QStringLiteral("Authorization:Bearer ") + token.value,
                                    QStringLiteral("-H"), QStringLiteral("Content-Type:application/json"),
                                    QStringLiteral("--data-binary"), body},
                                   true);
    // The old rows point into the tree that the next parse replaces, so they are dropped first.
    rows = DomNode();
    if (!request.runUntilAnswered(this, process, curl::extraArguments(curlParam), nRetry, answer,
                                  QStringLiteral("cURL ERROR: Error POST request")))
        return true;
    // An answer that parses can still be a refusal, so the error member decides whether it counts
    // as a report.
    const DomNode error = answer.errorObject();
    if (error.isEmpty()) return false;
    failAction(this, masked(QStringLiteral("ERROR: Google Analytics v4 error\n\tMessage: %1\n")
                                .arg(nodeText(error.childNode(u"message")))));
    return true;
}

bool GoogleAnalytics::runFirst(ActionItem* self) {
    auto* a = static_cast<GoogleAnalytics*>(self);
    // Forces a new token for each run. The explicit renewal further down then leaves postReport
    // nothing to renew for the first page.
    a->token.makeDue();
    a->rowLimit = reportRowLimit(a->expandString(a->maxRows));
    const ReportPeriod p = a->period.evaluate(a);
    if (p.failed()) return true;
    if (a->selectedMet.isEmpty()) return failAction(a, QStringLiteral("ERROR: At least one metric must be selected.\n"));
    a->prefix = a->bodyPrefix(p.startDay(), p.endDay(), a->rowLimit);
    const QString property = a->expandString(a->propertyID);
    // postReport puts propertySegment into the address, so it has to be filled before the first
    // request. An id that cannot be encoded ends the run before anything is sent.
    if (!web::pathSegment(property, &a->propertySegment))
        return failAction(a, QStringLiteral("ERROR: GoogleAnalytics: the property id '%1' cannot stand in an address: %2\n")
                                 .arg(property, web::refusedSegmentReason(property)));
    if (!a->refreshAccessToken()) return true;
    if (a->postReport(a->prefix + QStringLiteral("0}"))) return true;

    const DomNode& root = a->answer.root;
    const QStringList dims = headerNames(root.childNode(u"dimensionHeaders"));
    const QStringList mets = headerNames(root.childNode(u"metricHeaders"));
    // The counts come from the answer's headers and not from the selected lists, so the columns
    // declared here and the cells emitRow writes agree.
    a->dimensionCount = dims.size();
    a->metricCount = mets.size();
    OneRow* out = a->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(dims.size() + mets.size());
    out->setColName(dims + mets);

    a->offset = 0;
    a->emitted = 0;
    // Without a limit the service's own count ends the paging. A count that is no number converts
    // to 0, and the first page is then the last.
    a->total = a->rowLimit != 0 ? a->rowLimit : nodeText(root.childNode(u"rowCount")).toLongLong();
    a->rows = root.childNode(u"rows");
    a->pageRowCount = a->rows.childCount();
    a->rowIndex = 0;
    a->pages.clear();
    // The first page is recorded too, so that a second page repeating it is recognised.
    a->pages.takePage(a->answer.parsedBytes());
    a->runFunction = &GoogleAnalytics::nextRow;
    return nextRow(a);
}

bool GoogleAnalytics::nextRow(ActionItem* self) {
    auto* a = static_cast<GoogleAnalytics*>(self);
    // A page may hold more rows than the limit leaves.
    if (a->rowLimit != 0 && a->emitted >= a->rowLimit) return true;
    if (a->rowIndex == a->pageRowCount) {
        if (a->pageRowCount == 0) return true;
        // Advances by the rows received, not by the page size. With 25000 rows in pages of 10000
        // the offsets are 10000 and 20000; after the last 5000 rows the offset reaches the total
        // and no request follows.
        a->offset += a->pageRowCount;
        // A service that gives fewer rows than it counted must not page on.
        if (a->offset >= a->total || !isRunning(a)) return true;
        if (a->postReport(a->prefix + QString::number(a->offset) + QStringLiteral("}"))) return true;
        a->rows = a->answer.root.childNode(u"rows");
        a->pageRowCount = a->rows.childCount();
        a->rowIndex = 0;
        if (a->pageRowCount == 0) return true;
        // The rows of the page before once more: no new row would ever come.
        if (!a->pages.takePage(a->answer.parsedBytes()))
            return failAction(a, QStringLiteral("ERROR: Google Analytics: ") + web::PageCursorGuard::repeatedText() +
                                     QStringLiteral("\n"));
    }
    return a->emitRow();
}

bool GoogleAnalytics::emitRow() {
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    const DomNode row = rows.childNodeAt(rowIndex);
    const DomNode dims = row.childNode(u"dimensionValues");
    const DomNode mets = row.childNode(u"metricValues");
    // Takes the first member of each value object, whatever its name. The cells stay valid until
    // the next parse, which comes in a later nextRow call at the earliest.
    for (int i = 0; i < dimensionCount; ++i) cells[i] = jsonTextCell(dims.childNodeAt(i).childNodeAt(0));
    // Metrics follow the dimensions: with 2 dimensions and 4 metrics they fill cells 2 to 5.
    for (int j = 0; j < metricCount; ++j) cells[dimensionCount + j] = jsonTextCell(mets.childNodeAt(j).childNodeAt(0));
    ++rowIndex;
    ++emitted;
    setRowReadyForOutput(0);
    return false;
}
