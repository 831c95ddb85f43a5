#pragma once
// Reads the documents of one MongoDB collection, by a filter or an
// aggregation pipeline, one row per document: "document" holds it as
// canonical extended JSON and "ObjectID" (unless switched off) its first
// member alone, the selector MongoDBWrite takes for updates and removals.
#include "action_item.h"
#include "mongo_connection.h"
#include "row_buffer.h"

#include <QString>

class MongoDBRead : public ActionItem {
public:
    MongoDBRead(XMLNode node, GlobalParameters* gp);

    const char* getName() override { return "MongoDBRead"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override;
    bool reset() override;
    void selectRunFunction() override;
    float computeCompletion() const override { return -1.0f; }
    ~MongoDBRead() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override { return new MongoDBRead(node, gp); }

    // The one-member document of a document's first element as canonical
    // extended JSON; the null text (a missing cell) for an empty document.
    static QString firstElementSelector(const bson_t* doc);

    static bool firstStep(ActionItem* self);
    static bool nextDocument(ActionItem* self);
    static bool nextDocumentWithId(ActionItem* self);

    RowBuffer rowBuffer;
    MongoConnection connection;
    QString filter;
    bool getOID = true;
    bool isAggregate = false;

private:
    bool emitNext(bool withId);
};
