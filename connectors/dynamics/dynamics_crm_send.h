#pragma once
// Creates (POST), updates (PATCH) or deletes records of the picked Dynamics
// 365 table from its input rows, in multipart $batch requests of up to 501
// parts (500 for deletion). Creation and update pass every input row on
// with one more column, the status: the record's id, or "ERROR: " and the
// service's message for that row. Deletion emits no rows and warns of each
// record it could not delete.
#include "action_item.h"
#include "buffer_writer.h"
#include "contract/connector_contract.h"
#include "dynamics_connection.h"
#include "row_buffer.h"
#include "web/multipart_batch.h"
#include "web/multipart_batch_answer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class DynamicsCRMSend : public ActionItem {
public:
    // How a planned column's value is written after its member name.
    enum ColumnKind : char {
        quotedText = 0,        // a JSON string
        bareValue = 1,         // a JSON number when the text is one, else a string
        singleTargetBind = 2,  // "/<set>(" + value + ")", the set in the prefix
        booleanValue = 3,      // true or false bare, any other text a string
    };

    DynamicsCRMSend(XMLNode node, GlobalParameters* gp);
    ~DynamicsCRMSend() override;

    const char* getName() override { return "DynamicsCRMSend"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool nextStatusRow(ActionItem* self);
    static bool nextInputRow(ActionItem* self);
    static bool deleteBatch(ActionItem* self);

    // Maps the candidate columns to fields of the table's attributes (the
    // lists of DynamicsConnection::describeEntity). true: failed (reported).
    bool buildPlan(const OneRow* row, const QStringList& logicalNames, const QStringList& attributeTypes,
                   const QStringList& lookupTargets);
    // The JSON body of a row by the plan; "{}" when every value is empty.
    QByteArray recordJson(const OneRow* row) const;
    // The text of an input cell: integers signed, doubles in their shortest
    // form; a missing cell gives a null text.
    static QString inputText(const OneRow* row, int column);
    // "(" + the id percent-encoded + ")"; the characters of keys such as
    // accountnumber='A1' (' = ,) stay.
    static QByteArray keySegment(const QString& id);
    static bool isJsonNumber(const QByteArray& text);
    // The record id in an OData-EntityId or Location value: the text inside
    // its last parentheses; null when there are none.
    static QString idFromEntityUrl(const QByteArray& url);

    int operation = 0;
    bool writeAllColumns = true;
    bool debug = false;
    QString id;
    QString statusCol;
    QString crop;
    QStringList updateCols;
    DynamicsConnection connection;

    // The plan: per planned column, the JSON before its value, its kind and
    // its input column.
    QVector<QByteArray> columnPrefixes;
    QVector<char> columnKinds;
    QVector<int> columnIndexes;
    int plannedColumnCount = 0;
    int idColumn = -1;

    BufferWriter rowWriter;
    QVector<const char*> bufferedRows;  // row images in bufferedRowStore, in input order
    RowBuffer bufferedRowStore{100000};
    RowBuffer statusCellStore{2000};
    int statusRowIndex = 0;
    int partCount = 0;
    bool inputEnded = false;
    QByteArray batchAnswer;
    // "POST <base><set>", "PATCH <base><set>" or "DELETE <base><set>".
    QByteArray requestLinePrefix;

private:
    // One buffered row's request, before it goes into the batch.
    struct PendingPart {
        QByteArray requestLine;
        QByteArray body;  // null for a deletion
        QString id;       // the row's id (update, deletion)
    };
    // What the batch answer says of one row.
    struct RowOutcome {
        bool ok = false;
        QString text;  // the record id, or the error text after "ERROR: "
    };
    enum PostResult { Answered, Stopped, NoAnswer };

    bool buildBatch(const OneRow* first);
    bool sendDeleteBatch(const OneRow* first);
    PendingPart partFor(const OneRow* row) const;
    // The pending parts in one body with a boundary that none of them holds;
    // partOfRow gets each row's part index (-1: refused, its text in
    // refusedText).
    MultipartBatch assembleBatch();
    PostResult postBatch(const MultipartBatch& batch);
    // Reads batchAnswer into one outcome per pending part. false: the batch
    // was refused as a whole or the answer is unreadable (*failure says why).
    bool readAnswer(QVector<RowOutcome>* outcomes, QString* failure);
    QString errorMessageOf(const QByteArray& body);
    // Logs at level 1 and raises the error flag now; the run state follows
    // once the batch's rows are out.
    void reportError(const QString& text);
    void releaseRunData();

    QVector<PendingPart> pending;
    QVector<int> partOfRow;
    QVector<QString> refusedText;
    QVector<QString> statuses;  // per buffered row; null: the missing cell
    bool failAfterBatch = false;
    // Rows whose batch answer held no answer of their own: the run goes on
    // with the next batches and fails at its end.
    int unansweredRows = 0;
};
