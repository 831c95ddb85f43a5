#pragma once
// Reads the Outlook mail of the signed-in Microsoft 365 account. Three
// modes: read (one row of 13 columns per message of the chosen mailboxes,
// attachments saved into a folder, the message marked read or deleted
// afterwards), list mailboxes (one row per mail folder), delete old (the
// messages older than a number of days, no rows).
//
// Two connections: the first fetches the folder lists and the pages of
// messages, the second makes the requests about one message, so the page
// being read is never replaced by them.
#include "action_item.h"
#include "graph_connection.h"
#include "row_buffer.h"
#include "text/json_writer.h"
#include "graph_paging.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

class getMailOffice : public ActionItem {
public:
    getMailOffice(XMLNode node, GlobalParameters* gp);
    ~getMailOffice() override;

    const char* getName() override { return "getMailOffice"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    // Run steps: true when no more rows follow.
    static bool runFirst(ActionItem* self);
    static bool nextMessageRow(ActionItem* self);
    static bool deleteOldStep(ActionItem* self);
    static bool nextMailboxListRow(ActionItem* self);

    // --- pure rules, public for the tests ---------------------------------
    // The query after "?" of every mailbox's message address.
    static QString messageQuery(int actionIdx, bool unseenOnly, bool delReadOnly);
    // Whether an attachment of that (trimmed) name is not saved: empty,
    // "." or "..", a reply or forward prefix, a picture type not asked
    // for, a character a file name cannot hold or one below U+0020.
    static bool attachmentNameSkipped(const QString& name, bool saveJpg, bool savePngGif);
    // The first free "base_k.ext" in the folder (ending with "/") for a
    // name whose file exists: k doubles from 2 until free, then the gap
    // is narrowed by halving and the first free k from its start is taken.
    static QString freeAttachmentName(const QString& folder, const QString& name);
    // Items of a JSON array that hold something: the tree makes "[]" one
    // item without content, which is no recipient.
    static int itemsWithContent(const DomNode& list);
    // The names of a recipient list joined by ","; null when it has none.
    static QString recipientNames(const DomNode& list);
    // A "yyyy-MM-ddTHH:mm:ssZ" time in UTC; invalid for any other text.
    static QDateTime createdTime(const QString& createdDateTime);
    // Calendar days from such a time to the reference, both in UTC; 0 for
    // a text that is not such a time.
    static int ageInDays(const QString& createdDateTime, const QDateTime& referenceUtc);

    // --- parameters --------------------------------------------------------
    bool unseenOnly = false;
    bool saveAttachments = false;
    int afterReadIdx = 0;
    int actionIdx = 0;
    QString attachDir;
    bool overwriteAttach = false;
    bool savePngGif = false;
    bool saveJpg = false;
    bool delReadOnly = true;
    int nbDays = 0;
    int processMailFromIdx = 0;

    // --- run fields ----------------------------------------------------------
    int messageIndex = 0;
    int messageCount = 0;
    int recipientCount = 0;   // output column 6 points here
    int mailboxIndex = 0;
    QString nextLink;
    QString query;
    QString attachFolder;
    QString mailboxName;
    QStringList mailboxNames;
    QVector<QString> mailboxIds;
    QDateTime messageTime;
    QDateTime referenceTime;
    RowBuffer rowBuffer;
    std::unique_ptr<JsonWriter> jsonWriter;
    GraphConnection pageConnection;
    GraphConnection messageConnection;

private:
    enum PageTurn { PageTaken, AllRead, Stopped };
    // RunFailed: a file could not be written or the service repeated a
    // page; the action has failed.
    enum AttachmentOutcome { AllSaved, NotAllSaved, RunFailed };

    // Brings the run back to its start: the first step of every run calls it.
    void clearRunData();
    // Reads the pages of the mail folders and gives each chosen name its
    // id; false when a request failed.
    bool findMailboxIds();
    // Requests the first page of the next mailbox; false when it failed.
    bool openNextMailbox();
    // The answer of the first connection becomes the current page; false
    // when it repeats the page before (the action has failed).
    bool takeOverPage();
    // The next page by the current page's link: PageTaken, AllRead when the
    // link is refused for its host, Stopped when it failed or repeated.
    PageTurn followNextLink();
    // The current page is used up: the next page, or the pending requests
    // of the finished mailbox and the next mailbox.
    PageTurn turnPage();
    // Marks read or deletes the messages kept for the finished mailbox;
    // false when the run stopped or failed on the way.
    bool runPendingRequests();
    bool readPage(const QString& url);

    // The message at messageIndex as a row (read mode).
    bool emitMessage(const DomNode& message);
    // The attachments of a message (its id as a path segment), page by
    // page; AllSaved only when every one was written.
    AttachmentOutcome saveAttachmentsOf(const QString& messageSegment, QString* savedNames);
    void markRead(const QString& messageSegment);
    void deleteMessage(const QString& messageSegment);

    void memberToCell(int column, const DomNode& member, char** cells);
    void recipientNamesToCell(const char16_t* member, int column, const DomNode& message, char** cells);
    static QString messageUrl(const QString& messageSegment);

    GraphPaging paging;
    // Messages (their ids as path segments) to mark read or delete once
    // their mailbox has been read to the end: doing it while paging shifts
    // the later pages.
    QStringList pendingIds;
};
