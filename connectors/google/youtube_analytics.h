#pragma once
// Reads one report of a YouTube channel through the YouTube Analytics
// reports query, one text column per report column, page by page with the
// query's start index. Without a channel it reports on the authorized
// account's own channel.
#include "action_item.h"
#include "curl/curl_process.h"
#include "google_answer.h"
#include "google_report_token.h"
#include "report_date_range.h"
#include "web/page_cursor_guard.h"

#include <QString>
#include <QStringList>

class YoutubeAnalytics : public ActionItem {
public:
    YoutubeAnalytics(XMLNode node, GlobalParameters* gp);
    ~YoutubeAnalytics() override;

    const char* getName() override { return "YoutubeAnalytics"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool nextRow(ActionItem* self);
    // One request with reruns and the answer check: false when the answer
    // is usable (in `answer`), true when the step must stop.
    bool runRequest(QStringList args);
    // 0 when the token is valid, 1 when the renewal failed.
    int refreshAccessToken();

    // The report URL (without the start index) for a period.
    QString reportUrl(const QString& start, const QString& end, const QString& channel) const;
    static QString analyticsHost() { return QStringLiteral("youtubeanalytics.googleapis.com"); }
    static QString dataHost() { return QStringLiteral("www.googleapis.com"); }

    QStringList segments;
    QStringList metrics;
    QString clientId;
    bool debug = false;
    QString clientSecret;
    QString refreshToken;
    QString curlParam;
    int nRetry = 5;
    ReportDateRange period;
    QString maxRows;
    QString channelName;
    QString filter;

private:
    QStringList pageArgs(const QString& url) const;
    bool emitRow();
    QString masked(const QString& text) const;

    QString url;
    GoogleReportToken token;
    CurlProcess* process = nullptr;
    int pageRowCount = 0;
    int rowIndex = 0;
    int columnCount = 0;
    long long emitted = 0;
    long long rowLimit = 0;
    bool rowLimitGiven = false;
    DomNode rows;
    // A service that ignores the start index sends the same page again.
    web::PageCursorGuard pages;
    GoogleAnswer answer;
};
