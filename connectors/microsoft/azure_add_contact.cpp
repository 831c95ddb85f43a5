/*
 * Creates, reads or deletes contacts through Microsoft Graph, or lists users or the signed-in
 * profile. selectRunFunction() picks the entry point by mode; it checks the settings and obtains a
 * token, and the create, read and list modes then set runFunction to a function that handles one
 * row per call. Lists are read through loadFirstPage() and loadNextPage(), which share
 * currentList, nextLink and itemIndex. Creations and deletions are queued in batch, with
 * pendingRows kept in step, and sent by flushBatch(). In the helpers that return bool to their
 * caller, true generally means stop.
 */
#include "azure_add_contact.h"

#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "curl/curl_rerun_rule.h"
#include "host_util.h"
#include "main_ui.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/graph_batch_answer.h"
#include "web/url_path.h"

#include <QStringList>

namespace {

// The constructor and saveParameters() both use these two defaults, so what is left out on saving
// reads back the same.
const QString kDefaultUserColumn = QStringLiteral("UserID");
const QString kDefaultContactIdColumn = QStringLiteral("contactID");
const QString kCannotFindColumn = QStringLiteral("ERROR AzureAddContcat: cannot find column '%1'");
const QString kCannotFindFolder = QStringLiteral("ERROR AzureAddContcat: cannot find ContactFolder");

bool isNullText(const char16_t* t) {
    // The comparison stops at the first unit that differs, so a shorter text is not read past its
    // end. A null pointer gives false.
    return t && t[0] == u'n' && t[1] == u'u' && t[2] == u'l' && t[3] == u'l' && t[4] == 0;
}

// A JSON null member: its only text is the word null.
bool isJsonNull(const DomNode& node) { return isNullText(node.text(0)); }

// A text cell that is empty, not missing, for an empty text.
char* builtTextCell(RowBuffer* buffer, const QString& text) {
    return text.isEmpty() ? emptyCell() : bytesFromQString(buffer, text);
}

// The object an answer holds, also when it had a single member and the
// document stands that member for it.
DomNode objectOf(const DomNode& root) {
    // An answer {"id":"7"} can arrive with id itself as the root. Looking up a member there would
    // find nothing, so the unnamed parent, which is the object, is returned instead.
    if (root.name() && !root.parentNode().isEmpty() && !root.parentNode().name()) return root.parentNode();
    return root;
}

// A list is filled when it has an item and that item has a member (the
// reader gives an empty array one item without content).
bool isFilled(const DomNode& list) { return list.childCount() > 0 && list.childNodeAt(0).childCount() > 0; }

QString jsonMember(const char16_t* name) {
    // The name is written without escaping. That holds because the callers pass literals or the
    // member names of kFields, not input text.
    return QLatin1Char('"') + QString::fromUtf16(name) + QStringLiteral("\":");
}

QString jsonStringValue(const QString& text) { return QLatin1Char('"') + jsonEscape(text) + QLatin1Char('"'); }

char* meCell() {
    // Built on the first call and kept until the program ends, so the same pointer can stand in
    // the user column of all rows of a run.
    static ConstantCell c(QStringLiteral("me"));
    return c.cell();
}

}  // namespace

// Each entry gives the saved attribute, the default input column, the JSON member and the kind
// that selects the conversion. An empty default leaves the field unused until a column is named.
// The position is part of the contract: kLookupOrder and fieldColumns refer to it, entry 0 is the
// required givenName, entry 1 is the e-mail, and entry f is written to output column f + 2 when
// contacts are read.
const AzureAddContact::ContactField AzureAddContact::kFields[kFieldCount] = {
    {u"givenName", u"givenName", u"givenName", TextField},
    {u"email", u"email", u"emailAddresses", EmailField},
    {u"businessPhones", u"", u"businessPhones", ListField},
    {u"mobilePhone", u"mobilePhone", u"mobilePhone", TextField},
    {u"companyName", u"companyName", u"companyName", TextField},
    {u"jobTitle", u"", u"jobTitle", TextField},
    {u"assistantName", u"", u"assistantName", TextField},
    {u"birthday", u"", u"birthday", TextField},
    {u"businessAddress", u"", u"businessAddress", AddressField},
    {u"businessHomePage", u"", u"businessHomePage", TextField},
    {u"categories", u"", u"categories", ListField},
    {u"children", u"", u"children", ListField},
    {u"department", u"", u"department", TextField},
    {u"displayName", u"", u"displayName", TextField},
    {u"fileAs", u"", u"fileAs", TextField},
    {u"generation", u"", u"generation", TextField},
    {u"homeAddress", u"", u"homeAddress", AddressField},
    {u"homePhones", u"", u"homePhones", ListField},
    {u"IMAddresses", u"", u"imAddresses", ListField},
    {u"initials", u"", u"initials", TextField},
    {u"manager", u"", u"manager", TextField},
    {u"middleName", u"", u"middleName", TextField},
    {u"nickName", u"", u"nickName", TextField},
    {u"officeLocation", u"", u"officeLocation", TextField},
    {u"otherAddresses", u"", u"otherAddress", AddressField},
    {u"personalNotes", u"", u"personalNotes", TextField},
    {u"profession", u"", u"profession", TextField},
    {u"spouseName", u"", u"spouseName", TextField},
    {u"surname", u"", u"surname", TextField},
    {u"title", u"", u"title", TextField},
};

// displayName first, givenName after generation: the first column missing
// in this order is the one reported.
const int AzureAddContact::kLookupOrder[kFieldCount] = {13, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14, 15,
                                                        0,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

AzureAddContact::AzureAddContact(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp),
      connection(this, node),
      rowBuffer(10000),
      userCellBuffer(256),
      paging(this, &connection, QStringLiteral("AzureAddContact")) {
    category = 2;
    inputPinCount = 1;
    mode = readInt(node, u"mode", 0);
    forOther = readInt(node, u"forOther", 0);
    userID = readText(node, u"UserID", kDefaultUserColumn);
    folder = readText(node, u"folder");
    contactIDToDelete = readText(node, u"contactIDToDelete", kDefaultContactIdColumn);
    userStart = readText(node, u"userStart");
    for (int i = 0; i < kFieldCount; ++i) {
        fieldColumnNames[i] = readText(node, kFields[i].parameter, QString::fromUtf16(kFields[i].defaultColumn));
        // -1 means that no input column feeds the field. The real indexes are found when creation
        // meets its first row.
        fieldColumns[i] = -1;
    }
    abortOnError = readBool(node, u"abortOnError", false);
}

AzureAddContact::~AzureAddContact() = default;

ActionItem* AzureAddContact::create(XMLNode node, GlobalParameters* gp) {
    return new (std::nothrow) AzureAddContact(node, gp);
}

void AzureAddContact::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.11);
    saveInt(out, u"mode", mode, 0);
    // Any nonzero value is written as 1, and an absent attribute reads back as 0.
    if (forOther) out << u" forOther='1'";
    saveText(out, u"UserID", userID, kDefaultUserColumn);
    saveText(out, u"folder", folder);
    saveText(out, u"contactIDToDelete", contactIDToDelete, kDefaultContactIdColumn);
    saveText(out, u"userStart", userStart);
    for (int i = 0; i < kFieldCount; ++i)
        saveText(out, kFields[i].parameter, fieldColumnNames[i], QString::fromUtf16(kFields[i].defaultColumn));
    if (abortOnError) out << u" abortOnError='1'";
    // The connection adds its attributes to the same element, so this has to come before the
    // closing "/>".
    connection.saveParameters(out);
    out << u"/>\n";
}

// Forgets what a run gathered: folder ids, the page being read, the cell buffers and the reports
// not yet logged. Requests still queued are dropped here, not sent.
bool AzureAddContact::reset() {
    connection.reset();
    folderId.clear();
    batch.clear();
    pendingRows.clear();
    pendingReport.clear();
    contactsPath.clear();
    userFolderIds.clear();
    currentList = DomNode();
    nextLink.clear();
    paging.clear();
    rowBuffer.deepReset(0);
    userCellBuffer.deepReset(0);
    return false;
}

void AzureAddContact::selectRunFunction() {
    switch (mode) {
    case 0: runFunction = &AzureAddContact::runCreateContacts; break;
    case 1: runFunction = &AzureAddContact::runReadContacts; break;
    case 2: runFunction = &AzureAddContact::runDeleteContacts; break;
    case 3: runFunction = &AzureAddContact::runListUsers; break;
    // Any mode other than 0 to 3 reads the profile.
    default: runFunction = &AzureAddContact::runMyProfile; break;
    }
}

bool AzureAddContact::checkConnectionParameters() {
    // Tested after expansion, because a parameter name that is filled in can still expand to
    // nothing. A true result means that the run has been failed and the caller returns at once.
    if (expandString(connection.appID).isEmpty() || expandString(connection.password).isEmpty())
        return failAction(this, QStringLiteral("ERROR: Missing connexion parameter\n"));
    return false;
}

// --- conversions -------------------------------------------------------------

QString AzureAddContact::commaListToJsonArray(const QString& text) {
    // Every item is escaped whole, so a quote, a backslash or a line break
    // in a cell stays inside its string.
    const QStringList items = text.split(QLatin1Char(','));
    // "a,b" becomes ["a","b"] followed by a comma. The closing comma is shared by the list,
    // address and e-mail converters: addCreateRequest() strings the members together and removes
    // only the last one.
    QString out = QStringLiteral("[");
    for (int i = 0; i < items.size(); ++i) {
        if (i) out += QLatin1Char(',');
        out += jsonStringValue(items[i]);
    }
    out += QStringLiteral("],");
    return out;
}

QString AzureAddContact::addressToJson(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    const int n = parts.size();
    QString out = QStringLiteral("{");
    auto add = [&out](const char16_t* name, const QString& value) {
        out += jsonMember(name) + jsonStringValue(value) + QLatin1Char(',');
    };
    // split() gives at least one part, so parts[0] exists even for an empty text. The street is
    // written in every case, while the other members are left out when empty.
    add(u"street", parts[0]);
    if (n >= 2 && !parts[1].isEmpty()) add(u"postalCode", parts[1]);
    if (n >= 3 && !parts[2].isEmpty()) add(u"city", parts[2]);
    // The number of parts decides what the fourth one means. "1 Elm St,62701,Springfield,USA" has
    // four, so USA is the country. "1 Elm St,62701,Springfield,IL,USA" has five, so IL is the
    // state. Parts after the fifth are not used.
    if (n >= 5) {
        if (!parts[3].isEmpty()) add(u"state", parts[3]);
        if (!parts[4].isEmpty()) add(u"countryOrRegion", parts[4]);
    } else if (n == 4 && !parts[3].isEmpty()) {
        add(u"countryOrRegion", parts[3]);
    }
    // Takes off the comma after the last member. The street is there at least, so the opening
    // brace is not what gets cut.
    out.chop(1);
    out += QStringLiteral("},");
    return out;
}

QString AzureAddContact::emailListToJson(const QString& text) {
    // Turns "Sales<addr1>, addr2" into two entries: the first with address addr1 and name Sales,
    // the second with an address only. emailText() goes the opposite way.
    QString out = QStringLiteral("[");
    bool any = false;
    for (const QString& raw : text.split(QLatin1Char(','))) {
        QString part = raw.trimmed();
        // A part of blanks holds no address: sending it would create an
        // empty e-mail entry.
        if (part.isEmpty()) continue;
        // A flag and not the loop position decides about the comma, as skipped blank parts would
        // otherwise leave one at the front of the array.
        if (any) out += QLatin1Char(',');
        any = true;
        // The last "<" opens the address, so a name may hold one itself: "A<B<addr>" gives the
        // name "A<B".
        const int lt = part.lastIndexOf(QLatin1Char('<'));
        if (lt < 0) {
            out += QLatin1Char('{') + jsonMember(u"address") + jsonStringValue(part) + QLatin1Char('}');
            continue;
        }
        // The closing ">" is optional. Cutting it from the end leaves the position in lt valid for
        // the two steps below.
        if (part.endsWith(QLatin1Char('>'))) part.chop(1);
        const QString address = part.mid(lt + 1).trimmed();
        const QString name = part.left(lt).trimmed();
        out += QLatin1Char('{') + jsonMember(u"address") + jsonStringValue(address) + QLatin1Char(',') +
               jsonMember(u"name") + jsonStringValue(name) + QLatin1Char('}');
    }
    out += QStringLiteral("],");
    return out;
}

char* AzureAddContact::jsonArrayToCell(RowBuffer* buffer, const DomNode& node) {
    // null gives a missing cell, while an empty array gives an empty one, so the two stay apart in
    // the output.
    if (isJsonNull(node)) return missingCell();
    QString out;
    for (int i = 0; i < node.childCount(); ++i) {
        if (i) out += QLatin1Char(',');
        // The comma separates items in the cell, so one inside an item becomes a blank:
        // ["a,b","c"] reads as "a b,c".
        out += nodeText(node.childNodeAt(i)).replace(QLatin1Char(','), QLatin1Char(' '));
    }
    return builtTextCell(buffer, out);
}

char* AzureAddContact::addressToCell(RowBuffer* buffer, const DomNode& node) {
    if (isJsonNull(node)) return missingCell();
    // Writes the order that addressToJson() reads. An empty postal code or city keeps its comma,
    // so the parts after it do not shift.
    QString out = nodeText(node.childNode(u"street")).replace(QLatin1Char(','), QLatin1Char(' '));
    out += QLatin1Char(',') + nodeText(node.childNode(u"postalCode"));
    out += QLatin1Char(',') + nodeText(node.childNode(u"city"));
    out += QLatin1Char(',');
    const QString state = nodeText(node.childNode(u"state"));
    // The state takes a place only when there is one: four parts without it, five with it, which
    // is how addressToJson() tells a state from a country.
    if (!state.isEmpty()) out += state + QLatin1Char(',');
    out += nodeText(node.childNode(u"countryOrRegion"));
    return builtTextCell(buffer, out);
}

QString AzureAddContact::emailText(const DomNode& list) {
    QString out;
    for (int i = 0; i < list.childCount(); ++i) {
        const DomNode item = list.childNodeAt(i);
        if (item.childCount() == 0) continue;  // the empty array's one item
        const QString address = nodeText(item.childNode(u"address"));
        const char16_t* nameText = item.childNode(u"name").text(0);
        // A JSON null comes through as the text null. Without this test an entry without a name
        // would read "null<address>".
        const QString name = isNullText(nameText) ? QString() : nodeText(item.childNode(u"name"));
        // Without a name of its own the address stands alone, as when the
        // service repeats the address as the name.
        if (name.isEmpty() || name == address)
            out += address + QLatin1Char(',');
        else
            out += name + QLatin1Char('<') + address + QStringLiteral(">,");
    }
    // Removes the comma after the last entry; on an empty text chop() does nothing.
    out.chop(1);
    return out;
}

char* AzureAddContact::memberTextCell(const DomNode& object, const char16_t* member) {
    return jsonTextCell(object.childNode(member));
}

QString AzureAddContact::userStartFilter(const QString& start) {
    QString literal = start;
    // Inside an OData string literal a quote is written twice, so O'N becomes O''N. This is done
    // on the raw text, before percent-encoding.
    literal.replace(QLatin1Char('\''), QLatin1String("''"));
    return QStringLiteral("?$filter=startswith(displayName,'") + percentEncode(literal) + QStringLiteral("')");
}

void AzureAddContact::setUserLayout() {
    // The order must match the cell numbers 0 to 10 that writeUserRow() fills, and the number of
    // names must equal kUserColumns.
    static const QStringList names = {
        QStringLiteral("UserID"),         QStringLiteral("givenName"),         QStringLiteral("displayName"),
        QStringLiteral("email"),          QStringLiteral("jobTitle"),          QStringLiteral("businessPhones"),
        QStringLiteral("mobilePhone"),    QStringLiteral("officeLocation"),    QStringLiteral("preferredLanguage"),
        QStringLiteral("surname"),        QStringLiteral("userPrincipalName")};
    OneRow* out = getOutputRowForOutputPin(0);
    out->setNumberOfColumns(kUserColumns);
    out->setColName(names);
}

bool AzureAddContact::writeUserRow(const DomNode& user) {
    // The buffer holds the cells built for the row before, so it is emptied only now, when the
    // next row is about to be written.
    rowBuffer.reset();
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    cells[0] = memberTextCell(user, u"id");
    cells[1] = memberTextCell(user, u"givenName");
    cells[2] = memberTextCell(user, u"displayName");
    // The output column is called email, but the member in the answer is mail.
    cells[3] = memberTextCell(user, u"mail");
    cells[4] = memberTextCell(user, u"jobTitle");
    cells[5] = jsonArrayToCell(&rowBuffer, user.childNode(u"businessPhones"));
    cells[6] = memberTextCell(user, u"mobilePhone");
    cells[7] = memberTextCell(user, u"officeLocation");
    cells[8] = memberTextCell(user, u"preferredLanguage");
    cells[9] = memberTextCell(user, u"surname");
    cells[10] = memberTextCell(user, u"userPrincipalName");
    setRowReadyForOutput(0);
    return false;
}

// --- paging ------------------------------------------------------------------

bool AzureAddContact::readPage(const QString& url, bool users, bool quiet) {
    const QStringList args = connection.readArgs(url);
    const QString expected = users ? QStringLiteral("value") : QStringLiteral("200");
    const int rc = connection.sendRequest(args, false, QByteArray(), expected, quiet);
    // Cleared whatever the result: the old items come from a tree that the request replaces, and
    // after a failure neither they nor the old link may be used again.
    currentList = DomNode();
    nextLink.clear();
    if (rc != 0) return true;
    const DomNode list = GraphPaging::itemsOf(connection.responseRoot);
    if (!paging.takePage(list)) return true;  // the page before again: reported
    currentList = list;
    // The link is kept as text: the next request replaces the tree.
    nextLink = nodeText(connection.responseRoot.childNode(u"@odata.nextLink"));
    return false;
}

bool AzureAddContact::loadFirstPage(const QString& url, const QString& what, bool users, bool quiet) {
    paging.start(url, what);
    paging.setQuiet(quiet);
    itemIndex = 0;
    return readPage(url, users, quiet);
}

// Follows the link of the page just read. PageLoaded says only that the request worked: the new
// page can still be empty, so callers test itemCount() again before they take an item.
AzureAddContact::PageResult AzureAddContact::loadNextPage(bool users, bool quiet) {
    QString url;
    const GraphPaging::Turn turn = paging.next(nextLink, &url);
    // The address to fetch is already in url, so the link is dropped before the request is made.
    nextLink.clear();
    if (turn == GraphPaging::End) return ListEnd;
    if (turn == GraphPaging::Repeated) return PageFailed;
    itemIndex = 0;
    return readPage(url, users, quiet) ? PageFailed : PageLoaded;
}

// Callers loop up to this and not to childCount(), which is 1 for an empty array.
int AzureAddContact::itemCount() const { return isFilled(currentList) ? currentList.childCount() : 0; }

// Walks the folder pages until a display name equals *wanted, upper and lower case included.
// *wanted goes in as the name and comes out as the folder's id, ready for a path, but only when
// *found is true. A true result means that the lookup failed; false with *found false means that
// the list ended without a match.
bool AzureAddContact::listContactFolders(QString* wanted, const QString& owner, bool* found, bool quiet) {
    *found = false;
    const QString url = GraphConnection::graphEndpoint() + owner + QStringLiteral("/contactFolders?$select=displayname,id");
    if (loadFirstPage(url, QStringLiteral("the contact folders"), false, quiet)) return true;
    for (;;) {
        for (int i = 0; i < itemCount(); ++i) {
            const DomNode item = currentList.childNodeAt(i);
            const QString name = nodeText(item.childNode(u"displayName"));
            // Folders without a name are passed over, so an empty wanted name matches none.
            if (!name.isEmpty() && name == *wanted) {
                const QString id = nodeText(item.childNode(u"id"));
                QString segment;
                if (!web::pathSegment(id, &segment)) {
                    const QString text = QStringLiteral("ContactFolder '%1' has the id '%2', which cannot be used: %3")
                                             .arg(name, id, web::refusedSegmentReason(id));
                    // A quiet caller decides about the run itself, so it gets a warning here and
                    // the run is left alive.
                    if (quiet) warnAction(this, QStringLiteral("WARNING AzureAddContact: ") + text, LOG_ERROR);
                    else failAction(this, QStringLiteral("ERROR AzureAddContcat: ") + text);
                    return true;
                }
                *wanted = segment;
                *found = true;
                return false;
            }
        }
        switch (loadNextPage(false, quiet)) {
        case PageFailed: return true;
        case ListEnd: return false;
        case PageLoaded: break;
        }
    }
}

// Finds the configured folder among one user's own folders and remembers it under the user id, so
// many rows for the same user cost one lookup. Only successes are remembered, since a failure or a
// missing folder ends the run.
bool AzureAddContact::folderOfUser(const QString& userId, const QString& userSegment, QString* segment) {
    const auto known = userFolderIds.constFind(userId);
    if (known != userFolderIds.constEnd()) {
        *segment = known.value();
        return false;
    }
    // A copy is needed, because listContactFolders() overwrites the name with an id and the next
    // user's lookup starts from the name again.
    QString wanted = folder;
    bool found = false;
    // While creating, a lookup that fails must not stop the run before the
    // requests queued for earlier rows are sent: it only warns, the queue
    // goes out, and then the run fails.
    const bool creating = mode == 0;
    const bool failed = listContactFolders(&wanted, QStringLiteral("users/") + userSegment, &found, creating);
    if (failed || !found) {
        if (creating && isRunning(this)) {
            if (failed) {
                QString why;
                // The curl status is added only when the last curl run itself failed; otherwise it
                // would not explain the failure.
                if (!connection.lastRun.ok()) why = QStringLiteral(" (curl %1)").arg(connection.lastRun.describe());
                warnAction(this, QStringLiteral("WARNING AzureAddContact: the contact folders of user '%1' could not "
                                                "be read%2")
                                     .arg(userId, why),
                           LOG_ERROR);
            }
            // The result is not needed, as the run ends here whether or not this last batch goes
            // through.
            flushBatch();
        }
        // A folder that does not exist is always reported. A failed lookup gets this message only
        // if the run is still alive, as in create mode, where the lookup was quiet.
        if (!failed || isRunning(this)) failAction(this, kCannotFindFolder);
        if (creating) endCreateRun();
        return true;
    }
    userFolderIds.insert(userId, wanted);
    *segment = wanted;
    return false;
}

// --- creation ----------------------------------------------------------------

bool AzureAddContact::runCreateContacts(ActionItem* item) {
    // Settings, columns, token and folder are settled in this order before the first request is
    // queued, so an error in any of them ends the run with no contact created.
    auto* self = static_cast<AzureAddContact*>(item);
    if (self->checkConnectionParameters()) return true;
    const OneRow* row = self->getNextRowFromInPin(0);
    if (!row) return true;
    // The input rows pass through, so the output takes its layout from the first of them.
    self->getOutputRowForOutputPin(0)->copyFrom(row);

    self->userIdColumn = -1;
    if (self->forOther) {
        self->userIdColumn = row->getIndexOfColumn(self->userID);
        if (self->userIdColumn < 0) return failAction(self, kCannotFindColumn.arg(self->userID));
    }
    for (int k = 0; k < kFieldCount; ++k) {
        const int f = kLookupOrder[k];
        const QString& name = self->fieldColumnNames[f];
        self->fieldColumns[f] = -1;
        // A field whose column name is blank is left out of the contact; a named column that is
        // not in the input stops the run.
        if (name.isEmpty()) continue;
        self->fieldColumns[f] = row->getIndexOfColumn(name);
        if (self->fieldColumns[f] < 0) return failAction(self, kCannotFindColumn.arg(name));
    }
    // Field 0 is givenName. Its column name can be cleared in the settings, and the loop above
    // lets that pass.
    if (self->fieldColumns[0] == -1) return failAction(self, QStringLiteral("ERROR AzureAddContcat: givenName is required"));

    if (self->connection.requestAccessToken(true) != 0) return true;

    self->folderId.clear();
    self->userFolderIds.clear();
    // Another user's folder is looked up among that user's own folders,
    // row by row; the signed-in account's once here.
    if (!self->folder.isEmpty() && !self->forOther) {
        QString wanted = self->folder;
        bool found = false;
        if (self->listContactFolders(&wanted, QStringLiteral("me"), &found)) return true;
        if (!found) return failAction(self, kCannotFindFolder);
        self->folderId = wanted;
    }
    if (!self->forOther) {
        // For the signed-in account the path is the same for all rows and is built once. With
        // forOther it depends on the user, and addCreateRequest() builds it row by row.
        self->contactsPath = self->folderId.isEmpty()
                                 ? QStringLiteral("/me/contacts")
                                 : QStringLiteral("/me/contactFolders/") + self->folderId + QStringLiteral("/contacts");
    }
    self->batch.clear();
    self->pendingRows.clear();
    self->pendingReport.clear();
    // Row numbers in the reports count from 0.
    self->rowBase = 0;
    self->rowsInDoubt = 0;
    // The first row is handled within this call, so the next call must go on with the second row
    // and not repeat the preparation.
    self->runFunction = &AzureAddContact::nextCreateRow;
    return self->addCreateRequest(row);
}

bool AzureAddContact::nextCreateRow(ActionItem* item) {
    auto* self = static_cast<AzureAddContact*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    if (row) return self->addCreateRequest(row);
    // The input is used up. The last batch is often only partly filled and would stay unsent
    // without this call.
    self->flushBatch();
    return self->endCreateRun();
}

bool AzureAddContact::endCreateRun() {
    // Even one row in doubt fails the run: its contact may exist, and running the same input again
    // could create it a second time.
    if (rowsInDoubt > 0) {
        const QString text = QStringLiteral("ERROR AzureAddContact: %1 row(s) got no answer from the service; their "
                                            "contacts may have been created\n")
                                 .arg(rowsInDoubt);
        // A run that failed already has said why; the count comes on top.
        if (isRunning(this)) failAction(this, text);
        else MainUI::addLog(LOG_ERROR, text);
        // Set back so that the same rows are not reported twice.
        rowsInDoubt = 0;
    }
    return true;
}

void AzureAddContact::reportRow(qint64 row, const QString& code, const QString& message) {
    // Only collected here. flushBatch() masks the text and logs it as one warning.
    pendingReport += QStringLiteral("AzureAddContact on Row[%1]: Error [%2]: %3\n").arg(row).arg(code, message);
}

bool AzureAddContact::addCreateRequest(const OneRow* row) {
    // The row passes on unchanged, whatever becomes of its request; only a
    // row at which the run stops (its user's folder cannot be found) is
    // not passed on, as nothing is done for it.
    QString path = contactsPath;
    // An unusable user id does not stop the run. The reason is kept until the row has been passed
    // on and has its number, and is then reported.
    QString refusal;
    if (forOther) {
        const QString user = cellText(row, userIdColumn);
        QString segment;
        if (!web::pathSegment(user, &segment)) {
            refusal = QStringLiteral("the user id '%1' cannot name a user (%2); no contact is created")
                          .arg(user, web::refusedSegmentReason(user));
        } else {
            path = QStringLiteral("/users/") + segment;
            if (!folder.isEmpty()) {
                QString folderSegment;
                if (folderOfUser(user, segment, &folderSegment)) return true;
                path += QStringLiteral("/contactFolders/") + folderSegment;
            }
            path += QStringLiteral("/contacts");
        }
    }
    OneRow* out = getOutputRowForOutputPin(0);
    char** cells = out->getAllColForWrite();
    // The cells point at the input row's own text without a copy, so they are good only as long as
    // that row is.
    for (int i = 0; i < out->sz(); ++i) cells[i] = const_cast<char*>(row->col(i));
    setRowReadyForOutput(0);
    // Refused rows are counted too, so the number in a report is the row's position in the input.
    const qint64 rowNumber = rowBase++;
    if (!refusal.isEmpty()) {
        reportRow(rowNumber, QStringLiteral("invalidUserId"), refusal);
        return false;
    }

    // With a givenName of A and phones "1,2" the body becomes
    // {"givenName":"A","businessPhones":["1","2"]}. Each member is added with its comma. As
    // givenName is required there is at least one member, so the chop after the loop removes a
    // comma and not the brace.
    QString contact = QStringLiteral("{");
    for (int f = 0; f < kFieldCount; ++f) {
        if (fieldColumns[f] == -1) continue;
        const QString text = cellText(row, fieldColumns[f]);
        contact += jsonMember(kFields[f].member);
        switch (kFields[f].kind) {
        case TextField: contact += jsonStringValue(text) + QLatin1Char(','); break;
        case EmailField: contact += emailListToJson(text); break;
        case ListField: contact += commaListToJsonArray(text); break;
        case AddressField: contact += addressToJson(text); break;
        }
    }
    contact.chop(1);  // the comma after the last member
    contact += QLatin1Char('}');

    GraphBatchRequest request;
    // Ids start at "1" in each batch. They are handed to GraphBatchAnswer, which gives each
    // response back with the index of its request, counted from 0.
    request.id = QString::number(batch.count() + 1);
    request.method = QStringLiteral("POST");
    request.url = path;
    request.headers.append(qMakePair(QStringLiteral("Content-Type"), QStringLiteral("application/json")));
    request.body = contact.toUtf8();
    request.order = GraphBatchRequest::HeadersThenBody;
    batch.add(request);
    // Must go along with each batch.add(), because the index of a request is also the index of its
    // row in this list.
    pendingRows << rowNumber;
    // A failed batch ends the run. The current row has been passed on by then, and its fate is
    // among the reports of that batch.
    if (batch.isFull() && flushBatch()) return endCreateRun();
    return false;
}

// Sends the queue, if there is one, and turns the answer into reports by row. Only a failed
// request as a whole gives true; rejected rows are logged as a warning and the run goes on. An
// empty queue still gets its pending reports written.
bool AzureAddContact::flushBatch() {
    // Rows refused before sending come first, then the batch's rejections.
    int rc = 0;
    if (!batch.isEmpty()) {
        const QByteArray body = batch.body();
        const QStringList ids = batch.ids();
        // Row numbers are copied and the queues emptied before sending, so requests are not sent
        // again by a later flush, whatever this one's result.
        const QVector<qint64> rows = pendingRows;
        batch.clear();
        pendingRows.clear();
        const QStringList args =
            GraphBatch::postArguments(GraphConnection::graphEndpoint(), connection.bearerHeader(), body.size());
        // A batch of creations that reached the service may have been
        // carried out although its answer was lost: sent again, it would
        // create its contacts twice. Deletions may be asked again.
        const bool creating = mode == 0;
        const QString unknown = QString::fromLatin1(curl::kOutcomeUnknown);
        {
            // The inner block ends the life of kind right after the call, so the setting covers
            // this one request.
            GraphConnection::KindScope kind(connection,
                                            creating ? curl::RequestKind::Creates : curl::RequestKind::Repeatable);
            rc = connection.runCurl(args, true, body);
        }
        if (rc == 0) {
            GraphBatchAnswer answer;
            answer.read(connection.responseRoot, ids);
            for (const GraphBatchResponse& r : answer.responses()) {
                // Left out are responses that match no request, which name no row, and repeats,
                // whose row has been dealt with already.
                if (r.request < 0 || r.repeated) continue;
                const QString code = r.errorCode();
                if (creating && r.status == 0 && code.isEmpty()) {
                    // No status: the answer does not say what became of it.
                    reportRow(rows[r.request], QStringLiteral("outcomeUnknown"), unknown);
                    ++rowsInDoubt;
                    continue;
                }
                // A rejection need not carry an error object (a throttled
                // or unavailable request): its status is the code then.
                if (r.succeeded() && code.isEmpty()) continue;
                // A status 429 without an error object is reported as "Error [429]"; with one, the
                // service's own code is used.
                reportRow(rows[r.request], code.isEmpty() ? QString::number(r.status) : code, r.errorMessage());
            }
            // These requests got no response at all, although the batch as a whole was answered. A
            // creation among them counts as in doubt, a deletion is only reported.
            for (int request : answer.unanswered()) {
                if (creating) {
                    reportRow(rows[request], QStringLiteral("outcomeUnknown"), unknown);
                    ++rowsInDoubt;
                } else {
                    reportRow(rows[request], QStringLiteral("noResponse"),
                              QStringLiteral("the batch answer holds no response to this request"));
                }
            }
        } else if (creating && connection.lastAnswerLost) {
            // No answer came back for the batch, so it cannot be said which contacts exist. All
            // its rows are in doubt, and endCreateRun() fails the run over them.
            for (qint64 row : rows) reportRow(row, QStringLiteral("outcomeUnknown"), unknown);
            rowsInDoubt += rows.size();
        } else if (creating) {
            // The batch failed, but not by a lost answer. The rows are reported as not created and
            // do not count as in doubt.
            for (qint64 row : rows)
                reportRow(row, QStringLiteral("notCreated"), QStringLiteral("the batch failed; no contact is created"));
        }
    }
    if (!pendingReport.isEmpty()) {
        MainUI::addLog(LOG_WARNING, connection.masked(pendingReport));
        warningFlag = 1;
        // Emptied so that the next flush does not log the same rows again.
        pendingReport.clear();
    }
    return rc != 0;
}

// --- deletion ----------------------------------------------------------------

bool AzureAddContact::runDeleteContacts(ActionItem* item) {
    // Works through the whole input in one call, batch by batch, and passes no rows on.
    auto* self = static_cast<AzureAddContact*>(item);
    if (self->checkConnectionParameters()) return true;
    // The columns are checked before the token: a graph that cannot run
    // sends nothing to the relay.
    const OneRow* row = self->getNextRowFromInPin(0);
    if (!row) return true;
    self->contactIdColumn = row->getIndexOfColumn(self->contactIDToDelete);
    if (self->contactIdColumn < 0) return failAction(self, kCannotFindColumn.arg(self->contactIDToDelete));
    self->userIdColumn = -1;
    if (self->forOther) {
        self->userIdColumn = row->getIndexOfColumn(self->userID);
        if (self->userIdColumn < 0) return failAction(self, kCannotFindColumn.arg(self->userID));
    }
    if (self->connection.requestAccessToken(true) != 0) return true;

    self->batch.clear();
    self->pendingRows.clear();
    self->pendingReport.clear();
    self->rowBase = 0;
    while (row) {
        // Looked at once per batch, so a stopped graph sends no further batch.
        if (!isRunning(self)) return true;
        // Refused rows take no place in the batch, so one round can read more rows than the batch
        // holds.
        while (row && !self->batch.isFull()) {
            const qint64 rowNumber = self->rowBase++;
            // A contact is addressed by its id alone; the folder setting plays no part in
            // deletion.
            QString prefix = QStringLiteral("/me/contacts/");
            QString userSegment, contactSegment;
            const QString user = self->forOther ? cellText(row, self->userIdColumn) : QString();
            const QString contact = cellText(row, self->contactIdColumn);
            // The user id is tested first and the contact id only if that one passes, so a row
            // with two unusable ids gets a single report.
            if (self->forOther && !web::pathSegment(user, &userSegment)) {
                self->reportRow(rowNumber, QStringLiteral("invalidUserId"),
                                QStringLiteral("the user id '%1' cannot name a user (%2); nothing is deleted")
                                    .arg(user, web::refusedSegmentReason(user)));
            } else if (!web::pathSegment(contact, &contactSegment)) {
                self->reportRow(rowNumber, QStringLiteral("invalidContactId"),
                                QStringLiteral("the contact id '%1' cannot name a contact (%2); nothing is deleted")
                                    .arg(contact, web::refusedSegmentReason(contact)));
            } else {
                if (self->forOther) prefix = QStringLiteral("/users/") + userSegment + QStringLiteral("/contacts/");
                GraphBatchRequest request;
                request.id = QString::number(self->batch.count() + 1);
                request.method = QStringLiteral("DELETE");
                request.url = prefix + contactSegment;
                self->batch.add(request);
                self->pendingRows << rowNumber;
            }
            // The next row is read before the flush. After the last row this leaves row null, the
            // inner loop ends with a batch that may be partly filled, and the outer loop stops
            // once it is sent.
            row = self->getNextRowFromInPin(0);
        }
        // Called even if all rows of the round were refused, since this is what logs their
        // reports.
        if (self->flushBatch()) return true;
    }
    return false;
}

// --- reading contacts --------------------------------------------------------

bool AzureAddContact::runReadContacts(ActionItem* item) {
    auto* self = static_cast<AzureAddContact*>(item);
    if (self->checkConnectionParameters()) return true;
    self->userIdColumn = -1;
    const OneRow* row = nullptr;
    if (self->forOther) {
        // The column is checked before the token: a graph that cannot run
        // sends nothing to the relay.
        row = self->getNextRowFromInPin(0);
        if (!row) return true;
        self->userIdColumn = row->getIndexOfColumn(self->userID);
        if (self->userIdColumn < 0) return failAction(self, kCannotFindColumn.arg(self->userID));
    }
    if (self->connection.requestAccessToken(true) != 0) return true;

    QStringList names;
    // Column 0 is the user, 1 the contact id, 2 to 31 the fields in the order of kFields, 32 and
    // 33 the two dates. writeContactRow() fills the cells by these numbers.
    names << QStringLiteral("UserID") << QStringLiteral("contactID");
    for (int f = 0; f < kFieldCount; ++f)
        names << (f == 1 ? QStringLiteral("emailAddresses") : QString::fromUtf16(kFields[f].parameter));
    names << QStringLiteral("createdDateTime") << QStringLiteral("lastModifiedDateTime");
    OneRow* out = self->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(kContactColumns);
    out->setColName(names);

    self->folderId.clear();
    self->userFolderIds.clear();
    if (!self->forOther) {
        if (!self->folder.isEmpty()) {
            QString wanted = self->folder;
            bool found = false;
            if (self->listContactFolders(&wanted, QStringLiteral("me"), &found)) return true;
            if (!found) return failAction(self, kCannotFindFolder);
            self->folderId = wanted;
        }
        // Written once for the run: writeContactRow() starts at column 1 and leaves this cell
        // alone.
        out->getAllColForWrite()[0] = meCell();
        // There is no leading slash here, unlike in contactsPath, because this path is appended to
        // graphEndpoint() while the other goes into a batch entry.
        const QString path = self->folderId.isEmpty()
                                 ? QStringLiteral("me/contacts")
                                 : QStringLiteral("me/contactFolders/") + self->folderId + QStringLiteral("/contacts");
        if (self->loadFirstPage(GraphConnection::graphEndpoint() + path, QStringLiteral("the contacts"), false))
            return true;
    } else if (self->fetchUserContacts(row)) {
        return true;
    }
    self->runFunction = &AzureAddContact::nextContactRow;
    // Gives the first row within this same call. It also copes with an empty first page, as it
    // goes on loading until it has a contact.
    return nextContactRow(self);
}

bool AzureAddContact::fetchUserContacts(const OneRow* row) {
    // Emptied before anything can return, so a skipped row leaves no items and no link of the user
    // before.
    currentList = DomNode();
    nextLink.clear();
    itemIndex = 0;
    const QString user = cellText(row, userIdColumn);
    QString segment;
    if (!web::pathSegment(user, &segment)) {
        warnAction(this, QStringLiteral("WARNING AzureAddContact: the user id '%1' cannot name a user (%2); its row is "
                                        "skipped")
                             .arg(user, web::refusedSegmentReason(user)));
        return false;  // an empty list: the next row follows
    }
    QString path = QStringLiteral("users/") + segment;
    if (!folder.isEmpty()) {
        QString folderSegment;
        if (folderOfUser(user, segment, &folderSegment)) return true;
        path += QStringLiteral("/contactFolders/") + folderSegment;
    }
    path += QStringLiteral("/contacts");
    if (loadFirstPage(GraphConnection::graphEndpoint() + path, QStringLiteral("the contacts of user '%1'").arg(user),
                      false))
        return true;

    // The user's cell stands in every row of the user's contacts. A text
    // cell is shared with the input row; any other is written as text.
    char* cell = const_cast<char*>(row->col(userIdColumn));
    const MetaInfo meta = row->getMetaType(userIdColumn);
    if (meta.isInteger() || meta.isDouble()) {
        // Kept apart from rowBuffer, which is emptied for each contact, while the user's cell has
        // to last through all of that user's contacts.
        userCellBuffer.reset();
        cell = bytesFromQString(&userCellBuffer, user);
    }
    getOutputRowForOutputPin(0)->getAllColForWrite()[0] = cell;
    return false;
}

bool AzureAddContact::nextContactRow(ActionItem* item) {
    auto* self = static_cast<AzureAddContact*>(item);
    // A loop and not a single test, because a page or a whole user can be without contacts. The
    // rest of the page comes first, then the next page, then the next input row.
    while (self->itemIndex >= self->itemCount()) {
        switch (self->loadNextPage(false)) {
        case PageFailed: return true;
        // continue returns to the test of the while loop, so an empty page is passed over; the
        // break below leaves only the switch and goes on to the next input row.
        case PageLoaded: continue;
        case ListEnd: break;
        }
        // The signed-in account has a single list, so the end of that list is the end of the run.
        if (!self->forOther) return true;
        const OneRow* row = self->getNextRowFromInPin(0);
        if (!row) return true;
        if (self->fetchUserContacts(row)) return true;
    }
    self->writeContactRow(self->currentList.childNodeAt(self->itemIndex++));
    self->setRowReadyForOutput(0);
    return false;
}

void AzureAddContact::writeContactRow(const DomNode& contact) {
    rowBuffer.reset();
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    cells[1] = memberTextCell(contact, u"id");
    for (int f = 0; f < kFieldCount; ++f) {
        const DomNode member = contact.childNode(kFields[f].member);
        // A reference into the row, so each case writes its cell in place. Field f goes to column
        // f + 2: surname, entry 28, lands in column 30.
        char*& cell = cells[f + 2];
        switch (kFields[f].kind) {
        case TextField: cell = jsonTextCell(member); break;
        case ListField: cell = jsonArrayToCell(&rowBuffer, member); break;
        case AddressField: cell = addressToCell(&rowBuffer, member); break;
        case EmailField: cell = builtTextCell(&rowBuffer, emailText(member)); break;
        }
    }
    // The two columns after the 2 leading ones and the 30 fields. The numbers are fixed, so a
    // field added to kFields moves them and kContactColumns as well.
    cells[32] = memberTextCell(contact, u"createdDateTime");
    cells[33] = memberTextCell(contact, u"lastModifiedDateTime");
}

// --- users and profile -------------------------------------------------------

bool AzureAddContact::runListUsers(ActionItem* item) {
    auto* self = static_cast<AzureAddContact*>(item);
    if (self->checkConnectionParameters()) return true;
    if (self->connection.requestAccessToken(true) != 0) return true;
    QString url = GraphConnection::graphEndpoint() + QStringLiteral("users");
    // With "An" as the start, the service is asked only for users whose display name begins with
    // it; an empty start lists all users.
    if (!self->userStart.isEmpty()) url += userStartFilter(self->userStart);
    if (self->loadFirstPage(url, QStringLiteral("the users"), true)) return true;
    // Pages without users before the first user are passed over.
    while (self->itemCount() == 0) {
        switch (self->loadNextPage(true)) {
        case PageFailed: return true;
        case ListEnd: return true;  // no user: no row and no layout
        case PageLoaded: break;
        }
    }
    self->setUserLayout();
    self->runFunction = &AzureAddContact::nextUserRow;
    self->itemIndex = 0;
    return nextUserRow(self);
}

bool AzureAddContact::nextUserRow(ActionItem* item) {
    auto* self = static_cast<AzureAddContact*>(item);
    while (self->itemIndex >= self->itemCount()) {
        // The end of the list and a failed page both end the run here.
        if (self->loadNextPage(true) != PageLoaded) return true;
    }
    return self->writeUserRow(self->currentList.childNodeAt(self->itemIndex++));
}

bool AzureAddContact::runMyProfile(ActionItem* item) {
    auto* self = static_cast<AzureAddContact*>(item);
    if (self->checkConnectionParameters()) return true;
    if (self->connection.requestAccessToken(true) != 0) return true;
    const QStringList args = self->connection.readArgs(GraphConnection::graphEndpoint() + QStringLiteral("me"));
    if (self->connection.sendRequest(args, false, QByteArray(), QStringLiteral("value"), false) != 0) return true;
    self->setUserLayout();
    // The row is read from the object itself, as the root can be a lone member of it.
    self->writeUserRow(objectOf(self->connection.responseRoot));
    // The profile is a single row, so the run ends in the same call that made it ready.
    return true;
}
