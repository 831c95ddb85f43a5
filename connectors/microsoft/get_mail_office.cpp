#include "get_mail_office.h"

#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "files/attachment_file_name.h"
#include "host_util.h"
#include "main_ui.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/url_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

const QString kDefaultAttachDir = QStringLiteral(":/attachement");
// Serves as both name and id in runFirst: Graph accepts this well-known folder name where an id is
// expected, so no lookup is needed.
const QString kInbox = QStringLiteral("Inbox");
constexpr int kColumns = 13;
constexpr int kRecipientColumn = 6;
const char16_t* const kColumnNames[kColumns] = {
    u"MailReceiveTime", u"MailSubject", u"MailTextBody", u"MailHtmlBody", u"From_Name", u"From_Address",
    u"NbRecip", u"To", u"CC", u"BCC", u"Reply-to", u"Attachments", u"MailBox"};

// An empty JSON array shows up as one child with neither children nor text, so a childCount() of 1
// does not prove that a list has an item.
bool hasContent(const DomNode& node) { return node.childCount() > 0 || node.textCount() > 0; }

// The file content of an attachment item, or false when there is no file
// to write: an attached message or a reference has no content of its own,
// and a text that is not Base64 would only give garbage.
bool attachmentBytes(const DomNode& item, QByteArray* bytes) {
    const DomNode type = item.childNode(u"@odata.type");
    const DomNode content = item.childNode(u"contentBytes");
    if (type.isEmpty() ? content.isEmpty() : nodeText(type) != QLatin1String("#microsoft.graph.fileAttachment"))
        return false;
    const QByteArray text = nodeText(content).toUtf8();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // An empty text decodes without error, so it is accepted and gives an empty file.
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return false;
    *bytes = decoded.decoded;
    return true;
}

}  // namespace

getMailOffice::getMailOffice(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp),
      rowBuffer(1000),
      jsonWriter(new JsonWriter()),
      pageConnection(this, node),
      messageConnection(this, XMLNode::emptyNode()),
      paging(this, &pageConnection, QStringLiteral("getMailOffice")) {
    category = 1;
    unseenOnly = readBool(node, u"unseenOnly", false);
    saveAttachments = readBool(node, u"saveAttachments", false);
    actionIdx = readInt(node, u"actionIdx", 0);
    afterReadIdx = readInt(node, u"afterReadIdx", 0);
    attachDir = readText(node, u"attachDir", kDefaultAttachDir);
    overwriteAttach = readBool(node, u"overwriteAttach", false);
    savePngGif = readBool(node, u"savePngGif", false);
    saveJpg = readBool(node, u"saveJpg", false);
    delReadOnly = readBool(node, u"delReadOnly", true);
    nbDays = readInt(node, u"nbDays", 0);
    processMailFromIdx = readInt(node, u"processMailFromIdx", 0);
    inputPinCount = actionIdx != 1 && processMailFromIdx != 0 ? 1 : 0;
}

getMailOffice::~getMailOffice() = default;

ActionItem* getMailOffice::create(XMLNode node, GlobalParameters* gp) {
    return new (std::nothrow) getMailOffice(node, gp);
}

void getMailOffice::saveParameters(WideStream& out, QString s) {
    // Attribute names and defaults repeat those of the constructor and have to change together
    // with them, or a saved setting is read back differently.
    saveAI(out, s, 2.9);
    saveBool(out, u"unseenOnly", unseenOnly, false);
    saveBool(out, u"saveAttachments", saveAttachments, false);
    saveInt(out, u"afterReadIdx", afterReadIdx, 0);
    saveInt(out, u"actionIdx", actionIdx, 0);
    saveText(out, u"attachDir", attachDir, kDefaultAttachDir);
    saveBool(out, u"overwriteAttach", overwriteAttach, false);
    saveBool(out, u"savePngGif", savePngGif, false);
    saveBool(out, u"saveJpg", saveJpg, false);
    saveBool(out, u"delReadOnly", delReadOnly, true);
    saveInt(out, u"nbDays", nbDays, 0);
    saveInt(out, u"processMailFromIdx", processMailFromIdx, 0);
    pageConnection.saveParameters(out);
    out << u"/>\n";
}

void getMailOffice::clearRunData() {
    mailboxIndex = 0;
    mailboxNames.clear();
    mailboxIds.clear();
    pendingIds.clear();
    nextLink.clear();
    paging.clear();
    messageIndex = 0;
    messageCount = 0;
}

bool getMailOffice::releaseBuffers() {
    clearRunData();
    rowBuffer.deepReset(0);
    return false;
}

bool getMailOffice::reset() {
    pageConnection.reset();
    messageConnection.reset();
    clearRunData();
    rowBuffer.deepReset(0);
    return false;
}

void getMailOffice::selectRunFunction() { runFunction = &getMailOffice::runFirst; }

// --- pure rules ----------------------------------------------------------------

QString getMailOffice::messageQuery(int mode, bool unseen, bool readOnly) {
    // Mode 0 can filter for unread messages, mode 2 for read ones. Mode 2 with readOnly gives
    // "$filter=isRead%20eq%20true&$select=id,isRead,createdDateTime"; the three selected members
    // are all that deleteOldStep reads.
    QString q;
    if (mode == 0 && unseen) q = QStringLiteral("$filter=isRead%20eq%20false");
    if (mode == 2 && readOnly) q = QStringLiteral("$filter=isRead%20eq%20true");
    if (mode == 2) {
        if (!q.isEmpty()) q += QLatin1Char('&');
        q += QStringLiteral("$select=id,isRead,createdDateTime");
    }
    return q;
}

bool getMailOffice::attachmentNameSkipped(const QString& name, bool jpg, bool pngGif) {
    // True means the attachment is left out. The prefixes match in any letter case, so "Fw:
    // plan.pdf" is skipped like "FW: plan.pdf".
    if (name.isEmpty() || !attachment::isUsableName(name)) return true;
    static const char* const prefixes[] = {"RE:", "RE :", "TR:", "TR :", "FW:", "FW :"};
    for (const char* p : prefixes)
        if (name.startsWith(QLatin1String(p), Qt::CaseInsensitive)) return true;
    return attachment::isUnwantedPicture(name, jpg, pngGif);
}

QString getMailOffice::freeAttachmentName(const QString& folder, const QString& name) {
    return attachment::freeName(folder, name);
}

int getMailOffice::itemsWithContent(const DomNode& list) {
    int n = 0;
    for (int i = 0; i < list.childCount(); ++i)
        if (hasContent(list.childNodeAt(i))) ++n;
    return n;
}

QString getMailOffice::recipientNames(const DomNode& list) {
    // Null means no recipient at all, while a recipient without a name leaves an empty entry: a
    // nameless one followed by Ann gives ",Ann". After nameless recipients alone, names may still
    // be null and is made empty to keep the two cases apart.
    QString names;
    bool any = false;
    for (int i = 0; i < list.childCount(); ++i) {
        const DomNode item = list.childNodeAt(i);
        if (!hasContent(item)) continue;
        if (any) names += QLatin1Char(',');
        names += nodeText(item.childNode(u"emailAddress").childNode(u"name"));
        any = true;
    }
    if (!any) return QString();
    if (names.isNull()) names = QLatin1String("");
    return names;
}

QDateTime getMailOffice::createdTime(const QString& createdDateTime) {
    // The pattern takes whole seconds only, as in "08:30:00Z"; fractions of a second give an
    // invalid time, which the age calculations turn into 0 days.
    QDateTime t = QDateTime::fromString(createdDateTime, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    // The service writes UTC ("Z"); read as local time it would be off by
    // the zone's offset.
    if (t.isValid()) t.setTimeSpec(Qt::UTC);
    return t;
}

int getMailOffice::ageInDays(const QString& createdDateTime, const QDateTime& referenceUtc) {
    const QDateTime created = createdTime(createdDateTime);
    // daysTo counts the midnights passed, not spans of 24 hours: from 23:59 to 00:01 of the next
    // day is 1. Both ends are in UTC, so the machine's zone has no effect.
    return created.isValid() ? int(created.daysTo(referenceUtc.toUTC())) : 0;
}

// --- requests --------------------------------------------------------------------

bool getMailOffice::readPage(const QString& url) {
    // The answer lands in pageConnection.responseRoot, where the steps look up their message again
    // on each call, so load a page only when the current one is used up.
    return pageConnection.runCurl(pageConnection.readArgs(url), false, QByteArray()) == 0;
}

QString getMailOffice::messageUrl(const QString& messageSegment) {
    return GraphConnection::graphEndpoint() + QStringLiteral("me/messages/") + messageSegment;
}

void getMailOffice::markRead(const QString& messageSegment) {
    QStringList args;
    args << QString::fromLatin1(curl::kPlain) << messageUrl(messageSegment) << QStringLiteral("-H")
         << pageConnection.bearerHeader() << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json")
         << QStringLiteral("-X") << QStringLiteral("PATCH") << QStringLiteral("--data-binary") << QStringLiteral("@-");
    messageConnection.runCurl(args, false, QByteArrayLiteral("{\"isRead\":true}"));
}

void getMailOffice::deleteMessage(const QString& messageSegment) {
    QStringList args;
    args << QString::fromLatin1(curl::kWithHeaders) << messageUrl(messageSegment) << QStringLiteral("-H")
         << pageConnection.bearerHeader() << QStringLiteral("-X") << QStringLiteral("DELETE");
    messageConnection.sendRequest(args, false, QByteArray(), QStringLiteral("204"), false);
}

bool getMailOffice::runPendingRequests() {
    // The queue is emptied before the first request, so ids left over after a failure are not
    // tried again. Mode 2 deletes whatever afterReadIdx says; in mode 0 an afterReadIdx of 2
    // deletes and 1 marks as read.
    const QStringList ids = pendingIds;
    pendingIds.clear();
    const bool deleting = actionIdx == 2 || afterReadIdx == 2;
    for (const QString& id : ids) {
        // A failed request has failed the action: the rest stay as they are.
        if (!isRunning(this)) return false;
        if (deleting)
            deleteMessage(id);
        else
            markRead(id);
    }
    return isRunning(this);
}

bool getMailOffice::findMailboxIds() {
    mailboxIds = QVector<QString>(mailboxNames.size());
    QString url = GraphConnection::graphEndpoint() + QStringLiteral("me/mailFolders");
    GraphPaging folders(this, &pageConnection, QStringLiteral("getMailOffice"));
    folders.start(url, QStringLiteral("the mail folders"));
    for (;;) {
        if (!readPage(url)) return false;
        const DomNode value = GraphPaging::itemsOf(pageConnection.responseRoot);
        if (!folders.takePage(value)) return false;
        for (int i = 0; i < value.childCount(); ++i) {
            const DomNode item = value.childNodeAt(i);
            const int at = mailboxNames.indexOf(nodeText(item.childNode(u"displayName")));
            if (at >= 0) mailboxIds[at] = nodeText(item.childNode(u"id"));
        }
        switch (folders.next(nodeText(pageConnection.responseRoot.childNode(u"@odata.nextLink")), &url)) {
        case GraphPaging::Follow: break;
        case GraphPaging::End: return true;
        case GraphPaging::Repeated: return false;
        }
    }
}

bool getMailOffice::openNextMailbox() {
    const int i = mailboxIndex++;
    QString segment;
    if (mailboxIds.value(i).isEmpty() || !web::pathSegment(mailboxIds[i], &segment)) {
        pageConnection.responseRoot = DomNode();
        paging.clear();
        if (mailboxIds.value(i).isEmpty())
            warnAction(this, QStringLiteral("WARNING: Mail box '%1' does not exist ?").arg(mailboxNames.value(i)),
                       LOG_ERROR);
        else
            warnAction(this, QStringLiteral("WARNING: Mail box '%1' is skipped: its id '%2' cannot be used (%3)")
                                 .arg(mailboxNames.value(i), mailboxIds[i], web::refusedSegmentReason(mailboxIds[i])),
                       LOG_ERROR);
        return true;
    }
    const QString url = GraphConnection::graphEndpoint() + QStringLiteral("me/mailFolders/") + segment +
                        QStringLiteral("/messages?") + query;
    paging.start(url, QStringLiteral("mailbox '%1'").arg(mailboxNames[i]));
    mailboxName = mailboxNames[i];
    return readPage(url);
}

bool getMailOffice::takeOverPage() {
    const DomNode root = pageConnection.responseRoot;
    const DomNode items = GraphPaging::itemsOf(root);
    messageIndex = 0;
    messageCount = 0;
    nextLink.clear();
    if (!paging.takePage(items)) return false;  // the page before again: reported
    messageCount = items.childCount();
    // The link is judged when the page is used up: its rows come first.
    nextLink = nodeText(root.childNode(u"@odata.nextLink"));
    return true;
}

getMailOffice::PageTurn getMailOffice::followNextLink() {
    QString url;
    const GraphPaging::Turn turn = paging.next(nextLink, &url);
    nextLink.clear();
    if (turn == GraphPaging::Repeated) return Stopped;
    if (turn == GraphPaging::End) return AllRead;
    if (!readPage(url) || !takeOverPage()) return Stopped;
    return PageTaken;
}

getMailOffice::PageTurn getMailOffice::turnPage() {
    if (!nextLink.isEmpty()) {
        const PageTurn turn = followNextLink();
        if (turn != AllRead) return turn;
        // A link refused for its host ends this mailbox.
    }
    if (!runPendingRequests()) return Stopped;
    if (mailboxIndex >= mailboxNames.size()) return AllRead;
    if (!openNextMailbox() || !takeOverPage()) return Stopped;
    return PageTaken;
}

// --- first run step --------------------------------------------------------------

bool getMailOffice::runFirst(ActionItem* item) {
    auto* self = static_cast<getMailOffice*>(item);
    // A second run starts from the first mailbox with empty lists, whether
    // or not the host released the buffers in between.
    self->clearRunData();
    if (self->pageConnection.requestAccessToken(true) != 0) return true;
    self->jsonWriter.reset(new JsonWriter(self->pageConnection.jsonReader.arrayItemName()));
    self->rowBuffer.reset();
    self->messageIndex = 0;

    if (self->actionIdx == 1) {
        OneRow* out = self->getOutputRowForOutputPin(0);
        out->setNumberOfColumns(1);
        out->setColName(0, QStringLiteral("MailBox Name"));
        out->setMetaType(0, MetaInfo());
        const QString url = GraphConnection::graphEndpoint() + QStringLiteral("me/mailFolders");
        self->paging.start(url, QStringLiteral("the mail folders"));
        if (!self->readPage(url) || !self->takeOverPage()) return true;
        self->runFunction = &getMailOffice::nextMailboxListRow;
        return nextMailboxListRow(self);
    }

    self->messageConnection.copySettingsFrom(self->pageConnection);
    if (self->messageConnection.requestAccessToken(true) != 0) return true;

    if (self->processMailFromIdx == 0) {
        self->mailboxNames << kInbox;
        self->mailboxIds << kInbox;
    } else {
        while (const OneRow* row = self->getNextRowFromInPin(0))
            self->mailboxNames << (row->sz() > 0 ? detach(cellText(row, 0)) : QString());
        if (self->mailboxNames.isEmpty()) return true;
        if (!self->findMailboxIds()) return true;
    }
    self->query = messageQuery(self->actionIdx, self->unseenOnly, self->delReadOnly);

    if (!self->openNextMailbox() || !self->takeOverPage()) return true;

    if (self->actionIdx == 2) {
        self->referenceTime = QDateTime::currentDateTimeUtc();
        self->runFunction = &getMailOffice::deleteOldStep;
        return deleteOldStep(self);
    }

    if (self->saveAttachments) {
        self->attachFolder = self->expandFile(self->attachDir);
        if (!self->attachFolder.endsWith(QLatin1Char('/'))) self->attachFolder += QLatin1Char('/');
        QDir().mkdir(self->attachFolder);
    }
    OneRow* out = self->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(kColumns);
    for (int i = 0; i < kColumns; ++i) {
        out->setColName(i, QString::fromUtf16(kColumnNames[i]));
        out->setMetaType(i, i == kRecipientColumn ? MetaInfo(75, -1) : MetaInfo());
    }
    out->getAllColForWrite()[kRecipientColumn] = reinterpret_cast<char*>(&self->recipientCount);
    self->runFunction = &getMailOffice::nextMessageRow;
    return nextMessageRow(self);
}

// --- read mode ---------------------------------------------------------------------

bool getMailOffice::nextMessageRow(ActionItem* item) {
    auto* self = static_cast<getMailOffice*>(item);
    self->rowBuffer.reset();
    if (self->messageIndex >= self->messageCount) {
        if (self->turnPage() != PageTaken) return true;
        if (self->messageCount == 0) return false;
    }
    const DomNode message = GraphPaging::itemsOf(self->pageConnection.responseRoot).childNodeAt(self->messageIndex);
    if (!hasContent(message)) {
        // "[]": the one item of an empty page.
        ++self->messageIndex;
        return false;
    }
    return self->emitMessage(message);
}

void getMailOffice::memberToCell(int column, const DomNode& member, char** cells) {
    // A missing member gives the missing value, text becomes a text cell, and an object or array
    // is written out as JSON. The test on the length keeps 0 from becoming -1.
    if (member.isEmpty()) {
        cells[column] = missingCell();
    } else if (member.textCount() > 0) {
        cells[column] = jsonTextCell(member);
    } else {
        int length = 0;
        const char16_t* json = jsonWriter->createJsonString(member, &length);
        cells[column] = json ? textCell(rowBuffer, json, length > 0 ? length - 1 : 0) : missingCell();
    }
}

void getMailOffice::recipientNamesToCell(const char16_t* member, int column, const DomNode& message, char** cells) {
    cells[column] = bytesFromQString(&rowBuffer, recipientNames(message.childNode(member)));
}

bool getMailOffice::emitMessage(const DomNode& message) {
    OneRow* out = getOutputRowForOutputPin(0);
    char** cells = out->getAllColForWrite();
    const DomNode from = message.childNode(u"from").childNode(u"emailAddress");
    memberToCell(0, message.childNode(u"createdDateTime"), cells);
    memberToCell(1, message.childNode(u"subject"), cells);
    memberToCell(2, message.childNode(u"bodyPreview"), cells);
    memberToCell(3, message.childNode(u"body").childNode(u"content"), cells);
    memberToCell(4, from.childNode(u"name"), cells);
    memberToCell(5, from.childNode(u"address"), cells);
    recipientCount = itemsWithContent(message.childNode(u"toRecipients"));
    cells[kRecipientColumn] = reinterpret_cast<char*>(&recipientCount);
    recipientNamesToCell(u"toRecipients", 7, message, cells);
    recipientNamesToCell(u"ccRecipients", 8, message, cells);
    recipientNamesToCell(u"bccRecipients", 9, message, cells);
    recipientNamesToCell(u"replyTo", 10, message, cells);

    const QString id = nodeText(message.childNode(u"id"));
    // The id goes into the addresses of the message's own requests.
    QString segment;
    const bool idUsable = web::pathSegment(id, &segment);
    QString saved = QLatin1String("");
    bool allSaved = true;
    if (saveAttachments && nodeText(message.childNode(u"hasAttachments")) == QLatin1String("true")) {
        if (!idUsable) {
            warnAction(this, QStringLiteral("WARNING: getMailOffice: the attachments of a message are not read: its "
                                            "id '%1' cannot be used (%2)")
                                 .arg(id, web::refusedSegmentReason(id)),
                       LOG_ERROR);
            allSaved = false;
        } else {
            switch (saveAttachmentsOf(segment, &saved)) {
            case AllSaved: break;
            case NotAllSaved: allSaved = false; break;
            case RunFailed: return true;
            }
        }
    }
    cells[11] = bytesFromQString(&rowBuffer, saved);
    cells[12] = bytesFromQString(&rowBuffer, mailboxName);

    const bool acts = afterReadIdx == 2 ||
                      (afterReadIdx == 1 && nodeText(message.childNode(u"isRead")) != QLatin1String("true"));
    if (acts) {
        if (allSaved && idUsable) {
            pendingIds << segment;
        } else if (!idUsable) {
            warnAction(this, QStringLiteral("WARNING: getMailOffice: a message is left as it is: its id '%1' cannot be "
                                            "used (%2)")
                                 .arg(id, web::refusedSegmentReason(id)),
                       LOG_ERROR);
        } else {
            // Deleting it would lose what could not be saved; a message
            // marked read would not be listed again under unseenOnly.
            warnAction(this, QStringLiteral("WARNING: getMailOffice: message %1 kept: attachments not saved").arg(id),
                       LOG_ERROR);
        }
    }
    ++messageIndex;
    setRowReadyForOutput(0);
    return false;
}

getMailOffice::AttachmentOutcome getMailOffice::saveAttachmentsOf(const QString& messageSegment,
                                                                   QString* savedNames) {
    QString url = messageUrl(messageSegment) + QStringLiteral("/attachments");
    GraphPaging pages(this, &messageConnection, QStringLiteral("getMailOffice"));
    pages.start(url, QStringLiteral("the attachments of a message"));
    bool allSaved = true;
    QString names = QLatin1String("");
    // Names written for this message: a second attachment of the same name
    // takes a free name rather than replace the first (files from earlier
    // runs are still replaced when overwriteAttach asks for it).
    QSet<QString> written;
    const QString folder = QDir(attachFolder).absolutePath();
    const QString cannotSave = QStringLiteral("WARNING: Cannot save attachment '%1'");
    for (;;) {
        QStringList args;
        args << QString::fromLatin1(curl::kPlain) << url << QStringLiteral("-H") << pageConnection.bearerHeader()
             << QStringLiteral("-X") << QStringLiteral("GET");
        if (messageConnection.runCurl(args, false, QByteArray()) != 0) {
            allSaved = false;
            break;
        }
        const DomNode root = messageConnection.responseRoot;
        const DomNode value = GraphPaging::itemsOf(root);
        if (!pages.takePage(value)) return RunFailed;
        for (int i = 0; i < value.childCount(); ++i) {
            const DomNode item = value.childNodeAt(i);
            if (!hasContent(item)) continue;
            QString name = nodeText(item.childNode(u"name")).trimmed();
            if (attachmentNameSkipped(name, saveJpg, savePngGif)) {
                // Left out as the name filter says, but not in silence, and
                // its message is not touched afterwards.
                warnAction(this, name.isEmpty() ? QStringLiteral("WARNING: getMailOffice: an attachment without a "
                                                                 "name is not saved")
                                                : QStringLiteral("WARNING: getMailOffice: attachment '%1' is not "
                                                                 "saved: its name is left out by the name filter")
                                                      .arg(name));
                allSaved = false;
                continue;
            }
            QByteArray bytes;
            if (!attachmentBytes(item, &bytes)) {
                names += name + QLatin1Char(',');
                warnAction(this, cannotSave.arg(name), LOG_ERROR);
                allSaved = false;
                continue;
            }
            if (written.contains(name.toLower()) || (!overwriteAttach && QFileInfo::exists(attachFolder + name)))
                name = freeAttachmentName(attachFolder, name);
            written.insert(name.toLower());
            const QString path = attachFolder + name;
            names += name + QLatin1Char(',');
            QFile file(path);
            // The name filter keeps every file directly inside the folder;
            // this holds it whatever a name turns out to be.
            if (QFileInfo(path).absolutePath() != folder || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                warnAction(this, cannotSave.arg(name), LOG_ERROR);
                allSaved = false;
                continue;
            }
            if (file.write(bytes) != bytes.size() || !file.flush()) {
                file.close();
                failAction(this, QStringLiteral("ERROR: Cannot save attachment '%1'").arg(name));
                return RunFailed;
            }
            file.close();
        }
        const QString link = nodeText(root.childNode(u"@odata.nextLink"));
        if (link.isEmpty()) break;
        const GraphPaging::Turn turn = pages.next(link, &url);
        if (turn == GraphPaging::Repeated) return RunFailed;
        if (turn == GraphPaging::End) {
            allSaved = false;  // the later attachments are not saved
            break;
        }
    }
    if (names.endsWith(QLatin1Char(','))) names.chop(1);
    *savedNames = names;
    return allSaved ? AllSaved : NotAllSaved;
}

// --- delete-old mode -----------------------------------------------------------------

bool getMailOffice::deleteOldStep(ActionItem* item) {
    auto* self = static_cast<getMailOffice*>(item);
    self->rowBuffer.reset();
    if (self->messageIndex >= self->messageCount) {
        if (self->turnPage() != PageTaken) return true;
        if (self->messageCount == 0) return false;
    }
    const DomNode message = GraphPaging::itemsOf(self->pageConnection.responseRoot).childNodeAt(self->messageIndex++);
    if (!hasContent(message)) return false;
    self->messageTime = createdTime(nodeText(message.childNode(u"createdDateTime")));
    const int age = self->messageTime.isValid() ? int(self->messageTime.daysTo(self->referenceTime)) : 0;
    const QString id = nodeText(message.childNode(u"id"));
    const bool read = nodeText(message.childNode(u"isRead")) == QLatin1String("true");
    if (age >= self->nbDays && (!self->delReadOnly || read)) {
        QString segment;
        if (web::pathSegment(id, &segment))
            self->pendingIds << segment;
        else
            warnAction(self, QStringLiteral("WARNING: getMailOffice: a message is not deleted: its id '%1' cannot be "
                                            "used (%2)")
                                 .arg(id, web::refusedSegmentReason(id)),
                       LOG_ERROR);
    }
    return false;
}

// --- mailbox-list mode -----------------------------------------------------------------

bool getMailOffice::nextMailboxListRow(ActionItem* item) {
    auto* self = static_cast<getMailOffice*>(item);
    for (;;) {
        if (self->messageIndex >= self->messageCount) {
            if (self->nextLink.isEmpty() || self->followNextLink() != PageTaken) return true;
            continue;
        }
        const DomNode folders = GraphPaging::itemsOf(self->pageConnection.responseRoot);
        const DomNode folder = folders.childNodeAt(self->messageIndex++);
        if (!hasContent(folder)) continue;
        self->rowBuffer.reset();
        self->memberToCell(0, folder.childNode(u"displayName"), self->getOutputRowForOutputPin(0)->getAllColForWrite());
        self->setRowReadyForOutput(0);
        return false;
    }
}
