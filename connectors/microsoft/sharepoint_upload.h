#pragma once
// Writes the input table into SharePoint through Microsoft Graph. Mode 0
// writes list items ($batch requests of 20): reset and insert, insert,
// delete the list, update, delete items, empty the list. Mode 1 uploads one
// local file per row into a drive; any other mode deletes one drive file
// per row. The file modes pass each row on with the integer column
// "_statusSharepointUpload".
#include "action_item.h"
#include "graph_connection.h"
#include "sharepoint_item_batch.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QVector>

class SharepointUpload : public ActionItem {
public:
    SharepointUpload(XMLNode node, GlobalParameters* gp);
    ~SharepointUpload() override;

    const char* getName() override { return "SharepointUpload"; }
    void saveParameters(WideStream& out, QString s) override;
    bool reset() override;
    void selectRunFunction() override;
    char canRunInParallel(QString s, bool* b) override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    // Run steps: false when a row was made ready, true when the run is over.
    static bool runFirst(ActionItem* self);
    static bool nextInsertItemRow(ActionItem* self);
    static bool nextUpdateItemRow(ActionItem* self);
    static bool nextDeleteItemRow(ActionItem* self);
    static bool nextUploadRow(ActionItem* self);
    static bool nextDeleteFileRow(ActionItem* self);

    bool queueInsertItem(const OneRow* row);
    bool queueUpdateItem(const OneRow* row);
    bool queueDeleteItem(const OneRow* row);
    // Sends the pending batch when it is full and a row waits, or at the
    // end of the input (no row); true at the end of the input.
    bool flushBatch(const OneRow* row);
    // false = success, true = failed.
    bool createList();
    bool deleteList();
    bool emptyList();
    bool uploadFile(const OneRow* row);
    bool deleteFile(const OneRow* row);

    // The JSON object of a row's fields: every column but `skipColumn`, in
    // column order, each value a JSON string; {"fields":{...}} when wrapped.
    static QByteArray fieldsBody(const QVector<QString>& names, const QVector<QString>& values, int skipColumn,
                                 bool wrapInFields);
    // The body of the list creation: a text column for every input column
    // but the title column.
    static QByteArray listCreationBody(const QString& displayName, const QVector<QString>& names, int titleColumn);
    // "/sites/<site>/lists/<list>/items".
    static QString itemsUrl(const QString& siteId, const QString& listId);
    // The items address and "/<id>", the id one percent-encoded path
    // segment. False for an empty, "." or ".." id, which would address the
    // list itself or another one.
    static bool itemUrl(const QString& siteId, const QString& listId, const QString& itemId, QString* url);

    static constexpr qint64 kSessionThreshold = 4194304;  // from this size on, an upload session
    // Every range of an upload session but the last must be a multiple of
    // 320 KiB: twelve of them.
    static constexpr qint64 kChunkSize = 12 * 327680;

    int mode = 1;
    QString colID;
    QString localFile;
    QString remotePath;
    int operation = 0;
    int fileStatus = 0;
    int columnCount = 0;
    int pendingRequests = 0;
    int idColumnIndex = -1;
    int titleColumnIndex = -1;
    int remoteColumnIndex = -1;
    int localColumnIndex = -1;
    QVector<QString> columnNames;
    QByteArray batchBody;
    GraphConnection connection;

private:
    bool runList(const OneRow* row);
    bool runFiles(const OneRow* row);
    bool resetList();
    // Queues one request for the row; the row is passed on either way.
    bool queueItem(const OneRow* row, const QString& method, const QString& url, const QByteArray& body);
    void passOn(const OneRow* row);
    // The address of the row's item; false when its id is not usable: the
    // row is then refused, nothing is sent for it, and it is passed on.
    bool itemUrlOfRow(const OneRow* row, QString* url);
    // Posts the batch, sends again what was throttled, and reports what the
    // service refused. False when the POST itself failed (reported).
    bool sendBatch(SharepointItemBatch& batch, QVector<ItemRefusal>* refused);
    void reportRefusals(const QVector<ItemRefusal>& refused);
    void refuseRow(qint64 row, const QString& why);
    // The count of rows whose outcome is not known, once, when the run ends.
    void reportRowsInDoubt();
    // The remote path of a row and its item path; false (status set, warned)
    // when the row names no usable path.
    bool itemPathOfRow(const OneRow* row, QString* shown, QString* itemPath);
    int uploadInSession(const QString& url, const QString& localPath, const QString& shown, qint64 size);
    // After an upload that succeeded: a file whose size or time of change
    // differs from what they were at the start was stored as it was part
    // way through, so the row gets status 1.
    int checkUnchanged(const QFileInfo& atStart, const QString& shown);

    SharepointItemBatch items;
    QString expandedListName;  // trimmed, for the messages of the emptying
    qint64 rowNumber = 0;      // input rows taken in this run
    int refusedRows = 0;
    int rowsInDoubt = 0;
    bool doubtReported = false;
};
