/*
 * Reads the records of one Dynamics table page by page and gives one row per record. runFirst
 * resolves the entity set, names the columns, fetches the first page and emits its first record;
 * after that each call enters nextRow, which emits the next record and fetches a new page once the
 * current one is used up. pageRecords, pageRecordCount and pagePosition describe the current page
 * and have to change together. The records belong to the answer held by the graph connection,
 * whose root also carries the link to the next page.
 */
#include "dynamics_crm_get.h"

#include "contract/row_helpers.h"
#include "text/text_encoders.h"

namespace {

DynamicsCRMGet* self_(ActionItem* a) { return static_cast<DynamicsCRMGet*>(a); }

// The pointer leads into the string's own buffer, so it holds only as long as the string lives
// unchanged.
const char16_t* utf16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// The tests stop at the first difference, so a shorter text is not read past its final zero. The
// last test keeps a longer text such as "nullable" from counting as null.
bool isNullText(const char16_t* t) {
    return t[0] == u'n' && t[1] == u'u' && t[2] == u'l' && t[3] == u'l' && t[4] == 0;
}

}  // namespace

// jsonWriter takes its array item name from the connection's reader, so that nested lists are
// written back under the name they were read with. This requires connection to be declared before
// jsonWriter in the class.
DynamicsCRMGet::DynamicsCRMGet(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp), connection(this, node), jsonWriter(connection.graph.jsonReader.arrayItemName()) {
    // Splitting an empty text would give a list with one empty entry, and the check for missing
    // fields in runFirst would then not notice it.
    const QString fields = readText(node, u"selectedLogicalFields");
    // Empty parts stay: "a,,b" keeps its empty field.
    if (!fields.isEmpty()) selectedLogicalFields = fields.split(QLatin1Char(','));
    limit = readInt(node, u"limit", 0);
    userFilter = readText(node, u"userFilter");
    prefix = readText(node, u"prefix");
    category = 1;
    inputPinCount = 0;
}

DynamicsCRMGet::~DynamicsCRMGet() = default;

ActionItem* DynamicsCRMGet::create(XMLNode node, GlobalParameters* gp) { return new DynamicsCRMGet(node, gp); }

// The connection's attributes go into the same start tag, so the tag may be closed only after
// them.
void DynamicsCRMGet::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.08);
    saveText(out, u"selectedLogicalFields", selectedLogicalFields.join(QLatin1Char(',')));
    saveInt(out, u"limit", limit, 0);
    saveText(out, u"userFilter", userFilter);
    saveText(out, u"prefix", prefix);
    connection.saveParameters(out);
    out << u"/>\n";
    xmlTool().freeBuffer();
}

bool DynamicsCRMGet::releaseBuffers() {
    rowBuffer.deepReset(0);
    return false;
}

// pageRecordCount and pagePosition can keep old values, because runFirst sets both before it makes
// nextRow the run function.
bool DynamicsCRMGet::reset() {
    connection.graph.reset();
    connection.clearRunState();
    rowBuffer.deepReset(0);
    pageRecords = DomNode();
    pageGuard.clear();
    return false;
}

void DynamicsCRMGet::selectRunFunction() { runFunction = &DynamicsCRMGet::runFirst; }

// The commas between the fields stay unencoded as separators. The fields name and accountid with
// limit 10 and no filter give "?$select=name,accountid&$top=10"; a limit of 0 means no $top at
// all.
QString DynamicsCRMGet::queryOf(const QStringList& fields, int limit, const QString& filter) {
    // Logical names are letters, digits and "_"; encoding them keeps any
    // other character from adding query options.
    QString query = QStringLiteral("?$select=");
    for (int i = 0; i < fields.size(); ++i) {
        if (i) query += QLatin1Char(',');
        query += percentEncode(fields[i]);
    }
    if (limit != 0) query += QStringLiteral("&$top=") + QString::number(limit);
    const QString encoded = formUrlEncode(filter);
    if (!encoded.isEmpty()) query += QStringLiteral("&$filter=") + encoded;
    return query;
}

// Three kinds of value: an absent member or a JSON null becomes the missing cell, a plain text
// becomes its own cell, and a nested object or list is written as JSON text into rowBuffer. For
// the JSON text "[1]" the writer reports 4 units, of which 3 go into the cell.
char* DynamicsCRMGet::writeCell(const DomNode& value) {
    if (value.isEmpty()) return missingCell();
    const char16_t* text = value.text(0);
    if (text) return isNullText(text) ? missingCell() : value.textCell(0);
    int units = 0;
    const char16_t* json = jsonWriter.createJsonString(value, &units);
    if (!json) return missingCell();
    // The writer counts its final zero.
    return textCell(rowBuffer, json, units > 0 ? units - 1 : 0);
}

// Expects pagePosition to be below pageRecordCount; both callers check this first.
void DynamicsCRMGet::emitRecord() {
    // Gives up the JSON cells of the previous row, so it has to come before the first writeCell of
    // this one.
    rowBuffer.reset();
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    const DomNode record = pageRecords.childNodeAt(pagePosition);
    const int n = selectedLogicalFields.size();
    // Members are looked up by name, so their order in the answer does not matter, and a field
    // that the record lacks gives a missing cell.
    for (int i = 0; i < n; ++i) cells[i] = writeCell(record.childNode(utf16(selectedLogicalFields[i])));
    cells[n] = writeCell(record.childNode(utf16(idMemberName)));
    ++pagePosition;
    setRowReadyForOutput(0);
}

// A run without fields is turned down before any request. The column layout is fixed here for the
// whole run.
bool DynamicsCRMGet::runFirst(ActionItem* a) {
    DynamicsCRMGet* r = self_(a);
    DynamicsConnection& c = r->connection;
    r->rowBuffer.reset();
    r->pageRecords = DomNode();
    r->pageGuard.clear();
    if (r->selectedLogicalFields.isEmpty()) return failAction(r, QStringLiteral("ERROR: No fields selected"));
    if (c.resolveEntitySet()) return true;

    OneRow* out = r->getOutputRowForOutputPin(0);
    const int n = r->selectedLogicalFields.size();
    out->setNumberOfColumns(n + 1);
    for (int i = 0; i < n; ++i) out->setColName(i, r->prefix + r->selectedLogicalFields[i]);
    // The key gets a column of its own after the fields: with the prefix "a_" and the single field
    // name, the columns are a_name and a_ID.
    out->setColName(n, r->prefix + QStringLiteral("ID"));

    const QString url = c.apiBase() + c.entitySetName +
                        queryOf(r->selectedLogicalFields, r->limit, r->expandString(r->userFilter));
    // The first address is what later page links are checked against, so the guard must be started
    // before nextRow can run.
    r->pageGuard.start(url);
    if (c.graph.sendRequest(c.graph.readArgs(url), false, QByteArray(), QStringLiteral("200"), false) != 0)
        return true;
    // Activity tables are keyed "activityid", not by their name + "id".
    r->idMemberName = !c.primaryIdAttribute.isEmpty()
                          ? c.primaryIdAttribute
                          : r->expandString(DynamicsConnection::entityLogicalName(c.selectedEntityUrl)) +
                                QStringLiteral("id");
    r->pageRecords = c.graph.responseRoot.childNode(u"value");
    r->pageRecordCount = listItemCount(r->pageRecords);
    r->pagePosition = 0;
    // A table or filter without matches ends the run without a row and without an error.
    if (r->pageRecordCount == 0) return true;
    r->runFunction = &DynamicsCRMGet::nextRow;
    r->emitRecord();
    return false;
}

bool DynamicsCRMGet::nextRow(ActionItem* a) {
    DynamicsCRMGet* r = self_(a);
    DynamicsConnection& c = r->connection;
    if (r->pagePosition >= r->pageRecordCount) {
        const char16_t* next = c.graph.responseRoot.childNode(u"@odata.nextLink").text(0);
        // No link means that this was the last page.
        if (!next || !*next) return true;
        // Copied into a string of its own, because the text belongs to the answer that the next
        // request replaces.
        const QString link = QString::fromUtf16(next);
        // The link is followed with the token: only on the first page's
        // host, and only once.
        const web::NextLinkGuard::Verdict verdict = r->pageGuard.check(link);
        if (verdict != web::NextLinkGuard::Follow)
            return failAction(r, QStringLiteral("ERROR: Dynamics 365 Web API: the next-page link '%1' is refused: %2")
                                     .arg(link, QString::fromLatin1(web::NextLinkGuard::reason(verdict))));
        // Let go before the request, so that no node of the old page is held if the request fails.
        r->pageRecords = DomNode();
        // The link is a complete address with its query, so the fields, limit and filter are not
        // added again.
        if (c.graph.sendRequest(c.graph.readArgs(link), false, QByteArray(), QStringLiteral("200"), false) != 0)
            return true;
        r->pageRecords = c.graph.responseRoot.childNode(u"value");
        r->pageRecordCount = listItemCount(r->pageRecords);
        r->pagePosition = 0;
        if (r->pageRecordCount == 0) return true;
    }
    r->emitRecord();
    return false;
}
