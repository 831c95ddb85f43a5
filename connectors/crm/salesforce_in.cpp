#include "salesforce_in.h"

#include "contract/row_helpers.h"
#include "curl/curl_config.h"
#include "main_ui.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"

namespace {

SalesforceIn* self_(ActionItem* a) { return static_cast<SalesforceIn*>(a); }


bool isNullText(const char16_t* t) {
    return t && t[0] == u'n' && t[1] == u'u' && t[2] == u'l' && t[3] == u'l' && t[4] == 0;
}

const QString& queryBase() {
    static const QString base = QStringLiteral("/services/data/v48.0/query?q=SELECT+");
    return base;
}

}  // namespace

SalesforceIn::SalesforceIn(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp), client(this, node) {
    const QString fields = readText(node, u"selectedFields");
    // Empty parts stay: "Id;;Name" keeps its empty field.
    if (!fields.isEmpty()) selectedFields = fields.split(QLatin1Char(';')).toVector();
    paramLimit = readText(node, u"paramLimit");
    paramWhere = readText(node, u"paramWhere");
    category = 1;
    inputPinCount = 0;
}

SalesforceIn::~SalesforceIn() = default;

ActionItem* SalesforceIn::create(XMLNode node, GlobalParameters* gp) { return new SalesforceIn(node, gp); }

void SalesforceIn::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 3.34);
    // Escaped like every other attribute: a quote or "<" in a name would
    // otherwise make the saved graph unreadable.
    if (!selectedFields.isEmpty()) saveText(out, u"selectedFields", joinWithSemicolons(selectedFields));
    saveText(out, u"paramLimit", paramLimit);
    saveText(out, u"paramWhere", paramWhere);
    client.saveParameters(out);
    out << u"/>\n";
    xmlTool().freeBuffer();
}

bool SalesforceIn::reset() {
    client.stop();
    rowBuffer.deepReset(0);
    pageGuard.clear();
    return false;
}

void SalesforceIn::selectRunFunction() { runFunction = &SalesforceIn::runFirst; }

QString SalesforceIn::memberNameOf(const QString& field) {
    const int dot = field.indexOf(QLatin1Char('.'));
    return dot < 0 ? field : field.left(dot);
}

QString SalesforceIn::queryPath(const QVector<QString>& fields, const QString& table, const QString& where,
                                const QString& limit) {
    // Names are encoded like the condition, so "&", "#", "+" or a blank in
    // one cannot cut or change the query.
    QString path = queryBase();
    for (int i = 0; i < fields.size(); ++i) {
        if (i) path += QLatin1Char(',');
        path += formUrlEncode(fields[i]);
    }
    path += QStringLiteral("+from+") + formUrlEncode(table);
    const QString condition = formUrlEncode(where);
    if (!condition.isEmpty()) path += QStringLiteral("+WHERE+") + condition;
    if (!limit.isNull()) {
        bool ok = false;
        const int rows = limit.trimmed().toInt(&ok, 10);
        // The number read, not the text: blanks around it would end up in
        // the query.
        if (ok) path += QStringLiteral("+LIMIT+") + QString::number(rows);
    }
    return path;
}

bool SalesforceIn::runFirst(ActionItem* a) {
    SalesforceIn* r = self_(a);
    SalesforceClient& c = r->client;
    c.tokenExpiry = QDateTime::currentDateTimeUtc();
    if (c.selectedTableName.isEmpty()) return failAction(r, QStringLiteral("ERROR: No table selected"));
    if (r->selectedFields.isEmpty()) return failAction(r, QStringLiteral("ERROR: No fields selected"));
    r->jsonWriter.reset(new JsonWriter(c.reader.arrayItemName()));
    if (c.refreshAccessToken(false) != 0) return true;

    r->recordIndex = 0;
    r->recordCount = 0;
    r->rowBuffer.reset();
    OneRow* out = r->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(r->selectedFields.size());
    out->setColName(r->selectedFields);
    r->memberNames.clear();
    for (const QString& f : r->selectedFields) r->memberNames << memberNameOf(f);
    r->lastPosition = QVector<int>(r->selectedFields.size(), 0);

    r->baseUrl = c.instanceUrl();
    const QString where = r->expandString(r->paramWhere);
    const QString limit = r->paramLimit.isEmpty() ? QString() : r->expandString(r->paramLimit);
    const QString address = r->baseUrl + queryPath(r->selectedFields, c.selectedTableName, where, limit);
    r->pageGuard.start(address);

    CurlConfig config;
    config.url(address);
    const QStringList args = {QString::fromLatin1(curl::kPlain), QStringLiteral("-K"), QStringLiteral("-"),
                              QStringLiteral("-X"), QStringLiteral("GET"), QStringLiteral("-H"), c.bearerHeader()};
    if (c.runRequest(args, true, config.text()) != 0) return true;

    const DomNode root = c.responseRoot;
    bool ok = false;
    const int total = nodeText(root.childNode(u"totalSize")).toInt(&ok);
    if (r->takePage()) return true;
    if (!ok || total == 0 || r->recordCount == 0) return true;  // nothing matched: no rows, no message

    r->runFunction = &SalesforceIn::nextRow;
    r->emitRecord();
    return false;
}

bool SalesforceIn::takePage() {
    const DomNode root = client.responseRoot;
    bool ok = false;
    nodeText(root.childNode(u"totalSize")).toInt(&ok);
    const DomNode records = root.childNode(u"records");
    // A query answer names its size and lists its records; anything else
    // (an error list that came with a success status, another object) is
    // not an empty result.
    if (!ok || records.isEmpty() || records.textCount() != 0)
        return failAction(this, QStringLiteral("ERROR: Salesforce API: unexpected answer"));
    recordCount = std::uint32_t(salesforce::itemCount(records, client.itemName()));
    return false;
}

DomNode SalesforceIn::memberFor(const DomNode& record, int j) {
    // SOQL names are free of case ("id" selects the member "Id"), and so is
    // the tree's lookup. The search starts where the last record had it.
    const char16_t* wanted = reinterpret_cast<const char16_t*>(memberNames[j].utf16());
    int next = lastPosition[j];
    DomNode member = record.childNode(wanted, &next);
    if (member.isEmpty() && lastPosition[j] > 0) {
        next = 0;
        member = record.childNode(wanted, &next);
    }
    if (!member.isEmpty()) lastPosition[j] = next - 1;
    return member;
}

void SalesforceIn::emitRecord() {
    const DomNode records = client.responseRoot.childNode(u"records");
    const DomNode record = records.childNodeAt(int(recordIndex));
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    for (int j = 0; j < selectedFields.size(); ++j) {
        const DomNode member = memberFor(record, j);
        if (member.isEmpty()) {
            cells[j] = missingCell();
        } else if (member.childCount() > 0 || member.textCount() == 0) {
            // An object or a list (a parent relationship): its JSON text.
            int length = 0;
            const char16_t* json = jsonWriter->createJsonString(member, &length);
            cells[j] = json ? textCell(rowBuffer, json, length - 1) : missingCell();
        } else if (isNullText(member.text(0))) {
            cells[j] = missingCell();
        } else {
            cells[j] = member.textCell(0);
        }
    }
    setRowReadyForOutput(0);
    ++recordIndex;
}

bool SalesforceIn::nextRow(ActionItem* a) {
    SalesforceIn* r = self_(a);
    SalesforceClient& c = r->client;
    r->rowBuffer.reset();
    if (r->recordIndex < r->recordCount) {
        r->emitRecord();
        return false;
    }
    r->recordIndex = 0;
    const DomNode next = c.responseRoot.childNode(u"nextRecordsUrl");
    const char16_t* path = next.text(0);
    if (!path || !path[0] || isNullText(path)) return true;  // the query is complete
    const QString link = r->baseUrl + QString::fromUtf16(path);
    // The link comes from the answer and is followed with the token: only a
    // path on the instance, and only once.
    const web::NextLinkGuard::Verdict verdict =
        path[0] == u'/' ? r->pageGuard.check(link) : web::NextLinkGuard::Malformed;
    if (verdict != web::NextLinkGuard::Follow)
        return failAction(r, c.masked(QStringLiteral("ERROR: Salesforce API: the next-page link '%1' is refused: %2")
                                          .arg(QString::fromUtf16(path),
                                               QString::fromLatin1(web::NextLinkGuard::reason(verdict)))));
    CurlConfig config;
    config.url(link);
    const QStringList args = {QString::fromLatin1(curl::kPlain), QStringLiteral("-K"), QStringLiteral("-"),
                              QStringLiteral("-X"), QStringLiteral("GET"), QStringLiteral("-H"), c.bearerHeader()};
    if (c.runRequest(args, true, config.text()) != 0) return true;
    if (r->takePage()) return true;
    return false;  // no row: the next call emits the page's first record
}
