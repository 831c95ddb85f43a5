#pragma once
// Writes input rows to HubSpot: CRM objects in batches (create and update,
// up to 49 objects a request), GDPR delete and delete by id, or one form
// submission a row. Every input row leaves as one output row.
#include "action_item.h"
#include "buffer_writer.h"
#include "hub_spot_client.h"
#include "main_ui.h"
#include "row_buffer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <vector>

class HubSpotWrite : public ActionItem {
public:
    HubSpotWrite(XMLNode node, GlobalParameters* gp);
    ~HubSpotWrite() override;

    const char* getName() override { return "HubSpotWrite"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override { return false; }
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runObjects(ActionItem* self);
    static bool nextBatchRow(ActionItem* self);
    static bool gdprDeleteRow(ActionItem* self);
    static bool deleteRow(ActionItem* self);
    static bool passThroughRow(ActionItem* self);
    static bool runFormSubmit(ActionItem* self);

    // true when the run was stopped while the batch was read.
    bool buildBatch(const OneRow* first, QByteArray* body);
    // Posts one form submission of the row and sets its status cell; true
    // when the run failed or was stopped.
    bool submitFormRow(const OneRow* row);
    // A value for the inside of a JSON string.
    static QString jsonValue(const QString& text);
    // The submission body of a row; legal is the consent object as it goes
    // in (empty: none).
    QString formBody(const OneRow* row, const QString& legal) const;

    unsigned char mjob = 0;
    QString key;
    QString testCol;
    QString testValue;
    QString prefix;
    QString formID;
    QString legalCol, timestampCol, ipCol, urlCol, pageNameCol, pageIDCol;
    QStringList Fields;
    int sleep = 70;
    unsigned char writeAllRows = 1;
    unsigned char writeAllColumns = 1;
    unsigned char deleteByEmail = 0;
    int job = 0;
    int sentInBatch = 0;
    int resultIndex = 0;
    int bufferedIndex = 0;
    int keyColumn = -1;
    int testColumn = -1;
    int legalColumn = -1, timestampColumn = -1, ipColumn = -1, urlColumn = -1, pageNameColumn = -1, pageIdColumn = -1;
    HubSpotClient client;
    std::vector<char*> bufferedRows;
    RowBuffer rowStore{100000};
    QStringList curlArgs;
    QString urlBase;
    BufferWriter rowWriter;
    QVector<int> valueColumns;
    QVector<QByteArray> propertyKeys;

private:
    bool rowPasses(const OneRow* row) const;
    // Sends the batch body; false when the run ends (failed or stopped). A
    // batch whose answer was lost leaves its rows in doubt (batchLost).
    bool sendBatch(const QByteArray& body);
    void emitBuffered();
    bool deleteOne(const OneRow* row);
    bool handleDeleteRow(const OneRow* row);
    // Takes the next input row and sends it on unchanged; null at the end.
    const OneRow* passOn();
    // A row that failed while the run goes on: its message (the first 50 of
    // a run), the warning flag, and one more for the count at the end.
    void rowFailed(const QString& message, const char* what, LogLevel level = LOG_ERROR);
    // At the end of the input: the count of failed rows, which fails the
    // run without stopping it earlier.
    void reportFailedRows(const char* what);
    // Rows of a creating request whose answer was lost: they may have been
    // written, so they are not sent again; a warning gives their number.
    void rowsInDoubt(int count, const char* what);
    // At the end of the input: the count of rows in doubt, which fails the
    // run.
    void reportRowsInDoubt();

    int inputColumns = 0;
    QString batchUrl;
    QStringList sentIds;       // update: the id of each object sent, in order
    QVector<int> resultOfSent; // the results element answering each object sent
    int failedRowCount = 0;
    int doubtfulRowCount = 0;
    bool batchLost = false;  // the current batch's answer was lost
};
