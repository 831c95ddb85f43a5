/*
 * Runs a report query against the YouTube Analytics API and gives out its rows one per call.
 * runFirst() renews the token, settles the channel and the period, fetches the first page, names
 * the output columns from it and sets runFunction to nextRow(). nextRow() emits from the page held
 * in rows and fetches another once that page is used up. The channel and report requests go
 * through runRequest(), which replaces answer and rows. The run functions return false when a row
 * is ready and true when the step is over, failed or not.
 */
#include "youtube_analytics.h"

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

#include <new>

namespace {

// Rows a page asks for when no row limit is given; a shorter page is the last.
constexpr int kPageSize = 200;

// Names percent-encoded one by one; the commas between them stay.
QString encodedNames(const QStringList& names) {
    QStringList out;
    for (const QString& n : names) out << percentEncode(n);
    return out.join(QLatin1Char(','));
}

// Both ends of a period by months or years are moved with these in runFirst(): 2024-05-17 becomes
// 2024-05-01 by month and 2024-01-01 by year.
QDate firstOfMonth(const QDate& d) { return QDate(d.year(), d.month(), 1); }
QDate firstOfYear(const QDate& d) { return QDate(d.year(), 1, 1); }

}  // namespace

YoutubeAnalytics::YoutubeAnalytics(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp),
      period({1, QStringLiteral("2000-01-01"), QStringLiteral("2000-01-01"), QStringLiteral("7")}) {
    category = 1;
    inputPinCount = 0;
    segments = readText(node, u"segments", QStringLiteral("video")).split(QLatin1Char(';'));
    // One attribute holds the whole list: "views;likes" gives two metrics. Their order matters,
    // because the first one sets the sort order in reportUrl().
    metrics = readText(node, u"metrics", QStringLiteral("views;likes;dislikes;comments")).split(QLatin1Char(';'));
    clientId = readText(node, u"clientId");
    debug = readBool(node, u"debug", false);
    // The secrets are kept as typed and expanded at each use, so saving writes back the parameter
    // names and not their values.
    clientSecret = readSealedAttribute(node, u"clientSecret", gp);
    refreshToken = readSealedAttribute(node, u"refreshToken", gp);
    curlParam = readText(node, u"curlParam");
    nRetry = readInt(node, u"nRetry", 5);
    period.load(node);
    maxRows = readText(node, u"maxRows", QStringLiteral("0"));
    channelName = readText(node, u"channelName");
    filter = readText(node, u"filter");
}

YoutubeAnalytics::~YoutubeAnalytics() { curl::release(process); }

ActionItem* YoutubeAnalytics::create(XMLNode node, GlobalParameters* gp) {
    return new (std::nothrow) YoutubeAnalytics(node, gp);
}

void YoutubeAnalytics::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.62);
    saveTextList(out, u"segments", segments);
    saveTextList(out, u"metrics", metrics);
    saveText(out, u"clientId", clientId);
    // Written only when on, as the constructor reads an absent attribute as false.
    if (debug) out << u" debug='1'";
    writeSealedAttribute(out, u"clientSecret", clientSecret, globalParameters);
    writeSealedAttribute(out, u"refreshToken", refreshToken, globalParameters);
    saveText(out, u"curlParam", curlParam);
    // The default 5, like the "0" of maxRows below, repeats the one the constructor reads with;
    // the two sides must change together.
    saveInt(out, u"nRetry", nRetry, 5);
    period.save(out);
    saveText(out, u"maxRows", maxRows, QStringLiteral("0"));
    saveText(out, u"channelName", channelName);
    saveText(out, u"filter", filter);
    out << u"/>\n";
}

bool YoutubeAnalytics::releaseBuffers() { return releaseBuffersNoop(this); }

bool YoutubeAnalytics::reset() {
    curl::release(process);
    // rows is a node taken from answer's tree, so it is let go before that tree is cleared.
    rows = DomNode();
    answer.clear();
    token.clear();
    return false;
}

void YoutubeAnalytics::selectRunFunction() { runFunction = &YoutubeAnalytics::runFirst; }

QString YoutubeAnalytics::masked(const QString& text) const {
    // The secrets are passed both expanded and as typed, since a message can repeat either form.
    return maskLogText(text, {token.value, expandString(clientSecret), expandString(refreshToken), clientSecret,
                              refreshToken});
}

int YoutubeAnalytics::refreshAccessToken() {
    // runFirst() forces a renewal with makeDue(). Between pages this test lets a token that is not
    // yet due be used again without a request.
    if (!token.due()) return 0;
    const bool renewed =
        token.renew(this, process, GoogleTokenGrant(GoogleTokenGrant::accountsUrl(QStringLiteral("/o/oauth2/token"))),
                    {expandString(clientId), expandString(clientSecret), expandString(refreshToken)},
                    curl::extraArguments(curlParam), QStringLiteral("ERROR: Youtube Analytic AccessToken not retrieved\n"));
    return renewed ? 0 : 1;
}

bool YoutubeAnalytics::runRequest(QStringList args) {
    const GoogleApiRequest request(args, false);
    // The old rows belong to the answer about to be replaced. Dropping them first also means that
    // a failed request leaves no rows behind.
    rows = DomNode();
    const auto showAnswer = [this](const GoogleApiRequest::Result& r) {
        if (debug) MainUI::addLog(LOG_DEBUG, masked(QString::fromUtf8(r.body)) + QStringLiteral("\n\n"));
    };
    // Only a curl run that failed, or an answer that is no JSON, is run
    // again; an answer that reads as JSON is the service's word.
    if (!request.runUntilAnswered(this, process, curl::extraArguments(curlParam), nRetry, answer,
                                  QStringLiteral("cURL request ERROR"), showAnswer))
        return true;
    const DomNode first = answer.root.childNodeAt(0);
    // Success is told by the name of the first member: {"kind":...} passes, {"error":{...}} does
    // not. The position counts, so kind has to come first.
    if (first.name() && QString::fromUtf16(first.name()) == QLatin1String("kind")) return false;
    QString message = nodeText(answer.errorObject().childNode(u"message"));
    // Without a message in the error object the whole body is reported, masked like any other
    // text.
    if (message.isEmpty()) message = QString::fromUtf8(answer.parsedBytes());
    failAction(this, masked(QStringLiteral("ERROR: Youtube Analytics error. Message:\n") + message +
                            QStringLiteral("\n\n")));
    return true;
}

QStringList YoutubeAnalytics::pageArgs(const QString& address) const {
    // Built anew for each request, because token.value can change when the token is renewed
    // between two pages.
    return {QString::fromLatin1(curl::kPlain),   address,
            QStringLiteral("-H"),                QStringLiteral("Authorization:Bearer ") + token.value,
            QStringLiteral("-H"),                QStringLiteral("Accept: application/json"),
            QStringLiteral("--compressed")};
}

QString YoutubeAnalytics::reportUrl(const QString& start, const QString& end, const QString& channel) const {
    // The report is sorted downward by the first metric: "views;likes" gives sort=-views. A row
    // limit doubles as the page size, so a limit of 50 asks for 50 rows and no limit asks for
    // kPageSize.
    QString u = QStringLiteral("https://") + analyticsHost() + QStringLiteral("/v2/reports?dimensions=") +
                encodedNames(segments) + QStringLiteral("&metrics=") + encodedNames(metrics) +
                QStringLiteral("&sort=-") + percentEncode(metrics.value(0)) + QStringLiteral("&maxResults=") +
                QString::number(rowLimitGiven ? rowLimit : kPageSize) + QStringLiteral("&startDate=") +
                percentEncode(start) + QStringLiteral("&endDate=") + percentEncode(end);
    if (!filter.isEmpty()) u += QStringLiteral("&filters=") + percentEncode(filter);
    return u + QStringLiteral("&prettyPrint=0&ids=channel==") + percentEncode(channel);
}

bool YoutubeAnalytics::runFirst(ActionItem* self) {
    auto* a = static_cast<YoutubeAnalytics*>(self);
    a->token.makeDue();
    if (a->refreshAccessToken() != 0) return true;

    QString channel = a->expandString(a->channelName).trimmed();
    if (channel.isEmpty()) {
        // The bearer token goes in the header here too, never in the address.
        if (a->runRequest(a->pageArgs(QStringLiteral("https://") + dataHost() +
                                      QStringLiteral("/youtube/v3/channels?part=id&mine=true"))))
            return true;
        channel = nodeText(a->answer.root.childNode(u"items").childNodeAt(0).childNode(u"id"));
    }
    if (a->segments.isEmpty() || a->metrics.isEmpty())
        return failAction(a, QStringLiteral("Select at least one Dimension and one Metrics"));

    a->rowLimit = reportRowLimit(a->expandString(a->maxRows));
    // A limit of 0 stands for none. The flag keeps reportUrl() and nextRow() from taking it as a
    // count of zero rows.
    a->rowLimitGiven = a->rowLimit != 0;
    const ReportPeriod p = a->period.evaluate(a);
    if (p.failed()) return true;
    QString start = p.startText;
    QString end = p.endText;
    // Method 1 sends the days as they are. For 2024-03-17 to 2024-05-17, method 2 sends 2024-03-01
    // to 2024-05-01 and method 3 sends 2024-01-01 for both ends. Any other method keeps the two
    // texts.
    switch (a->period.dateInputMethod) {
    case 1:
        start = ReportPeriod::isoDay(p.start);
        end = ReportPeriod::isoDay(p.end);
        break;
    case 2:
        start = ReportPeriod::isoDay(firstOfMonth(p.start));
        end = ReportPeriod::isoDay(firstOfMonth(p.end));
        break;
    case 3:
        start = ReportPeriod::isoDay(firstOfYear(p.start));
        end = ReportPeriod::isoDay(firstOfYear(p.end));
        break;
    default: break;
    }
    a->url = a->reportUrl(start, end, channel);
    if (a->debug) MainUI::addLog(LOG_INFO, QStringLiteral("REQUEST: %1 ").arg(a->url));

    if (a->runRequest(a->pageArgs(a->url))) return true;
    const DomNode headers = a->answer.root.childNode(u"columnHeaders");
    QStringList names;
    for (int i = 0; i < headers.childCount(); ++i)
        names << nodeText(headers.childNodeAt(i).childNode(u"name"));
    // The first page fixes the width. emitRow() writes this many cells for later pages too, so it
    // must stay equal to the number of columns set on the output row.
    a->columnCount = names.size();
    OneRow* out = a->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(names.size());
    out->setColName(names);

    a->rows = a->answer.root.childNode(u"rows");
    // A report without rows ends here, after the column names are set, so the output has its
    // layout even when it stays empty.
    if (a->rows.childNodeAt(0).childCount() == 0) return true;
    a->rowIndex = 0;
    a->emitted = 0;
    a->pageRowCount = a->rows.childCount();
    a->pages.clear();
    // The first page is shown to the guard as well, so that a second page equal to it is
    // recognised.
    a->pages.takePage(a->answer.parsedBytes());
    a->runFunction = &YoutubeAnalytics::nextRow;
    return a->emitRow();
}

bool YoutubeAnalytics::nextRow(ActionItem* self) {
    auto* a = static_cast<YoutubeAnalytics*>(self);
    // The row that reached the limit went out with false; this call ends.
    if (a->rowLimitGiven && a->emitted >= a->rowLimit) return true;
    if (a->rowIndex == a->pageRowCount) {
        // Without a limit, 200 rows and then 37 end the report at 237 with no further request.
        // With a limit the page size is the limit itself, so a short page proves nothing here and
        // an empty page ends the report.
        if (!a->rowLimitGiven && a->pageRowCount < kPageSize) return true;
        if (!isRunning(a) || a->refreshAccessToken() != 0) return true;
        // The start index counts from 1: after 200 emitted rows the next page begins at 201.
        if (a->runRequest(a->pageArgs(a->url + QStringLiteral("&startIndex=") + QString::number(a->emitted + 1))))
            return true;
        a->rows = a->answer.root.childNode(u"rows");
        if (a->rows.childNodeAt(0).childCount() == 0) return true;
        // The rows of the page before once more: no new row would ever come.
        if (!a->pages.takePage(a->answer.parsedBytes()))
            return failAction(a, QStringLiteral("ERROR: Youtube Analytics: ") + web::PageCursorGuard::repeatedText() +
                                     QStringLiteral("\n"));
        a->rowIndex = 0;
        a->pageRowCount = a->rows.childCount();
    }
    return a->emitRow();
}

bool YoutubeAnalytics::emitRow() {
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    const DomNode item = rows.childNodeAt(rowIndex);
    for (int i = 0; i < columnCount; ++i) cells[i] = jsonTextCell(item.childNodeAt(i));
    // rowIndex counts within the page and starts again with each one; emitted counts over the
    // whole run and drives both the limit and the start index.
    ++rowIndex;
    ++emitted;
    setRowReadyForOutput(0);
    return false;
}
