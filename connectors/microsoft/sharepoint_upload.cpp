#include "sharepoint_upload.h"

#include "cell_format.h"
#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "drive_item_path.h"
#include "main_ui.h"
#include "platform.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/graph_batch.h"
#include "web/graph_batch_answer.h"
#include "web/http_answer.h"
#include "web/next_link_guard.h"
#include "web/url_path.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace {

const QString kStatusColumn = QStringLiteral("_statusSharepointUpload");
// A deletion waits as long as any request of the connection.
constexpr int kDeleteFinishWaitMs = 1200000;

// A cell as the text a list field receives: integers with their sign,
// doubles in the shortest form that reads back as the same number, a
// missing value as the empty text.
QString textOfCell(const OneRow* row, int index) {
    const char* c = row->col(index);
    const MetaInfo meta = row->getMetaType(index);
    if (meta.isInteger())
        return cell::isMissingInt(c) ? QString(QLatin1String("")) : QString::number(int32_t(cell::readInt(c)));
    if (meta.isDouble())
        return cell::isMissingDouble(c) ? QString(QLatin1String(""))
                                        : QString::number(cell::readDouble(c), 'g', QLocale::FloatingPointShortest);
    // A null text is turned into an empty, non-null one, so the result is non-null whichever
    // branch produced it.
    const QString t = cell::readText(c);
    return t.isNull() ? QString(QLatin1String("")) : t;
}

// Reads `want` bytes unless the file ends or fails first; the bytes read.
qint64 readFully(QFile& file, char* into, qint64 want) {
    // QFile::read may return fewer bytes than asked, so the loop asks again for the rest. It stops
    // on 0 (end of file) and on -1 (error) alike; the caller tells a short read by comparing the
    // result with `want`.
    qint64 got = 0;
    while (got < want) {
        const qint64 n = file.read(into + got, want - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

// A POST of a JSON body given on standard input: "-gs", the address, the
// bearer header, "Content-Type: application/json", "-X" "POST",
// "--data-binary" "@-".
QStringList jsonPostArguments(const QString& url, const QString& bearerHeader) {
    return QStringList{QString::fromLatin1(curl::kPlain),
                       url,
                       QStringLiteral("-H"),
                       bearerHeader,
                       QStringLiteral("-H"),
                       QStringLiteral("Content-Type: application/json"),
                       QStringLiteral("-X"),
                       QStringLiteral("POST"),
                       QStringLiteral("--data-binary"),
                       QStringLiteral("@-")};
}

}  // namespace

SharepointUpload::SharepointUpload(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp), connection(this, node) {
    category = 2;
    // The defaults, 1 for the mode and 0 for the operation, are the same values that
    // saveParameters passes to saveInt; change both places together.
    mode = readInt(node, u"mode", 1);
    operation = readInt(node, u"operation", 0);
    colID = readText(node, u"colID");
    localFile = readText(node, u"localFile");
    remotePath = readText(node, u"remotePath");
}

SharepointUpload::~SharepointUpload() = default;

ActionItem* SharepointUpload::create(XMLNode node, GlobalParameters* gp) {
    // With std::nothrow a failed allocation gives a null pointer instead of an exception, so the
    // result can be null.
    return new (std::nothrow) SharepointUpload(node, gp);
}

void SharepointUpload::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 2.98);
    saveInt(out, u"mode", mode, 1);
    saveInt(out, u"operation", operation, 0);
    saveText(out, u"colID", colID);
    saveText(out, u"localFile", localFile);
    saveText(out, u"remotePath", remotePath);
    // The connection writes its parameters into the same element, so this has to come before the
    // closing "/>".
    connection.saveParameters(out);
    out << u"/>\n";
}

// Only the connection is reset here. The row counters and the pending batch are cleared at the
// start of runFirst.
bool SharepointUpload::reset() {
    connection.reset();
    return false;
}

// The run steps replace runFunction as they go, so a new run has to be pointed back at runFirst;
// otherwise it would go on with the row step of the last run and skip the token, the site and the
// column lookups.
void SharepointUpload::selectRunFunction() { runFunction = &SharepointUpload::runFirst; }

char SharepointUpload::canRunInParallel(QString, bool* b) {
    if (b) *b = true;
    return 0;
}

// --- texts of the requests --------------------------------------------------

QByteArray SharepointUpload::fieldsBody(const QVector<QString>& names, const QVector<QString>& values,
                                        int skipColumn, bool wrapInFields) {
    // With names Title and Qty, values A and 3, no skipped column and wrapping on, the result is
    // {"fields":{"Title":"A","Qty":"3"}}.
    QByteArray out = wrapInFields ? QByteArray("{\"fields\":{") : QByteArray("{");
    // The comma depends on what was written, not on `i`: when column 0 is the skipped one, the
    // first field written has index 1 and must not follow a comma.
    bool first = true;
    for (int i = 0; i < names.size(); ++i) {
        if (i == skipColumn) continue;
        if (!first) out += ',';
        first = false;
        out += GraphBatch::jsonString(names[i]);
        out += ':';
        // A values vector shorter than the names is tolerated: the missing entries are written
        // from a null string instead of being read out of range.
        out += GraphBatch::jsonString(i < values.size() ? values[i] : QString());
    }
    out += wrapInFields ? "}}" : "}";
    return out;
}

QByteArray SharepointUpload::listCreationBody(const QString& displayName, const QVector<QString>& names,
                                              int titleColumn) {
    QByteArray out = "{\"displayName\":" + GraphBatch::jsonString(displayName) + ",\"columns\":[";
    bool first = true;
    for (int i = 0; i < names.size(); ++i) {
        // A new SharePoint list already has its own Title column, so it is not asked for again.
        // For the names Title and City with title column 0, only City is listed; with -1 no index
        // matches and every input column is created.
        if (i == titleColumn) continue;
        if (!first) out += ',';
        first = false;
        out += "{\"name\":" + GraphBatch::jsonString(names[i]) + ",\"text\":{}}";
    }
    out += "],\"list\":{\"hidden\":false,\"template\":\"GenericList\"}}";
    return out;
}

QString SharepointUpload::itemsUrl(const QString& siteId, const QString& listId) {
    return QStringLiteral("/sites/") + siteId + QStringLiteral("/lists/") + listId + QStringLiteral("/items");
}

bool SharepointUpload::itemUrl(const QString& siteId, const QString& listId, const QString& itemId, QString* url) {
    QString segment;
    if (!web::pathSegment(itemId, &segment)) return false;
    *url = itemsUrl(siteId, listId) + QLatin1Char('/') + segment;
    return true;
}

// --- first run step ---------------------------------------------------------

bool SharepointUpload::runFirst(ActionItem* item) {
    auto* self = static_cast<SharepointUpload*>(item);
    self->rowNumber = 0;
    self->refusedRows = 0;
    self->rowsInDoubt = 0;
    self->doubtReported = false;
    self->items.clear();
    self->pendingRequests = 0;
    // Any other value would write into whatever list the connection last held.
    if (self->mode == 0 && (self->operation < 0 || self->operation > 5))
        return failAction(self, QStringLiteral("Error SharePoint: unknown operation %1").arg(self->operation));

    const OneRow* row = self->getNextRowFromInPin(0);
    if (!row) return true;
    self->rowNumber = 1;
    if (self->mode == 0 && self->operation == 0) {
        // Checked before any request: nothing is sent for a table the list
        // cannot take.
        self->titleColumnIndex = row->getIndexOfColumn(QStringLiteral("Title"));
        if (self->titleColumnIndex < 0)
            warnAction(self,
                       QStringLiteral("Warning: no 'Title' column in your input table (Did you respect the case? "
                                      "SharePoint is case sensitive)."),
                       LOG_ERROR);
        if (row->getIndexOfColumn(QStringLiteral("modified")) >= 0)
            return failAction(self, QStringLiteral("Error: SharePoint forbids to have a column named 'modified'"));
    }

    if (self->connection.requestAccessToken(true) != 0) return true;
    self->getOutputRowForOutputPin(0)->copyFrom(row);
    if (self->connection.resolveSite(true)) return true;
    return self->mode != 0 ? self->runFiles(row) : self->runList(row);
}

bool SharepointUpload::runList(const OneRow* row) {
    expandedListName = expandString(connection.listName).trimmed();
    columnNames = row->getColNamesDeep();
    columnCount = columnNames.size();
    switch (operation) {
    case 0:
        if (resetList()) return true;
        break;
    case 1:
        if (connection.resolveList(true)) return true;
        break;
    case 2:
        if (connection.resolveList(true)) return true;
        if (deleteList() && isRunning(this))
            failAction(this, QStringLiteral("Error SharePoint: Cannot delete List '%1'").arg(expandedListName));
        return true;
    case 3:
    case 4:
        if (connection.resolveList(true)) return true;
        idColumnIndex = row->getIndexOfColumn(colID);
        if (idColumnIndex < 0)
            return failAction(this, QStringLiteral("Error SharePoint: column '%1' not found.").arg(colID));
        break;
    case 5:
        if (connection.resolveList(true)) return true;
        if (emptyList() && isRunning(this))
            failAction(this, QStringLiteral("Error SharePoint: Cannot empty List '%1'").arg(expandedListName));
        return true;
    }

    // Inserts run in their order: each waits for the one before it.
    items.clear();
    items.setChained(operation == 0 || operation == 1);
    items.setCreates(operation == 0 || operation == 1);
    batchBody = "{\"requests\":[";
    pendingRequests = 0;
    if (operation == 3) {
        runFunction = &SharepointUpload::nextUpdateItemRow;
        return queueUpdateItem(row);
    }
    if (operation == 4) {
        runFunction = &SharepointUpload::nextDeleteItemRow;
        return queueDeleteItem(row);
    }
    runFunction = &SharepointUpload::nextInsertItemRow;
    return queueInsertItem(row);
}

bool SharepointUpload::resetList() {
    const QString lists = GraphConnection::graphEndpoint() + QStringLiteral("sites/") + connection.siteId +
                          QStringLiteral("/lists?select=displayName,id,system");
    // The lists of the site are read and searched by display name, because the id needed for a
    // deletion is not known yet.
    if (connection.runCurl(connection.readArgs(lists), true, QByteArray()) != 0) return true;
    const QString name = expandString(connection.listName);
    bool found = false;
    const DomNode value = connection.responseRoot.childNode(u"value");
    // The search stops at the first equal name. The comparison is case-sensitive, so "Orders" does
    // not match a list called "orders".
    for (int i = 0; i < value.childCount() && !found; ++i) {
        const DomNode list = value.childNodeAt(i);
        if (nodeText(list.childNode(u"displayName")) == name) {
            connection.listOrDriveId = nodeText(list.childNode(u"id"));
            found = true;
        }
    }
    // Three outcomes meet here. No list found: go on to createList. List found and deleted: also
    // createList, which replaces the old id. List found but not deleted: empty it and keep its id
    // for the inserts.
    if (found && deleteList()) {
        // A list that cannot be deleted keeps its columns and loses its items.
        if (!isRunning(this)) return true;
        // Here emptyList succeeded, so the existing list takes the new rows and createList is
        // skipped.
        if (!emptyList()) return false;
        if (isRunning(this)) failAction(this, QStringLiteral("Error SharePoint: Cannot reset List '%1'").arg(name));
        return true;
    }
    return createList();
}

bool SharepointUpload::createList() {
    batchBody = listCreationBody(expandString(connection.listName), columnNames, titleColumnIndex);
    const QString url =
        GraphConnection::graphEndpoint() + QStringLiteral("sites/") + connection.siteId + QStringLiteral("/lists");
    int rc;
    {
        // Sent again after it reached the service, it could make a second
        // list of the same name, or find the name taken by the first.
        GraphConnection::KindScope creating(connection, curl::RequestKind::Creates);
        rc = connection.runCurl(jsonPostArguments(url, connection.bearerHeader()), true, batchBody);
    }
    if (rc != 0) {
        if (connection.lastAnswerLost)
            MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR SharepointUpload: list '%1': %2")
                                          .arg(expandString(connection.listName), QString::fromLatin1(curl::kOutcomeUnknown)));
        return true;
    }
    connection.listOrDriveId = nodeText(connection.responseRoot.childNode(u"id"));
    if (connection.listOrDriveId.isEmpty())
        return failAction(this, QStringLiteral("Error:\n\tList was not created successfully."));
    return false;
}

bool SharepointUpload::deleteList() {
    const QStringList args{QString::fromLatin1(curl::kHeadersFirst),
                           GraphConnection::graphEndpoint() + QStringLiteral("sites/") + connection.siteId +
                               QStringLiteral("/lists/") + connection.listOrDriveId,
                           QStringLiteral("-H"),
                           connection.bearerHeader(),
                           QStringLiteral("-X"),
                           QStringLiteral("DELETE")};
    // Graph answers a successful deletion with status 204 and no body, so the headers are
    // requested to have something to judge the result by.
    return connection.sendRequest(args, true, QByteArray(), QStringLiteral("204"), true) != 0;
}

bool SharepointUpload::emptyList() {
    QString url = GraphConnection::graphEndpoint() + QStringLiteral("sites/") + connection.siteId +
                  QStringLiteral("/lists/") + connection.listOrDriveId +
                  QStringLiteral("/items?expand=fields(select=id)");
    web::NextLinkGuard guard(url);
    SharepointItemBatch batch(false);
    for (;;) {
        if (connection.runCurl(connection.readArgs(url), true, QByteArray()) != 0) return true;
        // The page's nodes go with the next answer: take what is needed first.
        QStringList ids;
        const DomNode value = connection.responseRoot.childNode(u"value");
        for (int i = 0; i < value.childCount(); ++i) {
            const QString id = nodeText(value.childNodeAt(i).childNode(u"id"));
            if (!id.isEmpty()) ids << id;
        }
        const QString next = nodeText(connection.responseRoot.childNode(u"@odata.nextLink"));

        for (int k = 0; k < ids.size();) {
            batch.clear();
            for (; k < ids.size() && !batch.isFull(); ++k) {
                QString item;
                if (!itemUrl(connection.siteId, connection.listOrDriveId, ids[k], &item)) {
                    // An id the service gave that curl would fold: the item
                    // cannot be addressed, so the list cannot be emptied.
                    warnAction(this, connection.masked(QStringLiteral("WARNING SharepointUpload: item '%1' cannot be "
                                                                      "addressed: %2")
                                                           .arg(ids[k], web::refusedSegmentReason(ids[k]))));
                    return true;
                }
                batch.add(QString::number(k), QStringLiteral("DELETE"), item, QByteArray(), k);
            }
            QVector<ItemRefusal> refused;
            if (!sendBatch(batch, &refused)) return true;
            for (const ItemRefusal& r : refused) {
                if (r.status == 404) continue;  // gone already
                const QString why = r.status ? r.message : QStringLiteral("no response in the batch answer");
                const QString text = QStringLiteral("WARNING SharepointUpload: item '%1' refused: %2 %3: %4")
                                         .arg(ids[int(r.tag)], QString::number(r.status), r.code, why);
                warnAction(this, connection.masked(text));
                return true;
            }
            if (!isRunning(this)) return true;
        }
        if (next.isEmpty()) return false;
        const web::NextLinkGuard::Verdict verdict = guard.check(next);
        if (verdict != web::NextLinkGuard::Follow) {
            warnAction(this, QStringLiteral("WARNING SharepointUpload: the next-page link is refused: %1")
                                 .arg(QString::fromLatin1(web::NextLinkGuard::reason(verdict))));
            return true;
        }
        url = next;
    }
}

// --- list items ---------------------------------------------------------------

bool SharepointUpload::nextInsertItemRow(ActionItem* item) {
    auto* self = static_cast<SharepointUpload*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    // The end of the input is not counted as a row. The null row still goes on to queueInsertItem,
    // which sends what is left in the queue and ends the run.
    if (row) ++self->rowNumber;
    return self->queueInsertItem(row);
}

bool SharepointUpload::nextUpdateItemRow(ActionItem* item) {
    auto* self = static_cast<SharepointUpload*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    if (row) ++self->rowNumber;
    return self->queueUpdateItem(row);
}

bool SharepointUpload::nextDeleteItemRow(ActionItem* item) {
    auto* self = static_cast<SharepointUpload*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    if (row) ++self->rowNumber;
    return self->queueDeleteItem(row);
}

bool SharepointUpload::queueInsertItem(const OneRow* row) {
    if (!row) return flushBatch(nullptr);
    QVector<QString> values(columnCount);
    for (int i = 0; i < columnCount; ++i) values[i] = textOfCell(row, i);
    // The skip column -1 matches no index, so every input column is sent. Creating an item needs
    // the values inside a "fields" object; an update addresses "/fields" directly and sends the
    // bare object.
    return queueItem(row, QStringLiteral("POST"), itemsUrl(connection.siteId, connection.listOrDriveId),
                     fieldsBody(columnNames, values, -1, true));
}

bool SharepointUpload::queueUpdateItem(const OneRow* row) {
    if (!row) return flushBatch(nullptr);
    QString url;
    if (!itemUrlOfRow(row, &url)) return false;
    QVector<QString> values(columnCount);
    for (int i = 0; i < columnCount; ++i)
        if (i != idColumnIndex) values[i] = textOfCell(row, i);
    return queueItem(row, QStringLiteral("PATCH"), url + QStringLiteral("/fields"),
                     fieldsBody(columnNames, values, idColumnIndex, false));
}

bool SharepointUpload::queueDeleteItem(const OneRow* row) {
    if (!row) return flushBatch(nullptr);
    QString url;
    if (!itemUrlOfRow(row, &url)) return false;
    return queueItem(row, QStringLiteral("DELETE"), url, QByteArray());
}

bool SharepointUpload::itemUrlOfRow(const OneRow* row, QString* url) {
    const QString id = textOfCell(row, idColumnIndex);
    if (itemUrl(connection.siteId, connection.listOrDriveId, id, url)) return true;
    if (id.isEmpty()) {
        refuseRow(rowNumber, QStringLiteral("no item id in column '%1'").arg(colID));
    } else {
        refuseRow(rowNumber, QStringLiteral("the item id '%1' in column '%2' is refused: %3")
                                 .arg(id, colID, web::refusedSegmentReason(id)));
    }
    passOn(row);
    return false;
}

bool SharepointUpload::queueItem(const OneRow* row, const QString& method, const QString& url,
                                 const QByteArray& body) {
    // Room is made before the request is added. When row 21 arrives with 20 requests pending,
    // those 20 are posted, the count returns to 0, and row 21 opens the next batch. The result can
    // be ignored, because it is false for any non-null row.
    flushBatch(row);
    // The request id is the position in the batch, starting at "0" each time, so it is unique
    // within one batch only. The row number travels along as the tag and identifies the row in
    // messages.
    items.add(QString::number(pendingRequests), method, url, body, rowNumber);
    ++pendingRequests;
    // The row goes to the output before its request is sent, so a later refusal shows up in the
    // log and in the run's result, not in the output row.
    passOn(row);
    return false;
}

void SharepointUpload::passOn(const OneRow* row) {
    getOutputRowForOutputPin(0)->copyFrom(row);
    setRowReadyForOutput(0);
}

bool SharepointUpload::flushBatch(const OneRow* row) {
    if (row && pendingRequests < GraphBatch::kMaxRequests) return false;
    if (!items.isEmpty()) {
        QVector<ItemRefusal> refused;
        sendBatch(items, &refused);
        reportRefusals(refused);
    }
    items.clear();
    batchBody = "{\"requests\":[";
    pendingRequests = 0;
    // A lost answer has failed the action: the run ends here.
    if (!isRunning(this)) reportRowsInDoubt();
    if (row) return false;
    reportRowsInDoubt();
    // Every row was passed on; a row the service refused fails the run.
    if (refusedRows > 0) markFailed(this);
    return true;
}

bool SharepointUpload::sendBatch(SharepointItemBatch& batch, QVector<ItemRefusal>* refused) {
    // A batch of inserts that reached the service may have been carried out
    // although its answer was lost: sent again, it would insert its rows twice.
    GraphConnection::KindScope kind(connection,
                          batch.createsRecords() ? curl::RequestKind::Creates : curl::RequestKind::Repeatable);
    for (int retry = 0;; ++retry) {
        batchBody = batch.body();
        const QStringList args =
            jsonPostArguments(GraphConnection::graphEndpoint() + QStringLiteral("$batch"), connection.bearerHeader());
        if (connection.runCurl(args, true, batchBody) != 0) {
            if (connection.lastAnswerLost) batch.answerLost(refused);
            batch.clear();
            return false;
        }
        int waitSeconds = -1;
        batch.judge(connection.responseRoot, refused, &waitSeconds);
        if (batch.isEmpty()) return true;
        if (retry >= connection.nRetry) {
            batch.refuseRemaining(refused);
            return true;
        }
        platform::Sleep(GraphBatchAnswer::retryPauseMs(retry + 1, waitSeconds));
        if (!isRunning(this)) {
            batch.clear();
            return false;
        }
    }
}

void SharepointUpload::refuseRow(qint64 row, const QString& why) {
    // A refusal does not stop the run. The count is read by flushBatch at the end of the input,
    // which then marks the run as failed.
    ++refusedRows;
    MainUI::addLog(LOG_ERROR,
                   connection.masked(QStringLiteral("ERROR SharepointUpload: row %1 refused: %2").arg(row).arg(why)));
}

void SharepointUpload::reportRowsInDoubt() {
    if (rowsInDoubt == 0 || doubtReported) return;
    doubtReported = true;
    MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR SharepointUpload: %1 row(s) in doubt: the service may have stored "
                                             "them; they were not sent again")
                                  .arg(rowsInDoubt));
}

void SharepointUpload::reportRefusals(const QVector<ItemRefusal>& refused) {
    for (const ItemRefusal& r : refused) {
        if (r.inDoubt) {
            ++refusedRows;
            ++rowsInDoubt;
            MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR SharepointUpload: row %1: %2")
                                          .arg(r.tag)
                                          .arg(QString::fromLatin1(curl::kOutcomeUnknown)));
        } else if (r.status == 0) {
            refuseRow(r.tag, QStringLiteral("no response in the batch answer"));
        } else if (r.status == 424 && r.dependedOn >= 0) {
            refuseRow(r.tag, QStringLiteral("%1 %2: depends on row %3")
                                 .arg(QString::number(r.status), r.code, QString::number(r.dependedOn)));
        } else {
            refuseRow(r.tag, QStringLiteral("%1 %2: %3").arg(r.status).arg(r.code, r.message));
        }
    }
}

// --- files ----------------------------------------------------------------------

bool SharepointUpload::runFiles(const OneRow* row) {
    // The drive's id is kept in connection.listOrDriveId, the member that holds the list id in
    // mode 0; itemPathOfRow reads it from there.
    if (connection.resolveDrive(true)) return true;
    OneRow* out = getOutputRowForOutputPin(0);
    const int n = row->sz();
    // The row has to be widened before index `n`, the new last column, can be given a name and a
    // type.
    out->setNumberOfColumns(n + 1);
    out->setColName(n, kStatusColumn);
    out->setMetaType(n, MetaInfo(MetaInteger, -1));

    // remotePath and localFile hold names of input columns; the paths are read from those columns
    // for each row.
    remoteColumnIndex = row->getIndexOfColumn(remotePath);
    if (remoteColumnIndex < 0)
        return failAction(this, QStringLiteral("Error Sharepoint: column '%1' not found.").arg(remotePath));
    // A deletion needs no local file, so the local column is looked up only after this branch.
    if (mode != 1) {
        runFunction = &SharepointUpload::nextDeleteFileRow;
        return deleteFile(row);
    }
    localColumnIndex = row->getIndexOfColumn(localFile);
    if (localColumnIndex < 0)
        return failAction(this, QStringLiteral("Error Sharepoint: column '%1' not found.").arg(localFile));
    runFunction = &SharepointUpload::nextUploadRow;
    return uploadFile(row);
}

bool SharepointUpload::nextUploadRow(ActionItem* item) {
    auto* self = static_cast<SharepointUpload*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    // Each file is finished within its own step, so unlike the list steps nothing is pending at
    // the end of the input.
    if (!row) return true;
    ++self->rowNumber;
    return self->uploadFile(row);
}

bool SharepointUpload::nextDeleteFileRow(ActionItem* item) {
    auto* self = static_cast<SharepointUpload*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    if (!row) return true;
    ++self->rowNumber;
    return self->deleteFile(row);
}

bool SharepointUpload::itemPathOfRow(const OneRow* row, QString* shown, QString* itemPath) {
    *shown = driveitem::cleanPath(expandString(textOfCell(row, remoteColumnIndex)));
    if (driveitem::itemPath(connection.siteId, connection.listOrDriveId, *shown, itemPath)) return true;
    fileStatus = 1;
    warnAction(this, QStringLiteral("WARNING SharepointUpload: row %1: %2; nothing is sent")
                         .arg(rowNumber)
                         .arg(driveitem::refusedText(*shown)));
    return false;
}

bool SharepointUpload::uploadFile(const OneRow* row) {
    emitRowWithExtraCell(this, row, reinterpret_cast<char*>(&fileStatus));
    fileStatus = 0;
    const QString localPath = expandFile(textOfCell(row, localColumnIndex));
    const QFileInfo local(localPath);
    if (localPath.isEmpty() || !local.isFile()) {
        fileStatus = 3;
        return false;
    }
    QString shown, path;
    if (!itemPathOfRow(row, &shown, &path)) return false;
    const QString url = GraphConnection::graphEndpoint() + path;
    const qint64 size = local.size();
    // The content PUT, the session request and its ranges keep their
    // reruns: each puts the same bytes at the same path (a session stores
    // the file once, when its last range has come), so a rerun can make no
    // second copy.
    if (size < kSessionThreshold) {
        // curl reads the file itself; the absolute path keeps a name like
        // "-" from being taken as standard input.
        const QStringList args{QString::fromLatin1(curl::kHeadersFirst),
                               url + QStringLiteral(":/content"),
                               QStringLiteral("-H"),
                               connection.bearerHeader(),
                               QStringLiteral("-X"),
                               QStringLiteral("PUT"),
                               QStringLiteral("-T"),
                               local.absoluteFilePath()};
        fileStatus = connection.sendRequest(args, true, QByteArray(), QStringLiteral("200"), true);
    } else {
        fileStatus = uploadInSession(url, local.absoluteFilePath(), shown, size);
    }
    if (fileStatus == 0) fileStatus = checkUnchanged(local, shown);
    return false;
}

int SharepointUpload::checkUnchanged(const QFileInfo& atStart, const QString& shown) {
    QFileInfo now(atStart.absoluteFilePath());
    now.refresh();
    if (now.exists() && now.size() == atStart.size() && now.lastModified() == atStart.lastModified()) return 0;
    warnAction(this, QStringLiteral("WARNING SharepointUpload: '%1' changed during its upload (%2 bytes at the "
                                    "start, %3 now); the stored copy of '%4' is not the file")
                         .arg(atStart.absoluteFilePath(), QString::number(atStart.size()),
                              QString::number(now.exists() ? now.size() : 0), shown));
    return 1;
}

// Opens an upload session, sends the file in ranges in ascending order and returns 0 on success, 1
// on any failure. `size` was measured by the caller and fixes the total named in every range, so
// bytes appended to the file later are not sent.
int SharepointUpload::uploadInSession(const QString& url, const QString& localPath, const QString& shown, qint64 size) {
    const QStringList sessionArgs{QString::fromLatin1(curl::kPlain),
                                  url + QStringLiteral(":/createUploadSession"),
                                  QStringLiteral("-H"),
                                  connection.bearerHeader(),
                                  QStringLiteral("-X"),
                                  QStringLiteral("POST"),
                                  QStringLiteral("-H"),
                                  QStringLiteral("Content-Length:0")};
    if (connection.sendRequest(sessionArgs, true, QByteArray(), QStringLiteral("200"), true) != 0) return 1;
    // The address is copied before the first chunk is sent, because the answer to that chunk takes
    // the place of this one.
    const QString uploadUrl = nodeText(connection.responseRoot.childNode(u"uploadUrl"));
    if (!uploadUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        warnAction(this, QStringLiteral("WARNING SharepointUpload: no upload address for '%1'").arg(shown));
        return 1;
    }

    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        warnAction(this,
                   QStringLiteral("WARNING SharepointUpload: cannot read '%1': %2").arg(localPath, file.errorString()));
        return 1;
    }
    // One buffer serves all chunks. It starts uninitialized, which is fine because only chunks
    // read in full are sent from it.
    QByteArray buffer(int(kChunkSize), Qt::Uninitialized);
    for (qint64 offset = 0; offset < size;) {
        // The last range is usually shorter: a file of 10000000 bytes gives two chunks of 3932160
        // bytes and one of 2135680.
        const qint64 want = qMin(kChunkSize, size - offset);
        const qint64 n = readFully(file, buffer.data(), want);
        if (n != want) {
            // A read error or a file that shrank: no chunk goes with bytes
            // that are not the file's.
            warnAction(this, QStringLiteral("WARNING SharepointUpload: cannot read '%1': %2 of %3 bytes read")
                                 .arg(localPath, QString::number(offset + n), QString::number(size)));
            return 1;
        }
        // The upload address carries its own key: no bearer token goes to
        // it, and it stays off the command line.
        const QString range =
            QStringLiteral("Content-Range: bytes %1-%2/%3").arg(offset).arg(offset + n - 1).arg(size);
        // The end of a Content-Range is inclusive, hence the -1 in the range above: the
        // 10000000-byte file starts with "bytes 0-3932159/10000000" and ends with "bytes
        // 7864320-9999999/10000000".
        const QStringList chunkArgs{QString::fromLatin1(curl::kPlain),
                                    QStringLiteral("--url"),
                                    uploadUrl,
                                    QStringLiteral("-X"),
                                    QStringLiteral("PUT"),
                                    QStringLiteral("-H"),
                                    QStringLiteral("Content-Length: %1").arg(n),
                                    QStringLiteral("-H"),
                                    range,
                                    QStringLiteral("--data-binary"),
                                    QStringLiteral("@-")};
        // fromRawData does not copy the bytes, so the buffer must stay unchanged until the request
        // returns; it is refilled only in the next round.
        if (connection.sendRequest(chunkArgs, true, QByteArray::fromRawData(buffer.constData(), int(n)),
                                   QStringLiteral("200"), true) != 0)
            return 1;
        offset += n;
    }
    // The last range is answered with the file's item; anything else means
    // the service did not put the file together.
    if (nodeText(connection.responseRoot.childNode(u"id")).isEmpty()) {
        warnAction(this, QStringLiteral("WARNING SharepointUpload: the upload of '%1' was not completed").arg(shown));
        return 1;
    }
    return 0;
}

bool SharepointUpload::deleteFile(const OneRow* row) {
    emitRowWithExtraCell(this, row, reinterpret_cast<char*>(&fileStatus));
    QString shown, path;
    if (!itemPathOfRow(row, &shown, &path)) return false;
    fileStatus = 99;
    if (!isRunning(this)) return true;
    QStringList args{QString::fromLatin1(curl::kHeadersFirst), GraphConnection::graphEndpoint() + path,
                     QStringLiteral("-H"), connection.bearerHeader(), QStringLiteral("-X"), QStringLiteral("DELETE")};
    args << connection.extraCurlArgs;
    int triesLeft = connection.nRetry;
    bool renewed = false;
    // A run that brought no usable answer: warned, then run again while
    // tries are left. false: go on; true: *done is the step's result.
    auto failedTry = [&](const QString& warning, bool* done) {
        MainUI::addLog(LOG_WARNING, warning);
        if (--triesLeft < 0) {
            warnAction(this, QStringLiteral("cURL ERROR: DELETE request"), LOG_WARNING);
            *done = false;
            return true;
        }
        if (!isRunning(this)) {
            *done = true;
            return true;
        }
        return false;
    };
    for (;;) {
        bool done = false;
        const CurlResult run = connection.runOnProcess(args, QByteArray(), kDeleteFinishWaitMs);
        const http::HeaderSplit split = run.ok() ? http::stripHeaderBlocks(run.output) : http::HeaderSplit();
        if (split.statusCode.isEmpty()) {
            // No answer: curl failed, was stopped at its wait, or printed nothing.
            fileStatus = run.exitCode;
            if (failedTry(QStringLiteral("Sharepoint warning: curl error code=%1.").arg(run.exitCode), &done))
                return done;
            continue;
        }
        // A file already missing is gone either way.
        if (split.statusCode == QLatin1String("204") || split.statusCode == QLatin1String("404")) {
            fileStatus = 0;
            return false;
        }
        const QByteArray body = split.body.startsWith('{') ? split.body : QByteArray();
        const DomNode root = connection.parseAnswer(body);
        if (!body.isEmpty() && !connection.answerWhole()) {
            // Cut short: not even a code read before the cut is trusted.
            fileStatus = split.statusCode.toInt();
            if (failedTry(QStringLiteral("Sharepoint warning: the answer to the deletion of '%1' (HTTP %2) was cut "
                                         "short.")
                              .arg(shown, split.statusCode),
                          &done))
                return done;
            continue;
        }
        const bool isError = root.name() && QString::fromUtf16(root.name()) == QLatin1String("error");
        const QString code = isError ? nodeText(root.childNode(u"code")) : QString();
        if (code == QLatin1String("TokenExpired") && !renewed) {
            renewed = true;
            if (connection.renewBearer(&args)) {
                if (!isRunning(this)) return true;
                continue;
            }
        }
        fileStatus = split.statusCode.toInt();
        warnAction(this, connection.masked(QStringLiteral("WARNING SharepointUpload: cannot delete '%1': %2 %3")
                                               .arg(shown, split.statusCode, code)));
        return false;
    }
}
