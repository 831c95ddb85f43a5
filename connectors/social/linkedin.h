#pragma once
// Reads LinkedIn advertising analytics (adAnalyticsV2): one request per
// input row that names a campaign, one output row per analytics element of
// the answer, with the campaign id and one column per chosen field.
//
// The bearer token comes from the maker's OAuth relay, which keeps it under
// the client id and secret; when the relay holds none, the user signs in to
// LinkedIn in the browser, the relay's redirect page receives the code, and
// the action polls the relay for the new token.
#include "action_item.h"
#include "curl/curl_process.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "report_date_range.h"
#include "row_buffer.h"
#include "text/json_writer.h"
#include "tree/dom_document.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

// Pure pieces of the requests, open to unit tests.
namespace linkedin {
// The relay's state value: the client id, "%5E" (a caret) and the client
// secret, each percent-encoded first, so neither can end the value or add
// a parameter; ordinary ids and secrets come out as they are.
QString relayState(const QString& clientId, const QString& clientSecret);
// "https://<relay>/oauth/<page>?state=<state>"
QString relayAddress(const QString& relayHost, const char* page, const QString& state);
// LinkedIn's authorization page for this client, with the relay's redirect
// page as the redirect address and the state; every value percent-encoded.
QString authorizationAddress(const QString& relayHost, const QString& clientId, const QString& state);
// "&dateRange.<which>.day=d&dateRange.<which>.month=m&dateRange.<which>.year=y"
QString datePart(const char* which, const QDate& day);
// "DAILY", "MONTHLY", "YEARLY" or "ALL".
QString granularityName(int timeGranularity);
// The fields as saved: split on ";" with empty parts kept; the empty text is
// the empty list.
QVector<QString> splitFields(const QString& text);
// Whether an "elements" member is a list of records: an array whose items
// are objects (an empty array included), not an object, a value, null or
// a list of values.
bool isListOfRecords(const DomNode& elements, const char16_t* itemName);
}  // namespace linkedin

class Linkedin : public ActionItem {
public:
    Linkedin(XMLNode node, GlobalParameters* gp);
    ~Linkedin() override;

    const char* getName() override { return "Linkedin"; }
    void saveParameters(WideStream& out, QString s) override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    // Run steps.
    static bool runFirst(ActionItem* self);
    static bool nextRow(ActionItem* self);

    // 0 when responseRoot holds a good answer with its elements; 1 when the
    // run failed (reported) or stopped.
    int runRequest(QStringList args, QByteArray stdinData);
    // 0 when accessToken holds a token from the relay; 1 on failure or stop.
    int requestToken();
    // 0 when the relay handed out a token other than the one held before;
    // 1 on failure, time-out or stop.
    int interactiveLogin();

    // The pivot names in their fixed order, built on first use.
    static const QStringList& pivotNames();
    // The position of the name (exact case); 0 for a name not in the list.
    static int pivotIndex(const QString& name);

    // The request address up to the campaign: finder, pivots, the period's
    // parts (each may be empty), granularity, fields and user parameters.
    QString buildRequestPrefix(const QString& startPart, const QString& endPart) const;
    // The prefix, "&campaigns=urn:li:sponsoredCampaign:" and the id
    // percent-encoded.
    QString campaignAddress(const QString& id) const;
    // Evaluates the period into the two parts of the address; false when the
    // run was failed.
    bool periodParts(QString* startPart, QString* endPart);

    // A text for the log with the token and the client secret as ***.
    QString masked(const QString& text) const;

    static constexpr const char* kApiHost = "api.linkedin.com";
    static constexpr const char* kAuthorizationHost = "www.linkedin.com";
    static constexpr const char* kAnalyticsPath = "/v2/adAnalyticsV2";

    // Parameters (their saved names).
    QString clientId;
    QString clientSecret;
    ReportDateRange dateRange;
    QString curlParam;
    QString colCampaignId;
    QString groupby1;
    QString groupby2;
    QString groupby3;
    QString userParams;
    int nRetry = 5;
    int timeGranularity = 0;
    QVector<QString> selectedFields;
    bool killBrowser = false;

    // Run state.
    QString requestPrefix;
    int campaignColumn = -1;
    QString accessToken;
    QString curlPath;
    QString campaignId;
    QStringList extraCurlArgs;
    DomNode responseRoot;
    DomParseResult parseResult;  // of the last parse
    DomNode elements;
    int elementIndex = 0;
    int elementCount = 0;

private:
    enum RelayResult { RelayAnswered = 0, RelayFailed = 1, RelayStopped = 2 };
    // Asks the relay's page for the token under this client's state, up to
    // 41 runs, testing the run state before each; the answer is parsed.
    RelayResult askRelay(const char* page, int finishWaitMs);
    // The relay's token from the parsed answer: its only member
    // "access_token". False when it holds none.
    bool relayToken(QString* token) const;
    // After a refused token: the relay's token again, and the login when
    // the relay gives back the one just refused.
    int renewToken();
    void closeBrowser();
    void parse(const QByteArray& body);
    bool requestCampaign(const OneRow* row);
    void emitElement();

    CurlProcess* process = nullptr;
    QByteArray answer;  // the bytes the document was parsed from
    MemoryByteSource answerSource;
    JsonReader reader;
    DomDocument document;
    std::unique_ptr<JsonWriter> jsonWriter;
    RowBuffer rowBuffer{100};
    long long browserPid = -1;
    QString relayHost;  // the relay/host setting of this run
    QString state;      // the relay's state value
};
