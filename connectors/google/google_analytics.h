#pragma once
// Reads one report of a Google Analytics 4 property through the Data API's
// runReport: one text column per dimension, then one per metric, named as
// the service names them, page by page with the body's limit and offset.
#include "action_item.h"
#include "curl/curl_process.h"
#include "google_answer.h"
#include "google_report_token.h"
#include "report_date_range.h"
#include "web/page_cursor_guard.h"

#include <QString>
#include <QStringList>

class GoogleAnalytics : public ActionItem {
public:
    GoogleAnalytics(XMLNode node, GlobalParameters* gp);
    ~GoogleAnalytics() override;

    const char* getName() override { return "GoogleAnalytics"; }
    QStringList getAlternativeNames() override;
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool nextRow(ActionItem* self);

    // Renews the token when due and posts one runReport body: false when
    // the answer is a report (in `answer`), true when the step must stop.
    bool postReport(const QString& body);
    // The refresh-token grant; false when the run failed or stopped.
    bool refreshAccessToken();

    // The runReport body up to and including "\"offset\":" for a period.
    QString bodyPrefix(const QString& start, const QString& end, long long rowLimit) const;
    static QString reportHost() { return QStringLiteral("analyticsdata.googleapis.com"); }

    QStringList selectedDim;
    QStringList selectedMet;
    QString clientId;
    QString clientSecret;
    QString refreshToken;
    QString propertyID;
    QString curlParam;
    int nRetry = 5;
    ReportDateRange period;
    QString filter;
    QString metFilter;
    QString maxRows;
    bool keepEmptyRows = false;

private:
    QString masked(const QString& text) const;
    bool emitRow();

    QString prefix;
    QString propertySegment;  // propertyID, expanded and encoded for the path
    GoogleReportToken token;
    CurlProcess* process = nullptr;
    int dimensionCount = 0;
    int metricCount = 0;
    int pageRowCount = 0;
    int rowIndex = 0;
    long long total = 0;
    long long offset = 0;
    long long rowLimit = 0;
    long long emitted = 0;
    DomNode rows;
    // A service that ignores the offset sends the same page again.
    web::PageCursorGuard pages;
    GoogleAnswer answer;
};
