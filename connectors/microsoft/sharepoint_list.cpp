#include "sharepoint_list.h"

#include "cell_format.h"
#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "drive_item_path.h"
#include "main_ui.h"
#include "platform.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/graph_batch.h"
#include "web/url_path.h"

#include <QSet>
#include <algorithm>

namespace {

// The step functions are static so that runFunction can hold them; this unchecked cast recovers
// the object, so they may be called only with a SharepointList.
SharepointList* self_(ActionItem* a) { return static_cast<SharepointList*>(a); }

// Two blanks: the room in front of every folder path that pathCell fills
// with the cell's length prefix.
const QString& reserved() {
    static const QString r = QStringLiteral("  ");
    return r;
}

// An array's first entry with members; the reader gives an empty array one
// empty entry.
bool hasEntries(const DomNode& page) { return page.childNodeAt(0).childCount() > 0; }

// Counts UTF-16 code units up to the final zero, so a character outside the basic plane counts as
// two. The pointer must not be null.
int unitsOf(const char16_t* s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

// The pointer belongs to the string passed in and is valid only while that string lives unchanged.
const char16_t* utf16Of(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

const QStringList& siteColumns() {
    static const QStringList c = {"createdDateTime", "id", "lastModifiedDateTime", "name",
                                  "webUrl", "displayName", "root", "siteCollection"};
    return c;
}

// These names serve both as output column names and as the JSON members read for each row. The
// select list in runFirst names the same members and has to be kept in step.
const QStringList& listColumns() {
    static const QStringList c = {"@odata.etag", "createdDateTime", "description", "eTag", "id",
                                  "lastModifiedDateTime", "name", "webUrl", "displayName", "createdBy",
                                  "parentReference", "list", "system"};
    return c;
}

const QStringList& driveColumns() {
    static const QStringList c = {"createdDateTime", "description", "id", "lastModifiedDateTime",
                                  "name", "webUrl", "driveType"};
    return c;
}

// The order is fixed: emitListItem writes these nine cells by number, 0 to 8, and firstListItems
// renames entry 8 to the list's own display name for Title. User columns start at index 9.
const QStringList& itemColumns() {
    static const QStringList c = {"@odata.etag", "createdDateTime", "eTag", "id", "lastModifiedDateTime",
                                  "webUrl", "createdBy", "lastModifiedBy", "Title"};
    return c;
}

// List columns the service keeps for itself; they get no output column.
const QSet<QString>& systemColumns() {
    static const QSet<QString> s = {"ID", "ContentType", "Modified", "Created", "Author", "Editor",
                                    "_UIVersionString", "Attachments", "Edit", "LinkTitleNoMenu", "LinkTitle",
                                    "DocIcon", "ItemChildCount", "FolderChildCount", "_ComplianceFlags",
                                    "_ComplianceTag", "_ComplianceTagWrittenTime", "_ComplianceTagUserId",
                                    "AppAuthor", "AppEditor", "ComplianceAssetId", "_ColorTag", "_IsRecord"};
    return s;
}

const QStringList& fileColumns() {
    static const QStringList c = {"filePath", "fileName", "size", "created", "lastModified", "absolutePath",
                                  "createdBy", "lastModifiedBy", "isDir", "shared", "webUrl", "downloadUrl"};
    return c;
}

// The order must match fileColumns name for name, since nextFile uses these values as cell
// indexes. For example, AbsolutePath is 5 and "absolutePath" is the sixth name.
enum FileCell { FilePath, FileName, Size, Created, LastModified, AbsolutePath, CreatedBy, LastModifiedBy, IsDir,
                Shared, WebUrl, DownloadUrl };
constexpr int kIsDirColumn = IsDir;

// HTTP 429 (too many requests), 503 (unavailable) and 504 (gateway timeout) are passing states
// worth another try; other failures are reported at once.
bool comeBackLater(int status) { return status == 429 || status == 503 || status == 504; }

void logAskedAgain(const GraphConnection& c, const QString& shownFolder, unsigned int pauseMs,
                   const GraphBatchResponse& r) {
    MainUI::addLog(LOG_INFO, c.masked(QStringLiteral("SharepointList: folder '%1' is asked again in %2 s (%3 %4)")
                                          .arg(shownFolder, QString::number(pauseMs / 1000),
                                               QString::number(r.status), r.errorCode())));
}

// What a status-200 entry that is no folder's page holds, for a warning.
QString notAListing(const GraphBatchResponse& r) {
    QString held = QStringLiteral("no body");
    if (r.body.textCount() > 0) held = QStringLiteral("a text");
    else if (!r.body.isEmpty()) held = QStringLiteral("no list of entries");
    return QStringLiteral("the answer (%1) holds %2").arg(r.status).arg(held);
}

}  // namespace

SharepointList::SharepointList(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp), connection(this, node) {
    // The defaults given here have to agree with those in saveParameters, or a step that is saved
    // and loaded again could change its settings.
    operation = readInt(node, u"operation", 4);
    fileFilter = readText(node, u"fileFilter");
    dir = readText(node, u"dir");
    outputType = readInt(node, u"outputType", 2);
    recurse = readBool(node, u"recurse", false);
    limit = readInt(node, u"limit", 0);
    category = 3;
    inputPinCount = 0;
}

SharepointList::~SharepointList() = default;

ActionItem* SharepointList::create(XMLNode node, GlobalParameters* gp) {
    // When there is no memory for the object, the nothrow form gives a null pointer instead of
    // throwing.
    return new (std::nothrow) SharepointList(node, gp);
}

QStringList SharepointList::getAlternativeNames() { return QStringList{QStringLiteral("halyx2.sharepointdownload")}; }

void SharepointList::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.29);
    saveInt(out, u"operation", operation, 4);
    saveText(out, u"fileFilter", fileFilter);
    saveText(out, u"dir", dir);
    saveInt(out, u"outputType", outputType, 2);
    if (recurse) out << u" recurse='1'";
    saveInt(out, u"limit", limit, 0);
    connection.saveParameters(out);
    // Closes the element, so the attributes of the connection have to be written before this line.
    out << u"/>\n";
}

bool SharepointList::reset() {
    // The page and the batch answer come from the connection's last answer, so they are let go
    // before the connection itself is reset. Counters, the name filter and the link guard are set
    // afresh in runFirst.
    currentPage = DomNode();
    batchAnswer.clear();
    connection.reset();
    columnMap.clear();
    pendingRequests.clear();
    folderPaths.clear();
    retryRequests.clear();
    return false;
}

// Every run starts at runFirst, which then replaces runFunction; without this a second run would
// go on with the emitter of the previous one.
void SharepointList::selectRunFunction() { runFunction = &SharepointList::runFirst; }

// --- cells ----------------------------------------------------------------

void SharepointList::textCell(const DomNode& node, const char16_t* member, char** slot) {
    const DomNode m = node.childNode(member);
    const char16_t* t = m.text(0);
    if (!t) *slot = missingCell();
    else if (!*t) *slot = emptyCell();
    else *slot = m.textCell(0);
}

void SharepointList::dateTimeCell(const DomNode& node, const char16_t* member, char** slot) {
    const DomNode m = node.childNode(member);
    const char16_t* t = m.text(0);
    if (!t) {
        *slot = missingCell();
        return;
    }
    // The length is that of the text as sent: "2024-05-01T10:20:30Z" has 20 units. Unit 10, the
    // "T", becomes a blank and the cut to 19 units drops the "Z", giving "2024-05-01 10:20:30".
    const int units = m.textLength(0);
    if (units == 0) {
        *slot = emptyCell();
        return;
    }
    // Too short for a date and a time: left as sent rather than cut.
    if (units <= 10) {
        *slot = m.textCell(0);
        return;
    }
    // This changes the parsed answer itself, so anything reading the same member later sees the
    // blank instead of the "T".
    m.data()->texts[0][10] = u' ';
    *slot = m.textCellCut(0, units - 1);
}

// Turns the string's own buffer into the cell. The string must outlive the row and must not be
// changed or reassigned before the row is taken. Afterwards its first two characters may hold
// prefix bytes, which is why other code skips them rather than reading them.
void SharepointList::pathCell(QString& path, char** slot) {
    if (path.size() < 2) {
        *slot = emptyCell();
        return;
    }
    // The path proper and QString's own final zero make the cell's units.
    const uint32_t L = uint32_t(path.size() - 1);
    // The non-const data() first gives the string a buffer of its own if it shares one, so the
    // prefix does not land in a queued copy. For two blanks plus "Docs", size is 6 and L is 5:
    // four letters and the zero. The prefix ends right before the "D".
    auto* units = reinterpret_cast<unsigned char*>(path.data() + 2);
    unsigned char* start = units - cell::prefixLength(L);
    cell::writePrefix(start, L);
    *slot = reinterpret_cast<char*>(start);
}

// --- addresses ------------------------------------------------------------

QString SharepointList::startFolder(const QString& dir) {
    if (dir == QLatin1String("/") || dir == QLatin1String("\\")) return QString();
    return driveitem::cleanPath(dir);
}

bool SharepointList::childrenPath(const QString& siteId, const QString& driveId, const QString& folder,
                                  QString* path) {
    if (folder.isEmpty()) {
        *path = QStringLiteral("sites/") + siteId + QStringLiteral("/drives/") + driveId + QStringLiteral("/root/children");
        return true;
    }
    QString item;
    if (!driveitem::itemPath(siteId, driveId, folder, &item)) return false;
    *path = item + QStringLiteral(":/children");
    return true;
}

bool SharepointList::isFolderListing(const DomNode& body) {
    const DomNode value = body.childNode(u"value");
    if (value.isEmpty() || value.textCount() != 0 || value.childCount() == 0) return false;
    // List items carry the reader's item name; an object's members their own.
    const char16_t* item = value.childNodeAt(0).name();
    return item && item[0] == u'\u00ff' && item[1] == 0;
}

bool SharepointList::relativeLink(const QString& link, QString* relative) {
    const QString endpoint = GraphConnection::graphEndpoint();
    // A case-sensitive prefix test; a link that differs from the endpoint even in letter case
    // counts as leading elsewhere, and *relative is then left as it was.
    if (!link.startsWith(endpoint)) return false;
    *relative = link.mid(endpoint.size());
    return true;
}

QRegExp SharepointList::wildcardOf(const QString& pattern) {
    // Translated by the shell's own rules rather than by QRegExp's wildcard
    // mode, which makes no pattern at all of a "[" left open or a lone "]"
    // and so would match no name: a "[" without its "]" and a "]" outside a
    // set stand for themselves, "[!...]" and "[^...]" are negated sets, a
    // "]" first in a set belongs to it, and "\" takes the next character
    // as it is.
    QString rx;
    // Example: "a[!b]*.txt" becomes "a[^b].*\.txt", so "acd.txt" matches and "ab.txt" does not.
    // Nothing here anchors the expression; the whole name is covered because nextFile calls
    // exactMatch.
    rx.reserve(pattern.size() * 2);
    const int n = pattern.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\')) {
            // A backslash at the very end has nothing to escape and is matched as a backslash.
            rx += QRegExp::escape(i + 1 < n ? QString(pattern[++i]) : QString(c));
        } else if (c == QLatin1Char('*')) {
            rx += QLatin1String(".*");
        } else if (c == QLatin1Char('?')) {
            rx += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            // j looks ahead for the closing bracket while i stays on the opening one, so a set
            // that turns out to be open can be given up without losing characters.
            int j = i + 1;
            const bool negated = j < n && (pattern[j] == QLatin1Char('!') || pattern[j] == QLatin1Char('^'));
            if (negated) ++j;
            QString set;
            bool closed = false;
            for (bool first = true; j < n; ++j, first = false) {
                QChar m = pattern[j];
                if (m == QLatin1Char(']') && !first) {
                    closed = true;
                    break;
                }
                bool literal = false;
                // An escaped character skips the test for the closing bracket, so "\]" inside a
                // set never ends it.
                if (m == QLatin1Char('\\') && j + 1 < n) {
                    m = pattern[++j];
                    literal = true;
                }
                // These characters would have a meaning of their own inside a QRegExp set. A plain
                // "-" is left alone so that "a-z" stays a range; only one written as "\-" is
                // escaped.
                if (m == QLatin1Char('\\') || m == QLatin1Char('[') || m == QLatin1Char(']') ||
                    m == QLatin1Char('^') || (literal && m == QLatin1Char('-')))
                    set += QLatin1Char('\\');
                set += m;
            }
            if (!closed) {
                // Only the bracket is written and i has not moved, so the rest is translated as
                // ordinary pattern text: "[a*" becomes "\[a.*".
                rx += QLatin1String("\\[");
                continue;
            }
            rx += QLatin1Char('[');
            if (negated) rx += QLatin1Char('^');
            rx += set;
            rx += QLatin1Char(']');
            // Continues at the closing bracket; the loop's own step then moves past it.
            i = j;
        } else {
            rx += QRegExp::escape(QString(c));
        }
    }
    return QRegExp(rx, Qt::CaseInsensitive, QRegExp::RegExp2);
}

// For messages only: the two reserved characters are skipped, and a path with nothing after them
// is shown as "/".
QString SharepointList::shownFolder(const QString& folder) const {
    return folder.size() > 2 ? folder.mid(2) : QStringLiteral("/");
}

bool SharepointList::refusesLink(const QString& link, QString* relative) {
    // A link is followed with the bearer token: only to the Graph endpoint,
    // and only once in a listing.
    const char* reason = "it does not lead to https://graph.microsoft.com/v1.0/";
    // The endpoint is tested first, so a link leading elsewhere is never handed to the guard and
    // keeps the reason set above.
    if (relativeLink(link, relative)) {
        const web::NextLinkGuard::Verdict verdict = linkGuard.check(link);
        if (verdict == web::NextLinkGuard::Follow) return false;
        reason = web::NextLinkGuard::reason(verdict);
    }
    return failAction(this, connection.masked(QStringLiteral("ERROR SharepointList: the next-page link '%1' is refused: %2")
                                                  .arg(link, QString::fromLatin1(reason))));
}

void SharepointList::setColumns(const QStringList& names) {
    OneRow* out = getOutputRowForOutputPin(0);
    out->setNumberOfColumns(names.size());
    out->setColName(names);
    // emitListItem uses this count as the end of the user columns it clears, so columns should be
    // set through this method.
    columnCount = names.size();
}

// --- first step -----------------------------------------------------------

bool SharepointList::runFirst(ActionItem* a) {
    SharepointList* self = self_(a);
    GraphConnection& c = self->connection;
    if (self->operation < 0 || self->operation > 4)
        return failAction(self, QStringLiteral("ERROR SharepointList: unknown operation %1").arg(self->operation));
    if (self->operation == 4) {
        // Checked before any request: a name that curl would fold would
        // list another folder.
        self->startDir = self->expandString(self->dir);
        QString path;
        if (!childrenPath(c.siteId, c.listOrDriveId, startFolder(self->startDir), &path))
            return failAction(self, QStringLiteral("ERROR SharepointList: the start folder '%1' is refused: %2")
                                        .arg(self->startDir, web::refusedSegmentReason(self->startDir)));
    }
    if (c.requestAccessToken(true) != 0) return true;

    self->rowBudget = self->limit == 0 ? 0xFFFFFFFFu : std::uint32_t(self->limit);
    self->nameFilter = QRegExp();
    self->indexInPage = 0;
    self->rowsEmitted = 0;
    self->currentPage = DomNode();
    self->columnMap.clear();
    self->pendingRequests.clear();
    self->folderPaths.clear();
    self->retryRequests.clear();
    self->pauseMs = 0;
    self->linkGuard.clear();

    QString path;
    const QStringList* columns = nullptr;
    switch (self->operation) {
    case 0:
        self->runFunction = &SharepointList::emitPagedRow;
        path = QStringLiteral("sites?search=") + percentEncode(self->expandString(c.filterSite));
        columns = &siteColumns();
        break;
    case 1:
        self->runFunction = &SharepointList::emitPagedRow;
        if (c.resolveSite(true)) return true;
        path = QStringLiteral("sites/") + c.siteId + QStringLiteral("/lists?") +
               QStringLiteral("select=@odata.etag,createdDateTime,description,eTag,id,") +
               QStringLiteral("lastModifiedDateTime,name,webUrl,displayName,createdBy") +
               QStringLiteral(",parentReference,list,system");
        columns = &listColumns();
        break;
    case 2:
        return self->firstListItems();
    case 3:
        if (c.resolveSite(true)) return true;
        self->runFunction = &SharepointList::emitPagedRow;
        path = QStringLiteral("sites/") + c.siteId + QStringLiteral("/drives");
        columns = &driveColumns();
        break;
    default:
        return self->firstFilePage();
    }

    const QString url = GraphConnection::graphEndpoint() + path;
    self->linkGuard.start(url);
    if (c.runCurl(c.readArgs(url), true, QByteArray()) != 0) return true;
    self->currentPage = c.responseRoot.childNode(u"value");
    if (!hasEntries(self->currentPage)) return true;
    self->setColumns(*columns);
    self->pagedColumns = columns->toVector();
    return self->runFunction(self);
}

// Needs two requests before the first row: the list's column definitions, which fix the output
// columns and columnMap, and then the items. The order matters because the second answer replaces
// the first.
bool SharepointList::firstListItems() {
    GraphConnection& c = connection;
    runFunction = &SharepointList::emitListItem;
    if (c.resolveSite(true) || c.resolveList(true)) return true;
    const QString list =
        GraphConnection::graphEndpoint() + QStringLiteral("sites/") + c.siteId + QStringLiteral("/lists/") + c.listOrDriveId;
    if (c.runCurl(c.readArgs(list + QStringLiteral("/columns")), true, QByteArray()) != 0) return true;
    const DomNode value = c.responseRoot.childNode(u"value");
    if (!hasEntries(value)) return true;

    QStringList names = itemColumns();
    for (int i = 0; i < value.childCount(); ++i) {
        const DomNode column = value.childNodeAt(i);
        const QString name = nodeText(column.childNode(u"name"));
        const QString display = nodeText(column.childNode(u"displayName"));
        // Title already has its fixed place at index 8, so it only takes over the display name,
        // and only if no other column has that name. It does not enter columnMap.
        if (name == QLatin1String("Title")) {
            if (!display.isEmpty() && !names.contains(display)) names[8] = display;
            continue;
        }
        if (systemColumns().contains(name)) continue;
        // The map is keyed by the internal name, which is what an item's fields carry, and must be
        // filled before the name is appended: the first user column gets index 9, the next 10.
        columnMap.insert(name, names.size());
        // The display name is preferred, but when it is empty or already taken the internal name
        // is used. A user column displayed as "id" therefore appears under its internal name.
        names << (!display.isEmpty() && !names.contains(display) ? display : name);
    }
    setColumns(names);

    const QString items = list + QStringLiteral("/items?expand=fields");
    linkGuard.start(items);
    if (c.runCurl(c.readArgs(items), true, QByteArray()) != 0) return true;
    currentPage = c.responseRoot.childNode(u"value");
    if (!hasEntries(currentPage)) return true;
    return emitListItem(this);
}

// --- operations 0 to 3 ----------------------------------------------------

bool SharepointList::nextPagedPage() {
    // The link is copied out before the request below, which replaces the answer it is read from.
    const QString link = nodeText(connection.responseRoot.childNode(u"@odata.nextLink"));
    if (link.isEmpty()) return true;
    QString relative;
    if (refusesLink(link, &relative)) return true;
    if (connection.runCurl(connection.readArgs(link), true, QByteArray()) != 0) return true;
    currentPage = connection.responseRoot.childNode(u"value");
    indexInPage = 0;
    return !hasEntries(currentPage);
}

bool SharepointList::nextPagedEntry(DomNode* entry) {
    // The limit is tested before the page, so no further page is requested once enough rows are
    // out. With a limit of 3, three calls give an entry and the fourth ends the run.
    if (std::uint32_t(rowsEmitted) == rowBudget) return true;
    if (indexInPage >= currentPage.childCount() && nextPagedPage()) return true;
    *entry = currentPage.childNodeAt(indexInPage);
    ++rowsEmitted;
    ++indexInPage;
    return false;
}

bool SharepointList::emitPagedRow(ActionItem* a) {
    SharepointList* self = self_(a);
    DomNode entry;
    if (self->nextPagedEntry(&entry)) return true;
    char** cells = self->getOutputRowForOutputPin(0)->getAllColForWrite();
    for (int j = 0; j < self->pagedColumns.size(); ++j) textCell(entry, utf16Of(self->pagedColumns[j]), &cells[j]);
    self->setRowReadyForOutput(0);
    return false;
}

bool SharepointList::emitListItem(ActionItem* a) {
    SharepointList* self = self_(a);
    DomNode entry;
    if (self->nextPagedEntry(&entry)) return true;
    char** cells = self->getOutputRowForOutputPin(0)->getAllColForWrite();
    const DomNode fields = entry.childNode(u"fields");
    textCell(entry, u"@odata.etag", &cells[0]);
    dateTimeCell(entry, u"createdDateTime", &cells[1]);
    textCell(entry, u"eTag", &cells[2]);
    textCell(entry, u"id", &cells[3]);
    dateTimeCell(entry, u"lastModifiedDateTime", &cells[4]);
    textCell(entry, u"webUrl", &cells[5]);
    textCell(entry.childNode(u"createdBy").childNode(u"user"), u"displayName", &cells[6]);
    textCell(entry.childNode(u"lastModifiedBy").childNode(u"user"), u"displayName", &cells[7]);
    textCell(fields, u"Title", &cells[8]);
    // An item may lack some fields. Without this, such a cell would keep the pointer set for the
    // previous row.
    for (int j = 9; j < self->columnCount; ++j) cells[j] = missingCell();
    // Fields are found by name: JSON fixes no order of members.
    for (int i = 0; i < fields.childCount(); ++i) {
        const DomNode field = fields.childNodeAt(i);
        const char16_t* name = field.name();
        if (!name) continue;
        // Wraps the name without copying it; the key is used only for the lookups in this pass,
        // while the answer is still in place.
        const QString key = QString::fromRawData(reinterpret_cast<const QChar*>(name), unitsOf(name));
        if (key == QLatin1String("@odata.etag") || key == QLatin1String("Title")) continue;
        const auto column = self->columnMap.constFind(key);
        // Fields without an output column, such as those in systemColumns, are passed over.
        if (column == self->columnMap.constEnd()) continue;
        const char16_t* t = field.text(0);
        // An empty text, an object or a list stays missing.
        if (t && *t) cells[*column] = field.textCell(0);
    }
    self->setRowReadyForOutput(0);
    return false;
}

// --- operation 4: files and folders -----------------------------------------

int SharepointList::postBatch(const QByteArray& body) {
    const QStringList args =
        GraphBatch::postArguments(GraphConnection::graphEndpoint(), connection.bearerHeader(), body.size());
    return connection.runCurl(args, true, body);
}

// Matches the answer's entries to the ids just sent; true means that the answer could not be used
// and the run ends.
bool SharepointList::readBatchAnswer(const QStringList& ids) {
    if (!batchAnswer.read(connection.responseRoot, ids))
        return failAction(this, QStringLiteral("ERROR SharepointList: the batch answer holds no responses"));
    return false;
}

bool SharepointList::firstFilePage() {
    GraphConnection& c = connection;
    if (c.resolveSite(true) || c.resolveDrive(true)) return true;
    runFunction = &SharepointList::emitFile;
    batchIndex = 0;
    if (!fileFilter.isEmpty()) nameFilter = wildcardOf(fileFilter);

    // startDir was checked by the first step.
    const QString folder = startFolder(startDir);
    currentFolder = reserved() + folder;
    FolderRequest start{currentFolder, QString(), 0};
    GraphBatchRequest request;
    request.id = QStringLiteral("0");
    request.method = QStringLiteral("GET");
    childrenPath(c.siteId, c.listOrDriveId, folder, &request.url);
    GraphBatch batch;
    batch.add(request);
    linkGuard.start(GraphConnection::graphEndpoint() + QStringLiteral("$batch"));

    const GraphBatchResponse* answer = nullptr;
    for (;;) {
        folderPaths = {start};
        if (postBatch(batch.body()) != 0) return true;
        if (readBatchAnswer(batch.ids())) return true;
        answer = batchAnswer.responseTo(0);
        const QString cannot = QStringLiteral("ERROR SharepointList: cannot list folder '%1': %2");
        if (!answer) return failAction(this, cannot.arg(startDir, QStringLiteral("no answer in the batch")));
        if (answer->succeeded()) {
            if (isFolderListing(answer->body)) break;
            return failAction(this, cannot.arg(startDir, notAListing(*answer)));
        }
        if (comeBackLater(answer->status) && start.attempts < c.nRetry) {
            ++start.attempts;
            const unsigned int pause = GraphBatchAnswer::retryPauseMs(start.attempts, answer->retryAfter);
            logAskedAgain(c, shownFolder(start.folder), pause, *answer);
            platform::Sleep(pause);
            continue;
        }
        const QString code = answer->errorCode().isEmpty() ? QString::number(answer->status) : answer->errorCode();
        return failAction(this, c.masked(cannot.arg(startDir, code + QStringLiteral(": ") + answer->errorMessage())));
    }
    batchIndex = int(answer - batchAnswer.responses().constData());
    // Entries after the start folder's are judged as the listing reaches
    // them; those before it answer nothing that was sent.
    for (int k = 0; k < batchIndex; ++k) warnStray(batchAnswer.responses()[k]);
    currentPage = answer->body.childNode(u"value");
    // An empty start folder: no rows and no columns.
    if (!hasEntries(currentPage)) return true;

    OneRow* out = getOutputRowForOutputPin(0);
    setColumns(fileColumns());
    out->setMetaType(kIsDirColumn, MetaInfo(MetaInteger, -1));
    char** cells = out->getAllColForWrite();
    cells[kIsDirColumn] = reinterpret_cast<char*>(&isDirValue);
    pathCell(currentFolder, &cells[AbsolutePath]);
    indexInPage = 0;
    return nextFile();
}

bool SharepointList::emitFile(ActionItem* a) { return self_(a)->nextFile(); }

void SharepointList::refused(const GraphBatchResponse& r, const FolderRequest& sent) {
    if (comeBackLater(r.status) && sent.attempts < connection.nRetry) {
        FolderRequest again = sent;
        ++again.attempts;
        const unsigned int pause = GraphBatchAnswer::retryPauseMs(again.attempts, r.retryAfter);
        pauseMs = std::max(pauseMs, pause);
        retryRequests << again;
        logAskedAgain(connection, shownFolder(sent.folder), pause, r);
        return;
    }
    warnAction(this, connection.masked(QStringLiteral("WARNING SharepointList: folder '%1' not listed: %2 %3: %4")
                                           .arg(shownFolder(sent.folder), QString::number(r.status), r.errorCode(),
                                                r.errorMessage())));
}

bool SharepointList::queueNextPage(const GraphBatchResponse& r, const QString& folder) {
    const QString link = nodeText(r.body.childNode(u"@odata.nextLink"));
    if (link.isEmpty()) return false;
    QString relative;
    if (refusesLink(link, &relative)) return true;
    // A further page waits at the back of the queue with its attempts at zero. It carries the
    // folder's path along, because the rows of that page need it.
    if (!relative.isEmpty()) pendingRequests.push_back(FolderRequest{folder, relative, 0});
    return false;
}

void SharepointList::warnStray(const GraphBatchResponse& r) {
    warnAction(this, connection.masked(QStringLiteral("WARNING SharepointList: a batch answer entry with id '%1' "
                                                      "answers %2; it is passed over")
                                           .arg(r.id, r.repeated ? QStringLiteral("its request a second time")
                                                                 : QStringLiteral("no request sent"))));
}

SharepointList::Taken SharepointList::takeEntry(int k) {
    const GraphBatchResponse& r = batchAnswer.responses()[k];
    if (r.request < 0) {
        warnStray(r);
        return PassedOver;
    }
    const FolderRequest& sent = folderPaths[r.request];
    if (!r.succeeded()) {
        refused(r, sent);
        return PassedOver;
    }
    if (!isFolderListing(r.body)) {
        // Taken for an empty folder, it would hide the folder's entries.
        warnAction(this, connection.masked(QStringLiteral("WARNING SharepointList: folder '%1' not listed: %2")
                                               .arg(shownFolder(sent.folder), notAListing(r))));
        return PassedOver;
    }
    const DomNode page = r.body.childNode(u"value");
    if (!hasEntries(page)) return queueNextPage(r, sent.folder) ? Stopped : PassedOver;
    currentFolder = sent.folder;
    currentPage = page;
    indexInPage = 0;
    pathCell(currentFolder, &getOutputRowForOutputPin(0)->getAllColForWrite()[AbsolutePath]);
    return PageTaken;
}

bool SharepointList::sendFolderBatch() {
    GraphConnection& c = connection;
    folderPaths.clear();
    GraphBatch batch;
    while (!pendingRequests.empty() && !batch.isFull()) {
        FolderRequest next = std::move(pendingRequests.front());
        pendingRequests.pop_front();
        GraphBatchRequest request;
        request.id = QString::number(folderPaths.size());
        request.method = QStringLiteral("GET");
        request.url = next.link;
        if (next.link.isEmpty() && !childrenPath(c.siteId, c.listOrDriveId, next.folder.mid(2), &request.url)) {
            // A name the service gave that curl would fold: asked for, it
            // would list another folder.
            const QString shown = shownFolder(next.folder);
            warnAction(this, c.masked(QStringLiteral("WARNING SharepointList: folder '%1' not listed: %2")
                                          .arg(shown, web::refusedSegmentReason(shown))));
            continue;
        }
        batch.add(request);
        folderPaths << std::move(next);
    }
    if (batch.isEmpty()) {
        batchAnswer.clear();
        return false;
    }
    if (pauseMs != 0) {
        platform::Sleep(pauseMs);
        pauseMs = 0;
    }
    if (postBatch(batch.body()) != 0) return true;
    if (readBatchAnswer(batch.ids())) return true;
    for (int request : batchAnswer.unanswered())
        warnAction(this, c.masked(QStringLiteral("WARNING SharepointList: folder '%1' not listed: no answer in the batch")
                                      .arg(shownFolder(folderPaths[request].folder))));
    return false;
}

// Handles one entry per call. When the page is used up it moves to the next usable answer, sending
// new batches until a page is taken or the queue is empty. It may return false with no row made
// ready, when a filter drops the entry; the next call then goes on with the following one.
bool SharepointList::nextFile() {
    if (indexInPage >= currentPage.childCount()) {
        const QVector<GraphBatchResponse>& all = batchAnswer.responses();
        // The finished page's link is read now, because a new batch overwrites the answer that
        // holds it. Right after a batch is sent batchIndex is -1, which the range test covers.
        if (batchIndex >= 0 && batchIndex < all.size() && queueNextPage(all[batchIndex], currentFolder)) return true;
        for (;;) {
            ++batchIndex;
            if (batchIndex < batchAnswer.responses().size()) {
                const Taken taken = takeEntry(batchIndex);
                if (taken == Stopped) return true;
                if (taken == PageTaken) break;
                continue;
            }
            // Folders the service asked us to come back for go first.
            for (int i = retryRequests.size() - 1; i >= 0; --i) pendingRequests.push_front(retryRequests[i]);
            // Pushing to the front from last to first keeps the order: A and B put off ahead of C
            // are sent as A, B, C.
            retryRequests.clear();
            if (pendingRequests.empty()) return true;
            if (sendFolderBatch()) return true;
            // The step at the top of the loop raises this to 0, the first entry of the new answer.
            batchIndex = -1;
        }
    }

    const DomNode entry = currentPage.childNodeAt(indexInPage);
    ++indexInPage;
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    const bool atRoot = currentFolder.size() <= 2;
    const DomNode nameNode = entry.childNode(u"name");
    const char16_t* name = nameNode.text(0);
    QString path;
    if (name) {
        const int units = nameNode.textLength(0);
        // Room for the whole path at once: two blanks and "Docs" (6), a slash (1) and "a.txt" (5)
        // make 12 units.
        path.reserve(currentFolder.size() + 1 + units);
        path.append(reserved());
        if (!atRoot) {
            path.append(currentFolder.constData() + 2, currentFolder.size() - 2);
            path.append(QLatin1Char('/'));
        }
        path.append(reinterpret_cast<const QChar*>(name), units);
        // The path moves into a member because the cell points into its buffer and must outlast
        // this call.
        entryPath = std::move(path);
        pathCell(entryPath, &cells[FilePath]);
        const bool folder = !entry.childNode(u"folder").isEmpty();
        isDirValue = folder ? 1 : 0;
        // Queued before the kind and name tests: the descent also enters
        // folders that give no row.
        if (folder && recurse) pendingRequests.push_back(FolderRequest{entryPath, QString(), 0});
        // outputType 0 leaves out folders, 1 leaves out files, and other values keep both. Leaving
        // before setRowReadyForOutput means that no row is given; the cells set so far are written
        // again for the next entry.
        if (folder ? outputType == 0 : outputType == 1) return false;
        if (!nameFilter.isEmpty() &&
            !nameFilter.exactMatch(QString::fromRawData(reinterpret_cast<const QChar*>(name), units)))
            return false;
    } else {
        // An entry without a name is listed as "?" in its folder. It counts as a file, is not
        // descended into, and skips the kind and name tests above.
        path = reserved();
        if (!atRoot) {
            path.append(currentFolder.constData() + 2, currentFolder.size() - 2);
            path.append(QLatin1Char('/'));
        }
        path.append(QLatin1Char('?'));
        entryPath = std::move(path);
        pathCell(entryPath, &cells[FilePath]);
        isDirValue = 0;
    }
    textCell(entry, u"name", &cells[FileName]);
    textCell(entry, u"size", &cells[Size]);
    dateTimeCell(entry, u"createdDateTime", &cells[Created]);
    dateTimeCell(entry, u"lastModifiedDateTime", &cells[LastModified]);
    textCell(entry.childNode(u"createdBy").childNode(u"user"), u"displayName", &cells[CreatedBy]);
    textCell(entry.childNode(u"lastModifiedBy").childNode(u"user"), u"displayName", &cells[LastModifiedBy]);
    cells[IsDir] = reinterpret_cast<char*>(&isDirValue);
    textCell(entry.childNode(u"shared"), u"scope", &cells[Shared]);
    textCell(entry, u"webUrl", &cells[WebUrl]);
    textCell(entry, u"@microsoft.graph.downloadUrl", &cells[DownloadUrl]);
    setRowReadyForOutput(0);
    return false;
}
