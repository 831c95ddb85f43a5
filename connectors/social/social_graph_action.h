#pragma once
// What Facebook and Instagram share: one action per input row that names a
// page or an account, the page-token request, the Graph request executor
// with its retries, error reports and token renewal, and the field cells of
// the answer's rows. Each action holds all of this state itself; the two
// differ only by the constants of their GraphTwin and by their modes.
//
// The access token never stands in a URL: every request is a "-K -"
// configuration on curl's standard input with the URL and an
// "Authorization: Bearer" header, so neither the command line nor the
// service's logs of URLs hold it.
#include "action_item.h"
#include "curl/curl_process.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "row_buffer.h"
#include "text/json_writer.h"
#include "tree/dom_document.h"
#include "web/next_link_guard.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

// The constants in which the two services differ.
struct GraphTwin {
    const char* serviceName;      // "Facebook": warnings name the service
    const char* graphHost;        // host of every request
    const char* versionPath;      // "/v20.0/"
    const char* debugPrefix;      // %1: curl's exit code
    const char* errorMessage;     // %1: the request URL, %2: the answer
    const char* closingLine;      // after the last capped report
    int errorCap;                 // executor error reports
    bool renewOn190;              // Facebook: renew the page token once
    bool failWhenRetriesUsedUp;   // Facebook: retries used up fail the run
    bool listWithoutDataIsEmpty;  // Instagram: no "data" gives one row of missing fields
    bool pageTokenForPagePart;    // Facebook: "page_post" ids ask the page's token
};

// Pure helpers, open to unit tests.
namespace socialgraph {
// A link without its access_token parameters (a paging link carries the
// token the page was read with).
QString withoutAccessToken(const QString& url);
// The status of an error answer's "code" text: the number with a fraction
// dropped. A code that is missing, not a number or not above 0 gives 1, so
// an error never reads as success (0).
int errorStatus(const QString& code);
// "111_222" -> "111": the page part of a page-post id (the whole id when it
// holds no "_").
QString pagePartOf(const QString& id);
// "yyyy-MM-dd" -> "MM/dd/yyyy" for the since and until parameters. An empty
// stored value gives the empty text; a value not in three parts sets *ok
// false. Each part is percent-encoded, so a value cannot add a parameter.
QString graphDate(const QString& stored, const QString& expanded, bool* ok);
// The fields joined by ";" and back, empty parts kept; the empty text is the
// empty list.
QStringList splitFields(const QString& text);
// The number of items of a list node: its children, except that the reader
// gives "[]" as one item without content.
int listCount(const DomNode& list);
// Whether a parsed top element holds any member or item ("{}" and "[]"
// hold none).
bool hasMembers(const DomNode& top);
}  // namespace socialgraph

class SocialGraphAction : public ActionItem {
public:
    SocialGraphAction(XMLNode node, GlobalParameters* gp, const GraphTwin& twin);
    ~SocialGraphAction() override;

    bool releaseBuffers() override;

    // 0 when pageAccessToken is ready; 1 when not (rowStatus says why: 100
    // no token in the answer, 300 curl failed 41 times, 1 stopped).
    int requestPageToken();
    // Runs one GET: args is "-gs" and the URL (without a token). 0 when the
    // rows are in rowsNode, rowCount and rowIndex; otherwise a status.
    int runGraphRequest(QStringList args);

    // Text with every token masked as ***.
    QString masked(const QString& text) const;

    // Parameters (Part names).
    QString pageId;
    QString startDate;
    QString endDate;
    QString appID;
    QString configID;
    QString appSecret;
    QString accessToken;
    bool debug = false;
    QString curlParam;
    int nRetry = 5;

    // Run state.
    QString curlPath;
    QStringList extraCurlArgs;
    QString pageAccessToken;
    QString currentId;
    int errorReportCount = 0;
    DomNode rowsNode;
    DomNode answerTop;   // the top element of the last good answer
    int rowCount = 0;
    int rowIndex = 0;
    int rowStatus = 0;
    bool rowDone = false;
    int inputColumn = -1;
    int fieldCount = 0;
    QString fieldList;
    QString urlSuffix;
    // Requests read lists of more than one item (posts, comments, media).
    bool listMode = false;

    static QString defaultEndDate();
    static QString defaultStartDate() { return QStringLiteral("2014-01-01"); }

protected:
    // The steps of the first run step every mode shares, after the first
    // input row was taken: column check, curl, columns, field list, dates,
    // status cell and URL suffix. True when the run must stop.
    bool prepareRun(const OneRow* first, const QString& prefix, const QVector<QString>& fields,
                    const QString& fieldText);
    // Steps 1 to 3 of a new input row: the id cell, the empty-id row and the
    // page token. True when the row is already finished (made ready).
    bool startInputRow(const OneRow* row);
    // The https address of the Graph host with the version path.
    QString graphBase() const;
    // The id as one URL path segment.
    // The id as one path segment; empty when it cannot be one.
    static QString pathSegment(const QString& id);
    // Whether an input row's id cannot stand in an address (the row then
    // gets status 301 and a warning, and nothing is sent for it).
    bool refusedId(const QString& id);
    // Makes the current input row's row ready with missing fields and the
    // status in rowStatus.
    void emitStatusRow();
    // Row cells: the id cell and the status cell in place; fields follow.
    char** beginRow();
    void finishRow();
    // The cell of one field of a row node (text in place, nested value as
    // JSON text, absent member missing).
    char* fieldCell(const DomNode& rowNode, const QString& field);
    char* nodeCell(const DomNode& node);
    void fillFields(const DomNode& rowNode, const QVector<QString>& fields, char** cells);
    // The next-page link of the last answer, without its token, when the
    // guard lets it be followed; a refused link is warned about and ends the
    // list.
    bool nextPageLink(QString* link);
    void saveCommon(WideStream& out);
    // A field list attribute, split on ";".
    static QVector<QString> readFieldList(const XMLNode& node, const char16_t* name, const char* def);
    // Once an input row is done: the next one, or null when the input or
    // the run has ended.
    const OneRow* nextInputRow();
    void resetCommon();
    bool mayGoOn() const;

    const GraphTwin& twin;
    web::NextLinkGuard linkGuard;
    RowBuffer rowBuffer{100};
    const char* idCell = nullptr;
    QVector<QString> currentFields;

private:
    struct Answer {
        int exitCode = -1;
        int httpStatus = 0;
        QByteArray body;
    };
    Answer runCurl(const QString& flag, const QString& url, const QString& token, const QStringList& extra);
    void parse(const QByteArray& body);
    bool isErrorAnswer() const;
    void reportError(const QString& url);
    void takeRows();

    CurlProcess* process = nullptr;
    QByteArray answer;   // the bytes the document was parsed from
    MemoryByteSource answerSource;
    JsonReader reader;
    DomDocument document;
    DomNode top;
    DomParseResult parseResult;
    std::unique_ptr<JsonWriter> jsonWriter;
};
