#pragma once
// Runs one Google Ads Query Language search against one customer account
// and emits one row per result row, following the service's pages: the
// resource's fields, then the segments, then the metrics.
#include "action_item.h"
#include "curl/curl_process.h"
#include "google_answer.h"
#include "google_report_token.h"
#include "report_date_range.h"
#include "row_buffer.h"
#include "web/page_cursor_guard.h"

#include <QString>
#include <QStringList>
#include <QVector>

class GoogleAds : public ActionItem {
public:
    GoogleAds(XMLNode node, GlobalParameters* gp);
    ~GoogleAds() override;

    const char* getName() override { return "GoogleAds"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool nextRow(ActionItem* self);
    // One search or page request with reruns, parsed into `answer`; true
    // when it failed (reported) or the graph stopped.
    bool runCurl(const QStringList& args);

    // The resource names after FROM; a saved graph stores the index, so the
    // order is part of the file format.
    static const QStringList& resourceTable();
    static QString apiHost() { return QStringLiteral("googleads.googleapis.com"); }
    // "SELECT ... FROM ... WHERE segments.date >= 'start' AND
    // segments.date <= 'end'" and " LIMIT n" when the limit is not 0.
    QString query(const QString& start, const QString& end, long long limit) const;
    // Lists as saved: split at ";", or at "," when there is no ";".
    static QStringList loadList(const QString& text);
    // A date text as the query may hold it between its quotes: a calendar
    // day written YYYY-MM-DD (ASCII digits), nothing else.
    static bool isCalendarDay(const QString& text);

    QString clientId;
    QString clientSecret;
    QString refreshToken;
    QString curlParam;
    QString devToken;
    QString customerID;
    QString clientAccount;
    QString maxRows;
    int nRetry = 5;
    ReportDateRange period;
    int resourceIdx = 0;
    QStringList selectedSegments;
    QStringList selectedMetrics;

private:
    bool refreshAccessToken();
    QStringList searchArgs() const;
    // Follows "nextPageToken" past used-up pages; true when the output
    // ends or the run stops.
    bool nextPage();
    void nameColumns();
    bool emitRow();
    QString masked(const QString& text) const;
    // The parameters that go into the query text and the address, checked
    // before anything is sent; false when the run failed (logged).
    bool checkParameters();

    QString body;      // of the first page; later pages add their token
    QString accountSegment;  // clientAccount, expanded and encoded for the path
    GoogleReportToken token;
    CurlProcess* process = nullptr;
    RowBuffer rowBuffer{100};
    int pageRowCount = 0;
    int rowIndex = 0;
    DomNode results;
    web::PageCursorGuard pages;
    // Each row's members are found by name: the service leaves zero
    // metrics out, so positions differ from row to row.
    QString resourceMember;
    QVector<QString> resourceFields;
    QVector<QString> segmentFields;
    QVector<QString> metricFields;
    GoogleAnswer answer;
};
