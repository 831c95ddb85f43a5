/*
 * Sends input rows to the service in batches and turns each answer into output rows. runFirst
 * checks the settings, reads the first row, gets the token and points runFunction at the send or
 * the delete step. After that a call either hands out one result row, while answerIndex is below
 * answerCount, or collects and sends the next batch and returns without a row. Returning true ends
 * the run, false leaves it going. Batches share keyCells and the client's answer tree, so a new
 * batch may start only when the last result is out.
 */
#include "salesforce_out.h"

#include "cell_format.h"
#include "contract/cell_text.h"
#include "contract/row_helpers.h"
#include "curl/curl_config.h"
#include "curl/curl_rerun_rule.h"
#include "host_util.h"
#include "main_ui.h"
#include "text/json_syntax.h"
#include "text/text_encoders.h"

namespace {

SalesforceOut* self_(ActionItem* a) { return static_cast<SalesforceOut*>(a); }

// Also the length of keyCells, so the index of a record in its batch must stay within 0 to 199;
// both batch loops stop on reaching this number.
constexpr int kBatchSize = 200;

const QString& collectionPath() {
    static const QString path = QStringLiteral("/services/data/v48.0/composite/sobjects/");
    return path;
}

bool isText(const DomNode& node, const char* word) {
    const char16_t* t = node.text(0);
    if (!t) return false;
    // A text shorter than the word stops here at its own terminating zero, so nothing behind it is
    // read. A longer one, such as "trueX" against "true", fails the last test.
    for (; *word; ++word, ++t) {
        if (*t != char16_t(*word)) return false;
    }
    return *t == 0;
}

}  // namespace

SalesforceOut::SalesforceOut(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp), client(this, node) {
    // runFirst sorts the values: 0 inserts, 2 deletes and any other number updates.
    operation = readInt(node, u"operation", 0);
    key = readText(node, u"key");
    jsonFields = fromXMLSL(node.getChildNode("jsonFields"));
    category = 2;
}

SalesforceOut::~SalesforceOut() = default;

ActionItem* SalesforceOut::create(XMLNode node, GlobalParameters* gp) { return new SalesforceOut(node, gp); }

void SalesforceOut::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.34);
    saveInt(out, u"operation", operation, 0);
    client.saveParameters(out);
    saveText(out, u"key", key);
    // Attributes can only stand inside the opening tag, so key and the client's settings are
    // written before this choice closes it. The list becomes a child element, which the
    // constructor reads back by the same name.
    if (jsonFields.isEmpty()) {
        out << u"/>\n";
    } else {
        out << u">\n\t<jsonFields>";
        toXML(jsonFields, out);
        out << u"</jsonFields>\n</SalesforceOut>\n";
    }
    xmlTool().freeBuffer();
}

bool SalesforceOut::reset() {
    client.stop();
    fieldNames.clear();
    fieldNamesJson.clear();
    rawFlags.clear();
    keyCells.clear();
    return false;
}

// A run has to enter through runFirst, since the batch steps rely on the columns, counters and
// token it sets up.
void SalesforceOut::selectRunFunction() { runFunction = &SalesforceOut::runFirst; }

QByteArray SalesforceOut::toHostCell(const QString& text) {
    if (text.isNull()) return QByteArray(1, char(0x80));
    const int units = text.size();
    // Room for the length prefix and for the text with its terminating zero, two bytes a unit:
    // "Id" takes the prefix for 3 units plus 6 bytes. The array is then cut to the length
    // writeText reports.
    QByteArray bytes(cell::prefixLength(uint32_t(units + 1)) + (units + 1) * 2, Qt::Uninitialized);
    const int written = cell::writeText(bytes.data(), reinterpret_cast<const char16_t*>(text.utf16()), uint32_t(units));
    bytes.truncate(written);
    return bytes;
}

QString SalesforceOut::jsonValue(const QString& text) {
    QString value = text;
    // The pair goes first: replacing a single \r before it would turn one \r\n into two line
    // breaks. "a\r\nb\rc" becomes "a\nb\nc", and jsonEscape then escapes the breaks.
    value.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    value.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return jsonEscape(value);
}

// typeJson and fieldNamesJson arrive escaped and are pasted in unchanged. Index 0, type Account, a
// Name cell holding A and a null Phone cell give
// {"attributes":{"type":"Account","referenceId":"ref0"},"Name":"A"}.
QString SalesforceOut::recordJson(const OneRow* row, int index, const QString& typeJson) const {
    QString record = QStringLiteral("{\"attributes\":{\"type\":\"") + typeJson + QStringLiteral("\",\"referenceId\":\"ref") +
                     QString::number(index) + QStringLiteral("\"}");
    for (int c = 0; c < fieldNamesJson.size(); ++c) {
        const QString text = cellText(row, c);
        if (text.isNull()) continue;  // a missing cell sends no member
        record += QStringLiteral(",\"") + fieldNamesJson[c] + QStringLiteral("\":");
        // Raw only when it is one JSON value: an empty text or one that adds
        // members would break the batch or change other fields.
        if (rawFlags.value(c) && isOneJsonValue(text)) {
            record += text;
        } else {
            record += QLatin1Char('"') + jsonValue(text) + QLatin1Char('"');
        }
    }
    record += QLatin1Char('}');
    return record;
}

bool SalesforceOut::runFirst(ActionItem* a) {
    SalesforceOut* w = self_(a);
    SalesforceClient& c = w->client;
    if (c.selectedTableName.isEmpty()) return failAction(w, QStringLiteral("ERROR: No table selected"));
    // Read this early because the row's columns decide the checks below. It must be handed on to
    // the first batch or its record would be lost. An empty input ends the run here, with no token
    // request and no error.
    const OneRow* first = w->getNextRowFromInPin(0);
    if (!first) return true;

    w->fieldNames = first->getColNamesDeep();
    w->fieldNamesJson.clear();
    // Escaped once for the run, as recordJson needs the names again for each record.
    for (const QString& name : w->fieldNames) w->fieldNamesJson << jsonEscape(name);
    w->keyColumn = -1;
    if (!w->key.isEmpty()) {
        w->keyColumn = first->getIndexOfColumn(w->key);
        if (w->keyColumn < 0) return failAction(w, QStringLiteral("ERROR: column '%1' not found").arg(w->key));
        w->keyCells = QVector<QByteArray>(kBatchSize);
    }
    // The counters must be zero before the first batch: sendBatch and deleteBatch look at them
    // before the row they are given, and leftover results would make them return without using it.
    w->answerCount = 0;
    w->answerIndex = 0;
    w->batchInDoubt = false;
    w->recordsInDoubt = 0;
    // Looked up for all three operations: update and delete need the column, insert refuses it.
    w->idColumn = first->getIndexOfColumn(QStringLiteral("Id"));

    // The checks of the input's columns come before the token request, so a
    // graph set up wrongly contacts nobody.
    const bool remove = w->operation == 2;
    if (remove) {
        if (w->idColumn < 0) return failAction(w, QStringLiteral("ERROR: Delete operation requires column 'Id'"));
    } else if (w->operation != 0) {
        w->method = QStringLiteral("PATCH");
        if (w->idColumn < 0) return failAction(w, QStringLiteral("ERROR: Update operation requires column 'Id'"));
    } else {
        w->method = QStringLiteral("POST");
        if (w->idColumn >= 0) return failAction(w, QStringLiteral("ERROR: Insert operation requires no column 'Id'"));
    }

    if (c.refreshAccessToken(false) != 0) return true;

    OneRow* out = w->getOutputRowForOutputPin(0);
    // The fifth column exists only with a key; nextResultRow writes cells[4] under the same
    // condition.
    out->setNumberOfColumns(w->keyColumn >= 0 ? 5 : 4);
    out->setColName(0, QStringLiteral("Id"));
    out->setColName(1, QStringLiteral("Success"));
    out->setColName(2, QStringLiteral("statusCode"));
    out->setColName(3, QStringLiteral("message"));
    if (w->keyColumn >= 0) out->setColName(4, w->key);

    if (remove) {
        w->runFunction = &SalesforceOut::deleteBatchStep;
        return deleteBatch(w, first);
    }
    // One flag per input column. A name in jsonFields that the input lacks is passed over, and of
    // two columns with the same name only the first is flagged. A delete builds no JSON and has
    // already branched off.
    w->rawFlags = QVector<char>(w->fieldNames.size(), 0);
    for (const QString& name : w->jsonFields) {
        const int i = w->fieldNames.indexOf(name);
        if (i >= 0) w->rawFlags[i] = 1;
    }
    w->runFunction = &SalesforceOut::sendBatchStep;
    return sendBatch(w, first);
}

bool SalesforceOut::sendBatchStep(ActionItem* a) { return sendBatch(a, nullptr); }
bool SalesforceOut::deleteBatchStep(ActionItem* a) { return deleteBatch(a, nullptr); }

// runFirst passes the row it has read; later steps pass nullptr and a row is fetched here. With
// 450 input rows the requests carry 200, 200 and 50 records, and the results of each go out one
// per call before the next request is built.
bool SalesforceOut::sendBatch(ActionItem* a, const OneRow* row) {
    SalesforceOut* w = self_(a);
    SalesforceClient& c = w->client;
    if (w->answerIndex < w->answerCount) return nextResultRow(w);
    if (!row) row = w->getNextRowFromInPin(0);
    if (!row) return w->finish();

    const QString typeJson = jsonEscape(c.selectedTableName);
    QString body = QStringLiteral("{\"records\":[");
    int sent = 0;
    // A row is read only while the batch has room, so every row read is sent.
    for (;;) {
        if (sent) body += QLatin1Char(',');
        body += w->recordJson(row, sent, typeJson);
        // Copied now, because the loop has moved on to other input rows by the time the results
        // are handed out.
        if (w->keyColumn >= 0) w->keyCells[sent] = toHostCell(cellText(row, w->keyColumn));
        ++sent;
        if (sent >= kBatchSize) break;
        row = w->getNextRowFromInPin(0);
        if (!row) break;
    }
    body += QStringLiteral("]}");

    CurlConfig config;
    config.url(c.instanceUrl() + collectionPath());
    config.data(body.toUtf8());
    const QStringList args = {QString::fromLatin1(curl::kPlain), QStringLiteral("-K"), QStringLiteral("-"),
                              QStringLiteral("-X"), w->method, QStringLiteral("-H"),
                              QStringLiteral("Content-Type: application/json"), QStringLiteral("-H"), c.bearerHeader()};
    // An update sets the same values when it runs twice; an insert would
    // create its records twice.
    const curl::RequestKind kind = w->operation == 0 ? curl::RequestKind::Creates : curl::RequestKind::Repeatable;
    // A failed request ends the run, unless its answer was lost: then its rows go out as in doubt
    // and the run continues with the next batch.
    if (c.runRequest(args, false, config.text(), kind) != 0) return c.lastAnswerLost ? w->holdInDoubt(sent) : true;
    if (w->takeResults(sent)) return true;
    return false;  // no row: the next calls hand out the results
}

// The ids travel in the address, so the request has no body. When the input has no further row the
// loop is skipped, sent stays 0 and finish ends the run.
bool SalesforceOut::deleteBatch(ActionItem* a, const OneRow* row) {
    SalesforceOut* w = self_(a);
    SalesforceClient& c = w->client;
    if (w->answerIndex < w->answerCount) return nextResultRow(w);
    if (!row) row = w->getNextRowFromInPin(0);
    QString ids;
    int sent = 0;
    while (row) {
        // Each id encoded, so "&" or "#" in one cannot change the query;
        // the commas between them stay.
        if (sent) ids += QLatin1Char(',');
        ids += percentEncode(cellText(row, w->idColumn));
        if (w->keyColumn >= 0) w->keyCells[sent] = toHostCell(cellText(row, w->keyColumn));
        ++sent;
        if (sent >= kBatchSize) break;
        row = w->getNextRowFromInPin(0);
    }
    if (sent == 0) return w->finish();

    CurlConfig config;
    config.url(c.instanceUrl() + collectionPath() + QStringLiteral("?ids=") + ids);
    const QStringList args = {QString::fromLatin1(curl::kPlain), QStringLiteral("-K"), QStringLiteral("-"),
                              QStringLiteral("-X"), QStringLiteral("DELETE"), QStringLiteral("-H"), c.bearerHeader()};
    if (c.runRequest(args, false, config.text()) != 0) return true;
    if (w->takeResults(sent)) return true;
    return false;
}

// The counters are cleared before the check, so a wrong count leaves no rows to hand out.
bool SalesforceOut::takeResults(int sent) {
    answerIndex = 0;
    answerCount = 0;
    batchInDoubt = false;
    const int results = salesforce::itemCount(client.responseRoot, client.itemName());
    // One result per record, in record order: any other count would put
    // results and keys on the wrong rows.
    if (results != sent)
        return failAction(this, QStringLiteral("ERROR: Salesforce API: %1 results for %2 records").arg(results).arg(sent));
    answerCount = results;
    return false;
}

// With no answer to count, answerCount is the number of records sent, and nextResultRow gives one
// row for each. recordsInDoubt adds up over the run: lost batches of 200 and 50 make finish report
// 250.
bool SalesforceOut::holdInDoubt(int sent) {
    answerIndex = 0;
    answerCount = sent;
    batchInDoubt = true;
    recordsInDoubt += sent;
    // The last two texts go into one arg call: with separate calls, a "%3" inside the first would
    // be filled with the second.
    warnAction(this, client.masked(QStringLiteral("WARNING: Salesforce API: %1 record(s) in doubt, not sent again: %2 "
                                                  "(what came back: %3)")
                                       .arg(sent)
                                       .arg(QString::fromLatin1(curl::kOutcomeUnknown), client.lostAnswerText)));
    return false;
}

// Reached when the input is used up and the results are out, so the error comes after the rows it
// speaks of.
bool SalesforceOut::finish() {
    if (recordsInDoubt == 0) return true;
    return failAction(this, QStringLiteral("ERROR: Salesforce API: %1 record(s) in doubt (%2); their result rows say "
                                           "so, and they were not sent again")
                                .arg(recordsInDoubt)
                                .arg(QString::fromLatin1(curl::kOutcomeUnknown)));
}

bool SalesforceOut::nextResultRow(ActionItem* a) {
    SalesforceOut* w = self_(a);
    if (w->batchInDoubt) {
        // The output row holds pointers, so these cells need bytes that outlive the call; one
        // static copy serves all rows in doubt.
        static const QByteArray falseCell = toHostCell(QStringLiteral("false"));
        static const QByteArray unknownCell = toHostCell(QString::fromLatin1(curl::kOutcomeUnknown));
        char** cells = w->getOutputRowForOutputPin(0)->getAllColForWrite();
        cells[0] = missingCell();
        cells[1] = const_cast<char*>(falseCell.constData());
        cells[2] = missingCell();
        cells[3] = const_cast<char*>(unknownCell.constData());
        if (w->keyColumn >= 0) cells[4] = w->keyCells[w->answerIndex].data();
        ++w->answerIndex;
        w->setRowReadyForOutput(0);
        return false;
    }
    // Looked up in the answer tree on each call, so client.responseRoot must stay unchanged until
    // the batch's last result is out.
    const DomNode result = salesforce::itemAt(w->client.responseRoot, w->client.itemName(), w->answerIndex);
    char** cells = w->getOutputRowForOutputPin(0)->getAllColForWrite();
    const DomNode success = result.childNode(u"success");
    const bool succeeded = isText(success, "true");
    cells[0] = result.childNode(u"id").textCell(0);
    cells[1] = success.textCell(0);
    if (succeeded) {
        cells[2] = missingCell();
        cells[3] = missingCell();
    } else {
        // Reached for any success text other than exactly "true". Of several errors on one record
        // only the first is reported.
        const DomNode error = result.childNode(u"errors").childNodeAt(0);
        cells[2] = error.childNode(u"statusCode").textCell(0);
        cells[3] = error.childNode(u"message").textCell(0);
    }
    // takeResults has checked that the counts agree, so the result's index is also the index of
    // its record's key.
    if (w->keyColumn >= 0) cells[4] = w->keyCells[w->answerIndex].data();
    ++w->answerIndex;
    w->setRowReadyForOutput(0);
    return false;
}
