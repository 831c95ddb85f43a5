#pragma once
// Writes input rows into one Salesforce object through the composite
// sObjects collection: insert (POST), update (PATCH) or delete, up to 200
// records a request, and gives one result row per record: its id, whether
// it succeeded, the error's status code and message, and optionally a key
// column of the input.
#include "action_item.h"
#include "contract/connector_contract.h"
#include "salesforce_client.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class SalesforceOut : public ActionItem {
public:
    SalesforceOut(XMLNode node, GlobalParameters* gp);
    ~SalesforceOut() override;

    const char* getName() override { return "SalesforceOut"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override { return releaseBuffersNoop(this); }
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    // Each takes an input row already read (the first step hands over the
    // first input row) or none.
    static bool sendBatch(ActionItem* self, const OneRow* row);
    static bool deleteBatch(ActionItem* self, const OneRow* row);
    static bool nextResultRow(ActionItem* self);

    // A text as an output cell in its own bytes; a null text gives the
    // missing value.
    static QByteArray toHostCell(const QString& text);
    // A value for the inside of a JSON string: line breaks of any kind as
    // \n, every other character below U+0020, quotes and backslashes
    // escaped.
    static QString jsonValue(const QString& text);
    // One record of a batch, without blanks, as it goes into "records".
    QString recordJson(const OneRow* row, int index, const QString& typeJson) const;

    QString method;
    QString key;
    QStringList jsonFields;
    int idColumn = -1;
    int keyColumn = -1;
    int answerIndex = 0;
    int answerCount = 0;
    QVector<QString> fieldNames;
    QVector<char> rawFlags;
    SalesforceClient client;
    QVector<QByteArray> keyCells;
    int operation = 0;
    // The column names as JSON string contents, made by the first step.
    QVector<QString> fieldNamesJson;

private:
    static bool sendBatchStep(ActionItem* self);
    static bool deleteBatchStep(ActionItem* self);
    // false: the results of the batch just sent are ready to be handed
    // out; true: the run ends (reported).
    bool takeResults(int sent);
    // The batch just sent got no usable answer after it may have reached
    // the service: its rows are handed out as in doubt. Returns false.
    bool holdInDoubt(int sent);
    // The input is used up: true, the run failed when records are in doubt.
    bool finish();

    // The results being handed out are those of a batch in doubt.
    bool batchInDoubt = false;
    // Records of this run whose outcome is not known.
    int recordsInDoubt = 0;
};
