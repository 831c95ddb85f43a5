#include "hub_spot_read.h"

#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "curl/curl_config.h"
#include "text/text_encoders.h"
#include "main_ui.h"
#include "contract/row_helpers.h"
#include "tree/node_text.h"
#include "web/url_path.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Run functions take a plain ActionItem pointer. The cast is unchecked, so they may be installed
// on a HubSpotRead object only.
HubSpotRead* self_(ActionItem* a) { return static_cast<HubSpotRead*>(a); }

// A comma list of names with each name percent-encoded for a URL query.
QString encodedNameList(const QString& list) {
    // Splitting comes before encoding so that the commas between names stay literal: "first
    // name,email" becomes "first%20name,email".
    QStringList parts = list.split(QLatin1Char(','));
    for (QString& p : parts) p = percentEncode(p);
    return parts.join(QLatin1Char(','));
}

}  // namespace

// The default filter, kept in one place because the constructor and saveParameters must agree on
// it. Its text builds one JSON object with a "filters" array, the shape that runObjects places
// inside "filterGroups".
QString HubSpotRead::defaultUserFilter() {
    return QStringLiteral(
        "> \"{\\\"filters\\\":[{\\\"propertyName\\\":\\\"lastmodifieddate\\\",\\\"operator\\\":\\\"GTE\\\","
        "\\\"value\\\":\\\"\"+(dateAdd(new Date(),0,0,-10)-0)+\"\\\"}]}\"");
}

// Loads the settings from the node. The default texts here are repeated in saveParameters, and the
// two sets have to stay equal or a setting left at its default could come back changed.
HubSpotRead::HubSpotRead(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp), client(this, node) {
    paramLimit = readText(node, u"paramLimit", QStringLiteral("0"));
    userFilter = readText(node, u"userFilter", defaultUserFilter());
    selectedFields = readText(node, u"selectedFields", QStringLiteral("email,firstname,lastname"));
    assocTable = readText(node, u"assocTable");
    colID = readText(node, u"colID", QStringLiteral("id"));
    assocs = readText(node, u"assocs", QStringLiteral("company,note"));
    formGUID = readText(node, u"formGUID", QStringLiteral("form_guid"));
    contactVID = readText(node, u"contactVID", QStringLiteral("vid"));
    truncateError = readInt(node, u"truncateError", 1);
    mainjob = readInt(node, u"mainjob", 0);
    job = readInt(node, u"job", 0);
    filterType = readInt(node, u"filterType", 0);
    category = 1;
    inputPinCount = 2;
    // The second output pin carries association rows, which exist only for objects read together
    // with their associations. This test needs mainjob and job, so it follows their reading.
    if (mainjob == 0 && job == 2) outputPinCount = 2;
}

HubSpotRead::~HubSpotRead() = default;

ActionItem* HubSpotRead::create(XMLNode node, GlobalParameters* gp) { return new HubSpotRead(node, gp); }

// Writes the settings as attributes of one element. The client adds its own attributes to the same
// element, so its call has to come before the closing "/>".
void HubSpotRead::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.05);
    saveInt(out, u"mainjob", mainjob, 0);
    saveInt(out, u"job", job, 0);
    saveInt(out, u"filterType", filterType, 0);
    saveText(out, u"selectedFields", selectedFields, QStringLiteral("email,firstname,lastname"));
    saveText(out, u"paramLimit", paramLimit, QStringLiteral("0"));
    saveText(out, u"userFilter", userFilter, defaultUserFilter());
    saveText(out, u"assocs", assocs, QStringLiteral("company,note"));
    saveText(out, u"colID", colID, QStringLiteral("id"));
    saveText(out, u"formGUID", formGUID, QStringLiteral("form_guid"));
    saveText(out, u"contactVID", contactVID, QStringLiteral("vid"));
    saveText(out, u"assocTable", assocTable);
    // Written only when 0, since the constructor takes 1 when the attribute is absent.
    if (truncateError == 0) out << u" truncateError='0'";
    client.saveParameters(out);
    out << u"/>\n";
    xmlTool().freeBuffer();
}

bool HubSpotRead::releaseBuffers() { return false; }

// Drops the request texts and the last answer. The page counters are left alone because each
// starting function sets the ones it uses before its first row.
bool HubSpotRead::reset() {
    requestArgs.clear();
    requestHead.clear();
    requestTail.clear();
    currentId.clear();
    client.extraCurlArgs.clear();
    client.clearAnswer();
    return false;
}

// Chooses the starting function for the run. The starting function later replaces runFunction with
// a row function, so this choice has to be made again before another run. Any mainjob other than
// 0, 1 or 2 reads contact profiles.
void HubSpotRead::selectRunFunction() {
    switch (mainjob) {
    case 0: runFunction = &HubSpotRead::runObjects; break;
    case 1: runFunction = &HubSpotRead::runForms; break;
    case 2: runFunction = &HubSpotRead::runFormSubmissions; break;
    default: runFunction = &HubSpotRead::runContactProfiles; break;
    }
}

// Expands and parses paramLimit into rowLimit, where 0 means no limit. "99.9" gives 99, because
// the fraction is cut. Text that is no number, and "nan", which parses successfully, are reported
// and give false.
bool HubSpotRead::readRowLimit() {
    bool ok = false;
    float limit = expandString(paramLimit).trimmed().toFloat(&ok);
    if (!ok || std::isnan(limit)) {
        failAction(this, QStringLiteral("ERROR: row limit '%1' is not a number.").arg(paramLimit));
        return false;
    }
    // Cut toward zero, held to what an int can count.
    if (limit >= 2147483647.0f)
        rowLimit = std::numeric_limits<int>::max();
    else if (limit <= -2147483648.0f)
        rowLimit = std::numeric_limits<int>::min();
    else
        rowLimit = static_cast<int>(limit);
    return true;
}

// Builds the "properties" member from the selected fields and the names collected from input pin
// 1. Escaping comes first, since the quotes put in at each comma must stay bare: email,firstname
// gives "properties":["email","firstname"]. Spaces around a comma would become part of a name.
QString HubSpotRead::propertiesJson() const {
    QString list = jsonEscape(expandString(selectedFields));
    if (!extraProperties.isEmpty()) {
        if (!list.isEmpty()) list += QLatin1Char(',');
        list += jsonEscape(extraProperties);
    }
    list.replace(QLatin1String(","), QLatin1String("\",\""));
    return QStringLiteral("\"properties\":[\"") + list + QStringLiteral("\"]");
}

// Completes the JSON object that requestTail leaves open. A null cursor means the first page and
// writes no "after" member. Any other cursor is inserted exactly as given, so the caller has to
// quote it when it is not a number.
QString HubSpotRead::searchBody(int pageSize, const QString& cursor) const {
    QString body = requestTail + QStringLiteral(",\"limit\":") + QString::number(pageSize);
    if (!cursor.isNull()) body += QStringLiteral(",\"after\":") + cursor;
    return body + QLatin1Char('}');
}

// Sends one page request and sets pageCount from the "results" member. Address and body go to curl
// as configuration text on standard input, which is why requestArgs must end in "-K", "-". A null
// body sends no data, as the GET requests need. False means failed or stopped.
bool HubSpotRead::sendPage(const QString& url, const QString& body) {
    CurlConfig config;
    config.url(url);
    if (!body.isNull()) config.data(body);
    QByteArray text = config.text();
    // Only the first request of a runObjects run is logged; the flag is cleared at the start of
    // that function.
    if (client.debug != 0 && !firstRequestLogged) {
        firstRequestLogged = true;
        // The request as the user reads it, not as curl's configuration
        // quotes it; a batch read shows its address only, not the ids.
        QString shown = QStringLiteral("url=") + url;
        if (!body.isNull() && filterType != 1) shown += QStringLiteral("\ndata=") + body;
        MainUI::addLog(LOG_DEBUG, QStringLiteral("HubSpotDebug:\n") + client.masked(shown));
    }
    if (client.runCurl(requestArgs, false, text, u"results") == 1) return false;
    pageCount = client.expectedNode.childCount();
    return true;
}

// True when the first entry of the page has at least one member. An answer such as "results":[{}]
// has a pageCount of 1 but still counts as empty. The count is tested first, so an empty page is
// never indexed.
bool HubSpotRead::pageHasObjects() const {
    return pageCount != 0 && !client.expectedNode.childNodeAt(0).childNodeAt(0).isEmpty();
}

// Builds a batch body from the given row and up to 49 more rows of input pin 0. requestTail ends
// inside an opened id string, so ids 7 and 8 complete it as 7"},{"id":"8"}]}. Returns true only
// when the run was stopped, and the body is then unfinished.
bool HubSpotRead::appendBatchIds(const OneRow* first, QString* body) {
    // At most 50 ids a request, in input order.
    *body = requestTail + jsonEscape(cellText(first, idColumn)) + QStringLiteral("\"}");
    // Counting starts at 1 because the first id is already written. Running out of input just
    // makes a shorter batch.
    for (int i = 1; i < 50; ++i) {
        const OneRow* row = getNextRowFromInPin(0);
        if (!isRunning(this)) return true;
        if (!row) break;
        *body += QStringLiteral(",{\"id\":\"") + jsonEscape(cellText(row, idColumn)) + QStringLiteral("\"}");
    }
    *body += QStringLiteral("]}");
    return false;
}

bool HubSpotRead::runObjects(ActionItem* a) {
    HubSpotRead* r = self_(a);
    HubSpotClient& c = r->client;
    r->firstRequestLogged = false;
    r->pageCount = r->pageIndex = r->doneCount = 0;
    r->table = r->expandString(c.selectedTableName);
    if (c.selectedTableName.isEmpty() || r->table.isEmpty())
        return failAction(r, QStringLiteral("ERROR: No table selected"));
    QString encodedTable;
    if (!c.parameterSegment(QStringLiteral("table"), r->table, &encodedTable)) return true;
    // The association type of a listing is a parameter too: checked before
    // any request. An empty one is reported once the input has an id.
    QString assocType = r->expandString(r->assocTable);
    const int bar = assocType.indexOf(QLatin1Char('|'));
    if (bar > 0) assocType = assocType.left(bar);
    QString encodedAssocType;
    if (r->job == 1 && !assocType.isEmpty() &&
        !c.parameterSegment(QStringLiteral("association type"), assocType, &encodedAssocType))
        return true;

    r->extraProperties.clear();
    bool firstExtra = true;
    while (const OneRow* row = r->getNextRowFromInPin(1)) {
        if (row->sz() > 0) {
            if (!firstExtra) r->extraProperties += QLatin1Char(',');
            r->extraProperties += cellText(row, 0);
            firstExtra = false;
        }
        if (!isRunning(r)) return true;
    }
    const QString fields = r->expandString(r->selectedFields);
    if (fields.isEmpty() && r->extraProperties.isEmpty())
        return failAction(r, QStringLiteral("ERROR: No fields selected"));

    if (c.refreshAccessToken(false) == 1) return true;

    if (!r->readRowLimit()) return true;
    int pageSize = (r->rowLimit != 0 && r->rowLimit < 100) ? r->rowLimit : 100;

    const QString base = HubSpotClient::apiBase();
    if (r->job == 1) {
        const OneRow* row = r->getNextRowFromInPin(0);
        if (!row) return true;
        r->idColumn = row->getIndexOfColumn(r->colID);
        if (r->idColumn < 0) return failAction(r, QStringLiteral("ERROR: column '%1' not found.").arg(r->colID));
        if (assocType.isEmpty()) return failAction(r, QStringLiteral("ERROR: undefined association table"));
        r->requestTail = QStringLiteral("/associations/") + encodedAssocType;
        r->requestHead = base + QStringLiteral("/crm/v3/objects/") + encodedTable + QLatin1Char('/');
        r->requestArgs = QStringList{QStringLiteral("-gs"), QStringLiteral("-X"), QStringLiteral("GET"),
                                     QStringLiteral("-H"), c.bearerHeader(), QString()};
        const MetaInfo idMeta = row->getMetaType(r->idColumn);
        if (!r->firstAssociationPage(row)) return true;

        OneRow* out = r->getOutputRowForOutputPin(0);
        out->setNumberOfColumns(3);
        out->setColName(0, QStringLiteral("ID_") + r->table.toUpper());
        out->setColName(1, QStringLiteral("ID_") + assocType);
        out->setColName(2, QStringLiteral("Type"));
        // The id column keeps the input's type (the host's kind 85 excepted).
        if (idMeta.kind != 85) out->setMetaType(0, idMeta);
        r->runFunction = &HubSpotRead::nextObjectAssociationRow;
        r->pageIndex = 0;
        r->doneCount = 0;
        return nextObjectAssociationRow(r);
    }

    QString fieldList = fields;
    if (!r->extraProperties.isEmpty()) {
        if (!fieldList.isEmpty()) fieldList += QLatin1Char(',');
        fieldList += r->extraProperties;
    }
    QString url;
    QString body;
    if (r->filterType == 0) {
        r->requestArgs = QStringList{QStringLiteral("-gsv"), QStringLiteral("-X"), QStringLiteral("GET"),
                                     QStringLiteral("-H"), c.bearerHeader(), QStringLiteral("-K"), QStringLiteral("-")};
        if (r->job == 0) {
            r->requestHead = base + QStringLiteral("/crm/v3/objects/") + encodedTable +
                             QStringLiteral("?archived=false&properties=") + encodedNameList(fieldList);
        } else {
            if (r->assocs.isEmpty()) return failAction(r, QStringLiteral("ERROR: No associations to extract?"));
            r->requestHead = base + QStringLiteral("/crm/v4/objects/") + encodedTable + QStringLiteral("?associations=") +
                             encodedNameList(r->assocs) + QStringLiteral("&archived=false&properties=") +
                             encodedNameList(fieldList);
        }
        url = r->requestHead + QStringLiteral("&limit=") + QString::number(pageSize);
        body = QString();
    } else {
        r->requestArgs = QStringList{QStringLiteral("-gsv"), QStringLiteral("-X"), QStringLiteral("POST"),
                                     QStringLiteral("-H"), c.bearerHeader(), QStringLiteral("-H"),
                                     QStringLiteral("Content-Type: application/json"), QStringLiteral("-K"),
                                     QStringLiteral("-")};
        if (r->filterType == 1) {
            const OneRow* row = r->getNextRowFromInPin(0);
            if (!row) return true;
            r->idColumn = row->getIndexOfColumn(r->colID);
            if (r->idColumn < 0) return failAction(r, QStringLiteral("ERROR: column '%1' not found.").arg(r->colID));
            r->requestHead = base + QStringLiteral("/crm/v3/objects/") + encodedTable +
                             QStringLiteral("/batch/read?limit=50&archived=false");
            r->requestTail = QStringLiteral("{") + r->propertiesJson() + QStringLiteral(",\"inputs\":[{\"id\":\"");
            url = r->requestHead;
            if (r->appendBatchIds(row, &body)) return true;
        } else {
            r->requestHead = base + QStringLiteral("/crm/v3/objects/") + encodedTable + QStringLiteral("/search?archived=false");
            QString filter = r->expandString(r->userFilter);
            filter.remove(QLatin1Char('\n'));
            r->requestTail = QStringLiteral("{") + r->propertiesJson() + QStringLiteral(",\"filterGroups\":[") + filter +
                             QStringLiteral("]");
            url = r->requestHead;
            body = r->searchBody(pageSize, QString());
            if (r->rowLimit == 0 || r->rowLimit > 10000) r->rowLimit = 10000;
        }
    }
    if (!r->sendPage(url, body)) return true;
    r->pageGuard.clear();
    if (r->filterType != 1 && r->pageHasObjects()) r->pageGuard.takePage(c.lastAnswer());
    while (!r->pageHasObjects()) {
        if (r->filterType != 1) return true;
        if (!isRunning(r)) return true;
        const OneRow* row = r->getNextRowFromInPin(0);
        if (!row) return true;
        if (r->appendBatchIds(row, &body)) return true;
        if (!r->sendPage(url, body)) return true;
    }

    // Output columns from the first object of the page.
    DomNode first = c.expectedNode.childNodeAt(0);
    DomNode props = first.childNode(u"properties");
    r->propertyNames.clear();
    r->propertyLookup.clear();
    for (int i = 0; i < props.childCount(); ++i) {
        const QString name = QString::fromUtf16(props.childNodeAt(i).name());
        r->propertyNames << name;
        // The lookup reads "\\" as one backslash.
        r->propertyLookup << QString(name).replace(QLatin1String("\\"), QLatin1String("\\\\"));
    }
    OneRow* out = r->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(3 + r->propertyNames.size());
    out->setColName(0, QStringLiteral("id"));
    out->setColName(1, QStringLiteral("createdAt"));
    out->setColName(2, QStringLiteral("updatedAt"));
    for (int i = 0; i < r->propertyNames.size(); ++i) out->setColName(3 + i, r->propertyNames[i]);
    if (r->job == 2) {
        OneRow* assocOut = r->getOutputRowForOutputPin(1);
        assocOut->setNumberOfColumns(4);
        assocOut->setColName(0, QStringLiteral("ID_") + r->table);
        assocOut->setColName(1, QStringLiteral("Other_Table"));
        assocOut->setColName(2, QStringLiteral("Other_ID"));
        assocOut->setColName(3, QStringLiteral("Other_Type"));
    }
    r->runFunction = &HubSpotRead::nextObjectRow;
    r->pageIndex = 0;
    r->doneCount = 0;
    return r->emitObjectRow();
}

// Writes the object at pageIndex to output pin 0 and moves on by one. Callers must make sure that
// pageIndex is below pageCount.
bool HubSpotRead::emitObjectRow() {
    DomNode obj = client.expectedNode.childNodeAt(pageIndex);
    OneRow* out = getOutputRowForOutputPin(0);
    char** cells = out->getAllColForWrite();
    cells[0] = jsonTextCell(obj.childNode(u"id"));
    cells[1] = jsonTextCell(obj.childNode(u"createdAt"));
    cells[2] = jsonTextCell(obj.childNode(u"updatedAt"));
    // Properties by name: an object may lack some that the first one had,
    // and the service does not promise one order.
    DomNode props = obj.childNode(u"properties");
    // Each search starts where the last hit left off and, on a miss, restarts at 0. With columns
    // a, b, c and an object holding c then a: a is found, b gets a missing cell, and c is missed
    // from that place but found by the restart. A missing property leaves the starting place
    // unchanged.
    int at = 0;
    for (int i = 0; i < propertyNames.size(); ++i) {
        const char16_t* name = reinterpret_cast<const char16_t*>(propertyLookup[i].utf16());
        int it = at;
        DomNode p = props.childNode(name, &it);
        if (p.isEmpty()) {
            it = 0;
            p = props.childNode(name, &it);
        }
        if (p.isEmpty()) {
            cells[3 + i] = missingCell();
        } else {
            cells[3 + i] = jsonTextCell(p);
            at = it;
        }
    }
    ++pageIndex;
    setRowReadyForOutput(0);
    return false;
}

// Delivers the next object of the page. When the page is used up, job 2 first sends out the
// associations of its objects; the other case fetches the next page directly.
bool HubSpotRead::nextObjectRow(ActionItem* a) {
    HubSpotRead* r = self_(a);
    if (r->pageIndex >= r->pageCount) {
        // This has to happen before fetchNextPage, which would replace the answer that the
        // associations are read from.
        if (r->job == 2) {
            r->pageIndex = 0;
            r->assocTypeIndex = 0;
            // Starts at -1 because nextAssociationRow adds one on entry, so the first association
            // read is number 0.
            r->assocIndex = -1;
            r->runFunction = &HubSpotRead::nextAssociationRow;
            return nextAssociationRow(r);
        }
        if (r->fetchNextPage()) return true;
    }
    return r->emitObjectRow();
}

// Walks objects, association types and associations of the current page as one flat sequence, one
// row a call. The three indexes stay on the row just delivered, hence the increment on entry. The
// loop passes over types and objects that have nothing to deliver.
bool HubSpotRead::nextAssociationRow(ActionItem* a) {
    HubSpotRead* r = self_(a);
    const DomNode results = r->client.expectedNode;
    ++r->assocIndex;
    for (;;) {
        if (r->pageIndex >= r->pageCount) {
            // Every object of the page is done, so control returns to object rows. The first
            // object of the new page is delivered in this call, because fetchNextPage has already
            // loaded it.
            r->runFunction = &HubSpotRead::nextObjectRow;
            if (r->fetchNextPage()) return true;
            return r->emitObjectRow();
        }
        DomNode obj = results.childNodeAt(r->pageIndex);
        DomNode types = obj.childNode(u"associations");
        if (r->assocTypeIndex < types.childCount()) {
            DomNode type = types.childNodeAt(r->assocTypeIndex);
            DomNode list = type.childNode(u"results");
            if (r->assocIndex < list.childCount()) {
                DomNode assoc = list.childNodeAt(r->assocIndex);
                OneRow* out = r->getOutputRowForOutputPin(1);
                char** cells = out->getAllColForWrite();
                cells[0] = jsonTextCell(obj.childNode(u"id"));
                // The type name is copied into cellStore, which is emptied for each row and so
                // holds one name at a time.
                r->cellStore.reset();
                cells[1] = textCell(r->cellStore, type.name());
                // Id and type are taken by position, as the first and second members of the
                // association, not by name.
                cells[2] = jsonTextCell(assoc.childNodeAt(0));
                cells[3] = jsonTextCell(assoc.childNodeAt(1));
                r->setRowReadyForOutput(1);
                return false;
            }
            // This type is used up: go on with the first association of the next type. The index
            // is set to 0, not -1, because the loop does not pass the increment again.
            ++r->assocTypeIndex;
            r->assocIndex = 0;
            continue;
        }
        ++r->pageIndex;
        r->assocTypeIndex = 0;
        r->assocIndex = 0;
    }
}

bool HubSpotRead::fetchNextPage() {
    doneCount += pageCount;
    pageIndex = 0;
    if (filterType == 1 && job != 1) {
        for (;;) {
            if (!isRunning(this)) return true;
            const OneRow* row = getNextRowFromInPin(0);
            if (!row) return true;
            QString body;
            if (appendBatchIds(row, &body)) return true;
            if (!sendPage(requestHead, body)) return true;
            if (pageHasObjects()) return false;
        }
    }
    const QString cursor = nextCursor();
    if (cursor.isEmpty()) return true;
    int pageSize = 100;
    if (rowLimit != 0) {
        if (doneCount >= rowLimit) {
            if (doneCount == 10000 && isSearch()) {
                if (truncateError != 0)
                    failAction(this, QStringLiteral("Hubspot extraction: error: truncated to the first 10000 objects."));
                else
                    warnAction(this, QStringLiteral("Hubspot extraction: warning: truncated to the first 10000 objects."));
            }
            return true;
        }
        if (doneCount + 100 > rowLimit) pageSize = rowLimit - doneCount;
    }
    if (!pageGuard.take(cursor)) return stopRepeated();
    bool sent;
    if (isSearch()) {
        // The cursor goes into the JSON body: only a number is taken as is.
        bool numeric = false;
        cursor.toLongLong(&numeric);
        sent = sendPage(requestHead,
                        searchBody(pageSize, numeric ? cursor : QStringLiteral("\"") + jsonEscape(cursor) + QLatin1Char('"')));
    } else {
        sent = sendPage(requestHead + QStringLiteral("&limit=") + QString::number(pageSize) + QStringLiteral("&after=") +
                            percentEncode(cursor),
                        QString());
    }
    if (!sent) return true;
    if (!pageHasObjects()) return true;
    return !takeNewPage();
}

QString HubSpotRead::nextCursor() const {
    return nodeText(client.answerRoot.childNode(u"paging").childNode(u"next").childNode(u"after"));
}

bool HubSpotRead::stopRepeated() {
    return failAction(this, QStringLiteral("ERROR: Hubspot extraction: ") + web::PageCursorGuard::repeatedText() +
                                QLatin1Char('.'));
}

bool HubSpotRead::takeNewPage() {
    if (pageGuard.takePage(client.lastAnswer())) return true;
    stopRepeated();
    return false;
}

bool HubSpotRead::startKey(const OneRow* row, int column) {
    currentId = cellText(row, column);
    pageGuard.clear();
    if (web::pathSegment(currentId, &currentSegment)) return true;
    // Nothing is asked for this row: its id would send the request to
    // another address.
    warnAction(this, QStringLiteral("Hubspot: the id '%1' in column '%2' is not read: %3.")
                         .arg(currentId, row->colName(column), web::refusedSegmentReason(currentId)));
    pageCount = 0;
    return false;
}

bool HubSpotRead::startAssociationsOf(const OneRow* row) {
    if (!startKey(row, idColumn)) return false;
    idCellOfInput = const_cast<char*>(row->col(idColumn));
    requestArgs[5] = associationUrl(QString());
    return true;
}

QString HubSpotRead::associationUrl(const QString& after) const {
    QString url = requestHead + currentSegment + requestTail;
    if (!after.isEmpty()) url += QStringLiteral("?after=") + percentEncode(after);
    return url;
}

bool HubSpotRead::sendAssociationPage() {
    if (client.debug != 0 && !firstRequestLogged) {
        firstRequestLogged = true;
        MainUI::addLog(LOG_DEBUG, QStringLiteral("HubSpotDebug:\n") + client.masked(requestArgs[5]));
    }
    if (client.runCurl(requestArgs, false, QByteArray(), u"results") == 1) return false;
    pageCount = client.expectedNode.childCount();
    return true;
}

bool HubSpotRead::firstAssociationPage(const OneRow* row) {
    for (;;) {
        if (startAssociationsOf(row)) {
            if (!sendAssociationPage()) return false;
            if (pageHasObjects()) return takeNewPage();
        }
        if (!isRunning(this)) return false;
        row = getNextRowFromInPin(0);
        if (!row) return false;
    }
}

bool HubSpotRead::nextObjectAssociationRow(ActionItem* a) {
    HubSpotRead* r = self_(a);
    if (r->pageIndex >= r->pageCount) {
        r->doneCount += r->pageCount;
        r->pageIndex = 0;
        if (r->rowLimit != 0 && r->doneCount >= r->rowLimit) return true;
        for (;;) {
            if (!isRunning(r)) return true;
            const QString cursor = r->nextCursor();
            if (!cursor.isEmpty()) {
                // The same id's next page.
                if (!r->pageGuard.take(cursor)) return r->stopRepeated();
                r->requestArgs[5] = r->associationUrl(cursor);
            } else {
                const OneRow* row = r->getNextRowFromInPin(0);
                if (!row) return true;
                if (!r->startAssociationsOf(row)) continue;
            }
            if (!r->sendAssociationPage()) return true;
            if (r->pageHasObjects()) {
                if (!r->takeNewPage()) return true;
                break;
            }
        }
    }
    DomNode assoc = r->client.expectedNode.childNodeAt(r->pageIndex);
    OneRow* out = r->getOutputRowForOutputPin(0);
    char** cells = out->getAllColForWrite();
    cells[0] = r->idCellOfInput;
    cells[1] = jsonTextCell(assoc.childNodeAt(0));
    cells[2] = jsonTextCell(assoc.childNodeAt(1));
    ++r->pageIndex;
    r->setRowReadyForOutput(0);
    return false;
}

// --- forms, form submissions, contact profiles ---------------------------

bool HubSpotRead::sendGet(const QString& url, const char16_t* expectedMember) {
    // The bearer of the latest renewal: a token renewed inside one request
    // serves the next ones too.
    requestArgs = QStringList{QStringLiteral("-gsv"), QStringLiteral("-X"), QStringLiteral("GET"), QStringLiteral("-H"),
                              client.bearerHeader(), QStringLiteral("-K"), QStringLiteral("-")};
    CurlConfig config;
    config.url(url);
    if (client.runCurl(requestArgs, false, config.text(), expectedMember) == 1) return false;
    // With an empty expectedMember this counts the children of the whole answer: the forms of an
    // array, or the top-level members of a profile. startContact later replaces the latter count
    // with the number of properties.
    pageCount = client.expectedNode.childCount();
    return true;
}

bool HubSpotRead::runForms(ActionItem* a) {
    HubSpotRead* r = self_(a);
    if (!r->readRowLimit()) return true;
    if (r->client.refreshAccessToken(false) == 1) return true;
    r->requestHead = HubSpotClient::apiBase() + QStringLiteral("/forms/v2/forms");
    // The answer is an array of forms.
    if (!r->sendGet(r->requestHead, u"")) return true;
    if (!r->pageHasObjects()) return true;
    r->pageGuard.clear();
    if (!r->takeNewForms()) return true;
    OneRow* out = r->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(6);
    out->setColName(QStringList{QStringLiteral("form_portalId"), QStringLiteral("form_guid"), QStringLiteral("form_name"),
                                QStringLiteral("form_createdAt"), QStringLiteral("form_updatedAt"),
                                QStringLiteral("form_formType")});
    r->pageIndex = 0;
    r->doneCount = 0;
    r->runFunction = &HubSpotRead::nextFormRow;
    return nextFormRow(r);
}

bool HubSpotRead::nextFormRow(ActionItem* a) {
    HubSpotRead* r = self_(a);
    if (r->pageIndex >= r->pageCount) {
        // The row limit is tested between pages only.
        r->doneCount += r->pageCount;
        if (r->rowLimit != 0 && r->doneCount >= r->rowLimit) return true;
        if (!r->sendGet(r->requestHead + QStringLiteral("?limit=50&offset=") + QString::number(r->doneCount), u""))
            return true;
        if (!r->pageHasObjects()) return true;
        if (!r->takeNewForms()) return true;
        r->pageIndex = 0;
    }
    const DomNode form = r->client.expectedNode.childNodeAt(r->pageIndex);
    char** cells = r->getOutputRowForOutputPin(0)->getAllColForWrite();
    cells[0] = jsonTextCell(form.childNode(u"portalId"));
    cells[1] = jsonTextCell(form.childNode(u"guid"));
    cells[2] = jsonTextCell(form.childNode(u"name"));
    cells[3] = jsonTextCell(form.childNode(u"createdAt"));
    cells[4] = jsonTextCell(form.childNode(u"updatedAt"));
    cells[5] = jsonTextCell(form.childNode(u"formType"));
    ++r->pageIndex;
    r->setRowReadyForOutput(0);
    return false;
}

bool HubSpotRead::takeNewForms() {
    // The next offset is the read's own count: a service that ignores it
    // answers with a page already read, whole or in part. The guard keeps
    // the ids of the forms of earlier pages.
    bool fresh = pageGuard.takePage(client.lastAnswer());
    QSet<QString> ids;
    for (int i = 0; i < pageCount; ++i) {
        const QString guid = nodeText(client.expectedNode.childNodeAt(i).childNode(u"guid"));
        if (!guid.isEmpty()) ids.insert(guid);
    }
    for (const QString& guid : ids) {
        if (!pageGuard.take(guid)) fresh = false;
    }
    if (!fresh) stopRepeated();
    return fresh;
}

// Common start of the two jobs that take ids from input pin 0. Finds the key column, renews the
// token and returns the first row. Null means no input, a missing column (reported), a failed
// renewal or a stop, and the caller then simply ends.
const OneRow* HubSpotRead::startKeyedRun(const QString& column) {
    const OneRow* row = getNextRowFromInPin(0);
    if (!row) return nullptr;
    keyColumn = row->getIndexOfColumn(column);
    if (keyColumn < 0) {
        failAction(this, QStringLiteral("ERROR: column '%1' not found.").arg(column));
        return nullptr;
    }
    // Renewal waits until a row and its column are known, so empty input causes no request.
    if (client.refreshAccessToken(false) == 1 || !isRunning(this)) return nullptr;
    return row;
}

QString HubSpotRead::submissionsUrl(const QString& after) const {
    // The form id is one path segment and the cursor one query value,
    // whatever they hold.
    QString url = HubSpotClient::apiBase() + QStringLiteral("/form-integrations/v1/submissions/forms/") +
                  currentSegment + QStringLiteral("?limit=50");
    if (!after.isEmpty()) url += QStringLiteral("&after=") + percentEncode(after);
    return url;
}

bool HubSpotRead::runFormSubmissions(ActionItem* a) {
    HubSpotRead* r = self_(a);
    const HubSpotClient& c = r->client;
    const OneRow* row = r->startKeyedRun(r->formGUID);
    if (!row) return true;
    for (;;) {
        if (r->startKey(row, r->keyColumn)) {
            if (!r->sendGet(r->submissionsUrl(QString()), u"results")) return true;
            if (r->pageHasObjects()) {
                r->pageGuard.takePage(c.lastAnswer());
                break;
            }
        }
        row = r->getNextRowFromInPin(0);
        if (!row) return true;
        if (!isRunning(r)) return true;
    }
    OneRow* out = r->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(6);
    out->setColName(QStringList{QStringLiteral("form_guid"), QStringLiteral("form_reponse_id"),
                                QStringLiteral("form_submittedAt"), QStringLiteral("field_name"),
                                QStringLiteral("field_value"), QStringLiteral("form_pageUrl")});
    // Cell 0 is the input's own cell, so the column keeps the input's type.
    out->setMetaType(0, row->getMetaType(r->keyColumn));
    out->setMetaType(1, MetaInfo(MetaInteger, -1));
    char** cells = out->getAllColForWrite();
    cells[0] = const_cast<char*>(row->col(r->keyColumn));
    // The submission number is read from the counter as each row is taken.
    cells[1] = reinterpret_cast<char*>(&r->doneCount);
    r->pageIndex = 0;
    r->subIndex = 0;
    r->doneCount = -1;
    r->newItemFlag = 1;
    r->runFunction = &HubSpotRead::nextSubmissionRow;
    return nextSubmissionRow(r);
}

bool HubSpotRead::nextSubmissionRow(ActionItem* a) {
    HubSpotRead* r = self_(a);
    HubSpotClient& c = r->client;
    char** cells = r->getOutputRowForOutputPin(0)->getAllColForWrite();
    if (r->subIndex == 0) ++r->doneCount;
    if (r->pageIndex >= r->pageCount) {
        if (!isRunning(r)) return true;
        for (;;) {
            const QString cursor = r->nextCursor();
            if (cursor.isEmpty()) {
                const OneRow* row = r->getNextRowFromInPin(0);
                if (!row) return true;
                if (!r->startKey(row, r->keyColumn)) {
                    if (!isRunning(r)) return true;
                    continue;
                }
                cells[0] = const_cast<char*>(row->col(r->keyColumn));
                r->doneCount = 0;
            } else if (!r->pageGuard.take(cursor)) {
                return r->stopRepeated();
            }
            if (!r->sendGet(r->submissionsUrl(cursor), u"results")) return true;
            if (r->pageHasObjects()) {
                if (!r->takeNewPage()) return true;
                break;
            }
            if (!isRunning(r)) return true;
        }
        r->pageIndex = 0;
        r->subIndex = 0;
        r->newItemFlag = 1;
    }
    const DomNode submission = c.expectedNode.childNodeAt(r->pageIndex);
    if (r->newItemFlag) {
        // Made once a submission; its later rows keep these cells.
        r->newItemFlag = 0;
        cells[2] = jsonTextCell(submission.childNode(u"submittedAt"));
        cells[5] = jsonTextCell(submission.childNode(u"pageUrl"));
    }
    const DomNode values = submission.childNode(u"values");
    const DomNode field = values.childNodeAt(r->subIndex);
    cells[3] = jsonTextCell(field.childNode(u"name"));
    cells[4] = jsonTextCell(field.childNode(u"value"));
    ++r->subIndex;
    if (r->subIndex >= values.childCount()) {
        // A submission without values gives this one row.
        ++r->pageIndex;
        r->subIndex = 0;
        r->newItemFlag = 1;
    }
    r->setRowReadyForOutput(0);
    return false;
}

bool HubSpotRead::sendProfile(const OneRow* row) {
    if (!startKey(row, keyColumn)) return true;
    // The whole profile object is the answer.
    return sendGet(HubSpotClient::apiBase() + QStringLiteral("/contacts/v1/contact/vid/") + currentSegment +
                       QStringLiteral("/profile"),
                   u"");
}

bool HubSpotRead::profileHasContact() const {
    return pageCount > 0 && client.answerRoot.childNodeAt(0).text(0) != nullptr;
}

// Fills the name and last value of a property. These cells are written once and stay in place for
// all version rows of that property.
void HubSpotRead::writePropertyCells(const DomNode& property) {
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    // A member name is no text of the document: it is copied, once a property.
    cellStore.reset();
    cells[4] = textCell(cellStore, property.name());
    cells[5] = jsonTextCell(property.childNode(u"value"));
}

// Writes the contact's own cells and prepares the walk over its properties. True means the first
// version row is still to be made by nextProfileRow. False means the contact has no properties and
// its single row is complete, needing just to be released by the caller.
bool HubSpotRead::startContact() {
    const DomNode contact = client.answerRoot;
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    cells[0] = jsonTextCell(contact.childNode(u"vid"));
    cells[1] = jsonTextCell(contact.childNode(u"canonical-vid"));
    cells[2] = jsonTextCell(contact.childNode(u"portal-id"));
    cells[3] = jsonTextCell(contact.childNode(u"is-contact"));
    cells[4] = cells[5] = missingCell();
    // Starts at 7 because cell 6 points at subIndex and must not be overwritten.
    for (int i = 7; i < 13; ++i) cells[i] = missingCell();
    const DomNode properties = contact.childNode(u"properties");
    // From here on pageCount counts the properties of this contact. When it is 0, the next
    // nextProfileRow call sees the contact as finished and takes the next input id.
    pageCount = properties.childCount();
    pageIndex = 0;
    if (pageCount == 0) {
        subIndex = 0;
        return false;
    }
    writePropertyCells(properties.childNodeAt(0));
    // nextProfileRow adds one before it reads a version, so -1 leads to version 0.
    subIndex = -1;
    return true;
}

bool HubSpotRead::runContactProfiles(ActionItem* a) {
    HubSpotRead* r = self_(a);
    const OneRow* row = r->startKeyedRun(r->contactVID);
    if (!row) return true;
    for (;;) {
        if (!r->sendProfile(row)) return true;
        if (r->profileHasContact()) break;
        row = r->getNextRowFromInPin(0);
        if (!row) return true;
        if (!isRunning(r)) return true;
    }
    OneRow* out = r->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(13);
    out->setColName(QStringList{
        QStringLiteral("vid"), QStringLiteral("canonical-vid"), QStringLiteral("portal-id"), QStringLiteral("is-contact"),
        QStringLiteral("property_name"), QStringLiteral("property_last_value"), QStringLiteral("property_version_id"),
        QStringLiteral("property_version_value"), QStringLiteral("property_version_source-type"),
        QStringLiteral("property_version_source-id"), QStringLiteral("property_version_source-label"),
        QStringLiteral("property_version_timestamp"), QStringLiteral("property_version_selected")});
    out->setMetaType(6, MetaInfo(MetaInteger, -1));
    // The version number is read from the counter as each row is taken.
    out->getAllColForWrite()[6] = reinterpret_cast<char*>(&r->subIndex);
    r->runFunction = &HubSpotRead::nextProfileRow;
    if (r->startContact()) return nextProfileRow(r);
    r->setRowReadyForOutput(0);
    return false;
}

bool HubSpotRead::nextProfileRow(ActionItem* a) {
    HubSpotRead* r = self_(a);
    if (r->pageIndex >= r->pageCount) {
        // The contact is done: the next input id with a profile.
        if (!isRunning(r)) return true;
        for (;;) {
            const OneRow* row = r->getNextRowFromInPin(0);
            if (!row) return true;
            if (!r->sendProfile(row)) return true;
            if (r->profileHasContact()) {
                if (r->startContact()) break;
                r->setRowReadyForOutput(0);
                return false;
            }
            if (!isRunning(r)) return true;
        }
    }
    const DomNode properties = r->client.answerRoot.childNode(u"properties");
    DomNode versions = properties.childNodeAt(r->pageIndex).childNode(u"versions");
    ++r->subIndex;
    // A property without versions still gives one row, its value shown.
    if (r->subIndex >= std::max(1, versions.childCount())) {
        ++r->pageIndex;
        if (r->pageIndex >= r->pageCount) return false;  // no row: the next call takes the next contact
        const DomNode property = properties.childNodeAt(r->pageIndex);
        r->writePropertyCells(property);
        versions = property.childNode(u"versions");
        r->subIndex = 0;
    }
    const DomNode version = versions.childNodeAt(r->subIndex);
    char** cells = r->getOutputRowForOutputPin(0)->getAllColForWrite();
    cells[7] = jsonTextCell(version.childNode(u"value"));
    cells[8] = jsonTextCell(version.childNode(u"source-type"));
    cells[9] = jsonTextCell(version.childNode(u"source-id"));
    cells[10] = jsonTextCell(version.childNode(u"source-label"));
    cells[11] = jsonTextCell(version.childNode(u"timestamp"));
    cells[12] = jsonTextCell(version.childNode(u"selected"));
    r->setRowReadyForOutput(0);
    return false;
}
