#pragma once
// Outlook contacts and directory users through Microsoft Graph. By its mode
// the action creates one contact per input row (the rows pass on
// unchanged), reads contacts into rows of 34 columns, deletes the contacts
// whose ids stand in an input column, lists the directory's users, or reads
// the signed-in account's profile (both in rows of 11 columns).
//
// Creations and deletions go out in JSON batches of at most 20 requests;
// a request the service rejects is reported as a warning with the number of
// its input row. Reads follow "@odata.nextLink" page by page, and every
// page's rows are handed on before the next page replaces the answer their
// text cells point into.
#include "action_item.h"
#include "graph_connection.h"
#include "row_buffer.h"
#include "tree/dom_node.h"
#include "web/graph_batch.h"
#include "graph_paging.h"

#include <QHash>
#include <QString>
#include <QVector>

class AzureAddContact : public ActionItem {
public:
    static constexpr int kFieldCount = 30;
    static constexpr int kContactColumns = 34;
    static constexpr int kUserColumns = 11;

    enum FieldKind { TextField, EmailField, ListField, AddressField };
    struct ContactField {
        const char16_t* parameter;      // attribute naming the input column
        const char16_t* defaultColumn;  // its default; empty: not sent
        const char16_t* member;         // the contact member of Graph
        FieldKind kind;
    };
    // The 30 fields in the order they are loaded, saved and written into a
    // contact; the read mode's columns 3 to 32 follow the same order.
    static const ContactField kFields[kFieldCount];
    // The order in which creation looks the field columns up in the input,
    // as indexes into kFields.
    static const int kLookupOrder[kFieldCount];

    AzureAddContact(XMLNode node, GlobalParameters* gp);
    ~AzureAddContact() override;

    const char* getName() override { return "AzureAddContact"; }
    void saveParameters(WideStream& out, QString s) override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    // True when the action failed: the application id or the client secret
    // is empty after expansion.
    bool checkConnectionParameters();

    // Run steps (true: no more rows).
    static bool runCreateContacts(ActionItem* self);
    static bool nextCreateRow(ActionItem* self);
    static bool runDeleteContacts(ActionItem* self);
    static bool runReadContacts(ActionItem* self);
    static bool nextContactRow(ActionItem* self);
    static bool runListUsers(ActionItem* self);
    static bool nextUserRow(ActionItem* self);
    static bool runMyProfile(ActionItem* self);

    // Conversions between cell texts and Graph's contact and user members.
    // A cell's comma-separated items as a JSON array of strings, followed by
    // a comma: `["a","b"],`. Items are neither trimmed nor dropped.
    static QString commaListToJsonArray(const QString& text);
    // "street,postalCode,city[,state],countryOrRegion" as a Graph physical
    // address object followed by a comma; the street is always sent, the
    // other parts only when not empty.
    static QString addressToJson(const QString& text);
    // "Name <address>, address, ..." as the "emailAddresses" array followed
    // by a comma.
    static QString emailListToJson(const QString& text);
    // A string array as one cell: items joined by ",", commas inside an
    // item made blanks; the JSON null gives the missing value.
    static char* jsonArrayToCell(RowBuffer* buffer, const DomNode& node);
    // An address as "street,postalCode,city,[state,]countryOrRegion".
    static char* addressToCell(RowBuffer* buffer, const DomNode& node);
    // "emailAddresses" as "name<address>,address,...".
    static QString emailText(const DomNode& list);
    // The member's text as a cell made in place over the parsed answer.
    static char* memberTextCell(const DomNode& object, const char16_t* member);
    // The users filter: apostrophes doubled inside the OData literal, then
    // percent-encoded.
    static QString userStartFilter(const QString& start);

    void setUserLayout();
    bool writeUserRow(const DomNode& user);

    // Parameters.
    int mode = 0;
    int forOther = 0;
    QString userID;
    QString folder;
    QString contactIDToDelete;
    QString userStart;
    QString fieldColumnNames[kFieldCount];
    bool abortOnError = false;

    GraphConnection connection;

    // Run data.
    GraphBatch batch;                 // the batch being filled
    QVector<qint64> pendingRows;      // input row number of each request in it
    QString pendingReport;            // report lines of the batch in progress
    QString contactsPath;             // "/me/contacts" or the folder's contacts
    QString folderId;                 // the signed-in account's folder as a path segment; empty: default contacts
    QHash<QString, QString> userFolderIds;  // user id -> that user's folder as a path segment
    qint64 rowsInDoubt = 0;           // created rows whose answer was lost
    int itemIndex = 0;                // next item of the current page
    qint64 rowBase = 0;               // input rows handled so far
    int userIdColumn = -1;
    int contactIdColumn = -1;
    int fieldColumns[kFieldCount];
    RowBuffer rowBuffer;
    RowBuffer userCellBuffer;         // "UserID" of a non-text input column

private:
    enum PageResult { PageLoaded, ListEnd, PageFailed };

    bool addCreateRequest(const OneRow* row);
    // Sends the pending batch and reports its rejected requests; true when
    // the POST failed (already reported). Rows of a creating batch whose
    // answer was lost, or that its answer does not answer, are reported as
    // of unknown outcome and counted in rowsInDoubt.
    bool flushBatch();
    // The end of a creating run: rows of unknown outcome fail it.
    bool endCreateRun();
    // Looks `wanted` up among the folders of `owner` ("me" or
    // "users/<segment>"); on a match *wanted becomes the folder's id as a
    // path segment and *found is set. True when a request failed, or the
    // folder's id cannot stand in a path (reported; with quiet, a failed
    // request is only a warning).
    bool listContactFolders(QString* wanted, const QString& owner, bool* found, bool quiet = false);
    // The folder of a user for `folder` as a path segment, looked up once
    // per user. True when the run must stop (reported). While creating,
    // the requests queued for earlier rows are sent first, so that each of
    // them gets its own outcome.
    bool folderOfUser(const QString& userId, const QString& userSegment, QString* segment);
    bool fetchUserContacts(const OneRow* row);

    // Paging: the first page of a list, then the pages its next links name.
    bool loadFirstPage(const QString& url, const QString& what, bool users, bool quiet = false);
    PageResult loadNextPage(bool users, bool quiet = false);
    bool readPage(const QString& url, bool users, bool quiet);
    int itemCount() const;

    void reportRow(qint64 row, const QString& code, const QString& message);
    void writeContactRow(const DomNode& contact);

    DomNode currentList;
    QString nextLink;
    GraphPaging paging;
};
