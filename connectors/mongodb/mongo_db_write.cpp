#include "mongo_db_write.h"

#include "cell_format.h"
#include "contract/connector_contract.h"
#include "host_util.h"

namespace {
const double kVersion = 2.42;

// The text of a test-column cell: typed cells by their decimal text, so
// that an integer or double column is never read as a text cell.
QString cellText(const char* cell, const MetaInfo& meta) {
    if (meta.isInteger()) return cell::isMissingInt(cell) ? QString() : QString::number(cell::readInt(cell));
    if (meta.isDouble()) return cell::isMissingDouble(cell) ? QString() : QString::number(cell::readDouble(cell), 'g', 17);
    return cell::readText(cell);
}
}  // namespace

MongoDBWrite::MongoDBWrite(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp), connection(this, node) {
    category = 2;
    operation = readInt(node, u"operation", 0);
    colOID = readText(node, u"colOID");
    colSelectionType = readInt(node, u"colSelectionType", 0);
    colJSON = readText(node, u"colJSON");
    colFreeForm = readText(node, u"colFreeForm");
    maxCnt = readInt(node, u"maxCnt", 1000);
    writeAllRows = readBool(node, u"writeAllRows", true);
    testCol = readText(node, u"testCol");
    testValue = readText(node, u"testValue");
    XMLNode list = node.getChildNode(u"someCols");
    if (!list.isEmpty()) someCols = fromXMLSL(list);
}

MongoDBWrite::~MongoDBWrite() { dropBulk(); }

void MongoDBWrite::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, kVersion);
    connection.saveParameters(out);
    saveInt(out, u"operation", operation, 0);
    saveText(out, u"colOID", colOID);
    saveInt(out, u"colSelectionType", colSelectionType, 0);
    saveText(out, u"colJSON", colJSON);
    saveText(out, u"colFreeForm", colFreeForm);
    saveInt(out, u"maxCnt", maxCnt, 1000);
    if (!writeAllRows) out << u" writeAllRows='0'";
    saveText(out, u"testCol", testCol);
    saveText(out, u"testValue", testValue);
    out << u">\n";
    if (!someCols.isEmpty()) {
        out << u" <someCols>\n  ";
        toXML(someCols, out);
        out << u"\n </someCols>\n";
    }
    out << u"</MongoDBWrite>\n";
}

void MongoDBWrite::dropBulk() {
    if (bulk) MongoDriver::instance().mongoc_bulk_operation_destroy(bulk);
    bulk = nullptr;
}

bool MongoDBWrite::reset() {
    dropBulk();
    queued = 0;
    return connection.close();
}

void MongoDBWrite::selectRunFunction() { runFunction = &MongoDBWrite::firstStep; }

void MongoDBWrite::appendInt64(MongoDBWrite*, const char* cell, bson_t* doc, const QByteArray& name) {
    MongoDriver& d = MongoDriver::instance();
    if (cell::isMissingInt(cell))
        d.bson_append_null(doc, name.constData(), name.size());
    else
        d.bson_append_int64(doc, name.constData(), name.size(), int64_t(cell::readInt(cell)));
}

void MongoDBWrite::appendDouble(MongoDBWrite*, const char* cell, bson_t* doc, const QByteArray& name) {
    MongoDriver& d = MongoDriver::instance();
    if (cell::isMissingDouble(cell))
        d.bson_append_null(doc, name.constData(), name.size());
    else
        d.bson_append_double(doc, name.constData(), name.size(), cell::readDouble(cell));
}

void MongoDBWrite::appendUtf8(MongoDBWrite*, const char* cell, bson_t* doc, const QByteArray& name) {
    MongoDriver& d = MongoDriver::instance();
    if (cell::isMissingText(cell)) {
        d.bson_append_null(doc, name.constData(), name.size());
        return;
    }
    const QByteArray value = cell::readText(cell).toUtf8();
    d.bson_append_utf8(doc, name.constData(), name.size(), value.constData(), value.size());
}

bool MongoDBWrite::firstStep(ActionItem* self) {
    MongoDBWrite* a = static_cast<MongoDBWrite*>(self);
    const OneRow* row = a->getNextRowFromInPin(0);
    if (!row) return true;
    a->getOutputRowForOutputPin(0)->copyFrom(row);

    a->testIndex = -1;
    if (!a->writeAllRows) {
        a->testIndex = row->getIndexOfColumn(a->testCol);
        if (a->testIndex < 0)
            return failAction(a, QStringLiteral("\nERROR : cannot find column '%1' to test\n").arg(a->testCol));
    }

    MongoConnection& c = a->connection;
    if (c.connect() || c.selectDatabase()) return true;
    if (c.selectCollection()) return true;
    MongoDriver& d = MongoDriver::instance();
    a->dropBulk();
    a->bulk = d.mongoc_collection_create_bulk_operation_with_opts(c.collection, nullptr);

    a->oidIndex = a->jsonIndex = a->freeFormIndex = -1;
    if (a->operation != Insert) {
        a->oidIndex = row->getIndexOfColumn(a->colOID);
        if (a->oidIndex < 0) return failAction(a, QStringLiteral("ObjectID Column '%1' not found\n").arg(a->colOID));
    }

    a->fields.clear();
    if (a->operation >= Insert && a->operation <= Upsert) {
        const bool isUpdate = a->operation != Insert;
        switch (a->colSelectionType) {
        case 2:
            a->jsonIndex = row->getIndexOfColumn(a->colJSON);
            if (a->jsonIndex < 0) return failAction(a, QStringLiteral("JSON Column '%1' not found\n").arg(a->colJSON));
            break;
        case 3:
            a->freeFormIndex = row->getIndexOfColumn(a->colFreeForm);
            if (a->freeFormIndex < 0)
                return failAction(a, QStringLiteral("Free-form JSON Column '%1' not found\n").arg(a->colFreeForm));
            break;
        case 0:
        case 1: {
            QStringList names;
            QVector<int> indexes;
            if (a->colSelectionType == 0) {
                for (int i = 0; i < row->sz(); ++i) {
                    if (isUpdate && i == a->oidIndex) continue;
                    names.append(row->colName(i));
                    indexes.append(i);
                }
            } else {
                for (const QString& n : a->someCols)
                    if (!(isUpdate && n == a->colOID)) names.append(n);
            }
            if (names.isEmpty()) return failAction(a, QStringLiteral("No column selected\n"));
            if (a->colSelectionType == 1) {
                for (const QString& n : names) {
                    int i = row->getIndexOfColumn(n);
                    if (i < 0) return failAction(a, QStringLiteral("Column '%1' not found\n").arg(n));
                    indexes.append(i);
                }
            }
            const QVector<MetaInfo> metas = row->getMetaDataDeep();
            for (int k = 0; k < names.size(); ++k) {
                const MetaInfo m = metas.value(indexes[k]);
                a->fields.append({names[k].toUtf8(), indexes[k],
                                  m.isInteger()  ? &MongoDBWrite::appendInt64
                                  : m.isDouble() ? &MongoDBWrite::appendDouble
                                                 : &MongoDBWrite::appendUtf8});
            }
            break;
        }
        default:
            // Without a way to make the document no row could be written.
            return failAction(a, QStringLiteral("ERROR: unknown colSelectionType %1\n").arg(a->colSelectionType));
        }
    }

    a->upsert = a->operation == Upsert;
    a->queued = 0;
    switch (a->operation) {
    case Insert: a->runFunction = &MongoDBWrite::insertRow; return a->step(row, &MongoDBWrite::queueInsert);
    case Update:
    case Upsert: a->runFunction = &MongoDBWrite::updateRow; return a->step(row, &MongoDBWrite::queueUpdate);
    case Remove: a->runFunction = &MongoDBWrite::removeRow; return a->step(row, &MongoDBWrite::queueRemove);
    default: a->dropBulk(); return true;
    }
}

bool MongoDBWrite::insertRow(ActionItem* self) {
    MongoDBWrite* a = static_cast<MongoDBWrite*>(self);
    return a->step(a->getNextRowFromInPin(0), &MongoDBWrite::queueInsert);
}

bool MongoDBWrite::updateRow(ActionItem* self) {
    MongoDBWrite* a = static_cast<MongoDBWrite*>(self);
    return a->step(a->getNextRowFromInPin(0), &MongoDBWrite::queueUpdate);
}

bool MongoDBWrite::removeRow(ActionItem* self) {
    MongoDBWrite* a = static_cast<MongoDBWrite*>(self);
    return a->step(a->getNextRowFromInPin(0), &MongoDBWrite::queueRemove);
}

bool MongoDBWrite::step(const OneRow* row, bool (MongoDBWrite::*queue)(const OneRow*)) {
    MongoDriver& d = MongoDriver::instance();
    // A maxCnt below 1 would send an empty bulk before the first write.
    const int limit = maxCnt < 1 ? 1 : maxCnt;
    if (!row || queued >= limit) {
        // A bulk without writes is never sent: the driver refuses it, and a
        // run whose last rows were all filtered out is still a good run.
        if (queued > 0) {
            bson_t reply;
            bson_error_t error;
            const uint32_t ok = d.mongoc_bulk_operation_execute(bulk, &reply, &error);
            d.bson_destroy(&reply);
            if (!ok) {
                dropBulk();
                return failAction(this, QStringLiteral("ERROR: bulk operation failed:\nmessage: %1.\n")
                                            .arg(connection.masked(QString::fromUtf8(error.message))));
            }
        }
        dropBulk();
        queued = 0;
        if (!row) return true;
        bulk = d.mongoc_collection_create_bulk_operation_with_opts(connection.collection, nullptr);
    }
    getOutputRowForOutputPin(0)->copyFrom(row);
    if (!rowPassesTest(row)) {
        setRowReadyForOutput(0);
        return false;
    }
    if (!(this->*queue)(row)) return true;
    ++queued;
    setRowReadyForOutput(0);
    return false;
}

bool MongoDBWrite::rowPassesTest(const OneRow* row) const {
    if (testIndex == -1) return true;
    return cellText(row->col(testIndex), row->getMetaType(testIndex)) == testValue;
}

bson_t* MongoDBWrite::fieldsDocument(const OneRow* row) {
    bson_t* doc = MongoDriver::instance().bson_new();
    for (const Field& f : fields) f.append(this, row->col(f.index), doc, f.name);
    return doc;
}

bson_t* MongoDBWrite::parseCell(const OneRow* row, int index, bool selector) {
    const QByteArray text = cell::readText(row->col(index)).toUtf8();
    bson_error_t error;
    bson_t* doc = MongoDriver::instance().bson_new_from_json(reinterpret_cast<const uint8_t*>(text.constData()),
                                                              text.size(), &error);
    if (!doc) {
        const QString format = selector
                                   ? QStringLiteral("ERROR: Could not parse ObjectID_JSON :\nBSON_ERR_CODE: %2\nBSON_ERR_MSG: %1\n")
                                   : QStringLiteral("ERROR: Could not parse JSON document:\nBSON_ERR_CODE: %2\nBSON_ERR_MSG: %1\n");
        failAction(this, format.arg(connection.masked(QString::fromUtf8(error.message)), QString::number(error.code)));
    }
    return doc;
}

bool MongoDBWrite::queueInsert(const OneRow* row) {
    MongoDriver& d = MongoDriver::instance();
    bson_t* doc = nullptr;
    if (colSelectionType == 2)
        doc = parseCell(row, jsonIndex, false);
    else if (colSelectionType == 3)
        doc = parseCell(row, freeFormIndex, false);
    else
        doc = fieldsDocument(row);
    if (!doc) return false;
    d.mongoc_bulk_operation_insert(bulk, doc);
    d.bson_destroy(doc);
    return true;
}

bool MongoDBWrite::queueUpdate(const OneRow* row) {
    MongoDriver& d = MongoDriver::instance();
    bson_t* update = nullptr;
    if (colSelectionType == 3) {
        update = parseCell(row, freeFormIndex, false);
        if (!update) return false;
    } else {
        bson_t* fields = colSelectionType == 2 ? parseCell(row, jsonIndex, false) : fieldsDocument(row);
        if (!fields) return false;
        update = d.bson_new();
        d.bson_append_document(update, "$set", 4, fields);
        d.bson_destroy(fields);
    }
    bson_t* selector = parseCell(row, oidIndex, true);
    if (!selector) {
        d.bson_destroy(update);
        return false;
    }
    d.mongoc_bulk_operation_update(bulk, selector, update, upsert);
    d.bson_destroy(selector);
    d.bson_destroy(update);
    return true;
}

bool MongoDBWrite::queueRemove(const OneRow* row) {
    MongoDriver& d = MongoDriver::instance();
    bson_t* selector = parseCell(row, oidIndex, true);
    if (!selector) return false;
    d.mongoc_bulk_operation_remove(bulk, selector);
    d.bson_destroy(selector);
    return true;
}
