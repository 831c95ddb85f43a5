#include "google_ads.h"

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


// The pointer leads into the string's own buffer, so it holds only while that string lives
// unchanged. Pass it straight to a call and don't store it.
const char16_t* wide(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// A text fit for one log line: characters below U+0020 become "?".
QString printable(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20) c = QLatin1Char('?');
    return text;
}

// The member of an object by name, looked at first where the first row had
// it.
DomNode member(const DomNode& object, int hint, const QString& name) {
    // The hint saves a search when this row has the same members as the first one. If a member was
    // left out before it, another name stands at that position, the comparison fails and the
    // lookup by name takes over.
    const DomNode at = object.childNodeAt(hint);
    if (!at.isEmpty() && at.name() && QString::fromUtf16(at.name()) == name) return at;
    return object.childNode(wide(name));
}

// The first row's member names of one group, then the fields of the
// answer's "fieldMask" under that group which the first row left out (a
// zero metric is not written).
QVector<QString> fieldNames(const DomNode& group, const QString& prefix, const QString& fieldMask) {
    QVector<QString> names;
    for (int i = 0; i < group.childCount(); ++i) names << QString::fromUtf16(group.childNodeAt(i).name());
    // Each path of the mask starts with an empty prefix, so without this return a missing group
    // would take in the fields of all the other groups.
    if (prefix.isEmpty()) return names;
    for (const QString& path : fieldMask.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString f = path.trimmed();
        if (!f.startsWith(prefix)) continue;
        // Only the part up to the next dot counts, because a nested field is one member of the
        // group. With the prefix "metrics.", the path "metrics.clicks" gives "clicks", and with
        // "campaign.", a path "campaign.a.b" gives "a".
        const QString name = f.mid(prefix.size()).section(QLatin1Char('.'), 0, 0);
        // Names found in the first row keep their places and the missing ones go behind them. That
        // way the index of a name stays a valid hint for member(), and two nested paths under one
        // member give one column.
        if (!name.isEmpty() && !names.contains(name)) names << name;
    }
    return names;
}

}  // namespace

// Graphs store a position in this list, for example 10 for "campaign". A name inserted or removed
// in the middle would make saved graphs query another resource, so new names belong at the end.
const QStringList& GoogleAds::resourceTable() {
    static const QStringList table = {
        "ad_group", "ad_group_ad", "ad_group_ad_asset_view", "ad_group_asset", "ad_group_audience_view",
        "ad_schedule_view", "age_range_view", "asset", "asset_field_type_view", "bidding_strategy", "campaign",
        "campaign_asset", "campaign_audience_view", "campaign_bid_modifier", "campaign_budget", "click_view",
        "conversion_action", "customer", "customer_asset", "detail_placement_view", "display_keyword_view",
        "distance_view", "dynamic_search_ads_search_term_view", "expanded_landing_page_view", "extension_feed_item",
        "feed_item", "feed_placeholder_view", "gender_view", "geographic_view", "group_placement_view",
        "hotel_group_view", "hotel_performance_view", "income_range_view", "keyword_view", "landing_page_view",
        "location_view", "managed_placement_view", "paid_organic_search_term_view", "parental_status_view",
        "product_group_view", "search_term_view", "shared_set", "shopping_performance_view",
        "smart_campaign_search_term_view", "topic_view", "user_location_view", "video", "webpage_view",
    };
    return table;
}

// "a;b,c" gives "a" and "b,c", while "a,b" gives "a" and "b". An empty text gives a list with one
// empty entry, not an empty list, which is why query() also tests the first entry.
QStringList GoogleAds::loadList(const QString& text) {
    QStringList parts = text.split(QLatin1Char(';'));
    if (parts.size() == 1) parts = parts.first().split(QLatin1Char(','));
    return parts;
}

bool GoogleAds::isCalendarDay(const QString& text) {
    if (text.size() != 10) return false;
    for (int i = 0; i < 10; ++i) {
        const ushort c = text[i].unicode();
        if (i == 4 || i == 7 ? c != '-' : (c < '0' || c > '9')) return false;
    }
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

GoogleAds::GoogleAds(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp),
      period({0, QStringLiteral("2000-01-01"), QStringLiteral("2000-01-01"), QStringLiteral("0")}) {
    category = 1;
    inputPinCount = 0;
    selectedSegments = loadList(readText(node, u"selectedSegments"));
    selectedMetrics = loadList(readText(node, u"selectedMetrics"));
    // Earlier saves wrote the developer token in clear: such a value loads
    // as written.
    devToken = readSealedAttribute(node, u"devToken", gp, true);
    customerID = readText(node, u"customerID");
    clientAccount = readText(node, u"clientAccount");
    clientId = readText(node, u"clientId");
    clientSecret = readSealedAttribute(node, u"clientSecret", gp);
    refreshToken = readSealedAttribute(node, u"refreshToken", gp);
    curlParam = readText(node, u"curlParam");
    nRetry = readInt(node, u"nRetry", 5);
    period.load(node);
    resourceIdx = readInt(node, u"resourceIdx", 0);
    maxRows = readText(node, u"maxRows", QStringLiteral("0"));
}

GoogleAds::~GoogleAds() { curl::release(process); }

ActionItem* GoogleAds::create(XMLNode node, GlobalParameters* gp) { return new (std::nothrow) GoogleAds(node, gp); }

// The defaults handed over here (5 for nRetry, 0 for resourceIdx, "0" for maxRows) are those the
// constructor reads with. Change both places together, or a graph may load with other values than
// it was saved with.
void GoogleAds::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.62);
    saveTextList(out, u"selectedSegments", selectedSegments);
    saveTextList(out, u"selectedMetrics", selectedMetrics);
    writeSealedAttribute(out, u"devToken", devToken, globalParameters);
    saveText(out, u"customerID", customerID);
    saveText(out, u"clientAccount", clientAccount);
    saveText(out, u"clientId", clientId);
    writeSealedAttribute(out, u"clientSecret", clientSecret, globalParameters);
    writeSealedAttribute(out, u"refreshToken", refreshToken, globalParameters);
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, 5);
    period.save(out);
    saveInt(out, u"resourceIdx", resourceIdx, 0);
    saveText(out, u"maxRows", maxRows, QStringLiteral("0"));
    out << u"/>\n";
}

bool GoogleAds::releaseBuffers() {
    rowBuffer.deepReset(0);
    return false;
}

// Ends the curl process as well as emptying the row buffer, whereas releaseBuffers leaves the
// process alone.
bool GoogleAds::reset() {
    curl::release(process);
    rowBuffer.deepReset(0);
    return false;
}

// Each run has to enter through runFirst, which moves runFunction on to nextRow once there is a
// row to give.
void GoogleAds::selectRunFunction() { runFunction = &GoogleAds::runFirst; }

QString GoogleAds::masked(const QString& text) const {
    return maskLogText(text, {token.value, expandString(devToken), expandString(clientSecret),
                              expandString(refreshToken), devToken, clientSecret, refreshToken});
}

// Returns true on success, the reverse of runCurl and nextPage, so callers test it with "!".
bool GoogleAds::refreshAccessToken() {
    return token.renew(this, process, GoogleTokenGrant(GoogleTokenGrant::oauthUrl(QStringLiteral("/oauth2/v3/token"))),
                       {expandString(clientId), expandString(clientSecret), expandString(refreshToken)},
                       curl::extraArguments(curlParam), QStringLiteral("ERROR: Google Ads error\n\tMessage: %1\n"));
}

QString GoogleAds::query(const QString& start, const QString& end, long long limit) const {
    QString q = QStringLiteral("SELECT ") + selectedMetrics.join(QLatin1Char(','));
    // The comma is written only when both lists have something to select. Metrics "metrics.clicks"
    // and segments "segments.date" give "SELECT metrics.clicks,segments.date FROM ...", while an
    // empty list on either side leaves no stray comma.
    if (!selectedMetrics.isEmpty() && !selectedMetrics.first().isEmpty() && !selectedSegments.isEmpty() &&
        !selectedSegments.first().isEmpty())
        q += QLatin1Char(',');
    q += selectedSegments.join(QLatin1Char(',')) + QStringLiteral(" FROM ") + resourceTable().value(resourceIdx);
    // Both bound days belong to the period.
    q += QStringLiteral(" WHERE segments.date >= '") + start + QStringLiteral("' AND segments.date <= '") + end +
         QStringLiteral("'");
    if (limit != 0) q += QStringLiteral(" LIMIT ") + QString::number(limit);
    return q;
}

QStringList GoogleAds::searchArgs() const {
    const QString url = QStringLiteral("https://") + apiHost() + QStringLiteral("/v17/customers/") + accountSegment +
                        QStringLiteral("/googleAds:search");
    return {QString::fromLatin1(curl::kPlain), url, QStringLiteral("-X"), QStringLiteral("POST"),
            QStringLiteral("-H"), QStringLiteral("Authorization:Bearer ") + token.value,
            QStringLiteral("-H"), QStringLiteral("Content-Type:application/json"),
            QStringLiteral("-H"), QStringLiteral("developer-token: ") + expandString(devToken),
            QStringLiteral("-H"), QStringLiteral("login-customer-id: ") + expandString(customerID),
            QStringLiteral("--data-binary"), body};
}

bool GoogleAds::runCurl(const QStringList& args) {
    const GoogleApiRequest request(args, true);
    // These nodes come from the answer that the request is about to refill, so they are dropped
    // first. The caller sets results again after a success.
    results = DomNode();
    // A failed run, an answer that does not parse or a failure status
    // without an error object (a proxy's page) is never a complete report.
    if (!request.runUntilAnswered(this, process, curl::extraArguments(curlParam), nRetry, answer,
                                  QStringLiteral("cURL request ERROR")))
        return true;
    const DomNode error = answer.errorObject();
    if (error.isEmpty()) return false;
    // The text that explains a rejected query sits deeper in the object, at
    // details[0].errors[0].message, and is preferred to the general message.
    QString message = nodeText(
        error.childNode(u"details").childNodeAt(0).childNode(u"errors").childNodeAt(0).childNode(u"message"));
    // An error without Ads details (a refused token) still says why.
    if (message.isEmpty()) message = nodeText(error.childNode(u"message"));
    failAction(this, masked(QStringLiteral("ERROR: Google Ads error\n\tMessage: %1\n").arg(message)));
    return true;
}

bool GoogleAds::nextPage() {
    while (rowIndex == pageRowCount) {
        const QString pageToken = nodeText(answer.root.childNode(u"nextPageToken"));
        if (pageToken.isEmpty() || !isRunning(this)) return true;
        // A token that comes round again would page for ever.
        if (!pages.take(pageToken))
            return failAction(this, QStringLiteral("ERROR: Google Ads error\n\tMessage: ") +
                                        web::PageCursorGuard::repeatedText() + QStringLiteral("\n"));
        if (token.due() && !refreshAccessToken()) return true;
        QString paged = body;
        paged.insert(paged.size() - 1, QStringLiteral(",\"pageToken\":\"") + jsonEscape(pageToken) + QStringLiteral("\""));
        QStringList args = searchArgs();
        args.last() = paged;
        if (runCurl(args)) return true;
        results = answer.root.childNode(u"results");
        pageRowCount = results.childCount();
        rowIndex = 0;
    }
    return false;
}

// Needs a page with at least one row, which runFirst ensures by calling nextPage before. The field
// lists made here stay fixed for the whole run, and emitRow relies on them for the number and
// order of cells.
void GoogleAds::nameColumns() {
    const DomNode first = results.childNodeAt(0);
    const QString fieldMask = nodeText(answer.root.childNode(u"fieldMask"));
    DomNode resource;
    // The resource's member is recognised by elimination: it is the first one that is neither
    // "segments" nor "metrics". Its name in the answer is kept for finding it in later rows.
    for (int i = 0; i < first.childCount() && resource.isEmpty(); ++i) {
        const QString name = QString::fromUtf16(first.childNodeAt(i).name());
        if (name != QLatin1String("segments") && name != QLatin1String("metrics")) resource = first.childNodeAt(i);
    }
    resourceMember = resource.isEmpty() ? QString() : QString::fromUtf16(resource.name());
    resourceFields = fieldNames(resource, resourceMember.isEmpty() ? QString() : resourceMember + QLatin1Char('.'),
                                fieldMask);
    segmentFields = fieldNames(first.childNode(u"segments"), QStringLiteral("segments."), fieldMask);
    metricFields = fieldNames(first.childNode(u"metrics"), QStringLiteral("metrics."), fieldMask);

    // The column names take the name from the table, not the member's name in the answer, so a
    // field "id" of the resource "campaign" becomes "campaign_id". Segments and metrics keep their
    // bare names.
    const QString resourceName = resourceTable().value(resourceIdx);
    QVector<QString> names;
    for (const QString& f : resourceFields) names << resourceName + QLatin1Char('_') + f;
    names << segmentFields << metricFields;
    OneRow* out = getOutputRowForOutputPin(0);
    out->setNumberOfColumns(names.size());
    out->setColName(names);
}

// Fills the cells in the order nameColumns used: resource, segments, metrics. A change of order in
// one of the two methods needs the same change in the other, or values land under the wrong names.
bool GoogleAds::emitRow() {
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    const DomNode row = results.childNodeAt(rowIndex);
    const DomNode res = resourceMember.isEmpty() ? DomNode() : row.childNode(wide(resourceMember));
    const DomNode segs = row.childNode(u"segments");
    const DomNode mets = row.childNode(u"metrics");
    int c = 0;
    for (int i = 0; i < resourceFields.size(); ++i) cells[c++] = jsonTextCell(member(res, i, resourceFields[i]));
    for (int i = 0; i < segmentFields.size(); ++i) cells[c++] = jsonTextCell(member(segs, i, segmentFields[i]));
    for (int i = 0; i < metricFields.size(); ++i) cells[c++] = jsonTextCell(member(mets, i, metricFields[i]));
    // Moves on before the row is handed over, so the next call of nextPage already tests for the
    // row after this one.
    ++rowIndex;
    setRowReadyForOutput(0);
    return false;
}

bool GoogleAds::runFirst(ActionItem* self) {
    auto* a = static_cast<GoogleAds*>(self);
    curl::release(a->process);
    a->rowBuffer.reset();
    a->pages.clear();
    a->resourceMember.clear();
    a->resourceFields.clear();
    a->segmentFields.clear();
    a->metricFields.clear();
    a->pageRowCount = a->rowIndex = 0;
    if (!a->checkParameters()) return true;
    if (!a->refreshAccessToken()) return true;

    const long long limit = reportRowLimit(a->expandString(a->maxRows));
    if (a->resourceIdx < 0 || a->resourceIdx >= resourceTable().size())
        return failAction(a, QStringLiteral("ERROR: Google Ads resource index %1 is not one of 0 to %2\n")
                                 .arg(a->resourceIdx)
                                 .arg(resourceTable().size() - 1));
    const ReportPeriod p = a->period.evaluate(a);
    if (p.failed()) return true;
    a->body = QStringLiteral("{\"query\":\"") + jsonEscape(a->query(p.startDay(), p.endDay(), limit)) + QStringLiteral("\"}");

    if (a->runCurl(a->searchArgs())) return true;
    a->results = a->answer.root.childNode(u"results");
    a->pageRowCount = a->results.childCount();
    // Columns come from the first page that has rows.
    if (a->nextPage()) {
        if (a->errorFlag == 0)
            MainUI::addLog(LOG_INFO, QStringLiteral("RowCount was :%1 ").arg(a->pageRowCount));
        return true;
    }
    a->nameColumns();
    MainUI::addLog(LOG_INFO, QStringLiteral("RowCount was :%1 ").arg(a->pageRowCount));
    a->runFunction = &GoogleAds::nextRow;
    return a->emitRow();
}

bool GoogleAds::checkParameters() {
    const QString account = expandString(clientAccount);
    if (!web::pathSegment(account, &accountSegment))
        return !failAction(this, QStringLiteral("ERROR: Google Ads: the client account '%1' cannot stand in an "
                                                "address: %2\n")
                                     .arg(printable(account), web::refusedSegmentReason(account)));
    // Dates typed as text stand between quotes in the query: anything but a
    // calendar day there would change what the query asks for.
    const int method = period.dateInputMethod;
    const bool typedStart = method < 1 || method > 3;
    const struct {
        bool typed;
        const char* which;
        QString text;
    } dates[] = {{typedStart, "start", typedStart ? expandString(period.startDate) : QString()},
                 {method == 0, "end", method == 0 ? expandString(period.endDate) : QString()}};
    for (const auto& d : dates) {
        if (d.typed && !isCalendarDay(d.text))
            return !failAction(this, QStringLiteral("ERROR: Google Ads: the %1 date '%2' is not a calendar day "
                                                    "written YYYY-MM-DD\n")
                                         .arg(QLatin1String(d.which), printable(d.text)));
    }
    return true;
}

bool GoogleAds::nextRow(ActionItem* self) {
    auto* a = static_cast<GoogleAds*>(self);
    a->rowBuffer.reset();
    if (a->nextPage()) return true;
    return a->emitRow();
}
