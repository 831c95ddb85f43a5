#pragma once
// Lists one kind of SharePoint object through Microsoft Graph, one row per
// object: the sites a search finds (operation 0), the lists of a site (1),
// the items of a list with one column per user column (2), the drives of a
// site (3), or the files and folders of a drive from a start folder (4),
// read breadth-first through JSON batches of up to 20 folder pages.
//
// Cells are made in place in the connection's last answer and in the
// folder paths, so a row's cells live until the next request or the next
// page; the host takes each row before it calls the step again.
#include "action_item.h"
#include "graph_connection.h"
#include "tree/dom_node.h"
#include "web/graph_batch_answer.h"
#include "web/next_link_guard.h"

#include <QHash>
#include <QRegExp>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <deque>

class SharepointList : public ActionItem {
public:
    // One page of a folder still to ask for: the folder's path (two reserved
    // characters in front, see pathCell), and for a further page its link
    // relative to the Graph endpoint (empty for the first page). attempts
    // counts the times the service asked us to come back later.
    struct FolderRequest {
        QString folder;
        QString link;
        int attempts = 0;
    };

    SharepointList(XMLNode node, GlobalParameters* gp);
    ~SharepointList() override;

    const char* getName() override { return "SharepointList"; }
    QStringList getAlternativeNames() override;
    void saveParameters(WideStream& out, QString s) override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool emitPagedRow(ActionItem* self);
    static bool emitListItem(ActionItem* self);
    static bool emitFile(ActionItem* self);
    // One $batch POST of the body (UTF-8 JSON); 0: the answer is parsed
    // into the connection's answer root; 1: failed (reported) or stopped.
    int postBatch(const QByteArray& body);

    // Cell writers, made in place. textCell: the member's first text; the
    // missing cell when absent (or an object or array), the shared empty
    // cell when empty. dateTimeCell: the same for an ISO 8601 date-time,
    // which becomes "YYYY-MM-DD hh:mm:ss" (the "T" a blank, the last
    // character dropped); a text of ten characters or fewer is left as sent.
    // pathCell: the path after its two reserved characters, whose room takes
    // the cell's length prefix.
    static void textCell(const DomNode& node, const char16_t* member, char** slot);
    static void dateTimeCell(const DomNode& node, const char16_t* member, char** slot);
    static void pathCell(QString& path, char** slot);

    // The start folder of a `dir` value: empty for the root ("", "/", "\\"),
    // else with "/" for "\\" and one trailing and one leading "/" removed.
    static QString startFolder(const QString& dir);
    // The request path (relative to the endpoint) of a folder's first page;
    // folder is the path without its reserved characters, empty for the root.
    // False when a name of the folder is empty, "." or "..": the request
    // would list another folder.
    static bool childrenPath(const QString& siteId, const QString& driveId, const QString& folder, QString* path);
    // Whether the body of a batch answer entry is a folder's page: an object
    // whose "value" is a list (an empty one for an empty folder).
    static bool isFolderListing(const DomNode& body);
    // Whether the link leads to the Graph endpoint; *relative gets what
    // follows the endpoint.
    static bool relativeLink(const QString& link, QString* relative);
    // fileFilter as a shell wildcard over the whole name, case ignored.
    static QRegExp wildcardOf(const QString& pattern);

    // Parameters.
    int operation = 4;
    QString fileFilter;
    QString dir;
    int outputType = 2;
    bool recurse = false;
    int limit = 0;

    GraphConnection connection;
    int columnCount = 0;
    int indexInPage = 0;
    int rowsEmitted = 0;
    std::uint32_t rowBudget = 0xFFFFFFFFu;
    int batchIndex = 0;
    std::int32_t isDirValue = 0;
    DomNode currentPage;
    QString currentFolder;
    QString entryPath;
    // The requests of the batch last sent, at the index of their id.
    QVector<FolderRequest> folderPaths;
    std::deque<FolderRequest> pendingRequests;
    QHash<QString, int> columnMap;
    QRegExp nameFilter;

private:
    enum Taken { PageTaken, PassedOver, Stopped };

    bool firstListItems();
    bool firstFilePage();
    bool nextFile();
    Taken takeEntry(int k);
    // A batch answer entry whose id was not sent, or answers a second time.
    void warnStray(const GraphBatchResponse& r);
    // Queues the folder again when the service asked to come back later and
    // tries are left; otherwise reports it.
    void refused(const GraphBatchResponse& r, const FolderRequest& sent);
    // Queues the folder's next page when its answer names one; true when
    // the link is refused (reported) and the run ends.
    bool queueNextPage(const GraphBatchResponse& r, const QString& folder);
    bool sendFolderBatch();
    bool readBatchAnswer(const QStringList& ids);
    // Operations 0 to 3: the limit, then the next page when this one is
    // used up. false: *entry is the next row's entry; true: no more rows.
    bool nextPagedEntry(DomNode* entry);
    bool nextPagedPage();
    void setColumns(const QStringList& names);
    // false: the link leads to the endpoint and was not followed before
    // (*relative gets what follows the endpoint); true: refused (reported).
    bool refusesLink(const QString& link, QString* relative);
    QString shownFolder(const QString& folder) const;

    GraphBatchAnswer batchAnswer;
    // Folders throttled in the answer being emitted; they go first in the
    // next batch, after a pause.
    QVector<FolderRequest> retryRequests;
    unsigned int pauseMs = 0;
    web::NextLinkGuard linkGuard;
    QVector<QString> pagedColumns;
    QString startDir;
};
