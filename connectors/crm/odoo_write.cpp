/*
 * Each run step takes one input row, builds an XML-RPC body, sends it and passes the row on with
 * the result in one added column. The first step also logs in, checks the settings and maps the
 * columns, then installs the step that handles the later rows. The method name, column names and
 * Id position it stores are shared by all later rows, so it has to run before them. A step returns
 * false when a row is ready and true when the run ends, by failure or for lack of input.
 */
#include "odoo_write.h"

#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "curl/curl_rerun_rule.h"

namespace {

// The run functions are static and get the base pointer; the cast holds because this class
// installs them only on its own objects.
OdooWrite* self_(ActionItem* a) { return static_cast<OdooWrite*>(a); }

}  // namespace

OdooWrite::OdooWrite(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp), client(this, node) {
    // A missing attribute means 0, create, the same default that saveParameters passes to saveInt.
    // The range is not checked until runFirst.
    operation = readInt(node, u"operation", 0);
    category = 2;
    inputPinCount = 1;
}

OdooWrite::~OdooWrite() = default;

ActionItem* OdooWrite::create(XMLNode node, GlobalParameters* gp) { return new OdooWrite(node, gp); }

void OdooWrite::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 2.24);
    saveInt(out, u"operation", operation, 0);
    client.saveParameters(out);
    // This closes the element, so every attribute has to be written before it.
    out << u"/>\n";
    xmlTool().freeBuffer();
}

bool OdooWrite::reset() {
    client.stop();
    return false;
}

// Starting at runFirst makes each run log in and map its columns anew, since runFirst replaces
// this pointer with a per-row step.
void OdooWrite::selectRunFunction() { runFunction = &OdooWrite::runFirst; }

bool OdooWrite::carried(const OneRow* row, int column, QString* text) {
    *text = cellText(row, column);
    if (OdooClient::xmlCanCarry(*text) && OdooClient::xmlCanCarry(columnNames[column])) return true;
    failAction(this, QStringLiteral("ERROR: column '%1' holds a character that XML-RPC cannot carry")
                         .arg(columnNames[column]));
    return false;
}

bool OdooWrite::writeRequest(const OneRow* row, QString* body) {
    QString text;
    *body = client.executeHead(method) + QStringLiteral("<param><value><array><data>");
    // write takes an id list before the values, create the values alone. With Id 7 and name Bob
    // the arguments are [[7], {name: Bob}] for write.
    if (operation == 1) {
        if (!carried(row, idColumn, &text)) return false;
        *body += QStringLiteral("<value><array><data><value><int>") + OdooClient::xmlEscape(text) +
                 QStringLiteral("</int></value></data></array></value>");
    }
    *body += QStringLiteral("<value><struct>");
    QString xml;
    for (int j = 0; j < columnCount; ++j) {
        // The record to write is named by the id list; as a member, "Id"
        // or "ID" would be refused as a field the model lacks.
        if (operation == 1 && j == idColumn) continue;
        if (!carried(row, j, &text)) return false;
        *body += QStringLiteral("<member><name>") + OdooClient::xmlEscape(columnNames[j]) + QStringLiteral("</name><value>");
        // A relation value as OdooRead gives it goes back as the array it
        // spells; any other text is a string.
        if (client.arrayValue(text, &xml))
            *body += xml;
        else
            *body += QStringLiteral("<string>") + OdooClient::xmlEscape(text) + QStringLiteral("</string>");
        *body += QStringLiteral("</value></member>");
    }
    *body += QStringLiteral("</struct></value></data></array></value></param></params></methodCall>");
    return true;
}

// The two nested arrays are the argument list and, inside it, the list of ids: Id 7 gives [[7]].
bool OdooWrite::unlinkRequest(const OneRow* row, QString* body) {
    QString id;
    if (!carried(row, idColumn, &id)) return false;
    *body = client.executeHead(QStringLiteral("unlink")) +
            QStringLiteral("<param><value><array><data><value><array><data><value><int>") + OdooClient::xmlEscape(id) +
            QStringLiteral("</int></value></data></array></value></data></array></value></param></params></methodCall>");
    return true;
}

bool OdooWrite::sendRow(const OneRow* row, const QString& body) {
    // write sets the same values when run twice and unlink removes what is
    // gone already; a second create makes a second record.
    const curl::RequestKind kind = operation == 0 ? curl::RequestKind::Creates : curl::RequestKind::Repeatable;
    if (client.runRequest(client.objectArgs(), false, body.toUtf8(), kind) == 1) {
        // A row has no status of its own here: the run ends, saying which
        // row may have been written (the one after the last row passed on).
        if (client.lastAnswerLost)
            failAction(this, client.masked(QStringLiteral("ERROR: Odoo API: %1. 1 row in doubt, not sent again "
                                                          "(what came back: %2)")
                                               .arg(QString::fromLatin1(curl::kOutcomeUnknown), client.lostAnswerText)));
        return true;
    }
    // The input cells are passed on as pointers, not copies. The result goes right after them:
    // with 3 input columns they fill cells 0 to 2 and the result takes cell 3.
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    for (int i = 0; i < columnCount; ++i) cells[i] = const_cast<char*>(row->col(i));
    // From methodResponse the four steps down are params, param, value and the typed element, such
    // as int or boolean.
    const DomNode value = client.responseRoot.childNodeAt(0).childNodeAt(0).childNodeAt(0).childNodeAt(0);
    client.valueToColumn(columnCount, value, cells);
    setRowReadyForOutput(0);
    return false;
}

bool OdooWrite::handleWrite(const OneRow* row) {
    client.rowBuffer.reset();
    QString body;
    if (!writeRequest(row, &body)) return true;
    return sendRow(row, body);
}

bool OdooWrite::handleUnlink(const OneRow* row) {
    client.rowBuffer.reset();
    QString body;
    if (!unlinkRequest(row, &body)) return true;
    return sendRow(row, body);
}

bool OdooWrite::runFirst(ActionItem* a) {
    OdooWrite* w = self_(a);
    OdooClient& c = w->client;
    c.rowBuffer.reset();
    if (c.login(false) == 1) return true;
    if (c.selectedTableName.isEmpty()) return failAction(w, QStringLiteral("ERROR: No table selected"));
    if (w->operation < 0 || w->operation > 2)
        return failAction(w, QStringLiteral("ERROR: operation %1 is not 0 (create), 1 (write) or 2 (unlink)")
                                 .arg(w->operation));
    // Taken only after the login and settings checks, so a bad setting uses up no input. With no
    // row at all the run ends without output.
    const OneRow* first = w->getNextRowFromInPin(0);
    if (!first) return true;

    outputRowWithExtraColumn(w, first, w->operation == 0 ? QStringLiteral("Id") : QStringLiteral("isSuccess"));
    const int n = first->sz();

    w->columnNames.clear();
    w->idColumn = -1;
    // The first column named id in any letter case wins: for name, ID, id the index is 1, and the
    // last one stays an ordinary field.
    for (int i = 0; i < n; ++i) {
        w->columnNames << first->colName(i);
        if (w->idColumn < 0 && w->columnNames[i].toLower() == QLatin1String("id")) w->idColumn = i;
    }
    w->columnCount = n;
    if (w->idColumn == -1 && w->operation != 0)
        return failAction(w, QStringLiteral("ERROR: %1 operation requires a column 'Id'")
                                 .arg(w->operation == 1 ? QStringLiteral("Update") : QStringLiteral("Delete")));

    if (w->operation == 2) {
        w->method = QStringLiteral("unlink");
        // Switched before the first row is sent, so the next call goes on with the second row. The
        // first is already off the pin and must be handled here.
        w->runFunction = &OdooWrite::unlinkRow;
        return w->handleUnlink(first);
    }
    w->method = w->operation == 1 ? QStringLiteral("write") : QStringLiteral("create");
    w->runFunction = &OdooWrite::writeRow;
    return w->handleWrite(first);
}

bool OdooWrite::writeRow(ActionItem* a) {
    OdooWrite* w = self_(a);
    const OneRow* row = w->getNextRowFromInPin(0);
    if (!row) return true;
    return w->handleWrite(row);
}

bool OdooWrite::unlinkRow(ActionItem* a) {
    OdooWrite* w = self_(a);
    const OneRow* row = w->getNextRowFromInPin(0);
    if (!row) return true;
    return w->handleUnlink(row);
}
