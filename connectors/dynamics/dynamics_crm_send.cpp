/*
 * Sends input rows to a Dynamics 365 table as multipart batches: operation 0 creates, 1 updates
 * and 2 deletes. The first step resolves the table, plans the columns unless it deletes, and then
 * swaps runFunction to drive the rest. Creations and updates alternate between collecting a batch
 * and handing its rows back one per step with a status cell, while deletions give no rows and log
 * a warning for each record that was not deleted. The vectors pending, partOfRow, refusedText and
 * statuses share one index, the row's position in the batch, so they must be filled and cleared
 * together.
 */
#include "dynamics_crm_send.h"

#include "cell_format.h"
#include "contract/row_helpers.h"
#include "curl/curl_rerun_rule.h"
#include "host_util.h"
#include "main_ui.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/http_answer.h"

#include <QLocale>

namespace {

// The run steps are static and receive the base pointer. The cast is unchecked, so a step may be
// installed only on a DynamicsCRMSend.
DynamicsCRMSend* self_(ActionItem* a) { return static_cast<DynamicsCRMSend*>(a); }

// Creation and update fill 501 parts, deletion 500.
constexpr int kFullWriteBatch = 501;
constexpr int kFullDeleteBatch = 500;
// curl's wait grows with the parts of the batch.
constexpr int kWaitPerPartMs = 600000;
// Boundaries tried before a part that holds each of them is refused.
constexpr int kBoundaryAttempts = 8;

// One text for both ways of having no answer: curl failed for the whole batch, or the answer lacks
// the row's part.
const QString& noAnswerText() {
    static const QString text = QStringLiteral("ERROR: no answer from the service");
    return text;
}

// Each part of the batch carries a complete HTTP request as its content, which is what the
// application/http type declares.
const MimeHeaders& partMimeHeaders() {
    static const MimeHeaders h = {{"Content-Type", "application/http"}, {"Content-Transfer-Encoding", "binary"}};
    return h;
}

// Used inside the parts of creations and deletions; the outer request gets its own headers in
// postBatch.
const MimeHeaders& requestHeaders() {
    static const MimeHeaders h = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    return h;
}

// An update names an existing record: without If-Match the service would
// create one for an unknown id.
const MimeHeaders& updateHeaders() {
    static const MimeHeaders h = {
        {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"If-Match", "*"}};
    return h;
}

}  // namespace

DynamicsCRMSend::DynamicsCRMSend(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp), connection(this, node) {
    operation = readInt(node, u"operation", 0);
    writeAllColumns = readBool(node, u"writeAllColumns", true);
    id = readText(node, u"id", QStringLiteral("ID"));
    statusCol = readText(node, u"statusCol", QStringLiteral("_DynStatus"));
    crop = readText(node, u"crop", QStringLiteral("0"));
    updateCols = fromXMLSL(node.getChildNode("updateCols"));
    debug = readBool(node, u"debug", false);
    category = 2;
}

DynamicsCRMSend::~DynamicsCRMSend() = default;

ActionItem* DynamicsCRMSend::create(XMLNode node, GlobalParameters* gp) { return new DynamicsCRMSend(node, gp); }

// Attributes come first and the element is closed last, so a new attribute has to be written
// before the updateCols test, which ends the start tag with either "/>" or ">".
void DynamicsCRMSend::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.08);
    saveInt(out, u"operation", operation, 0);
    // The host writes the element's "id" attribute itself, among its common
    // attributes, when it is not empty: written twice the element could not
    // be read back. An empty one the host leaves out, so it is written here.
    if (actionId().isEmpty() || id != actionId()) saveText(out, u"id", id, QStringLiteral("ID"));
    saveText(out, u"statusCol", statusCol, QStringLiteral("_DynStatus"));
    saveText(out, u"crop", crop, QStringLiteral("0"));
    saveBool(out, u"writeAllColumns", writeAllColumns, true);
    saveBool(out, u"debug", debug, false);
    connection.saveParameters(out);
    if (updateCols.isEmpty()) {
        out << u"/>\n";
    } else {
        out << u">\n  <updateCols>";
        toXML(updateCols, out);
        out << u"</updateCols>\n</DynamicsCRMSend>";
    }
    xmlTool().freeBuffer();
}

// Drops what was derived from the input and the table. The prefixes, kinds and indexes describe
// the same planned columns and are cleared along with their count, so that recordJson cannot index
// emptied vectors.
void DynamicsCRMSend::releaseRunData() {
    columnPrefixes.clear();
    columnKinds.clear();
    columnIndexes.clear();
    plannedColumnCount = 0;
    pending.clear();
    partOfRow.clear();
    refusedText.clear();
    statuses.clear();
    bufferedRows.clear();
}

bool DynamicsCRMSend::releaseBuffers() {
    releaseRunData();
    inputEnded = false;
    return false;
}

// Returns the action to its state before a run, including the token connection and the cached
// lookup target sets, which releaseBuffers leaves alone.
bool DynamicsCRMSend::reset() {
    // The last status row has been read by now: its cells may go.
    bufferedRowStore.deepReset(0);
    statusCellStore.deepReset(0);
    rowWriter.close();
    connection.graph.reset();
    connection.clearRunState();
    releaseRunData();
    batchAnswer.clear();
    failAfterBatch = false;
    unansweredRows = 0;
    return false;
}

// A run starts at runFirst, which replaces runFunction itself once it knows the operation.
void DynamicsCRMSend::selectRunFunction() { runFunction = &DynamicsCRMSend::runFirst; }

// --- helpers -----------------------------------------------------------------

QString DynamicsCRMSend::inputText(const OneRow* row, int column) {
    const char* c = row->col(column);
    const MetaInfo meta = row->getMetaType(column);
    // Integer and double cells hold binary values, so they are tested for their own missing marker
    // before conversion. Missing gives a null string, which recordJson leaves out of the body.
    if (meta.isInteger()) {
        if (cell::isMissingInt(c)) return QString();
        return QString::number(int32_t(cell::readInt(c)));
    }
    if (meta.isDouble()) {
        if (cell::isMissingDouble(c)) return QString();
        // The shortest form that reads back as the same double: 0.1 goes out as "0.1", not with
        // seventeen digits.
        return QString::number(cell::readDouble(c), 'g', QLocale::FloatingPointShortest);
    }
    return cell::readText(c);
}

// Builds the parenthesised key after the entity set. Quotes, equals signs and commas are restored
// because an alternate key needs them as syntax: name='A&B' becomes (name='A%26B'), while a plain
// id just gets its parentheses.
QByteArray DynamicsCRMSend::keySegment(const QString& key) {
    QByteArray encoded = percentEncode(key).toLatin1();
    // A "%" of the key is "%25", so these three can only stand for ' = ,.
    encoded.replace("%27", "'").replace("%3D", "=").replace("%2C", ",");
    return '(' + encoded + ')';
}

// Checks the whole text against the JSON number grammar, since recordJson writes a match without
// quotes. "-0.5e3" passes; "007", "+5", "1.", "nan" and an empty text do not.
bool DynamicsCRMSend::isJsonNumber(const QByteArray& t) {
    int i = 0;
    const int n = t.size();
    auto digit = [&](int k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
    if (i < n && t[i] == '-') ++i;
    if (!digit(i)) return false;
    // A leading zero must stand alone. For "007" the scan stops after the first character, so the
    // final comparison with n fails.
    if (t[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    if (i < n && t[i] == '.') {
        ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    return i == n;
}

// Takes the text between the last "(" and the ")" after it: an address ending in accounts(42)
// gives "42". Without such a pair the result is a null string, which readAnswer treats as no
// record for a creation and nextStatusRow shows as a missing cell.
QString DynamicsCRMSend::idFromEntityUrl(const QByteArray& url) {
    const int open = url.lastIndexOf('(');
    if (open < 0) return QString();
    const int close = url.indexOf(')', open + 1);
    if (close < 0) return QString();
    return QString::fromUtf8(url.mid(open + 1, close - open - 1));
}

// --- the column plan ---------------------------------------------------------

bool DynamicsCRMSend::buildPlan(const OneRow* row, const QStringList& logicalNames, const QStringList& attributeTypes,
                                const QStringList& lookupTargets) {
    const int n = writeAllColumns ? row->sz() : updateCols.size();
    // Sized for every candidate column, but only the first plannedColumnCount entries get filled;
    // the id column leaves the tail unused.
    columnPrefixes = QVector<QByteArray>(n);
    columnKinds = QVector<char>(n, quotedText);
    columnIndexes = QVector<int>(n, -1);
    plannedColumnCount = 0;
    bool ok = false;
    // The number of characters cut from the front of each column name to get the field name: with
    // 2, "D_name" becomes "name". Text that is no number, or a negative one, cuts nothing.
    int cropCount = crop.toInt(&ok, 10);
    if (!ok || cropCount < 0) cropCount = 0;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        int column = i;
        QString name;
        if (writeAllColumns) {
            name = row->colName(i).mid(cropCount);
        } else {
            const QString& name0 = updateCols[i];
            // The input is searched by the uncropped name; cropping applies only to the name sent
            // to the service.
            column = row->getIndexOfColumn(name0);
            if (column < 0) return failAction(this, QStringLiteral("ERROR: column '%1' no found?").arg(name0));
            name = name0.mid(cropCount);
        }
        // The id goes into the address.
        if (column == idColumn) continue;
        // k counts planned columns and falls behind i once the id column has been skipped, so the
        // input position must be stored rather than assumed equal to k.
        columnIndexes[k] = column;
        const QByteArray escaped = jsonEscape(name.toUtf8());
        // The prefix holds everything up to the value, opening quote included, such as "name":"
        // for a text field. Kinds that may be written bare chop that last quote, and recordJson
        // adds quotes back when the value needs them.
        QByteArray prefix = '"' + escaped + "\":\"";
        char kind = quotedText;
        const MetaInfo meta = row->getMetaType(column);
        // Numeric input columns are planned from the cell type alone. Only text columns are looked
        // up among the table's attributes, where the type decides how the text is written.
        if (meta.isInteger() || meta.isDouble()) {
            prefix.chop(1);
            kind = bareValue;
        } else {
            const int at = logicalNames.indexOf(name);
            if (at < 0)
                return failAction(this, QStringLiteral("ERROR: field '%1' does not exists inside MS-Dynamics").arg(name));
            const QString& type = attributeTypes.at(at);
            if (type == QLatin1String("Money") || type == QLatin1String("Double") || type == QLatin1String("Integer")) {
                prefix.chop(1);
                kind = bareValue;
            } else if (type == QLatin1String("Boolean")) {
                prefix.chop(1);
                kind = booleanValue;
            } else if (type == QLatin1String("Customer") || type == QLatin1String("Lookup")) {
                // describeEntity names a lookup "_" + name + "_value", so seven characters go:
                // "_parentid_value" has 15, and mid(1, 8) leaves "parentid".
                const QString navigation = name.mid(1, name.size() - 7);
                prefix = '"' + jsonEscape(navigation.toUtf8()) + "@odata.bind\":\"/";
                const QString& targets = lookupTargets.value(at);
                // With exactly one target table the set is known, so the cell needs to hold only
                // the key, and recordJson closes the parenthesis. With several or none the kind
                // stays quotedText and the cell must name the set itself, as in accounts(42),
                // which follows the "/" of the prefix.
                if (!targets.isEmpty() && !targets.contains(QLatin1Char(','))) {
                    QString set;
                    // May send a request of its own the first time a target is met. The failure
                    // has been reported there, so it is only passed on.
                    if (connection.targetEntitySet(targets, &set)) return true;
                    prefix += jsonEscape(set.toUtf8()) + '(';
                    kind = singleTargetBind;
                }
            }
        }
        columnPrefixes[k] = prefix;
        columnKinds[k] = kind;
        ++k;
    }
    // Set last: a plan that failed part way keeps a count of 0.
    plannedColumnCount = k;
    return false;
}

// Joins the planned prefixes and the row's values into one JSON object, relying on buildPlan
// having run for the same column layout. A text "Ann" and a number 5 give {"name":"Ann","age":5}.
QByteArray DynamicsCRMSend::recordJson(const OneRow* row) const {
    QByteArray body;
    body.reserve(256);
    body += '{';
    for (int k = 0; k < plannedColumnCount; ++k) {
        const QString v = inputText(row, columnIndexes[k]);
        // An empty cell leaves its field out of the request, so an update does not touch that
        // field; it does not clear it.
        if (v.isEmpty()) continue;
        const QByteArray utf8 = v.toUtf8();
        body += columnPrefixes[k];
        switch (columnKinds[k]) {
        case bareValue:
        case booleanValue: {
            // The text is tested, not the column: "12" in a Money field goes bare, "12 EUR" goes
            // quoted. Booleans are matched in lower case only, so "True" is sent as a string.
            const bool bare = columnKinds[k] == bareValue ? isJsonNumber(utf8) : (utf8 == "true" || utf8 == "false");
            // Anything else goes as a string: the service refuses that row
            // alone, and no text can add members.
            if (bare) {
                body += utf8;
            } else {
                body += '"';
                body += jsonEscape(utf8);
                body += '"';
            }
            body += ',';
            break;
        }
        case singleTargetBind:
            // Completes the reference begun in the prefix: key 42 gives "/accounts(42)" as the
            // bound value.
            body += jsonEscape(utf8);
            body += ")\",";
            break;
        default:
            body += jsonEscape(utf8);
            body += "\",";
            break;
        }
    }
    // Every member ends with a comma, so the last one is removed. When all cells were empty only
    // "{" is there, which must stay, and the body becomes "{}".
    if (body.size() > 1) body.chop(1);
    body += '}';
    return body;
}

// --- first run step ------------------------------------------------------------

bool DynamicsCRMSend::runFirst(ActionItem* a) {
    DynamicsCRMSend* w = self_(a);
    DynamicsConnection& c = w->connection;
    // This row is fetched to learn the columns and is also data. It is handed on to buildBatch or
    // sendDeleteBatch below; otherwise the first record would be lost.
    const OneRow* first = w->getNextRowFromInPin(0);
    if (!first) return true;
    w->failAfterBatch = false;
    w->inputEnded = false;
    w->unansweredRows = 0;
    c.clearRunState();
    // The output layout, input columns plus the status column, is set before the mustComputeFull
    // test, so it exists even when no request is made. Deletions have no output row.
    if (w->operation != 2) {
        OneRow* out = outputRowWithExtraColumn(w, first, w->statusCol);
        out->getAllColForWrite()[first->sz()] = missingCell();
    }
    if (!w->mustComputeFull()) return false;

    if (w->operation == 2) {
        w->idColumn = first->getIndexOfColumn(w->id);
        if (w->idColumn < 0) return failAction(w, QStringLiteral("ERROR: No '%1' column").arg(w->id));
        // A deletion needs only the entity set for its addresses, so the attribute descriptions
        // are not requested.
        if (c.resolveEntitySet()) return true;
        w->requestLinePrefix = (QStringLiteral("DELETE ") + c.apiBase() + c.entitySetName).toUtf8();
        w->runFunction = &DynamicsCRMSend::deleteBatch;
        return w->sendDeleteBatch(first);
    }

    QStringList logicalNames, attributeTypes, lookupTargets;
    if (c.describeEntity(nullptr, logicalNames, nullptr, attributeTypes, lookupTargets)) return true;
    // No set: every address would be the service document's.
    if (logicalNames.isEmpty() || c.entitySetName.isEmpty())
        return failAction(w, QStringLiteral("ERROR: table unknown?"));
    // Must be settled before buildPlan and partFor. With -1, a creation has no key in its address
    // and no column is taken out of the body.
    w->idColumn = -1;
    if (w->operation == 1) {
        w->idColumn = first->getIndexOfColumn(w->id);
        if (w->idColumn < 0)
            return failAction(w, QStringLiteral("ERROR: Update operation requires an ID column '%1'").arg(w->id));
    }
    if (!w->writeAllColumns && w->updateCols.isEmpty())
        return failAction(w, QStringLiteral("ERROR: No column to insert/Update?"));
    if (w->buildPlan(first, logicalNames, attributeTypes, lookupTargets)) return true;

    // Fixes the row layout that buildBatch uses to copy rows and nextStatusRow to restore them, so
    // it has to precede the first batch.
    w->rowWriter.init(first);
    w->bufferedRows.clear();
    w->requestLinePrefix =
        ((w->operation == 1 ? QStringLiteral("PATCH ") : QStringLiteral("POST ")) + c.apiBase() + c.entitySetName)
            .toUtf8();
    w->runFunction = &DynamicsCRMSend::nextInputRow;
    return w->buildBatch(first);
}

// --- batches -------------------------------------------------------------------

DynamicsCRMSend::PendingPart DynamicsCRMSend::partFor(const OneRow* row) const {
    PendingPart part;
    // Turns a row into one request of the batch. An update of record 42 in accounts gets a line
    // starting with PATCH and ending in accounts(42) HTTP/1.1, with the fields as its body; a
    // deletion has no body.
    part.requestLine = requestLinePrefix;
    if (idColumn >= 0) {
        part.id = inputText(row, idColumn);
        part.requestLine += keySegment(part.id);
    }
    part.requestLine += " HTTP/1.1";
    if (operation != 2) part.body = recordJson(row);
    return part;
}

// Adds the pending requests to a multipart batch and records where each row went. If a part
// contains the boundary, everything is rebuilt under a fresh one, since the parts already added
// belong to the old boundary.
MultipartBatch DynamicsCRMSend::assembleBatch() {
    const MimeHeaders& headers = operation == 1 ? updateHeaders() : requestHeaders();
    for (int attempt = 1;; ++attempt) {
        // A new boundary for every batch: no value can know it beforehand.
        MultipartBatch batch(MultipartBatch::freshBoundary("batch_"));
        // Both maps start afresh on each attempt, or a row could keep a part number from a dropped
        // batch.
        partOfRow = QVector<int>(pending.size(), -1);
        refusedText = QVector<QString>(pending.size());
        bool again = false;
        for (int i = 0; i < pending.size() && !again; ++i) {
            MultipartBatchRequest r;
            r.partHeaders = partMimeHeaders();
            r.requestLine = pending[i].requestLine;
            r.headers = headers;
            r.body = pending[i].body;
            const MultipartBatch::Verdict v = batch.add(r);
            if (v == MultipartBatch::Added) {
                // A refused row takes no part, so part numbers can lag behind row numbers: with
                // row 1 of three refused, partOfRow is {0, -1, 1}. readAnswer needs this to give
                // each answer to its own row.
                partOfRow[i] = batch.count() - 1;
            } else if (v == MultipartBatch::BoundaryInPart && attempt < kBoundaryAttempts) {
                // Possible only before the last attempt. On the eighth, the row is refused
                // instead, so the outer loop ends.
                again = true;
            } else {
                refusedText[i] = QStringLiteral("ERROR: the request is not sent: %1")
                                     .arg(QString::fromLatin1(MultipartBatch::describe(v)));
            }
        }
        if (!again) return batch;
    }
}

// Sends the batch through curl and leaves the raw answer in batchAnswer. Answered means only that
// curl succeeded; the HTTP status and the single parts are judged in readAnswer.
DynamicsCRMSend::PostResult DynamicsCRMSend::postBatch(const MultipartBatch& batch) {
    DynamicsConnection& c = connection;
    GraphConnection& g = c.graph;
    const QByteArray body = batch.body();
    // "-i": the batch's own status and the answer's boundary are in the
    // header block.
    QStringList args = {QString::fromLatin1(curl::kWithHeaders),
                        c.expandedOrgURI + QStringLiteral("/api/data/v9.2/$batch"),
                        QStringLiteral("-H"), g.bearerHeader(),
                        QStringLiteral("-H"), QStringLiteral("OData-MaxVersion: 4.0"),
                        QStringLiteral("-H"), QStringLiteral("OData-Version: 4.0"),
                        QStringLiteral("-H"), QStringLiteral("If-None-Match: null"),
                        QStringLiteral("-H"), QStringLiteral("Accept: application/json"),
                        // One refused row must not leave the rest of its batch unsent.
                        QStringLiteral("-H"), QStringLiteral("Prefer: odata.continue-on-error"),
                        QStringLiteral("-H"), QString::fromLatin1(batch.contentTypeHeader()),
                        QStringLiteral("-H"), QStringLiteral("Content-Length: %1").arg(body.size()),
                        QStringLiteral("-X"), QStringLiteral("POST")};
    // The body goes through standard input, which "@-" names. --data-binary keeps its line breaks,
    // which plain --data would strip from file input and so destroy the multipart layout.
    args << g.extraCurlArgs << QStringLiteral("--data-binary") << QStringLiteral("@-");
    if (!isRunning(this)) return Stopped;
    int retries = g.nRetry;
    for (;;) {
        // A full write batch waits up to 501 * 600000 = 300600000 ms, which still fits a 32-bit
        // int; much larger constants would not.
        const CurlResult run = g.runOnProcess(args, body, partCount * kWaitPerPartMs);
        batchAnswer = run.output;
        if (debug)
            MainUI::addLog(LOG_DEBUG, g.masked(QStringLiteral("CurlReturnCode=%1\nMessage=%2\n")
                                                   .arg(run.exitCode)
                                                   .arg(QString::fromUtf8(batchAnswer))));
        if (run.ok()) return Answered;
        // Tested before the failure is judged, so that a run being stopped reports no curl error.
        if (!isRunning(this)) return Stopped;
        // A batch of creations is sent again only when it reached no
        // server: any other may have been carried out, and its records would
        // be made twice. Updates and deletions set the same state again.
        if (!curl::mayRunAgain(operation == 0 ? curl::RequestKind::Creates : curl::RequestKind::Repeatable, run)) {
            reportError(QStringLiteral("cURL ERROR: SEND request"));
            MainUI::addLog(LOG_WARNING, QStringLiteral("WARNING: the batch of %1 requests is not sent again (%2): "
                                                       "the service may have carried out some of them")
                                            .arg(partCount)
                                            .arg(run.describe()));
            return NoAnswer;
        }
        // nRetry counts the repeats after the first attempt: with 3, the batch is sent at most
        // four times.
        if (--retries < 0) {
            reportError(QStringLiteral("cURL ERROR: SEND request"));
            return NoAnswer;
        }
        if (!isRunning(this)) return Stopped;
    }
}

// Logs the error and sets the flag without ending the step, so buildBatch can still hand out the
// rows with their statuses.
void DynamicsCRMSend::reportError(const QString& text) {
    MainUI::addLog(LOG_ERROR, text);
    errorFlag = 1;
}

QString DynamicsCRMSend::errorMessageOf(const QByteArray& body) {
    if (body.trimmed().isEmpty()) return QString();
    const DomNode root = connection.graph.parseAnswer(body);
    // A message from part of an answer could say something else.
    if (!connection.graph.answerWhole()) return QString();
    const char16_t* name = root.name();
    // The parsed root may be the error element itself or an object that holds it; both forms are
    // accepted.
    const DomNode error =
        name && QString::fromUtf16(name) == QLatin1String("error") ? root : root.childNode(u"error");
    return nodeText(error.childNode(u"message"));
}

// Gives each pending row its outcome from batchAnswer. false means the answer as a whole is
// unusable and failure says why; refused or unanswered single rows still return true.
bool DynamicsCRMSend::readAnswer(QVector<RowOutcome>* outcomes, QString* failure) {
    GraphConnection& g = connection.graph;
    outcomes->fill(RowOutcome(), pending.size());
    const http::HeaderSplit split = http::stripHeaderBlocks(batchAnswer);
    // This is the status of the batch request itself. The status of each row is inside its part.
    if (split.statusCode != QLatin1String("200")) {
        QString message = errorMessageOf(split.body);
        if (message.isEmpty()) message = QString::fromUtf8(split.body.left(500)).trimmed();
        const QString status = split.statusCode.isEmpty() ? QStringLiteral("none") : split.statusCode;
        *failure = g.masked(QStringLiteral("the batch was refused with HTTP status %1").arg(status) +
                            (message.isEmpty() ? QString() : QStringLiteral(": ") + message));
        return false;
    }
    QByteArray boundary =
        MultipartBatchAnswer::boundaryFromContentType(http::headerValue(split.headers, "Content-Type"));
    // The header names the boundary; when it does not, the first line of the body serves instead.
    if (boundary.isEmpty()) boundary = MultipartBatchAnswer::boundaryFromFirstLine(split.body);
    MultipartBatchAnswer answer;
    if (!answer.read(split.body, boundary)) {
        *failure = QStringLiteral("the batch answer is not a multipart answer");
        return false;
    }
    const QVector<MultipartBatchPart>& parts = answer.parts();
    // An answer cut short may have cut its last part too: only parts that
    // a delimiter ended count.
    const int answered = answer.complete() ? parts.size() : parts.size() - 1;
    // In a cut answer with three parts only two count, so part index 2 falls under the unanswered
    // rows below.
    int unanswered = 0;
    for (int i = 0; i < pending.size(); ++i) {
        RowOutcome& o = (*outcomes)[i];
        const int p = partOfRow.value(i, -1);
        if (p < 0) {
            o.text = refusedText.value(i);
            continue;
        }
        // Without an answer of its own the row's fate is unknown.
        if (p >= answered) {
            o.text = noAnswerText();
            ++unanswered;
            continue;
        }
        const MultipartBatchPart& part = parts[p];
        if (part.succeeded()) {
            // On success the status text is the record's id, taken from whichever of the two
            // headers names the record. An update without either still counts as done and gets a
            // missing status cell.
            QByteArray url = part.header("OData-EntityId");
            if (url.isEmpty()) url = part.header("Location");
            o.text = idFromEntityUrl(url);
            // A creation that names no record is no answer about it.
            if (operation == 0 && o.text.isEmpty()) {
                o.text = noAnswerText();
                ++unanswered;
                continue;
            }
            o.ok = true;
        } else {
            QString message = errorMessageOf(part.body);
            if (message.isEmpty()) message = QString::fromUtf8(part.statusLine);
            o.text = g.masked(QStringLiteral("ERROR: ") + message);
        }
    }
    // Deletions report theirs one by one; they can be made again safely.
    if (unanswered > 0 && operation != 2) {
        reportError(QStringLiteral("ERROR: Dynamics 365 Web API: %1 of the %2 requests of the batch got no answer "
                                   "from the service; what they did is not known")
                        .arg(unanswered)
                        .arg(pending.size()));
        // Adds up over the run. Later batches are still sent, and the run is marked failed only
        // when the input ends.
        unansweredRows += unanswered;
    }
    return true;
}

// Collects up to 501 rows starting with the one given, sends them, and hands over to
// nextStatusRow. The rows are copied because they are needed again for output after further input
// has been read.
bool DynamicsCRMSend::buildBatch(const OneRow* first) {
    // The previous batch's rows have been read by the host by now.
    bufferedRowStore.reset();
    bufferedRows.clear();
    pending.clear();
    partCount = 0;
    const OneRow* row = first;
    for (;;) {
        pending.append(partFor(row));
        char* image = bufferedRowStore.alloc(rowWriter.memRowSize(row));
        if (!image) return failAction(this, QStringLiteral("ERROR: out of memory for the rows of the batch"));
        rowWriter.writeInBufferDefault(row, image);
        bufferedRows.append(image);
        if (!isRunning(this)) return true;
        // Leaves the loop before another row is fetched; a row read here would belong to no batch.
        // nextInputRow fetches it later.
        if (++partCount >= kFullWriteBatch) break;
        row = getNextRowFromInPin(0);
        if (!row) {
            inputEnded = true;
            break;
        }
    }

    statuses = QVector<QString>(pending.size());
    const MultipartBatch batch = assembleBatch();
    PostResult result = Answered;
    // When every row was refused locally nothing is posted, and the refusal texts become the
    // statuses.
    if (!batch.isEmpty()) result = postBatch(batch);
    if (result == Stopped) return true;
    if (result == NoAnswer) {
        statuses.fill(noAnswerText());
        // The failure is held back until all rows of this batch have been output with their
        // status; nextStatusRow then ends the run.
        failAfterBatch = true;
    } else if (batch.isEmpty()) {
        for (int i = 0; i < pending.size(); ++i) statuses[i] = refusedText.value(i);
    } else {
        QVector<RowOutcome> outcomes;
        QString failure;
        if (readAnswer(&outcomes, &failure)) {
            for (int i = 0; i < outcomes.size(); ++i) statuses[i] = outcomes[i].text;
        } else {
            reportError(QStringLiteral("ERROR: Dynamics 365 Web API: ") + failure);
            statuses.fill(QStringLiteral("ERROR: ") + failure);
            failAfterBatch = true;
        }
    }
    statusRowIndex = 0;
    runFunction = &DynamicsCRMSend::nextStatusRow;
    return nextStatusRow(this);
}

// Emits one buffered row per call, with its status in the last cell. After the batch's last row it
// decides between failing, ending and collecting the next batch.
bool DynamicsCRMSend::nextStatusRow(ActionItem* a) {
    DynamicsCRMSend* w = self_(a);
    OneRow* out = w->getOutputRowForOutputPin(0);
    char** cells = out->getAllColForWrite();
    w->rowWriter.readFromBuffer(w->bufferedRows[w->statusRowIndex], cells);
    // The store holds just the current row's status text; the previous row's is released here.
    w->statusCellStore.reset();
    const QString& status = w->statuses[w->statusRowIndex];
    cells[out->sz() - 1] =
        status.isNull() ? missingCell()
                        : textCell(w->statusCellStore, reinterpret_cast<const char16_t*>(status.utf16()), status.size());
    w->setRowReadyForOutput(0);
    if (++w->statusRowIndex < w->bufferedRows.size()) return false;
    // The batch is out. Its rows stay in the store until the next batch or
    // the reset: the host reads this last one after the step returns.
    if (w->failAfterBatch) return markFailed(w);
    // inputEnded was set when the input ran out while the batch was filling, so the run ends here
    // without asking for another row.
    if (w->inputEnded) return w->unansweredRows > 0 ? markFailed(w) : true;
    w->runFunction = &DynamicsCRMSend::nextInputRow;
    return false;
}

// Reached when a full batch has been output. Input that ends exactly on a batch boundary finishes
// here, failing the run if any earlier row went unanswered.
bool DynamicsCRMSend::nextInputRow(ActionItem* a) {
    DynamicsCRMSend* w = self_(a);
    const OneRow* row = w->getNextRowFromInPin(0);
    if (!row) return w->unansweredRows > 0 ? markFailed(w) : true;
    return w->buildBatch(row);
}

bool DynamicsCRMSend::deleteBatch(ActionItem* a) {
    DynamicsCRMSend* w = self_(a);
    const OneRow* row = w->getNextRowFromInPin(0);
    if (!row) return true;
    return w->sendDeleteBatch(row);
}

// Sends up to 500 deletions and returns false to go on; runFunction stays at deleteBatch, which
// fetches the next batch's first row. Only the requests are kept, as no rows are output.
bool DynamicsCRMSend::sendDeleteBatch(const OneRow* first) {
    pending.clear();
    const OneRow* row = first;
    for (;;) {
        pending.append(partFor(row));
        if (pending.size() >= kFullDeleteBatch) break;
        row = getNextRowFromInPin(0);
        if (!row) break;
    }
    partCount = pending.size();
    const MultipartBatch batch = assembleBatch();
    QVector<RowOutcome> outcomes;
    if (!batch.isEmpty()) {
        const PostResult result = postBatch(batch);
        if (result == Stopped) return true;
        // Unlike a write batch, there are no rows to hand out first, so the run fails at once.
        if (result == NoAnswer) return markFailed(this);
        QString failure;
        if (!readAnswer(&outcomes, &failure))
            return failAction(this, QStringLiteral("ERROR: Dynamics 365 Web API: ") + failure);
    } else {
        outcomes.fill(RowOutcome(), pending.size());
        for (int i = 0; i < pending.size(); ++i) outcomes[i].text = refusedText.value(i);
    }
    // Outcomes and pending share their index, so pending[i].id names the record. A single failed
    // deletion is logged as a warning and does not fail the run.
    for (int i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].ok) continue;
        QString reason = outcomes[i].text;
        // Removes the seven characters of "ERROR: ", so the warning does not carry two severity
        // words.
        if (reason.startsWith(QLatin1String("ERROR: "))) reason = reason.mid(7);
        warnAction(this, QStringLiteral("WARNING: Dynamics 365 Web API: record '%1' was not deleted: %2")
                             .arg(pending[i].id, reason));
    }
    return false;
}
