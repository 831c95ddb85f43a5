#pragma once
// Reads HubSpot CRM objects (listing, search, batch read by ids, and the
// associations of objects), the account's forms, the submissions of forms
// and the profiles of contacts, page by page.
#include "action_item.h"
#include "hub_spot_client.h"
#include "row_buffer.h"
#include "web/page_cursor_guard.h"

#include <QString>
#include <QStringList>

class HubSpotRead : public ActionItem {
public:
    HubSpotRead(XMLNode node, GlobalParameters* gp);
    ~HubSpotRead() override;

    const char* getName() override { return "HubSpotRead"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    // Run steps.
    static bool runObjects(ActionItem* self);
    static bool nextObjectRow(ActionItem* self);
    static bool nextAssociationRow(ActionItem* self);
    static bool nextObjectAssociationRow(ActionItem* self);
    static bool runForms(ActionItem* self);
    static bool nextFormRow(ActionItem* self);
    static bool runFormSubmissions(ActionItem* self);
    static bool nextSubmissionRow(ActionItem* self);
    static bool runContactProfiles(ActionItem* self);
    static bool nextProfileRow(ActionItem* self);

    // The host expression that selects objects changed in the last ten days.
    static QString defaultUserFilter();
    // "properties":["a","b"] for the JSON bodies.
    QString propertiesJson() const;

    QString paramLimit;
    QString userFilter;
    QString selectedFields;
    QString assocTable;
    QString colID;
    QString assocs;
    QString formGUID;
    QString contactVID;
    int truncateError = 1;
    int mainjob = 0;
    int job = 0;
    int filterType = 0;

    int pageCount = 0;
    int pageIndex = 0;
    int subIndex = 0;
    int doneCount = 0;
    int rowLimit = 0;
    int idColumn = -1;
    int keyColumn = -1;
    int assocTypeIndex = 0;
    int assocIndex = -1;

    HubSpotClient client;

    unsigned char newItemFlag = 0;
    QStringList requestArgs;
    QString requestHead;   // the request address (without the page part)
    QString requestTail;   // the fixed start of the JSON body
    QString currentId;

private:
    bool fetchNextPage();
    bool emitObjectRow();
    bool sendPage(const QString& url, const QString& body);
    bool appendBatchIds(const OneRow* first, QString* body);
    bool pageHasObjects() const;
    QString searchBody(int pageSize, const QString& cursor) const;
    // The associations of input rows from row on, until one has some; false
    // when the read ends (no more rows, failed or stopped).
    bool firstAssociationPage(const OneRow* row);
    // currentId and the first address of the row's associations; false when
    // its id cannot be one path segment (warned).
    bool startAssociationsOf(const OneRow* row);
    bool sendAssociationPage();
    QString associationUrl(const QString& after) const;
    // The "after" cursor of the last answer, empty when none.
    QString nextCursor() const;
    // The read ends, failed: the service repeated a page. True.
    bool stopRepeated();
    // The last answer is a new page (false: it repeats the one before, and
    // the read has failed).
    bool takeNewPage();
    // The same for a page of forms, which also may hold no form output
    // before.
    bool takeNewForms();
    // The id of a row for a request path: currentId and currentSegment, a
    // new page guard. False, with a warning and pageCount 0, when it cannot
    // be one path segment: nothing is asked for that row.
    bool startKey(const OneRow* row, int column);
    // rowLimit from paramLimit; false (failed, reported) when not a number.
    bool readRowLimit();
    // One GET of the forms and profiles modes, the address in curl's
    // configuration; false when the client failed or the run stopped.
    bool sendGet(const QString& url, const char16_t* expectedMember);
    // The first input row of the submissions and profiles modes, keyColumn
    // found in it and the token renewed; null when the run ends (failed,
    // stopped or no input).
    const OneRow* startKeyedRun(const QString& column);
    QString submissionsUrl(const QString& after) const;
    // Asks for the profile of the row's contact; false when the client
    // failed or the run stopped. A refused id asks nothing (pageCount 0).
    bool sendProfile(const OneRow* row);
    // The profile answer names a contact (its first member has a text).
    bool profileHasContact() const;
    // Contact cells of the answer; true when the contact has properties, whose
    // first one then gives the property cells.
    bool startContact();
    void writePropertyCells(const DomNode& property);

    QString extraProperties;
    RowBuffer cellStore{4096};
    QString table;
    QStringList propertyNames;   // output columns 3.. by name
    QStringList propertyLookup;  // the same names as the child lookup reads them
    char* idCellOfInput = nullptr;
    QString currentSegment;  // currentId as a path segment
    // Every cursor of the current read (one input id's, in the modes read
    // by id) is followed once; a page equal to the one before ends it.
    web::PageCursorGuard pageGuard;
    bool firstRequestLogged = false;
    bool isSearch() const { return filterType != 0 && filterType != 1; }
};
