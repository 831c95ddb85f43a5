/*
 * Reads the records of one Odoo table through paged search_read calls and puts out one row per
 * record, with one column per selected field. runFirst does what a run needs once: it logs in,
 * builds the request text that the pages share, asks for the field types, fetches the first page
 * and emits its first record. It then hands over to nextRow, which emits one record a call and
 * fetches another page when the current one is used up. Both work on the page held in records.
 * They return false after a row and true when the run is over, failed or not.
 */
#include "odoo_read.h"

#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "tree/node_text.h"

#include <QSet>

namespace {

// The cast holds because the run functions that use it are installed only by OdooRead's own
// methods.
OdooRead* self_(ActionItem* a) { return static_cast<OdooRead*>(a); }

const QString& mismatchMessage() {
    static const QString text = QStringLiteral("ERROR: Mismatch between number of fields requested and received");
    return text;
}

// The elements under params, param, value and the value's type element of
// an answer: the returned array or struct.
DomNode returnedValue(const DomNode& root) { return root.childNodeAt(0).childNodeAt(0).childNodeAt(0).childNodeAt(0); }

}  // namespace

// The base is built before client, whose constructor already reads globalParameters through the
// owner pointer. Both take their settings from the same node.
OdooRead::OdooRead(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp), client(this, node) {
    const QString fields = readText(node, u"selectedFields");
    // Splitting an empty text would give a list with one empty name, which the "No fields
    // selected" check in runFirst would let through.
    if (!fields.isEmpty()) selectedFields = fields.split(QLatin1Char(','));
    paramLimit = readText(node, u"paramLimit");
    userFilter = readText(node, u"userFilter");
    category = 1;
    inputPinCount = 0;
}

OdooRead::~OdooRead() = default;

ActionItem* OdooRead::create(XMLNode node, GlobalParameters* gp) { return new OdooRead(node, gp); }

void OdooRead::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 2.24);
    if (!selectedFields.isEmpty())
        out << u" selectedFields='" << xmlTool().toXML(selectedFields.join(QLatin1Char(','))) << u"'";
    saveText(out, u"paramLimit", paramLimit);
    saveText(out, u"userFilter", userFilter);
    // The client's settings are attributes of the same element, so they have to be written before
    // the closing mark.
    client.saveParameters(out);
    out << u"/>\n";
    xmlTool().freeBuffer();
}

bool OdooRead::reset() {
    // records points into the client's answer tree, so it is let go before stop() clears that
    // document.
    records = DomNode();
    pageGuard.clear();
    client.stop();
    return false;
}

void OdooRead::selectRunFunction() { runFunction = &OdooRead::runFirst; }

// bodyPrefix ends inside the still open options struct, after its fields member. This adds limit
// and offset as further members and then closes what the prefix left open, so the two texts must
// be changed together.
QString OdooRead::pageRequest(int limit, bool withOffset) const {
    QString body = bodyPrefix + QStringLiteral("<member><name>limit</name><value><int>") + QString::number(limit) +
                   QStringLiteral("</int></value></member>");
    if (withOffset)
        body += QStringLiteral("<member><name>offset</name><value><int>") + QString::number(offset) +
                QStringLiteral("</int></value></member>");
    return body + QStringLiteral("</struct></value></param></params></methodCall>");
}

// Fills booleanField, which emitRecord needs to tell a real false from an empty field. The answer
// lands in the same responseRoot as the pages do, so it must be evaluated before the first
// sendPage.
bool OdooRead::readFieldTypes() {
    QString body = client.executeHead(QStringLiteral("fields_get")) +
                   QStringLiteral("<param><value><array><data><value><array><data>");
    for (const QString& f : selectedFields)
        body += QStringLiteral("<value><string>") + OdooClient::xmlEscape(f) + QStringLiteral("</string></value>");
    body += QStringLiteral("</data></array></value></data></array></value></param><param><value><struct><member>"
                           "<name>attributes</name><value><array><data><value><string>type</string></value></data>"
                           "</array></value></member></struct></value></param></params></methodCall>");
    if (client.runRequest(client.objectArgs(), false, body.toUtf8()) == 1) return false;

    // A field the model lacks (a name with other capitals than Odoo's
    // among them) is absent from the answer; one listed twice would give
    // two columns of one member.
    const DomNode described = returnedValue(client.responseRoot);
    booleanField.fill(0, selectedFields.size());
    QSet<QString> seen;
    for (int i = 0; i < selectedFields.size(); ++i) {
        const DomNode field = OdooClient::member(described, selectedFields[i]);
        if (field.isEmpty() || seen.contains(selectedFields[i])) {
            failAction(this, mismatchMessage());
            return false;
        }
        seen.insert(selectedFields[i]);
        // Two levels down: the field's member holds a struct of attributes, and that struct's
        // "type" member holds the type name.
        const DomNode type = OdooClient::memberValue(OdooClient::member(OdooClient::memberValue(field), QStringLiteral("type")));
        booleanField[i] = nodeText(type) == QLatin1String("boolean");
    }
    return true;
}

// Replaces the current page, so its records must all have been emitted before the call. When the
// guard refuses the answer, the page is emptied as well, so that no row can come from it.
bool OdooRead::sendPage(int limit, bool withOffset) {
    if (client.runRequest(client.objectArgs(), false, pageRequest(limit, withOffset).toUtf8()) == 1) return false;
    if (!pageGuard.takePage(client.answerBody())) {
        records = DomNode();
        recordCount = 0;
        failAction(this, QStringLiteral("ERROR: Odoo API: ") + web::PageCursorGuard::repeatedText());
        return false;
    }
    // The returned array has one data element, whose children are one value element per record.
    // Their number can be below the limit asked for.
    records = returnedValue(client.responseRoot).childNodeAt(0);
    recordCount = records.childCount();
    return true;
}

// Tries the place where the field was last found and searches the record only when another name
// stands there, so records with the same member order need one name check per field. A field the
// record lacks gives the empty node, which becomes a missing cell, and leaves the remembered place
// unchanged.
DomNode OdooRead::fieldValue(const DomNode& record, int field) {
    const QString& name = selectedFields[field];
    DomNode m = record.childNodeAt(fieldPositions[field]);
    if (!OdooClient::isMemberNamed(m, name)) {
        // Members come in any order: look the name up in this record.
        m = DomNode();
        for (int j = 0, n = record.childCount(); j < n; ++j) {
            const DomNode candidate = record.childNodeAt(j);
            if (OdooClient::isMemberNamed(candidate, name)) {
                m = candidate;
                fieldPositions[field] = j;
                break;
            }
        }
    }
    return OdooClient::memberValue(m);
}

void OdooRead::emitRecord() {
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    const DomNode record = records.childNodeAt(recordIndex).childNodeAt(0);
    for (int i = 0; i < selectedFields.size(); ++i) {
        const DomNode value = fieldValue(record, i);
        const char16_t* t = value.text(0);
        // Odoo answers false for an empty field of another type: a text field without a value
        // arrives as a boolean element holding 0 and becomes a missing cell. A field of type
        // boolean keeps its 0, and so does an integer 0, which stands in a different element.
        if (!booleanField[i] && t && t[0] == u'0' && t[1] == 0 && OdooClient::hasName(value, u"boolean"))
            cells[i] = missingCell();
        else
            client.valueToColumn(i, value, cells);
    }
    ++recordIndex;
    setRowReadyForOutput(0);
}

bool OdooRead::runFirst(ActionItem* a) {
    OdooRead* r = self_(a);
    OdooClient& c = r->client;
    c.rowBuffer.reset();
    if (c.login(false) == 1) return true;
    if (c.selectedTableName.isEmpty()) return failAction(r, QStringLiteral("ERROR: No table selected"));
    if (r->selectedFields.isEmpty()) return failAction(r, QStringLiteral("ERROR: No fields selected"));

    const int n = r->selectedFields.size();
    OneRow* out = r->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(n);
    for (int i = 0; i < n; ++i) out->setColName(i, r->selectedFields[i]);

    r->expandedFilter = r->expandString(r->userFilter);
    // The search domain opens with the condition id >= 0, so it is a valid list even when the
    // filter is empty. The filter is placed beside it as it stands and therefore has to consist of
    // XML-RPC value elements.
    r->bodyPrefix = c.executeHead(QStringLiteral("search_read")) +
                    QStringLiteral("<param><value><array><data><value><array><data><value><array><data><value><string>"
                                   "id</string></value><value><string>&gt;=</string></value><value><int>0</int>"
                                   "</value></data></array></value>") +
                    r->expandedFilter +
                    QStringLiteral("</data></array></value></data></array></value></param><param><value><struct>"
                                   "<member><name>fields</name><value><array><data>");
    for (const QString& f : r->selectedFields)
        r->bodyPrefix += QStringLiteral("<value><string>") + OdooClient::xmlEscape(f) + QStringLiteral("</string></value>");
    r->bodyPrefix += QStringLiteral("</data></array></value></member>");

    const QString limitText = r->expandString(r->paramLimit);
    bool isNumber = false;
    r->rowLimit = limitText.toInt(&isNumber);
    // Text that is no integer, the empty text included, counts as 0, which means no limit.
    if (!isNumber) r->rowLimit = 0;
    if (r->rowLimit < 0)
        return failAction(r, QStringLiteral("ERROR: paramLimit '%1' is below 0: give 0 or no limit to read every record")
                                 .arg(limitText));
    r->pageSize = 1000;
    // A limit of 250 asks for 250 records at once; 0 or 2500 starts with a full page of 1000.
    const int firstLimit = r->rowLimit != 0 && r->rowLimit < r->pageSize ? r->rowLimit : r->pageSize;

    if (!r->readFieldTypes()) return true;
    r->pageGuard.clear();
    if (!r->sendPage(firstLimit, false)) return true;
    // No match ends the run without a row and without an error.
    if (r->recordCount == 0) return true;

    // Every requested field must be a member of the first record.
    const DomNode first = r->records.childNodeAt(0).childNodeAt(0);
    r->fieldPositions.fill(0, n);
    for (int i = 0; i < n; ++i) {
        r->fieldValue(first, i);  // finds the member's place
        // fieldValue leaves the place at 0 when it finds nothing, so the name standing there is
        // compared once more to detect a missing field.
        if (!OdooClient::isMemberNamed(first.childNodeAt(r->fieldPositions[i]), r->selectedFields[i]))
            return failAction(r, mismatchMessage());
    }

    r->recordIndex = 0;
    r->totalRead = 0;
    r->offset = 0;
    r->runFunction = &OdooRead::nextRow;
    r->emitRecord();
    return false;
}

bool OdooRead::nextRow(ActionItem* a) {
    OdooRead* r = self_(a);
    // The text cells of the previous row were made with this buffer, so that row must be finished
    // with before the next call.
    r->client.rowBuffer.reset();
    if (r->recordIndex == r->recordCount) {
        r->totalRead += r->recordCount;
        int limit = r->pageSize;
        // With a limit of 2500 the pages ask for 1000, 1000 and 500 records at offsets 0, 1000 and
        // 2000; then rest is 0 and the run ends. A short page does not end a limited run here: if
        // only 300 records exist, one more request is sent, and its empty page ends the run.
        if (r->rowLimit != 0) {
            const int rest = r->rowLimit - r->totalRead;
            if (rest <= 0) return true;
            if (r->pageSize + r->totalRead > r->rowLimit) limit = rest;
        } else if (r->recordCount < r->pageSize) {
            return true;  // a short page was the last
        }
        r->offset += r->pageSize;
        if (!r->sendPage(limit, true)) return true;
        if (r->recordCount == 0) return true;
        r->recordIndex = 0;
    }
    r->emitRecord();
    return false;
}
