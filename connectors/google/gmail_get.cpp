#include "gmail_get.h"

#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "files/attachment_file_name.h"
#include "main_ui.h"
#include "platform.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/url_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <new>

namespace gmail {

// Qt's default decoder reads the standard alphabet and drops other characters, so "-" and "_" are
// mapped first; otherwise their bits would be lost and the rest would shift. Example: "-_8"
// becomes "+/8", which gives the two bytes FB FF.
QByteArray decodeBase64Url(const QString& text) {
    QByteArray b = text.toLatin1();
    for (char& c : b) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    return QByteArray::fromBase64(b);
}

// Entry 0 of the split is the media type, so the search for parameters starts at 1. Example: for
// text/plain; Charset="ISO-8859-1" the parameter name matches without regard to case, the closing
// quote stands at index 11, mid(1, 10) takes the text between the quotes, and the result is
// iso-8859-1.
QByteArray charsetOf(const QString& contentType) {
    const QStringList params = contentType.split(QLatin1Char(';'));
    for (int k = 1; k < params.size(); ++k) {
        const QString p = params[k].trimmed();
        const int eq = p.indexOf(QLatin1Char('='));
        // An entry with no "=" or with nothing before it has no parameter name and is passed over.
        if (eq <= 0 || p.left(eq).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0) continue;
        QString v = p.mid(eq + 1).trimmed();
        if (v.startsWith(QLatin1Char('"'))) v = v.mid(1, v.indexOf(QLatin1Char('"'), 1) - 1);
        return v.trimmed().toLatin1().toLower();
    }
    return QByteArray();
}

// The charset names are compared as lower case text, the form charsetOf returns. ASCII is a subset
// of UTF-8, so us-ascii needs no codec of its own.
QString decodeText(const QByteArray& bytes, const QByteArray& charset) {
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii")
        return QString::fromUtf8(bytes);
    // codecForName gives null for a name Qt does not know, and the bytes are then read as UTF-8.
    // The codec belongs to Qt and must not be deleted here.
    QTextCodec* codec = QTextCodec::codecForName(charset);
    return codec ? codec->toUnicode(bytes) : QString::fromUtf8(bytes);
}

// Ids and file names come from outside and may hold line breaks; a name such as "a", newline, "b"
// is logged as "a?b" and stays on its line. The parameter is a copy, so the caller's text, which
// is still needed for paths and requests, does not change.
QString printable(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20) c = QLatin1Char('?');
    return text;
}

}  // namespace gmail

namespace {

// The value text of the first header of that name, exactly as written.
QString headerText(const DomNode& headers, const QString& name, Qt::CaseSensitivity cs = Qt::CaseSensitive) {
    // Entries without a name are passed over. When nothing matches, the result is an empty text,
    // which walkPart takes to mean that the part has no such header.
    for (int i = 0; i < headers.childCount(); ++i) {
        const DomNode h = headers.childNodeAt(i);
        const char16_t* n = h.childNode(u"name").text(0);
        if (n && QString::fromUtf16(n).compare(name, cs) == 0) return nodeText(h.childNode(u"value"));
    }
    return QString();
}

// The address path of a message, or of something below it; false when a
// value cannot be one path segment ("", "." and "..": the request would
// reach another address).
bool messagePath(const QString& id, QString* path, const QString& below = QString(), const QString& sub = QString()) {
    QString segment;
    if (!web::pathSegment(id, &segment)) return false;
    QString p = QStringLiteral("/gmail/v1/users/me/messages/") + segment;
    if (!below.isEmpty()) {
        p += QLatin1Char('/') + below;
        if (!sub.isNull()) {
            QString subSegment;
            if (!web::pathSegment(sub, &subSegment)) return false;
            p += QLatin1Char('/') + subSegment;
        }
    }
    *path = p;
    return true;
}

// Why a value could not go into the path, for a log line.
QString refusedId(const QString& value) {
    return QStringLiteral("its id '%1' cannot stand in an address: %2")
        .arg(gmail::printable(value), web::refusedSegmentReason(value));
}

// The order is tied to the fixed cell numbers in buildRow: 0 and 1 for the ids, 2 to 7 for the
// header fields, 8 to 10 for snippet, type and labels, 11 and 12 for the two bodies. The optional
// columns start at 13, so a name added here shifts those numbers and attachmentsColumn too.
const char16_t* const kColumns[] = {u"id",      u"threadId", u"From",      u"To",        u"CC",
                                    u"BCC",     u"Subject",  u"Date",      u"Snippet",   u"MimeType",
                                    u"labelIds", u"text/plain", u"text/html"};

}  // namespace

// Each default given here is given again in saveParameters. The pairs have to stay equal, so that
// a setting absent from the node reads back as the value it stood for when saved.
GMailGet::GMailGet(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp), listClient(this, node), batchClient(this, node), attachmentClient(this, node) {
    category = 1;
    inputPinCount = 0;
    unseenOnly = readBool(node, u"unseenOnly", false);
    extractHeaders = readBool(node, u"extractHeaders", false);
    saveInline = readBool(node, u"saveInline", false);
    saveNotInline = readBool(node, u"saveNotInline", false);
    actionIdx = readInt(node, u"actionIdx", 0);
    afterReadIdx = readInt(node, u"afterReadIdx", 0);
    attachDir = readText(node, u"attachDir", QStringLiteral(":/attachment"));
    overwriteAttach = readBool(node, u"overwriteAttach", false);
    savePngGif = readBool(node, u"savePngGif", false);
    saveJpg = readBool(node, u"saveJpg", false);
    delReadOnly = readBool(node, u"delReadOnly", true);
    hardDelete = readBool(node, u"hardDelete", false);
    nbDays = readInt(node, u"nbDays", 0);
    userQuery = readText(node, u"userQuery");
    getInbox = readBool(node, u"getInbox", true);
    getStarred = readBool(node, u"getStarred", false);
    getSnoozed = readBool(node, u"getSnoozed", false);
    getSent = readBool(node, u"getSent", false);
    getDrafts = readBool(node, u"getDrafts", false);
    getBin = readBool(node, u"getBin", false);
    getAll = readBool(node, u"getAll", false);
    getSpam = readBool(node, u"getSpam", false);
}

GMailGet::~GMailGet() = default;

// With nothrow, a failed allocation of the object gives null instead of an exception.
ActionItem* GMailGet::create(XMLNode node, GlobalParameters* gp) { return new (std::nothrow) GMailGet(node, gp); }

// The settings of listClient go into the same element, so they must be written before the closing
// "/>". The three clients are all constructed from that one node, which is why saving one of them
// is enough.
void GMailGet::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 2.36);
    saveBool(out, u"unseenOnly", unseenOnly, false);
    saveBool(out, u"extractHeaders", extractHeaders, false);
    saveBool(out, u"saveInline", saveInline, false);
    saveBool(out, u"saveNotInline", saveNotInline, false);
    saveInt(out, u"afterReadIdx", afterReadIdx, 0);
    saveInt(out, u"actionIdx", actionIdx, 0);
    saveText(out, u"attachDir", attachDir, QStringLiteral(":/attachment"));
    saveBool(out, u"overwriteAttach", overwriteAttach, false);
    saveBool(out, u"savePngGif", savePngGif, false);
    saveBool(out, u"saveJpg", saveJpg, false);
    saveBool(out, u"delReadOnly", delReadOnly, true);
    saveBool(out, u"hardDelete", hardDelete, false);
    saveInt(out, u"nbDays", nbDays, 0);
    saveText(out, u"userQuery", userQuery);
    saveBool(out, u"getInbox", getInbox, true);
    saveBool(out, u"getStarred", getStarred, false);
    saveBool(out, u"getSnoozed", getSnoozed, false);
    saveBool(out, u"getSent", getSent, false);
    saveBool(out, u"getDrafts", getDrafts, false);
    saveBool(out, u"getBin", getBin, false);
    saveBool(out, u"getAll", getAll, false);
    saveBool(out, u"getSpam", getSpam, false);
    listClient.saveParameters(out);
    out << u"/>\n";
}

bool GMailGet::releaseBuffers() {
    rowBuffer.deepReset(0);
    return false;
}

// Each run has to start at runFirst, because runFirst later replaces runFunction with the step
// that fits the mode.
void GMailGet::selectRunFunction() { runFunction = &GMailGet::runFirst; }

bool GMailGet::reset() {
    // A run the host ended early: the messages already handled get their
    // action; a run that ended by itself has sent everything.
    if (!finished) sendPageAction();
    finished = true;
    pendingActions.clear();
    pageIds.clear();
    pageAnswers.clear();
    pageStatuses.clear();
    readBatch.clear();
    messagesNode = DomNode();
    listClient.stop();
    batchClient.stop();
    attachmentClient.stop();
    rowBuffer.deepReset(0);
    return false;
}

// Builds the search from the settings. Reading unseen mail from the inbox gives "is:unread
// in:inbox"; deleting with delReadOnly and nbDays 7 gives "is:read in:inbox before:" followed by
// the day one week ago. When no first term applies, the text merely starts with a space. The
// output is written only on success, and runFirst ends the run on false.
bool GMailGet::searchText(QString* text) const {
    QString t;
    if (readMode()) {
        if (unseenOnly) t = QStringLiteral("is:unread");
    } else if (delReadOnly) {
        t = QStringLiteral("is:read");
    }
    if (getInbox) t += QStringLiteral(" in:inbox");
    if (getStarred) t += QStringLiteral(" is:starred");
    if (getSnoozed) t += QStringLiteral(" in:snoozed");
    if (getSent) t += QStringLiteral(" in:sent");
    if (getDrafts) t += QStringLiteral(" in:draft");
    if (getBin) t += QStringLiteral(" in:trash");
    if (getAll) t += QStringLiteral(" in:all");
    if (getSpam) t += QStringLiteral(" in:spam");
    // The age limit belongs to delete mode alone; nbDays has no effect on reading, and 0 means no
    // limit.
    if (!readMode() && nbDays != 0) {
        QString bad;
        const QDate today = platform::today(&bad);
        // Without the date the search would find every message to delete.
        if (!today.isValid()) {
            // The method is const, but reporting the failure changes the state of the action,
            // hence the cast.
            failAction(const_cast<GMailGet*>(this),
                       QStringLiteral("ERROR: QUILLANE_TODAY is '%1', not a date written YYYY-MM-DD\n").arg(bad));
            return false;
        }
        t += QStringLiteral(" before:") + today.addDays(-nbDays).toString(QStringLiteral("yyyy/MM/dd"));
    }
    if (!userQuery.isEmpty()) t += QLatin1Char(' ') + userQuery;
    *text = t;
    return true;
}

// Lists the page that pageToken names; runFirst clears the token, so the first request asks for
// the start of the list. On success the token is replaced by the one for the following page, and
// an empty token later tells turnPage that this page was the last.
bool GMailGet::listPage(bool first) {
    // The page token comes from the answer: encoded, it stays one value.
    const QString url = GmailClient::apiUrl(QStringLiteral("/gmail/v1/users/me/messages?q=") + searchQuery +
                                            QStringLiteral("&pageToken=") + percentEncode(pageToken));
    const QStringList args = {QStringLiteral("-gs"), url, QStringLiteral("-H"), listClient.bearerHeader(),
                              QStringLiteral("-X"), QStringLiteral("GET")};
    // The node and the count are cleared before the request, so that after a failure nothing
    // refers to the page before.
    messagesNode = DomNode();
    pageCount = 0;
    if (listClient.runJsonRequest(args, false, QByteArray()) != 0) return false;
    const DomNode root = listClient.responseRoot;
    pageToken = nodeText(root.childNode(u"nextPageToken"));
    messagesNode = root.childNode(u"messages");
    pageCount = messagesNode.childCount();
    if (first || (readMode() && pageCount > 0))
        MainUI::addLog(LOG_INFO, QStringLiteral("Processing %1 mails ...").arg(pageCount));
    pageIds.clear();
    // The ids are kept as text because listClient is used again for the after-read and delete
    // requests, while the ids are still needed for those requests and for messages in the log.
    for (int i = 0; i < pageCount; ++i) pageIds << nodeText(messagesNode.childNodeAt(i).childNode(u"id"));
    return true;
}

bool GMailGet::fetchPage() {
    readBatch.clear();
    pageAnswers = QVector<QByteArray>(pageIds.size());
    pageStatuses = QVector<int>(pageIds.size(), 0);
    QVector<int> pageOfItem;  // the page index of each batch item
    for (int i = 0; i < pageIds.size(); ++i) {
        const QString id = gmail::printable(pageIds[i]);
        QString path;
        if (!messagePath(pageIds[i], &path)) {
            warnAction(this, QStringLiteral("WARNING: Gmail message could not be read: %1").arg(refusedId(pageIds[i])));
            continue;
        }
        GmailBatch::Request r;
        r.requestLine = "GET " + path.toUtf8();
        const MultipartBatch::Verdict v = readBatch.add(r);
        if (v != MultipartBatch::Added) {
            warnAction(this, QStringLiteral("WARNING: Gmail message %1 could not be read: %2")
                                 .arg(id, QString::fromLatin1(MultipartBatch::describe(v))));
            continue;
        }
        pageOfItem << i;
    }
    if (!readBatch.run(batchClient, batchClient.nRetry)) return false;
    const QVector<GmailBatch::Result>& results = readBatch.results();
    for (int k = 0; k < results.size(); ++k) {
        const GmailBatch::Result& r = results[k];
        const int i = pageOfItem[k];
        const QString id = gmail::printable(pageIds[i]);
        if (GmailBatch::needsRerun(r)) {
            // One arg() for all: a value holding "%2" is not replaced again.
            failAction(this, QStringLiteral("ERROR: Gmail message %1 could not be read after %2 attempts: %3")
                                 .arg(id, QString::number(batchClient.nRetry + 1), GmailBatch::describe(r)));
            return false;
        }
        if (r.status < 200 || r.status >= 300) {
            warnAction(this, QStringLiteral("WARNING: Gmail message %1 could not be read: HTTP %2")
                                 .arg(id, QString::number(r.status)));
            continue;
        }
        pageAnswers[i] = r.body;
        pageStatuses[i] = r.status;
    }
    return true;
}

bool GMailGet::turnPage() {
    sendPageAction();
    if (pageToken.isEmpty()) {
        finished = true;
        return false;
    }
    // A service that names a page again would have its messages output and
    // changed again, page after page.
    if (!pages.take(pageToken)) {
        finished = true;
        return !failAction(this, QStringLiteral("ERROR: Gmail: ") + web::PageCursorGuard::repeatedText());
    }
    if (!listPage(false)) return false;
    if (pageCount == 0) {
        finished = true;
        return false;
    }
    if (!pages.takePage(pageIds.join(QLatin1Char('\n')).toUtf8())) {
        finished = true;
        pageIds.clear();
        pageCount = 0;
        return !failAction(this, QStringLiteral("ERROR: Gmail: ") + web::PageCursorGuard::repeatedText());
    }
    rowIndex = 0;
    return true;
}

bool GMailGet::runFirst(ActionItem* self) {
    auto* a = static_cast<GMailGet*>(self);
    a->jsonWriter.reset(new JsonWriter(a->listClient.arrayItemName()));
    a->rowBuffer.reset();
    a->rowIndex = 0;
    a->pendingActions.clear();
    a->pageIds.clear();
    a->pageAnswers.clear();
    a->pageStatuses.clear();
    a->pages.clear();
    a->finished = true;  // nothing pending until the first page is listed
    if (a->listClient.refreshAccessToken(false) != 0) return true;
    QString text;
    if (!a->searchText(&text)) return true;
    a->searchQuery = formUrlEncode(text);
    a->pageToken.clear();
    if (!a->listPage(true)) return true;
    a->pages.takePage(a->pageIds.join(QLatin1Char('\n')).toUtf8());
    a->finished = false;

    if (!a->readMode()) {
        a->runFunction = &GMailGet::nextDeleteStep;
        return nextDeleteStep(a);
    }
    if (a->pageCount > 0 && !a->fetchPage()) return true;
    OneRow* out = a->getOutputRowForOutputPin(0);
    QStringList names;
    for (const char16_t* c : kColumns) names << QString::fromUtf16(c);
    if (a->extractHeaders) names << QStringLiteral("headers");
    const bool saving = a->saveInline || a->saveNotInline;
    a->attachmentsColumn = a->extractHeaders ? 14 : 13;
    if (saving) names << QStringLiteral("attachments");
    out->setNumberOfColumns(names.size());
    out->setColName(names);
    if (saving) {
        a->attachmentFolder = a->expandFile(a->attachDir);
        if (!a->attachmentFolder.endsWith(QLatin1Char('/'))) a->attachmentFolder += QLatin1Char('/');
        // A folder that cannot be made shows as files that cannot be saved.
        QDir().mkpath(a->attachmentFolder);
    }
    a->runFunction = &GMailGet::nextMessageRow;
    return nextMessageRow(a);
}

// Gives one row per call and returns true when no message is left. Messages without a usable
// answer are passed over inside the loop, even across pages, so a false return means that a row is
// ready.
bool GMailGet::nextMessageRow(ActionItem* self) {
    auto* a = static_cast<GMailGet*>(self);
    a->rowBuffer.reset();
    for (;;) {
        // The order matters: turnPage sets up pageIds and rowIndex, and only then can fetchPage
        // read the new messages. The first page was already fetched by runFirst.
        if (a->rowIndex >= a->pageCount && (!a->turnPage() || !a->fetchPage())) return true;
        // The index moves on before the message is examined, so one that gives no row is not tried
        // again.
        const int i = a->rowIndex++;
        if (a->pageAnswers[i].isNull() || !a->buildRow(i)) continue;
        // After-read action: only for a message whose row goes out with all
        // its files saved.
        bool wanted = a->afterReadIdx == 2;
        // Only messages that carry the UNREAD label need to be marked as read; the others are
        // spared a request. The labels come from the tree buildRow has just parsed into
        // batchClient, and that tree is still there because attachments are fetched through
        // attachmentClient.
        if (a->afterReadIdx == 1) {
            const DomNode labels = a->batchClient.responseRoot.childNode(u"labelIds");
            for (int k = 0; k < labels.childCount() && !wanted; ++k) {
                const char16_t* t = labels.childNodeAt(k).text(0);
                wanted = t && QString::fromUtf16(t) == QLatin1String("UNREAD");
            }
        }
        if (wanted && a->messageSaved)
            a->pendingActions << a->pageIds[i];
        else if (wanted)
            warnAction(a, QStringLiteral("WARNING: Gmail message %1 is left unchanged: not all of its attachments "
                                         "were saved")
                              .arg(gmail::printable(a->pageIds[i])));
        a->setRowReadyForOutput(0);
        return false;
    }
}

// Handles one message per call without giving a row; the deletion itself waits for the page to be
// used up. With three messages on the only page, three calls queue one id each, and the fourth
// sends all three through turnPage and ends the run.
bool GMailGet::nextDeleteStep(ActionItem* self) {
    auto* a = static_cast<GMailGet*>(self);
    a->rowBuffer.reset();
    if (a->rowIndex >= a->pageCount && !a->turnPage()) return true;
    // The index is valid even after a page turn, because turnPage returns true only for a page
    // with at least one message and sets rowIndex to 0.
    a->pendingActions << a->pageIds[a->rowIndex];
    ++a->rowIndex;
    return false;
}

// --- message rows -------------------------------------------------------

char* GMailGet::jsonToColumn(const DomNode& node) {
    if (node.isEmpty()) return missingCell();
    if (node.text(0)) return node.textCell(0);
    int length = 0;
    const char16_t* json = jsonWriter->createJsonString(node, &length);
    return json ? textCell(rowBuffer, json, length - 1) : missingCell();
}

char* GMailGet::headerToColumn(const char16_t* name, const DomNode& headers) {
    for (int i = 0; i < headers.childCount(); ++i) {
        const DomNode h = headers.childNodeAt(i);
        const char16_t* n = h.childNode(u"name").text(0);
        if (!n) continue;
        const char16_t* w = name;
        // Both texts are walked together and count as equal only if they end together, so "To"
        // does not match a header that merely begins with it. The first match wins.
        while (*n && *n == *w) {
            ++n;
            ++w;
        }
        if (*n == 0 && *w == 0) return jsonToColumn(h.childNode(u"value"));
    }
    return missingCell();
}

char* GMailGet::base64UrlToColumn(const DomNode& data, const QByteArray& charset) {
    const QString text = gmail::decodeText(gmail::decodeBase64Url(nodeText(data)), charset);
    return textCell(rowBuffer, reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

bool GMailGet::buildRow(int index) {
    const QString id = gmail::printable(pageIds[index]);
    if (!batchClient.parseAnswer(pageAnswers[index])) {
        warnAction(this, QStringLiteral("WARNING: Gmail message %1 could not be read: HTTP %2, the answer is not JSON")
                             .arg(id, QString::number(pageStatuses[index])));
        return false;
    }
    const DomNode root = batchClient.responseRoot;
    const DomNode payload = root.childNode(u"payload");
    // A success status does not make a message: an error object, or an
    // answer without the message's id and payload, gives no row (and so no
    // after-read action).
    QString why;
    const DomNode error = root.childNode(u"error");
    if (!error.isEmpty()) {
        const QString message = error.childCount() ? nodeText(error.childNode(u"message")) : nodeText(error);
        why = QStringLiteral("the answer is an error: %1").arg(batchClient.masked(gmail::printable(message)));
    } else if (root.childNode(u"id").isEmpty() || payload.isEmpty()) {
        why = QStringLiteral("the answer holds no message");
    } else if (nodeText(root.childNode(u"id")) != pageIds[index]) {
        why = QStringLiteral("the answer is for another message");
    }
    if (!why.isEmpty()) {
        warnAction(this, QStringLiteral("WARNING: Gmail message %1 could not be read: HTTP %2, %3")
                             .arg(id, QString::number(pageStatuses[index]), why));
        return false;
    }
    currentId = pageIds[index];
    const DomNode headers = payload.childNode(u"headers");
    cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    cells[0] = jsonToColumn(root.childNode(u"id"));
    cells[1] = jsonToColumn(root.childNode(u"threadId"));
    static const char16_t* const headerColumns[] = {u"From", u"To", u"CC", u"BCC", u"Subject", u"Date"};
    for (int k = 0; k < 6; ++k) cells[2 + k] = headerToColumn(headerColumns[k], headers);
    cells[8] = jsonToColumn(root.childNode(u"snippet"));
    cells[9] = jsonToColumn(payload.childNode(u"mimeType"));
    QString labels;
    const DomNode labelIds = root.childNode(u"labelIds");
    for (int k = 0; k < labelIds.childCount(); ++k) {
        if (k) labels += QLatin1Char(',');
        labels += nodeText(labelIds.childNodeAt(k));
    }
    cells[10] = textCell(rowBuffer, reinterpret_cast<const char16_t*>(labels.utf16()), labels.size());
    if (extractHeaders) cells[13] = jsonToColumn(headers);
    cells[11] = missingCell();
    cells[12] = missingCell();
    textPlainDone = false;
    textHtmlDone = false;
    attachmentNames.clear();
    messageSaved = true;
    walkParts(payload);
    if (saveInline || saveNotInline) {
        QString names = attachmentNames;
        names.chop(1);
        cells[attachmentsColumn] = textCell(rowBuffer, reinterpret_cast<const char16_t*>(names.utf16()), names.size());
    }
    return true;
}

void GMailGet::walkPart(const DomNode& part) {
    if (part.isEmpty()) return;
    const DomNode headers = part.childNode(u"headers");
    const QString disposition = headerText(headers, QStringLiteral("Content-Disposition"));
    const QString mime = nodeText(part.childNode(u"mimeType"));
    const bool textPart = mime == QLatin1String("text/plain") || mime == QLatin1String("text/html");
    const bool filePart = !disposition.isEmpty() && (saveInline || saveNotInline) && !textPart &&
                          ((saveInline && disposition.startsWith(QLatin1String("inline"))) ||
                           (saveNotInline && disposition.startsWith(QLatin1String("attachment"))));
    const DomNode body = part.childNode(u"body");
    if (filePart) {
        saveAttachment(nodeText(body.childNode(u"attachmentId")), nodeText(part.childNode(u"filename")), body);
    } else if (textPart) {
        const bool plain = mime == QLatin1String("text/plain");
        bool& done = plain ? textPlainDone : textHtmlDone;
        if (!done) {
            // The bytes are in the part's own charset.
            const QByteArray charset =
                gmail::charsetOf(headerText(headers, QStringLiteral("Content-Type"), Qt::CaseInsensitive));
            cells[plain ? 11 : 12] = base64UrlToColumn(body.childNode(u"data"), charset);
            done = true;
        }
    }
}

void GMailGet::walkParts(const DomNode& payload) {
    QVector<DomNode> todo;
    todo.append(payload);
    while (!todo.isEmpty()) {
        const DomNode part = todo.takeLast();
        walkPart(part);
        // The children go on in reverse, so the first is walked next.
        const DomNode parts = part.childNode(u"parts");
        for (int k = parts.childCount() - 1; k >= 0; --k) todo.append(parts.childNodeAt(k));
    }
}

// --- attachments --------------------------------------------------------

void GMailGet::notSaved(const QString& filename, const QString& why) {
    // The lowered flag keeps nextMessageRow from queueing the message, so a mail is not deleted or
    // marked while one of its files is missing.
    messageSaved = false;
    warnAction(this, QStringLiteral("WARNING: attachment '%1' of message %2 not saved: %3")
                         .arg(gmail::printable(filename), gmail::printable(currentId), why));
}

int GMailGet::saveAttachment(const QString& attachmentId, const QString& filename, const DomNode& body) {
    if (filename.isEmpty()) return 0;
    // The picture filters are the user's choice and stay silent.
    if (attachment::isUnwantedPicture(filename, saveJpg, savePngGif)) return 0;
    if (!attachment::isUsableName(filename)) {
        notSaved(filename, QStringLiteral("not a usable file name"));
        return 0;
    }
    QString name = filename;
    if (!overwriteAttach && QFileInfo::exists(attachmentFolder + name)) name = attachment::freeName(attachmentFolder, name);
    const QString target = attachmentFolder + name;

    QString data;
    if (attachmentId.isEmpty()) {
        // A small part carries its content itself.
        const DomNode inlineData = body.childNode(u"data");
        if (inlineData.isEmpty()) {
            notSaved(filename, QStringLiteral("the message holds neither its content nor an attachment id"));
            return 0;
        }
        data = nodeText(inlineData);
    } else {
        QString path;
        if (!messagePath(currentId, &path, QStringLiteral("attachments"), attachmentId)) {
            notSaved(filename, QStringLiteral("its attachment id '%1' cannot stand in an address: %2")
                                   .arg(gmail::printable(attachmentId), web::refusedSegmentReason(attachmentId)));
            return 0;
        }
        const QStringList args = {QStringLiteral("-gs"), GmailClient::apiUrl(path), QStringLiteral("-H"),
                                  attachmentClient.bearerHeader(), QStringLiteral("-X"), QStringLiteral("GET")};
        if (attachmentClient.runJsonRequest(args, false, QByteArray()) != 0) {
            // Reported by the client; no file.
            messageSaved = false;
            return 0;
        }
        const DomNode answerData = attachmentClient.responseRoot.childNode(u"data");
        if (answerData.isEmpty()) {
            notSaved(filename, QStringLiteral("the answer holds no data"));
            return 0;
        }
        data = nodeText(answerData);
    }

    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        messageSaved = false;
        warnAction(this, QStringLiteral("WARNING: Cannot save attachment '%1'").arg(gmail::printable(name)), LOG_ERROR);
        return 0;
    }
    const QByteArray bytes = gmail::decodeBase64Url(data);
    if (file.write(bytes) != bytes.size()) {
        file.close();
        file.remove();  // no half file under the name
        messageSaved = false;
        failAction(this, QStringLiteral("ERROR: Cannot save attachment '%1'").arg(gmail::printable(name)));
        return 1;
    }
    file.close();
    attachmentNames += name + QLatin1Char(',');
    return 0;
}

// --- after-read and delete actions -------------------------------------

void GMailGet::sendPageAction() {
    // The list is copied and emptied before anything is sent, so a later call, for instance from
    // reset, cannot send the same ids twice.
    const QStringList ids = pendingActions;
    pendingActions.clear();
    if (ids.isEmpty()) return;
    // Delete mode and reading with afterReadIdx 2 share the same path, and hardDelete then chooses
    // between final deletion and the bin. With afterReadIdx 1 messages are only marked as read,
    // whatever hardDelete says.
    const bool deleting = !readMode() || afterReadIdx == 2;
    if (readMode() && afterReadIdx == 1)
        changeEach(ids, true);
    else if (deleting && hardDelete)
        deleteForGood(ids);
    else if (deleting)
        changeEach(ids, false);
}

void GMailGet::changeEach(const QStringList& ids, bool markRead) {
    static const QByteArray kMarkRead = QByteArrayLiteral("{\"removeLabelIds\":[\"UNREAD\"]}");
    const QString what = markRead ? QStringLiteral("marked as read") : QStringLiteral("moved to the bin");
    auto report = [&](const QString& id, const QString& why) {
        failAction(this, QStringLiteral("ERROR: Gmail message %1 could not be %2: %3").arg(gmail::printable(id), what, why));
    };
    // One embedded request per message, each with its own body and judged
    // by its own status.
    GmailBatch batch;
    QStringList sent;
    for (const QString& id : ids) {
        GmailBatch::Request r;
        QString messageAddress;
        if (!messagePath(id, &messageAddress)) {
            report(id, refusedId(id));
            continue;
        }
        const QByteArray path = messageAddress.toUtf8();
        if (markRead) {
            r.requestLine = "POST " + path + "/modify";
            r.headers = {{"Content-Type", "application/json"},
                         {"Content-Length", QByteArray::number(kMarkRead.size())}};
            r.body = kMarkRead;
        } else {
            // A POST without a length is refused (411).
            r.requestLine = "POST " + path + "/trash";
            r.headers = {{"Content-Length", "0"}};
        }
        const MultipartBatch::Verdict v = batch.add(r);
        if (v == MultipartBatch::Added)
            sent << id;
        else
            report(id, QString::fromLatin1(MultipartBatch::describe(v)));
    }
    if (!batch.run(listClient, listClient.nRetry)) return;
    const QVector<GmailBatch::Result>& results = batch.results();
    for (int k = 0; k < results.size(); ++k) {
        const GmailBatch::Result& r = results[k];
        const bool success = r.status >= 200 && r.status < 300 && !GmailBatch::needsRerun(r);
        if (!success) report(sent[k], GmailBatch::describe(r));
    }
}

// Deletes all ids with a single request, whose body looks like {"ids":["a","b"]}. Unlike
// changeEach it gets one answer for the whole list, so a failure is not traced to a single
// message.
void GMailGet::deleteForGood(const QStringList& ids) {
    QByteArray body = "{\"ids\":[";
    for (int i = 0; i < ids.size(); ++i) {
        if (i) body += ',';
        body += '"' + jsonEscape(ids[i]).toUtf8() + '"';
    }
    body += "]}";
    const QStringList args = {QStringLiteral("-gsi"),
                              GmailClient::apiUrl(QStringLiteral("/gmail/v1/users/me/messages/batchDelete")),
                              QStringLiteral("-H"),
                              listClient.bearerHeader(),
                              QStringLiteral("-H"),
                              QStringLiteral("content-type: application/json"),
                              QStringLiteral("--data-binary"),
                              QStringLiteral("@-"),
                              QStringLiteral("-X"),
                              QStringLiteral("POST")};
    // Gmail answers a successful batchDelete with status 204 and no content. There is no JSON to
    // parse, so the request does not go through runJsonRequest.
    listClient.runRequest(args, false, body, QStringLiteral("204"), false);
}
