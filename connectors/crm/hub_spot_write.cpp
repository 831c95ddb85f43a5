#include "hub_spot_write.h"

#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "curl/curl_config.h"
#include "host_util.h"
#include "main_ui.h"
#include "contract/row_helpers.h"
#include "text/json_compact.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "curl/curl_rerun_rule.h"
#include "web/url_path.h"

#include <QHash>

namespace {

// The run steps are static functions that receive the base type; the cast holds because
// selectRunFunction and the steps install them only on a HubSpotWrite.
HubSpotWrite* self_(ActionItem* a) { return static_cast<HubSpotWrite*>(a); }

// One shared cell per status text, built on first use and kept for the program's life, so output
// rows can point at it without copying or freeing it.
const ConstantCell& skippedCell() {
    static const ConstantCell cell(QStringLiteral("SKIPPED"));
    return cell;
}

const ConstantCell& okCell() {
    static const ConstantCell cell(QStringLiteral("OK"));
    return cell;
}

const ConstantCell& errorCell() {
    static const ConstantCell cell(QStringLiteral("ERROR"));
    return cell;
}

// The status of a row whose request may have reached HubSpot while its
// answer was lost.
const ConstantCell& outcomeUnknownCell() {
    static const ConstantCell cell(QStringLiteral("ERROR: ") + QLatin1String(curl::kOutcomeUnknown));
    return cell;
}

// Ignores case, so a column called "ID" or "Id" is kept out of the properties just like "id".
bool isIdName(const QString& name) { return name.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0; }

}  // namespace

// Returns the escaped text without surrounding quotes; the callers put those around it.
QString HubSpotWrite::jsonValue(const QString& text) {
    // Every control character is escaped, tabs and line breaks included, so
    // a value reaches HubSpot as it was and cannot break the body.
    return jsonEscape(text);
}

// Flags holding their default are not written by saveParameters, so a default changed here must be
// changed there too, or saved settings will load with another meaning.
HubSpotWrite::HubSpotWrite(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp), client(this, node) {
    // Any nonzero number is stored as 1.
    mjob = static_cast<unsigned char>(readInt(node, u"mjob", 0) != 0);
    job = readInt(node, u"job", 0);
    key = readText(node, u"key", QStringLiteral("id"));
    writeAllRows = readBool(node, u"writeAllRows", true);
    writeAllColumns = readBool(node, u"writeAllColumns", true);
    testCol = readText(node, u"testCol");
    testValue = readText(node, u"testValue");
    prefix = readText(node, u"prefix", QStringLiteral("HS_"));
    deleteByEmail = readBool(node, u"deleteByEmail", false);
    formID = readText(node, u"formID");
    legalCol = readText(node, u"legalCol");
    timestampCol = readText(node, u"timestampCol");
    ipCol = readText(node, u"ipCol");
    urlCol = readText(node, u"urlCol");
    pageNameCol = readText(node, u"pageNameCol");
    pageIDCol = readText(node, u"pageIDCol");
    sleep = readInt(node, u"sleep", 70);
    Fields = fromXMLSL(node.getChildNode("Fields"));
    category = 2;
    inputPinCount = 1;
}

HubSpotWrite::~HubSpotWrite() = default;

ActionItem* HubSpotWrite::create(XMLNode node, GlobalParameters* gp) { return new HubSpotWrite(node, gp); }

// Everything up to the closing '>' is written as attributes of one element, the client's settings
// included, so a new attribute has to go before that point and a new child element after it.
void HubSpotWrite::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, mjob ? 3.1 : 2.88);
    if (mjob) out << u" mjob='1'";
    saveInt(out, u"job", job, 0);
    saveText(out, u"key", key, QStringLiteral("id"));
    if (!writeAllRows) out << u" writeAllRows='0'";
    if (!writeAllColumns) out << u" writeAllColumns='0'";
    saveText(out, u"testCol", testCol);
    saveText(out, u"testValue", testValue);
    saveText(out, u"prefix", prefix, QStringLiteral("HS_"));
    if (deleteByEmail) out << u" deleteByEmail='1'";
    saveText(out, u"formID", formID);
    saveText(out, u"legalCol", legalCol);
    saveText(out, u"timestampCol", timestampCol);
    saveText(out, u"ipCol", ipCol);
    saveText(out, u"urlCol", urlCol);
    saveText(out, u"pageNameCol", pageNameCol);
    saveText(out, u"pageIDCol", pageIDCol);
    saveInt(out, u"sleep", sleep, 70);
    client.saveParameters(out);
    out << u">\n  <Fields>";
    toXML(Fields, out);
    out << u"</Fields>\n</HubSpotWrite>\n";
    xmlTool().freeBuffer();
}

bool HubSpotWrite::reset() {
    failedRowCount = 0;
    doubtfulRowCount = 0;
    batchLost = false;
    curlArgs.clear();
    urlBase.clear();
    bufferedRows.clear();
    client.clearExtraArguments();
    client.clearAnswer();
    rowStore.deepReset(0);
    return false;
}

// mjob chooses between CRM objects and forms. Within the CRM mode, job then decides: 0 creates, 1
// updates, 2 does a GDPR delete, and a higher number a plain delete.
void HubSpotWrite::selectRunFunction() {
    runFunction = mjob == 0 ? &HubSpotWrite::runObjects : &HubSpotWrite::runFormSubmit;
}

// Compares the whole cell text, case included. When rows are filtered, testColumn must have been
// resolved by the first step before this is called.
bool HubSpotWrite::rowPasses(const OneRow* row) const {
    if (writeAllRows) return true;
    return cellText(row, testColumn) == testValue;
}

bool HubSpotWrite::runObjects(ActionItem* a) {
    HubSpotWrite* w = self_(a);
    HubSpotClient& c = w->client;
    w->failedRowCount = 0;
    w->doubtfulRowCount = 0;
    w->batchLost = false;
    const QString type = w->expandString(c.selectedTableName);
    if (c.selectedTableName.isEmpty() || type.isEmpty()) return failAction(w, QStringLiteral("ERROR: No table selected"));
    QString typeSegment;
    if (!c.parameterSegment(QStringLiteral("table"), type, &typeSegment)) return true;
    if (!w->writeAllColumns && w->Fields.isEmpty()) return failAction(w, QStringLiteral("ERROR: No fields selected"));
    const OneRow* first = w->getNextRowFromInPin(0);
    if (!first) return true;
    // A dry run contacts nobody, not even for a token.
    const bool noCall = w->globalParameters && w->globalParameters->noCall;
    if (!noCall && c.refreshAccessToken(false) == 1) return true;

    OneRow* out = w->getOutputRowForOutputPin(0);
    out->copyFrom(first);
    w->inputColumns = first->sz();
    w->keyColumn = -1;
    if (w->job != 0) {
        w->keyColumn = first->getIndexOfColumn(w->key);
        if (w->keyColumn < 0) return failAction(w, QStringLiteral("ERROR: column '%1' not found.").arg(w->key));
    }
    w->testColumn = -1;
    if (!w->writeAllRows) {
        w->testColumn = first->getIndexOfColumn(w->testCol);
        if (w->testColumn < 0) return failAction(w, QStringLiteral("ERROR: column '%1' not found.").arg(w->testCol));
    }
    // The bearer header is moved to curl's standard input by the client.
    w->curlArgs = QStringList{QStringLiteral("-gs"), QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"),
                              c.bearerHeader(), QStringLiteral("-H"), QStringLiteral("Content-Type: application/json")};
    const QString base = HubSpotClient::apiBase() + QStringLiteral("/crm/v3/objects/") + typeSegment;

    if (w->job >= 2) {
        w->setRowReadyForOutput(0);
        if (noCall) {
            w->runFunction = &HubSpotWrite::passThroughRow;
            return false;
        }
        // Verbose, so that each delete is judged by its HTTP status.
        w->curlArgs[0] = QStringLiteral("-gsv");
        w->curlArgs << QStringLiteral("-K") << QStringLiteral("-");
        if (w->job == 2) {
            w->runFunction = &HubSpotWrite::gdprDeleteRow;
            w->urlBase = base + QStringLiteral("/gdpr-delete");
        } else {
            w->runFunction = &HubSpotWrite::deleteRow;
            w->urlBase = base + QLatin1Char('/');
            w->curlArgs[2] = QStringLiteral("DELETE");
        }
        return w->handleDeleteRow(first);
    }

    w->bufferedRows.reserve(1000);
    w->rowWriter.init(first);
    out->setNumberOfColumns(w->inputColumns + 3);
    out->setColName(w->inputColumns, w->prefix + QStringLiteral("id"));
    out->setColName(w->inputColumns + 1, w->prefix + QStringLiteral("createdAt"));
    out->setColName(w->inputColumns + 2, w->prefix + QStringLiteral("updatedAt"));
    if (noCall) {
        char** cells = out->getAllColForWrite();
        for (int i = 0; i < w->inputColumns; ++i) cells[i] = const_cast<char*>(first->col(i));
        cells[w->inputColumns] = skippedCell().cell();
        cells[w->inputColumns + 1] = missingCell();
        cells[w->inputColumns + 2] = missingCell();
        w->setRowReadyForOutput(0);
        w->runFunction = &HubSpotWrite::passThroughRow;
        return false;
    }

    w->valueColumns.clear();
    w->propertyKeys.clear();
    if (w->writeAllColumns) {
        for (int i = 0; i < w->inputColumns; ++i) {
            if (i == w->keyColumn || i == w->testColumn || isIdName(first->colName(i))) continue;
            w->valueColumns << i;
        }
    } else {
        for (const QString& name : w->Fields) {
            int i = first->getIndexOfColumn(name);
            if (i < 0) return failAction(w, QStringLiteral("ERROR: column '%1' not found.").arg(name));
            if (i == w->keyColumn || i == w->testColumn) continue;
            w->valueColumns << i;
        }
    }
    for (int i : w->valueColumns) {
        const QString name = first->colName(i);
        if (isIdName(name)) return failAction(w, QStringLiteral("ERROR: cannot insert a column named 'id' into Hubspot."));
        w->propertyKeys << (QStringLiteral("\"") + jsonValue(name) + QStringLiteral("\":\"")).toUtf8();
    }
    if (w->valueColumns.isEmpty())
        return failAction(w, QStringLiteral("ERROR: no column is left to write as a Hubspot property."));

    w->batchUrl = base + (w->job == 0 ? QStringLiteral("/batch/create") : QStringLiteral("/batch/update"));
    w->curlArgs << QStringLiteral("-K") << QStringLiteral("-");
    QByteArray body;
    if (w->buildBatch(first, &body)) return true;
    if (w->sentInBatch != 0 && !w->sendBatch(body)) return true;
    w->runFunction = &HubSpotWrite::nextBatchRow;
    w->bufferedIndex = 0;
    w->emitBuffered();
    return false;
}

// Collects rows starting with r, which must not be null, and builds the JSON body for those that
// pass the test. Returns true only when the run was stopped. Rows that fail the test are buffered
// as well, so the output keeps the input order.
bool HubSpotWrite::buildBatch(const OneRow* r, QByteArray* body) {
    *body = "{\"inputs\":[";
    sentInBatch = 0;
    resultIndex = 0;
    rowStore.reset();
    bufferedRows.clear();
    sentIds.clear();
    for (;;) {
        // One extra byte in front of the stored row holds the flag: 1 for a row that was sent, 0
        // for a skipped one. emitBuffered reads it to know whether a result belongs to the row.
        char* image = rowStore.alloc(rowWriter.memRowSize(r) + 1);
        bufferedRows.push_back(image);
        rowWriter.writeInBufferDefault(r, image + 1);
        if (!rowPasses(r)) {
            image[0] = 0;
        } else {
            image[0] = 1;
            ++sentInBatch;
            if (job == 1) {
                const QString id = cellText(r, keyColumn);
                // Kept in sending order, so that sendBatch can find the result of each object by
                // its id.
                sentIds << id;
                *body += "{\"id\":\"" + jsonValue(id).toUtf8() + "\",\"properties\":{";
            } else {
                *body += "{\"properties\":{";
            }
            // Each key opens its value's quote, so the separator has to close it first. Columns a
            // and b with values 1 and 2 give {"properties":{"a":"1","b":"2"}}, and the trailing
            // comma is cut after the loop.
            for (int i = 0; i < valueColumns.size(); ++i) {
                if (i) *body += "\",";
                *body += propertyKeys[i];
                *body += jsonValue(cellText(r, valueColumns[i])).toUtf8();
            }
            *body += "\"}},";
        }
        // Two limits apply: 49 rows to send, or 1000 rows buffered. Skipped rows count only
        // towards the second, which bounds the memory used when few rows pass the test.
        if (sentInBatch >= 49 || bufferedRows.size() >= 1000) break;
        r = getNextRowFromInPin(0);
        // Tested before the null check: a stopped run drops the partial batch, while a plain end
        // of input falls through and sends what was collected.
        if (!isRunning(this)) return true;
        if (!r) break;
    }
    // Removes the comma after the last object. With nothing to send it cuts the opening bracket
    // instead, which does no harm because the callers do not send a body when sentInBatch is 0.
    body->chop(1);
    *body += "]}";
    return false;
}

bool HubSpotWrite::sendBatch(const QByteArray& body) {
    CurlConfig config;
    config.url(batchUrl);
    config.data(body);
    batchLost = false;
    resultOfSent.clear();
    // An update sets the same values when sent twice; a create would make
    // its objects twice.
    const curl::RequestKind kind = job == 0 ? curl::RequestKind::Creates : curl::RequestKind::Repeatable;
    if (client.runCurl(curlArgs, false, config.text(), u"results", kind) == 1) {
        if (!client.lastAnswerLost) return false;
        batchLost = true;
        rowsInDoubt(sentInBatch, "batch create");
        return true;
    }
    const DomNode results = client.expectedNode;
    if (results.childCount() != sentInBatch) {
        failAction(this, QStringLiteral("Hubspot ERROR: something went wrong. This is most certainly due to some "
                                        "duplicate rows (e.g. two contacts with the same email)."));
        return false;
    }
    if (job == 1) {
        // The service does not promise the order of the results: each
        // object sent is matched with the result that carries its id.
        QHash<QString, QVector<int>> byId;
        for (int k = results.childCount() - 1; k >= 0; --k) {
            byId[nodeText(results.childNodeAt(k).childNode(u"id"))].append(k);
        }
        for (int k = 0; k < sentIds.size(); ++k) {
            QVector<int>& list = byId[sentIds[k]];
            if (list.isEmpty()) {
                failAction(this, QStringLiteral("Hubspot ERROR: the answer holds no result for the object '%1' that was "
                                                "sent for update.")
                                     .arg(sentIds[k]));
                return false;
            }
            resultOfSent << list.takeLast();
        }
    } else {
        for (int k = 0; k < sentInBatch; ++k) resultOfSent << k;
    }
    return true;
}

void HubSpotWrite::emitBuffered() {
    OneRow* out = getOutputRowForOutputPin(0);
    char** cells = out->getAllColForWrite();
    const char* image = bufferedRows[size_t(bufferedIndex)];
    rowWriter.readFromBuffer(image + 1, cells);
    ++bufferedIndex;
    if (image[0] == 0 || batchLost) {
        cells[inputColumns] = image[0] == 0 ? skippedCell().cell() : outcomeUnknownCell().cell();
        cells[inputColumns + 1] = missingCell();
        cells[inputColumns + 2] = missingCell();
    } else {
        DomNode result = client.expectedNode.childNodeAt(resultOfSent.value(resultIndex, resultIndex));
        ++resultIndex;
        cells[inputColumns] = jsonTextCell(result.childNode(u"id"));
        cells[inputColumns + 1] = jsonTextCell(result.childNode(u"createdAt"));
        cells[inputColumns + 2] = jsonTextCell(result.childNode(u"updatedAt"));
    }
    setRowReadyForOutput(0);
}

bool HubSpotWrite::nextBatchRow(ActionItem* a) {
    HubSpotWrite* w = self_(a);
    if (w->bufferedIndex >= int(w->bufferedRows.size())) {
        w->bufferedIndex = 0;
        const OneRow* row = w->getNextRowFromInPin(0);
        if (!row) {
            w->reportRowsInDoubt();
            return true;
        }
        QByteArray body;
        if (w->buildBatch(row, &body)) return true;
        if (w->sentInBatch != 0 && !w->sendBatch(body)) return true;
    }
    w->emitBuffered();
    return false;
}

bool HubSpotWrite::deleteOne(const OneRow* row) {
    const QString id = cellText(row, keyColumn);
    CurlConfig config;
    if (job == 2) {
        QString body = QStringLiteral("{\"objectId\":\"") + jsonValue(id) + QLatin1Char('"');
        body += deleteByEmail ? QStringLiteral(",\"idProperty\":\"email\"}") : QStringLiteral("}");
        config.url(urlBase);
        config.data(body);
    } else {
        // One path segment, whatever the id holds; an id that would name
        // another address (the type's list, the objects of every type) is
        // not sent.
        QString segment;
        if (!web::pathSegment(id, &segment)) {
            rowFailed(QStringLiteral("Hubspot delete of '%1' not sent: %2.").arg(id, web::refusedSegmentReason(id)),
                      "delete", LOG_WARNING);
            return true;
        }
        config.url(urlBase + segment);
    }
    if (client.runCurl(curlArgs, false, config.text(), nullptr) == 1) return false;
    const int status = client.lastHttpStatus;
    if (status != 0 && (status < 200 || status >= 300)) {
        // One arg() call: a '%2' inside the id must stay as it is.
        rowFailed(QStringLiteral("ERROR: Hubspot delete of '%1' failed with HTTP status %2: %3")
                      .arg(id, QString::number(status), client.masked(QString::fromUtf8(client.lastAnswer()))),
                  "delete");
    }
    return true;
}

// Turns deleteOne's "go on" into a step's "end the run", hence the negation. A row that fails the
// test is not deleted, though it has already been passed on.
bool HubSpotWrite::handleDeleteRow(const OneRow* row) {
    if (!rowPasses(row)) return false;
    return !deleteOne(row);
}

// Reads the next row and puts its cells out unchanged, before the caller acts on it; the output
// therefore shows rows whether or not their delete succeeds. Added cells beyond inputColumns are
// left alone. Null means there is no further row.
const OneRow* HubSpotWrite::passOn() {
    const OneRow* row = getNextRowFromInPin(0);
    if (!row) return nullptr;
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    for (int i = 0; i < inputColumns; ++i) cells[i] = const_cast<char*>(row->col(i));
    setRowReadyForOutput(0);
    return row;
}

bool HubSpotWrite::gdprDeleteRow(ActionItem* a) {
    HubSpotWrite* w = self_(a);
    const OneRow* row = w->passOn();
    if (row) return w->handleDeleteRow(row);
    // Refused deletes do not stop the others; the run shows them at its end.
    w->reportFailedRows("delete");
    return true;
}

void HubSpotWrite::rowFailed(const QString& message, const char* what, LogLevel level) {
    warningFlag = 1;
    ++failedRowCount;
    if (failedRowCount <= 50) MainUI::addLog(level, message);
    if (failedRowCount == 50)
        MainUI::addLog(level, QStringLiteral("Some more Hubspot %1 errors won't be reported.").arg(QLatin1String(what)));
}

void HubSpotWrite::rowsInDoubt(int count, const char* what) {
    doubtfulRowCount += count;
    warnAction(this, QStringLiteral("Hubspot %1: no answer from the service for %2 row(s); they may have been "
                                    "written, and are not sent again.")
                         .arg(QLatin1String(what))
                         .arg(count));
}

void HubSpotWrite::reportRowsInDoubt() {
    if (doubtfulRowCount == 0) return;
    errorFlag = 1;
    MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR: %1 Hubspot row(s) got no answer from the service; they may have "
                                             "been written.")
                                  .arg(doubtfulRowCount));
}

// Called when the input has ended. Only here do refused rows raise errorFlag; until then they set
// just the warning flag.
void HubSpotWrite::reportFailedRows(const char* what) {
    if (failedRowCount == 0) return;
    errorFlag = 1;
    MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR: %1 Hubspot %2(s) failed.").arg(failedRowCount).arg(QLatin1String(what)));
}

// Both deletes share one step: deleteOne tells them apart by job, and urlBase and the method were
// set by runObjects.
bool HubSpotWrite::deleteRow(ActionItem* a) { return gdprDeleteRow(a); }

// Every row goes on, so that the dry run shows the whole table; in the batch
// modes the three added cells keep what the first step put there.
bool HubSpotWrite::passThroughRow(ActionItem* a) { return self_(a)->passOn() == nullptr; }

// --- form submission ------------------------------------------------------

bool HubSpotWrite::runFormSubmit(ActionItem* a) {
    HubSpotWrite* w = self_(a);
    HubSpotClient& c = w->client;
    if (w->Fields.isEmpty()) return failAction(w, QStringLiteral("ERROR: No fields selected"));
    // The form id is checked before any request of the row.
    QString formSegment;
    if (!c.parameterSegment(QStringLiteral("form id"), w->expandString(w->formID), &formSegment)) return true;
    const OneRow* row = w->getNextRowFromInPin(0);
    if (!row) {
        // Rows that could not be sent did not stop the others; the run
        // shows them at its end.
        w->reportFailedRows("form submission");
        w->reportRowsInDoubt();
        return true;
    }
    // Every row renews the token and looks the portal up again.
    if (c.refreshAccessToken(false) == 1) return true;
    CurlConfig me;
    me.url(HubSpotClient::apiBase() + QStringLiteral("/integrations/v1/me"));
    const QStringList meArgs{QStringLiteral("-gsv"), QStringLiteral("-X"), QStringLiteral("GET"), QStringLiteral("-H"),
                             c.bearerHeader(), QStringLiteral("-K"), QStringLiteral("-")};
    if (c.runCurl(meArgs, false, me.text(), u"") == 1) return true;
    const QString portalId = nodeText(c.answerRoot.childNode(u"portalId"));
    if (portalId.isEmpty()) return failAction(w, QStringLiteral("ERROR: portalId not found"));
    QString portalSegment;
    if (!c.parameterSegment(QStringLiteral("portalId"), portalId, &portalSegment)) return true;

    OneRow* out = w->getOutputRowForOutputPin(0);
    out->copyFrom(row);
    w->inputColumns = row->sz();
    out->setNumberOfColumns(w->inputColumns + 1);
    out->setColName(w->inputColumns, w->prefix + QStringLiteral("Status"));
    out->setMetaType(w->inputColumns, MetaInfo());

    bool missing = false;
    auto column = [&](const QString& name) {
        if (missing || name.isEmpty()) return -1;
        const int i = row->getIndexOfColumn(name);
        if (i < 0) {
            failAction(w, QStringLiteral("ERROR: column '%1' not found.").arg(name));
            missing = true;
        }
        return i;
    };
    w->valueColumns.clear();
    for (const QString& name : w->Fields) {
        w->valueColumns << column(name);
        if (missing) return true;
    }
    // The test column is looked up even when its name is empty, as in the
    // CRM modes: a row test without a column is no test.
    w->testColumn = -1;
    if (!w->writeAllRows) {
        w->testColumn = row->getIndexOfColumn(w->testCol);
        if (w->testColumn < 0) return failAction(w, QStringLiteral("ERROR: column '%1' not found.").arg(w->testCol));
    }
    w->legalColumn = column(w->legalCol);
    w->timestampColumn = column(w->timestampCol);
    w->ipColumn = column(w->ipCol);
    w->urlColumn = column(w->urlCol);
    w->pageNameColumn = column(w->pageNameCol);
    w->pageIdColumn = column(w->pageIDCol);
    if (missing) return true;
    // Portal and form id are one path segment each, whatever they hold.
    w->urlBase = QStringLiteral("https://") + HubSpotClient::formsHost() +
                 QStringLiteral("/submissions/v3/integration/secure/submit/") + portalSegment + QLatin1Char('/') +
                 formSegment;
    return w->submitFormRow(row);
}

// Builds the JSON body of one submission. Each top-level part ends with a comma and the fields
// part is always written, so the final chop removes exactly one comma before the closing brace.
QString HubSpotWrite::formBody(const OneRow* row, const QString& legal) const {
    QString body = QStringLiteral("{");
    if (timestampColumn >= 0) {
        // An empty time leaves the member out: HubSpot then takes the time
        // it receives the submission.
        const QString at = cellText(row, timestampColumn);
        if (!at.isEmpty()) body += QStringLiteral("\"submittedAt\": \"") + jsonValue(at) + QStringLiteral("\",");
    }
    body += QStringLiteral("\"fields\":[");
    for (int i = 0; i < valueColumns.size(); ++i) {
        if (i) body += QLatin1Char(',');
        body += QStringLiteral("{\"objectTypeId\":\"0-1\",\"name\":\"") + jsonValue(row->colName(valueColumns[i])) +
                QStringLiteral("\",\"value\":\"") + jsonValue(cellText(row, valueColumns[i])) + QStringLiteral("\"}");
    }
    body += QStringLiteral("],");
    const struct {
        int column;
        const char* name;
    } context[] = {{ipColumn, "ipAddress"}, {urlColumn, "pageUri"}, {pageNameColumn, "pageName"}, {pageIdColumn, "pageId"}};
    bool anyContext = false;
    for (const auto& item : context) {
        if (item.column < 0) continue;
        // The first column in use opens the context object and later ones add a comma. With only
        // the IP and page name set, this gives "context":{"ipAddress":"…","pageName":"…"}; with
        // none set, the member is left out.
        body += anyContext ? QStringLiteral(",\"") : QStringLiteral("\"context\":{\"");
        body += QLatin1String(item.name) + QStringLiteral("\":\"") + jsonValue(cellText(row, item.column)) +
                QLatin1Char('"');
        anyContext = true;
    }
    if (anyContext) body += QStringLiteral("},");
    // Inserted without escaping or quotes, because submitFormRow passes only text that
    // compactJsonObject accepted as an object.
    if (!legal.isEmpty()) body += QStringLiteral("\"legalConsentOptions\":") + legal + QLatin1Char(',');
    body.chop(1);
    body += QLatin1Char('}');
    return body;
}

bool HubSpotWrite::submitFormRow(const OneRow* row) {
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    for (int i = 0; i < inputColumns; ++i) cells[i] = const_cast<char*>(row->col(i));
    cells[inputColumns] = skippedCell().cell();
    setRowReadyForOutput(0);
    if (!rowPasses(row)) return false;
    // From here on the row counts as tried: a refusal that ends the run
    // shows on it as ERROR, not as a row that was never sent.
    cells[inputColumns] = errorCell().cell();

    QString legal;
    if (legalColumn >= 0) {
        const QString text = cellText(row, legalColumn);
        if (!text.trimmed().isEmpty() && !compactJsonObject(text, &legal)) {
            rowFailed(QStringLiteral("ERROR: the legal consent in column '%1' is not one JSON object; the row is not sent.")
                          .arg(legalCol),
                      "form submission");
            return false;
        }
    }
    curlArgs = QStringList{QStringLiteral("-gsv"),        QStringLiteral("-X"), QStringLiteral("POST"),
                           QStringLiteral("-H"),          client.bearerHeader(), QStringLiteral("-H"),
                           QStringLiteral("Content-Type: application/json"), QStringLiteral("-K"), QStringLiteral("-")};
    CurlConfig config;
    config.url(urlBase);
    config.data(formBody(row, legal).toUtf8());
    // A submission sent twice is submitted twice.
    if (client.runCurl(curlArgs, false, config.text(), u"", curl::RequestKind::Creates) == 1) {
        if (!client.lastAnswerLost) return true;
        cells[inputColumns] = outcomeUnknownCell().cell();
        rowsInDoubt(1, "form submission");
        if (client.pendingSleepMs < sleep) client.pendingSleepMs = sleep;
        return false;
    }
    if (client.pendingSleepMs < sleep) client.pendingSleepMs = sleep;
    // HubSpot thanks in the form's own words, or only redirects: its status
    // says whether it took the submission. A refusal ends the run, whether
    // or not it comes as HubSpot's error object.
    const int status = client.lastHttpStatus;
    if (status < 200 || status >= 300) {
        failAction(this, QStringLiteral("ERROR: Hubspot API: Message: %1")
                             .arg(client.masked(QString::fromUtf8(client.lastAnswer()))));
        return true;
    }
    cells[inputColumns] = okCell().cell();
    return false;
}
