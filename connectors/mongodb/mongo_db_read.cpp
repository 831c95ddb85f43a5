#include "mongo_db_read.h"

#include "contract/connector_contract.h"
#include "host_util.h"

namespace {
const double kVersion = 2.42;
}

MongoDBRead::MongoDBRead(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp), rowBuffer(100000), connection(this, node) {
    category = 1;
    inputPinCount = 0;
    getOID = readBool(node, u"getOID", true);
    isAggregate = readBool(node, u"isAggregate", false);
    // The filter is the text of the first child element, whatever its name.
    XMLNode child = node.getChildNode(0);
    if (!child.isEmpty()) filter = xmlText(child.getText(0));
}

MongoDBRead::~MongoDBRead() = default;

void MongoDBRead::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, kVersion);
    connection.saveParameters(out);
    if (!getOID) out << u" getOID='0'";
    if (isAggregate) out << u" isAggregate='1'";
    if (!filter.isEmpty())
        out << u"><filter>" << xmlTool().toXML(filter) << u"</filter></MongoDBRead>";
    else
        out << u"/>\n";
}

bool MongoDBRead::releaseBuffers() {
    rowBuffer.deepReset(0);
    return false;
}

bool MongoDBRead::reset() {
    rowBuffer.deepReset(0);
    return connection.close();
}

void MongoDBRead::selectRunFunction() { runFunction = &MongoDBRead::firstStep; }

bool MongoDBRead::firstStep(ActionItem* self) {
    MongoDBRead* a = static_cast<MongoDBRead*>(self);
    a->rowBuffer.reset();
    OneRow* out = a->getOutputRowForOutputPin(0);
    if (a->getOID) {
        out->setNumberOfColumns(2);
        out->setColName(0, QStringLiteral("document"));
        out->setColName(1, QStringLiteral("ObjectID"));
    } else {
        out->setNumberOfColumns(1);
        out->setColName(0, QStringLiteral("document"));
    }

    MongoConnection& c = a->connection;
    if (c.connect() || c.selectDatabase()) return true;
    if (c.selectCollection()) return true;

    MongoDriver& d = MongoDriver::instance();
    bson_t* query = nullptr;
    if (a->filter.isEmpty()) {
        query = d.bson_new();
    } else {
        const QByteArray text = a->filter.toUtf8();
        bson_error_t error;
        query = d.bson_new_from_json(reinterpret_cast<const uint8_t*>(text.constData()), text.size(), &error);
        if (!query)
            return failAction(a, QStringLiteral("ERROR: Could not parse filter:\nBSON_ERR_CODE: %2\nBSON_ERR_MSG: %1\n")
                                     .arg(c.masked(QString::fromUtf8(error.message)), QString::number(error.code)));
    }
    if (a->isAggregate)
        c.cursor = d.mongoc_collection_aggregate(c.collection, MONGOC_QUERY_NONE, query, nullptr, nullptr);
    else
        c.cursor = d.mongoc_collection_find_with_opts(c.collection, query, nullptr, nullptr);
    d.bson_destroy(query);

    a->runFunction = a->getOID ? &MongoDBRead::nextDocumentWithId : &MongoDBRead::nextDocument;
    return a->emitNext(a->getOID);
}

bool MongoDBRead::nextDocument(ActionItem* self) { return static_cast<MongoDBRead*>(self)->emitNext(false); }

bool MongoDBRead::nextDocumentWithId(ActionItem* self) { return static_cast<MongoDBRead*>(self)->emitNext(true); }

QString MongoDBRead::firstElementSelector(const bson_t* doc) {
    MongoDriver& d = MongoDriver::instance();
    bson_iter_t it;
    // A document without members has no selector: "{ }" would match every
    // document of the collection when used for an update or a removal.
    if (!d.bson_iter_init(&it, doc) || !d.bson_iter_next(&it)) return QString();
    bson_t* first = d.bson_new();
    d.bson_append_iter(first, nullptr, 0, &it);
    char* json = d.bson_as_canonical_extended_json(first, nullptr);
    QString text = json ? QString::fromUtf8(json) : QString();
    if (json) d.bson_free(json);
    d.bson_destroy(first);
    return text;
}

bool MongoDBRead::emitNext(bool withId) {
    rowBuffer.reset();
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    MongoDriver& d = MongoDriver::instance();
    const bson_t* doc = nullptr;
    if (d.mongoc_cursor_next(connection.cursor, &doc)) {
        char* json = d.bson_as_canonical_extended_json(doc, nullptr);
        cells[0] = bytesFromQString(&rowBuffer, json ? QString::fromUtf8(json) : QString());
        if (json)
            d.bson_free(json);
        else
            // The driver writes no JSON for a document holding text that is
            // not valid UTF-8; the row still comes, but not unnoticed.
            warnAction(this, QStringLiteral("WARNING: a document could not be written as JSON text (it holds text "
                                            "that is not valid UTF-8); its \"document\" cell is left missing\n"));
        if (withId) cells[1] = bytesFromQString(&rowBuffer, firstElementSelector(doc));
        setRowReadyForOutput(0);
        return false;
    }
    bson_error_t error;
    if (!d.mongoc_cursor_error(connection.cursor, &error)) return true;
    return failAction(this, QStringLiteral("ERROR: Could not find next document:\nBSON_ERR_CODE: %2\nBSON_ERR_MSG: %1\n")
                                .arg(connection.masked(QString::fromUtf8(error.message)),
                                     QString::number(error.code)));
}
