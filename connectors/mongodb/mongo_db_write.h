#pragma once
// Writes its input rows into one MongoDB collection: one insert, update,
// upsert or removal per row, queued in ordered driver bulks of maxCnt
// writes, and passes every row on unchanged.
#include "action_item.h"
#include "contract/connector_contract.h"
#include "mongo_connection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class MongoDBWrite;
// Appends one field of the row to a document, typed by its column.
typedef void (*FieldAppender)(MongoDBWrite* self, const char* cell, bson_t* doc, const QByteArray& name);

class MongoDBWrite : public ActionItem {
public:
    enum Operation { Insert = 0, Update = 1, Upsert = 2, Remove = 3 };

    MongoDBWrite(XMLNode node, GlobalParameters* gp);

    const char* getName() override { return "MongoDBWrite"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override { return releaseBuffersNoop(this); }
    bool reset() override;
    void selectRunFunction() override;
    ~MongoDBWrite() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override { return new MongoDBWrite(node, gp); }

    static void appendInt64(MongoDBWrite* self, const char* cell, bson_t* doc, const QByteArray& name);
    static void appendDouble(MongoDBWrite* self, const char* cell, bson_t* doc, const QByteArray& name);
    static void appendUtf8(MongoDBWrite* self, const char* cell, bson_t* doc, const QByteArray& name);

    static bool firstStep(ActionItem* self);
    static bool insertRow(ActionItem* self);
    static bool updateRow(ActionItem* self);
    static bool removeRow(ActionItem* self);

    MongoConnection connection;
    int operation = Insert;
    QString colOID;
    int colSelectionType = 0;
    QStringList someCols;
    QString colJSON;
    QString colFreeForm;
    int maxCnt = 1000;
    bool writeAllRows = true;
    QString testCol;
    QString testValue;

    // Run data.
    mongoc_bulk_operation_t* bulk = nullptr;
    int queued = 0;
    int oidIndex = -1;
    int jsonIndex = -1;
    int freeFormIndex = -1;
    int testIndex = -1;
    // The fields of selection types 0 and 1, in document order.
    struct Field {
        QByteArray name;  // UTF-8
        int index;        // input column
        FieldAppender append;
    };
    QVector<Field> fields;
    bool upsert = false;

private:
    // The common part of every per-row step; queue is the operation's write.
    bool step(const OneRow* row, bool (MongoDBWrite::*queue)(const OneRow*));
    bool queueInsert(const OneRow* row);
    bool queueUpdate(const OneRow* row);
    bool queueRemove(const OneRow* row);
    bson_t* fieldsDocument(const OneRow* row);
    // A document parsed from the JSON text of a cell; null after failing.
    bson_t* parseCell(const OneRow* row, int index, bool selector);
    bool rowPassesTest(const OneRow* row) const;
    void dropBulk();
};
