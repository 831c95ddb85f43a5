#include "odoo_client.h"

#include "contract/connector_contract.h"
#include "contract/plugin_config.h"
#include "contract/row_helpers.h"
#include "host_util.h"
#include "main_ui.h"
#include "secrets/sealed_attribute.h"
#include "secrets/secret_mask.h"
#include "web/answer_description.h"
#include "web/http_answer.h"

#include <cstring>

namespace odoo {

bool isDatabaseLabel(const QString& name) {
    const int n = name.size();
    if (n < 1 || n > 63) return false;
    for (int i = 0; i < n; ++i) {
        const ushort c = name.at(i).unicode();
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (letterOrDigit) continue;
        // For "my-db" the hyphen at index 2 of 5 passes; in "db-" it stands at n - 1 and falls
        // through to the refusal, as a dot, slash or '#' does at any place.
        if (c == '-' && i != 0 && i != n - 1) continue;
        return false;
    }
    return true;
}

}  // namespace odoo

namespace {

const char kCommonPath[] = "/xmlrpc/2/common";
const char kObjectPath[] = "/xmlrpc/2/object";

bool sameText(const char16_t* have, const QString& wanted) {
    if (!have) return false;
    const int n = wanted.size();
    if (std::memcmp(have, wanted.utf16(), size_t(n) * 2) != 0) return false;
    // The terminator has to follow at once, so a longer name that only begins with the wanted one
    // does not match: "name_id" fails here when "name" is asked for.
    return have[n] == 0;
}

}  // namespace

// Both readers are tied here to the addresses of their byte sources, so a parse only has to set
// the source's range and reset the reader.
OdooClient::OdooClient(ActionItem* owner_, XMLNode node)
    : owner(owner_), reader(&answerSource, 0x100000), valueReader(&valueSource, 0x10000) {
    nRetry = readInt(node, u"nRetry", 5);
    selectedTableName = readText(node, u"selectedTableName");
    selectedTableLabel = readText(node, u"selectedTableLabel");
    username = readText(node, u"username");
    // Earlier saves wrote the password in clear: a value that does not open
    // is that password.
    password = readSealedAttribute(node, u"password", owner ? owner->globalParameters : nullptr, true);
    databaseName = readText(node, u"databaseName");
    curlParam = readText(node, u"curlParam");
    curlPath = curl::programPath();
    // String values keep their blanks: a name or note that begins or ends
    // with one reads back as it was stored.
    document.trimTexts = false;
    valueDocument.trimTexts = false;
    // The bytes of this reader come from toUtf8 in arrayValue, so the encoding is fixed and
    // nothing is detected from a cell's content.
    valueReader.setAutoDetectEncoding(false);
    valueReader.setEncoding(3);
}

OdooClient::~OdooClient() { curl::release(process); }

// Writes attributes only: the holder opens the element before this call and closes it afterwards.
// A password that was read in clear goes out through the sealed form here.
void OdooClient::saveParameters(WideStream& out) {
    saveText(out, u"selectedTableName", selectedTableName);
    saveText(out, u"selectedTableLabel", selectedTableLabel);
    saveText(out, u"username", username);
    writeSealedAttribute(out, u"password", password, owner ? owner->globalParameters : nullptr);
    saveText(out, u"databaseName", databaseName);
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, 5);
}

QString OdooClient::xmlEscape(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        // "]]>" may not stand in a text.
        case '>': out += QLatin1String("&gt;"); break;
        // A raw carriage return reaches the service as a line feed.
        case '\r': out += QLatin1String("&#13;"); break;
        default: out += ch;
        }
    }
    // A blank at either end goes as a reference, which no parser trims.
    if (!out.isEmpty() && out.endsWith(QLatin1Char(' '))) out.replace(out.size() - 1, 1, QLatin1String("&#32;"));
    // The end is handled before the start, so a text of one blank becomes a single "&#32;": after
    // the first replacement it no longer starts with a blank. " a " becomes "&#32;a&#32;"; of
    // several blanks in a row only the outermost is replaced.
    if (!out.isEmpty() && out.startsWith(QLatin1Char(' '))) out.replace(0, 1, QLatin1String("&#32;"));
    return out;
}

bool OdooClient::xmlCanCarry(const QString& text) {
    const QChar* p = text.constData();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i].unicode();
        if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\r') return false;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= n || !p[i + 1].isLowSurrogate()) return false;
            // Steps over the low half of a valid pair, which the next branch would otherwise
            // refuse as a surrogate without its partner.
            ++i;
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
            return false;
        }
    }
    return true;
}

// Parses the cell text with the second reader and document, so the answer tree in responseRoot
// stays usable. The text must begin with exactly "<array>": a leading blank or an attribute makes
// it an ordinary string. *xml is written only when every check has passed.
bool OdooClient::arrayValue(const QString& text, QString* xml) {
    if (!text.startsWith(QLatin1String("<array>"))) return false;
    // Kept in a member because the source holds bare pointers into these bytes while the parse
    // runs.
    valueBytes = text.toUtf8();
    valueSource.cur = valueBytes.constData();
    valueSource.end = valueBytes.constData() + valueBytes.size();
    valueReader.reset();
    DomNode root;
    DomParseResult result;
    valueDocument.parse(&root, &valueReader, &result);
    // One array element and nothing beside it (the document makes it the
    // root only then). What goes into the call is the writer's text of the
    // tree, not the cell's, so it cannot close the value it stands in.
    if (result.errorCode != 0 || !hasName(root, u"array")) return false;
    int n = 0;
    const char16_t* written = xmlWriter.createXmlString(root, 0, &n);
    QString out = QString::fromUtf16(written, n);
    // The same two cases that xmlEscape covers, applied to markup: only these sequences are
    // replaced, since escaping each '<' would turn the array into plain text.
    out.replace(QLatin1String("]]>"), QLatin1String("]]&gt;"));
    out.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    if (!xmlCanCarry(out)) return false;
    *xml = out;
    return true;
}

// Walks both names together and stops at the first difference or at the end of the node's name;
// only when both stand at their terminator are they equal, so a prefix on either side fails.
bool OdooClient::hasName(const DomNode& node, const char16_t* name) {
    const char16_t* have = node.name();
    if (!have) return false;
    while (*have && *have == *name) {
        ++have;
        ++name;
    }
    return *have == 0 && *name == 0;
}

bool OdooClient::isMemberNamed(const DomNode& node, const QString& name) {
    if (!hasName(node, u"member")) return false;
    for (int k = 0; k < node.childCount(); ++k) {
        const DomNode part = node.childNodeAt(k);
        // The first name element decides; a member without one is no match.
        if (hasName(part, u"name")) return sameText(part.text(0), name);
    }
    return false;
}

// Searches the members in order, so the first one wins if a name occurs twice.
DomNode OdooClient::member(const DomNode& structNode, const QString& name) {
    const int n = structNode.childCount();
    for (int i = 0; i < n; ++i) {
        const DomNode m = structNode.childNodeAt(i);
        if (isMemberNamed(m, name)) return m;
    }
    return DomNode();
}

DomNode OdooClient::memberValueElement(const DomNode& memberNode) {
    for (int k = 0; k < memberNode.childCount(); ++k) {
        const DomNode part = memberNode.childNodeAt(k);
        if (hasName(part, u"value")) return part;
    }
    return DomNode();
}

// Gives the typed element, not its text: for a value that holds plain text without a type element,
// use valueText on the value element instead.
DomNode OdooClient::memberValue(const DomNode& memberNode) { return memberValueElement(memberNode).childNodeAt(0); }

QString OdooClient::valueText(const DomNode& valueElement) {
    const DomNode typed = valueElement.childNodeAt(0);
    // "<value><string>x</string></value>" is read from the typed child, "<value>x</value>" from
    // the value element itself; both give "x".
    const char16_t* t = typed.isEmpty() ? valueElement.text(0) : typed.text(0);
    return t ? QString::fromUtf16(t) : QString();
}

// Tries the cases in order: no node gives the missing cell, text is copied as it is, an empty
// string element gives the empty cell, and what is left, such as a relation's array, is written as
// XML markup. That markup is what arrayValue can take back. Text cells use rowBuffer, so the row
// must be finished before that buffer is reset.
void OdooClient::valueToColumn(int column, const DomNode& value, char** cells) {
    if (value.isEmpty()) {
        cells[column] = missingCell();
        return;
    }
    if (const char16_t* t = value.text(0)) {
        cells[column] = textCell(rowBuffer, t, value.textLength(0));
        return;
    }
    // An empty string is the empty text, not the markup that spells it.
    if (value.childCount() == 0 && hasName(value, u"string")) {
        cells[column] = emptyCell();
        return;
    }
    int n = 0;
    const char16_t* xml = xmlWriter.createXmlString(value, 0, &n);
    cells[column] = textCell(rowBuffer, xml, n);
}

QStringList OdooClient::endpointArgs(const char* path) const {
    // "-i": the status and content type say what came back when it is no
    // XML-RPC answer.
    return QStringList{QString::fromLatin1(curl::kWithHeaders),
                       QStringLiteral("https://") + database + QLatin1Char('.') + domain + QLatin1String(path),
                       QStringLiteral("-X"),
                       QStringLiteral("POST"),
                       QStringLiteral("-H"),
                       QStringLiteral("Content-Type: application/xml"),
                       // Not "-d": curl would strip the line breaks of the values.
                       QStringLiteral("--data-binary"),
                       QStringLiteral("@-")};
}

QStringList OdooClient::objectArgs() const { return endpointArgs(kObjectPath); }

// Writes the first five parameters: database, user id, password, model and method. The caller adds
// the positional arguments and options, then closes params and methodCall. The method name goes in
// unescaped, so it has to be a plain literal.
QString OdooClient::executeHead(const QString& method) const {
    return QStringLiteral("<methodCall><methodName>execute_kw</methodName><params><param><value><string>") +
           xmlEscape(database) + QStringLiteral("</string></value></param><param><value><int>") + xmlEscape(uid) +
           QStringLiteral("</int></value></param><param><value><string>") + escapedPassword +
           QStringLiteral("</string></value></param><param><value><string>") + xmlEscape(selectedTableLabel) +
           QStringLiteral("</string></value></param><param><value><string>") + method +
           QStringLiteral("</string></value></param>");
}

QStringList OdooClient::secrets() const { return {password, expandedPassword, escapedPassword}; }

QString OdooClient::masked(const QString& text) const { return maskLogText(text, secrets()); }

// Sets up everything the later calls read, then asks the common endpoint for the user id. The
// settings are expanded anew on each login, and the database label is checked before any request
// is built from it.
int OdooClient::login(bool evenIfStopped) {
    curl::release(process);
    process = new CurlProcess;
    escapedUsername = xmlEscape(owner->expandString(username));
    expandedPassword = owner->expandString(password);
    escapedPassword = xmlEscape(expandedPassword);
    database = owner->expandString(databaseName);
    // The database names the host the password goes to: anything but one
    // host label could send it elsewhere ("evil.example#").
    if (!odoo::isDatabaseLabel(database)) {
        failAction(owner, QStringLiteral("ERROR: databaseName '%1' is not an Odoo Online database name").arg(database));
        return 1;
    }
    domain = PluginConfig::required(QStringLiteral("odoo/domain"));
    if (domain.isEmpty()) {
        markFailed(owner);
        return 1;
    }
    extraCurlArgs.clear();
    if (!curlParam.isEmpty()) extraCurlArgs = commandLineToSL(curlParam);

    const QString body = QStringLiteral("<methodCall><methodName>login</methodName><params><param><value><string>") +
                         xmlEscape(database) + QStringLiteral("</string></value></param><param><value><string>") +
                         escapedUsername + QStringLiteral("</string></value></param><param><value><string>") +
                         escapedPassword + QStringLiteral("</string></value></param></params></methodCall>");
    if (runRequest(endpointArgs(kCommonPath), evenIfStopped, body.toUtf8()) == 1) return 1;
    // Steps down from methodResponse through params, param and value to the typed element.
    const DomNode value = responseRoot.childNodeAt(0).childNodeAt(0).childNodeAt(0).childNodeAt(0);
    // A refused login answers false.
    if (!hasName(value, u"int")) {
        failAction(owner, QStringLiteral("Login failed. Check username/password/databaseName."));
        return 1;
    }
    // Kept as text, because executeHead only writes it back into an int element.
    uid = QString::fromUtf16(value.text(0) ? value.text(0) : u"");
    return 0;
}

QByteArray OdooClient::answerBody() const {
    return QByteArray::fromRawData(lastRun.output.constData() + bodyStart, lastRun.output.size() - bodyStart);
}

bool OdooClient::parseAnswer() {
    const http::HeaderSplit split = http::stripHeaderBlocks(lastRun.output);
    bodyStart = lastRun.output.size() - split.body.size();
    responseRoot = DomNode();
    if (split.body.isEmpty()) return false;
    answerSource.cur = lastRun.output.constData() + bodyStart;
    answerSource.end = lastRun.output.constData() + lastRun.output.size();
    reader.reset();
    DomParseResult result;
    document.parse(&responseRoot, &reader, &result);
    // A proxy's error page parses too, and a cut answer gives part of a
    // tree: neither is an answer of the service, and nothing may come from
    // such a tree.
    if (result.errorCode == 0 && hasName(responseRoot, u"methodResponse")) return true;
    responseRoot = DomNode();
    return false;
}

void OdooClient::logLastAnswer() {
    if (lastRun.output.isEmpty()) return;  // nothing came: the curl message says it all
    MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR: Odoo API: what came back: ") + http::describeRun(lastRun, secrets()));
}

int OdooClient::runRequest(QStringList args, bool evenIfStopped, QByteArray body, curl::RequestKind kind) {
    args += extraCurlArgs;
    lastAnswerLost = false;
    lostAnswerText.clear();
    CurlRequest request;
    request.program = curlPath;
    request.args = args;
    request.input = body;
    int n = nRetry;
    for (;;) {
        if (!evenIfStopped && !isRunning(owner)) return 1;
        lastRun = curl::runOnce(process, request);
        if (lastRun.ok() && parseAnswer()) break;
        // No usable answer: curl failed, or what came is empty, cut short
        // or no XML-RPC answer (a proxy's page). A call that creates is not
        // sent again once it may have reached the service: it may have
        // been carried out, and a second run would create a second record.
        if (!curl::mayRunAgain(kind, lastRun)) {
            lastAnswerLost = true;
            lostAnswerText = http::describeRun(lastRun, secrets());
            return 1;
        }
        if (!isRunning(owner)) return 1;
        if (--n < 0) {
            failAction(owner, QStringLiteral("cURL ERROR: GET request"));
            logLastAnswer();
            return 1;
        }
    }

    const DomNode first = responseRoot.childNodeAt(0);
    if (hasName(first, u"fault")) {
        const DomNode fault = first.childNodeAt(0).childNodeAt(0);
        const QString code = valueText(memberValueElement(member(fault, QStringLiteral("faultCode"))));
        const QString message = valueText(memberValueElement(member(fault, QStringLiteral("faultString"))));
        failAction(owner, masked(QStringLiteral("ERROR: Odoo API:\nFault Code: %1\n\nFault Message: %2").arg(code, message)));
        return 1;
    }
    return 0;
}

void OdooClient::stop() {
    rowBuffer.deepReset(0);
    curl::release(process);
    extraCurlArgs.clear();
    responseRoot = DomNode();
    answerSource.cur = answerSource.end = nullptr;
    reader.reset();
    reader.freeBuffers();
    document.clear();
    lastRun = CurlResult();
    bodyStart = 0;
    valueReader.freeBuffers();
    valueDocument.clear();
}
