#pragma once
// Reads the messages of one Gmail mailbox found by a Gmail search, one row
// per message (identifiers, header fields, snippet, labels, the first plain
// and HTML bodies, optionally the header list and the names of the saved
// attachment files), and can mark each read message as read or delete it;
// or, in delete mode, deletes every message found without giving rows.
// Messages are listed page by page and each page is fetched in one batch
// request; after-read and delete actions are sent per page.
#include "action_item.h"
#include "gmail_batch.h"
#include "gmail_client.h"
#include "row_buffer.h"
#include "text/json_writer.h"
#include "web/page_cursor_guard.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

// Pure helpers, open to unit tests.
namespace gmail {
// The bytes of a base64url text ("-" and "_" for "+" and "/", padding
// optional); characters outside the alphabet are skipped.
QByteArray decodeBase64Url(const QString& text);
// The charset parameter of a Content-Type value, lower case; empty when
// there is none.
QByteArray charsetOf(const QString& contentType);
// The text of bytes in that charset; UTF-8 when it is empty or unknown.
QString decodeText(const QByteArray& bytes, const QByteArray& charset);
// A text fit for one log line: characters below U+0020 become "?".
QString printable(QString text);
}  // namespace gmail

class GMailGet : public ActionItem {
public:
    GMailGet(XMLNode node, GlobalParameters* gp);
    ~GMailGet() override;

    const char* getName() override { return "GMailGet"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool nextMessageRow(ActionItem* self);
    static bool nextDeleteStep(ActionItem* self);

    // The Gmail search of this run, before form encoding; false (logged,
    // failed) when the date it needs cannot be had.
    bool searchText(QString* text) const;

    // Parameters.
    bool unseenOnly = false;
    bool extractHeaders = false;
    bool saveInline = false;
    bool saveNotInline = false;
    int actionIdx = 0;
    int afterReadIdx = 0;
    QString attachDir = QStringLiteral(":/attachment");
    bool overwriteAttach = false;
    bool savePngGif = false;
    bool saveJpg = false;
    bool delReadOnly = true;
    bool hardDelete = false;
    int nbDays = 0;
    QString userQuery;
    bool getInbox = true;
    bool getStarred = false;
    bool getSnoozed = false;
    bool getSent = false;
    bool getDrafts = false;
    bool getBin = false;
    bool getAll = false;
    bool getSpam = false;

    GmailClient listClient;
    GmailClient batchClient;
    GmailClient attachmentClient;

private:
    bool readMode() const { return actionIdx == 0; }
    bool listPage(bool first);
    // The used-up page's action, then the next page; false when the run
    // ends there (no further page, an empty one, or a failed list request).
    bool turnPage();
    bool fetchPage();
    // The row of page message `index`; false (warned) when its answer holds
    // no message to give a row.
    bool buildRow(int index);
    // The MIME parts of a message, depth first, each part before its
    // children; a stack of its own, so any depth is walked.
    void walkParts(const DomNode& payload);
    void walkPart(const DomNode& part);
    int saveAttachment(const QString& attachmentId, const QString& filename, const DomNode& body);
    void notSaved(const QString& filename, const QString& why);

    char* jsonToColumn(const DomNode& node);
    char* headerToColumn(const char16_t* name, const DomNode& headers);
    char* base64UrlToColumn(const DomNode& data, const QByteArray& charset);

    // After-read and delete actions of the messages in pendingActions.
    void sendPageAction();
    void changeEach(const QStringList& ids, bool markRead);
    void deleteForGood(const QStringList& ids);

    RowBuffer rowBuffer{100};
    std::unique_ptr<JsonWriter> jsonWriter;
    char** cells = nullptr;
    int rowIndex = 0;
    int pageCount = 0;
    int attachmentsColumn = 13;
    QString pageToken;
    QString searchQuery;
    QString attachmentFolder;
    QString attachmentNames;
    DomNode messagesNode;
    QStringList pageIds;
    QString currentId;  // the listed id of the message whose row is built
    // The JSON message of each listed message, null where it gave no row,
    // and the status of its sub-answer.
    QVector<QByteArray> pageAnswers;
    QVector<int> pageStatuses;
    // Each page token is asked for once, and a page listing what the one
    // before listed ends the read.
    web::PageCursorGuard pages;
    GmailBatch readBatch;
    bool textPlainDone = false;
    bool textHtmlDone = false;
    // Every file part of the current message was saved.
    bool messageSaved = true;
    bool finished = true;
    // The messages of the current page that get the after-read or delete
    // action: rows output with all their files saved (delete mode: every
    // message handled).
    QStringList pendingActions;
};
