#pragma once
// Pushes the input table into one table of a Power BI push dataset: creates
// the dataset (or clears the table of an existing one) and appends the
// rows, only appends them, or deletes every row of the table. Each input
// row is passed on unchanged; the rows go to the service as JSON in chunks
// of at most 10000.
//
// The action has its own token and request client: the token comes from
// the maker's OAuth relay, like Microsoft Graph's, but with Power BI
// scopes, and every REST request goes through runRequest.
#include "action_item.h"
#include "curl/curl_process.h"
#include "curl/curl_rerun_rule.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "tree/dom_document.h"
#include "tree/dom_node.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector>
#include <vector>

class PowerBI : public ActionItem {
public:
    // Writes one input cell (and the date parts that follow it) into
    // rowText and moves the output index past the columns it wrote.
    typedef void (PowerBI::*Converter)(const unsigned char* cell, int& outputIndex);

    PowerBI(XMLNode node, GlobalParameters* gp);
    ~PowerBI() override;
    PowerBI(const PowerBI&) = delete;
    PowerBI& operator=(const PowerBI&) = delete;

    const char* getName() override { return "PowerBI"; }
    void saveParameters(WideStream& out, QString name) override;
    bool reset() override;
    void selectRunFunction() override;
    char canRunInParallel(QString s, bool* b) override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool nextRow(ActionItem* self);

    // 0: accessToken holds a new token; 1: failed (reported) or stopped.
    int requestAccessToken(bool checkRunning);
    // One REST request; args carries the bearer header at index 3, which a
    // renewal replaces. 0: the answer's tree is in responseRoot; 1: failed
    // (reported) or stopped.
    // A creating request (rows, a dataset) runs again only when curl made no
    // connection; lastAnswerLost then tells that it may have been done.
    int runRequest(QStringList args, bool checkRunning, QByteArray stdinData,
                   curl::RequestKind kind = curl::RequestKind::Repeatable);
    bool lastAnswerLost = false;
    // Sends the definition of a new dataset with the output columns and
    // takes datasetId from the answer; false when it failed (reported).
    bool createDataset(const OneRow* firstRow, const QVector<MetaInfo>& metas, const QSet<QString>& dateTimes,
                       const QSet<QString>& elapsed, const QSet<QString>& booleans);

    // The relay's form: client id and secret form-encoded, then the two
    // scopes of the resource, already encoded.
    static QByteArray tokenForm(const QString& clientId, const QString& secret, const QString& resource);
    static QString effectiveDateTimeFormat(int dtft, QString dateTimeFormat);
    // refDateTime ("yyyyMMdd hh:mm:ss", UTC) in ms since the epoch; 0 when
    // empty, or, with a warning, when it does not parse.
    qint64 parseReferenceTime(QString refDateTime);

    // The quoted output names and converterPlan from the first row's
    // layout. False (reported) when the output would have more than 75
    // columns or the input has none.
    bool planColumns(const OneRow* firstRow);
    QByteArray datasetDefinition(const OneRow* firstRow, const QVector<MetaInfo>& metas,
                                 const QSet<QString>& dateTimes, const QSet<QString>& elapsed,
                                 const QSet<QString>& booleans) const;
    // nullEntries and valuePrefixes from the quoted names.
    void buildEntries();
    // The row's JSON into rowText and onto the chunk; the row is passed on.
    void convertRow(const OneRow* row);

    void writeElapsedDateFromText(const unsigned char* cell, int& outputIndex);
    void writeElapsedDateFromInt(const unsigned char* cell, int& outputIndex);
    void writeElapsedDateFromDouble(const unsigned char* cell, int& outputIndex);
    void writeDateTimeFromText(const unsigned char* cell, int& outputIndex);
    void writeDateTimeFromInt(const unsigned char* cell, int& outputIndex);
    void writeDateTimeFromDouble(const unsigned char* cell, int& outputIndex);
    void writeBoolFromText(const unsigned char* cell, int& outputIndex);
    void writeBoolFromInt(const unsigned char* cell, int& outputIndex);
    void writeBoolFromDouble(const unsigned char* cell, int& outputIndex);
    void writePlainFromText(const unsigned char* cell, int& outputIndex);
    void writePlainFromInt(const unsigned char* cell, int& outputIndex);
    void writePlainFromDouble(const unsigned char* cell, int& outputIndex);

    // The REST base, "https://HOST/v1.0/myorg".
    static QString apiBase(const QString& host);
    // A text for the log with the token and the client secret as ***.
    QString masked(const QString& text) const;

    // Parameters.
    int operation = 0;
    QString datasetName;
    QString tableName;
    QString appID;
    QString password;
    QString groupName;
    QString curlParam;
    int nRetry = 5;
    QString dateTimeFormat;
    int dtft = 0;
    int elapsedDateTimeUnit = 2;
    QString refDateTime;
    bool datesPerYear = false;
    bool datesPerMonth = false;
    bool datesPerDay = false;
    bool datesPerQuarter = false;
    bool datesPerDOW = false;
    QString dax;
    QStringList dateTimeColumns;
    QStringList elapsedColumns;
    QStringList boolNumColumns;

    // Run data.
    QString accessToken;
    QString curlPath;
    QStringList extraCurlArgs;
    CurlProcess* curlProcess = nullptr;
    DomNode responseRoot;
    QString groupPath;
    QString datasetId;
    QString restBase;  // apiBase of the configured host, set by the first step
    std::vector<Converter> converterPlan;
    std::vector<QByteArray> valuePrefixes;
    std::vector<QByteArray> nullEntries;
    QByteArray rowText;
    QByteArray chunkText;
    int rowsInChunk = 0;
    QString parseFormat;
    qint64 referenceTimeMs = 0;
    // Per output column: its name in JSON quotes.
    std::vector<QByteArray> quotedNames;
    // Date-time texts parsed with parseFormat in this run, and what they gave.
    struct ParsedDate {
        bool valid = false;
        QDate date;
        QTime time;
    };
    QHash<QString, ParsedDate> parsedDates;
    static constexpr int kMaxParsedDates = 4096;

    static constexpr int kMaxColumns = 75;
    static constexpr int kMaxRowsPerChunk = 10000;

private:
    // Where the answer's bytes are served from, read and parsed.
    MemoryByteSource answerSource;
    JsonReader jsonReader;
    DomDocument domDocument;
    QByteArray answer;

    int datePartsOn() const;
    void parseAnswer(const QByteArray& json);
    QStringList restArgs(const QString& url, const char* method, bool withBody) const;
    QString rowsUrl() const;
    bool sendChunk();
    void writeValue(int& k, const char* text, int length);
    void writeNull(int& k);
    // "MM/dd/yyyy hh:mm:ss" of these fields, the year of date.
    void writeDateValue(int& k, int month, int day, const QDate& date, const QTime& time);
    void writeDateOutputs(const QDate& date, const QTime& time, int& k);
    void writeDateNulls(int& k);
    void writeElapsed(double units, int& k);
    void writeParsedDate(const QString& text, int& k);
    void writeBool(int value, int& k);  // 0 false, 1 true, -1 null
};
