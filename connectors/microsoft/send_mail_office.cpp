#include "send_mail_office.h"

#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "curl/curl_rerun_rule.h"
#include "main_ui.h"
#include "text/mime_header_value.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/mime_mail.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString kStatusColumn = QStringLiteral("EMAIL_STATUS");

char* statusOk() { static ConstantCell c(QStringLiteral("OK")); return c.cell(); }
char* statusSkipped() { static ConstantCell c(QStringLiteral("SKIPPED")); return c.cell(); }
char* statusError() { static ConstantCell c(QStringLiteral("ERROR")); return c.cell(); }

// A cell's text as the inside of a JSON string.
QByteArray jsonText(const QString& text) { return jsonEscape(text.toUtf8()); }

}  // namespace

sendMailOffice::sendMailOffice(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp), rowBuffer(100), connection(this, node) {
    category = 2;
    loadMailParameters(node);
    // Once curl has reached the service the mail may have gone out: running
    // the request again could send it twice.
    connection.requestKind = curl::RequestKind::Creates;
}

sendMailOffice::~sendMailOffice() = default;

ActionItem* sendMailOffice::create(XMLNode node, GlobalParameters* gp) {
    return new (std::nothrow) sendMailOffice(node, gp);
}

void sendMailOffice::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 2.96);
    saveMailParameters(out);
    connection.saveParameters(out);
    out << u"/>\n";
}

bool sendMailOffice::reset() {
    rowBuffer.deepReset(0);
    return false;
}

void sendMailOffice::selectRunFunction() { runFunction = &sendMailOffice::runFirst; }

// --- pure rules ----------------------------------------------------------------

QStringList sendMailOffice::recipientAddresses(const QString& cell) {
    QStringList addresses;
    if (cell.isEmpty()) return addresses;
    const QStringList parts = cell.split(QLatin1Char(','));
    for (int i = parts.size() - 1; i >= 0; --i) {
        const QString a = parts[i].trimmed();
        if (!a.isEmpty()) addresses << a;
    }
    return addresses;
}

QByteArray sendMailOffice::recipientsJson(const QStringList& addresses) {
    QByteArray out("[");
    for (int i = 0; i < addresses.size(); ++i) {
        if (i) out += ',';
        out += "{\"emailAddress\":{\"address\":\"" + jsonText(addresses[i]) + "\"}}";
    }
    return out + ']';
}

QString sendMailOffice::attachmentContentType(const QString& fileName) {
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    static const char* const types[][2] = {
        {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},       {"pdf", "application/pdf"}, {"txt", "text/plain"},
        {"csv", "text/csv"},        {"html", "text/html"},      {"zip", "application/zip"}};
    for (const auto& t : types)
        if (ext == QLatin1String(t[0])) return QLatin1String(t[1]);
    return QStringLiteral("application/octet-stream");
}

QString sendMailOffice::contentIdOfFileName(const QString& fileName) { return mime::contentIdFromFileName(fileName); }

// --- first run step ------------------------------------------------------------

bool sendMailOffice::runFirst(ActionItem* item) {
    auto* self = static_cast<sendMailOffice*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    if (!row) return true;
    self->rowNumber = 0;
    if (self->connection.requestAccessToken(true) != 0) return true;
    self->rowBuffer.reset();

    if (!self->columns.find(self, row, *self, QStringLiteral("ERROR SendEMail: cannot find column '"))) return true;

    // An empty name would end the run with nothing sent and nothing said.
    if (self->subject.isEmpty()) failAction(self, QStringLiteral("ERROR: sendMailOffice: no subject column"));
    self->subjectColumn = inputColumnIndexOrFail(self, row, self->subject);
    if (self->body.isEmpty()) failAction(self, QStringLiteral("ERROR: sendMailOffice: no body column"));
    self->bodyColumn = inputColumnIndexOrFail(self, row, self->body);
    if (self->subjectColumn < 0 || self->bodyColumn < 0 || self->errorFlag) return true;

    outputRowWithExtraColumn(self, row, kStatusColumn)->setMetaType(row->sz(), MetaInfo());
    self->runFunction = &sendMailOffice::sendRow;
    return self->handleRow(row);
}

bool sendMailOffice::sendRow(ActionItem* item) {
    auto* self = static_cast<sendMailOffice*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    if (!row) return true;
    return self->handleRow(row);
}

// --- one row -------------------------------------------------------------------

bool sendMailOffice::handleRow(const OneRow* row) {
    ++rowNumber;
    if (!isRunning(this)) return true;
    if (columns.test >= 0 && cellText(row, columns.test) != testValue) {
        emitRowWithExtraCell(this, row, statusSkipped());
        return false;
    }
    rowBuffer.reset();
    QByteArray mail;
    switch (buildMail(row, &mail)) {
    case NoRecipient:
        return failedRow(row, QStringLiteral("WARNING: sendMailOffice: row %1 has no recipient").arg(rowNumber), false);
    case AttachmentMissing:
        return failedRow(row,
                         QStringLiteral("WARNING: sendMailOffice: row %1 not sent: an attachment could not be read")
                             .arg(rowNumber),
                         false);
    case MailBuilt: break;
    }

    QStringList args;
    args << QString::fromLatin1(curl::kWithHeaders) << GraphConnection::graphEndpoint() + QStringLiteral("me/sendMail")
         << QStringLiteral("-H") << connection.bearerHeader() << QStringLiteral("-H")
         << QStringLiteral("Content-type: application/json") << QStringLiteral("-H")
         << QStringLiteral("Content-length: ") + QString::number(mail.size()) << QStringLiteral("-X")
         << QStringLiteral("POST") << QStringLiteral("--data-binary") << QStringLiteral("@-");
    if (connection.sendRequest(args, false, mail, QStringLiteral("202"), continueWithStatus) == 0) {
        emitRowWithExtraCell(this, row, statusOk());
        return false;
    }
    return failedRow(row, QStringLiteral("WARNING: sendMailOffice: row %1 not sent: %2").arg(rowNumber).arg(sendFailure()),
                     true);
}

bool sendMailOffice::failedRow(const OneRow* row, const QString& warning, bool reportedByRequest) {
    emitRowWithExtraCell(this, row, statusError());
    warnAction(this, warning, LOG_ERROR);
    // A failed request has failed the action already unless it was quiet.
    if (reportedByRequest) return !isRunning(this);
    if (!continueWithStatus) return markFailed(this);
    return false;
}

QString sendMailOffice::sendFailure() const {
    const DomNode root = connection.responseRoot;
    const QString status = connection.lastHttpCode.isEmpty()
                               ? QString()
                               : QStringLiteral("the service answered with status %1").arg(connection.lastHttpCode);
    if (root.name() && QString::fromUtf16(root.name()) == QLatin1String("error")) {
        const QString said = nodeText(root.childNode(u"code")) + QStringLiteral(": ") +
                             nodeText(root.childNode(u"message"));
        return status.isEmpty() ? QStringLiteral("the service answered ") + said : status + QStringLiteral(", ") + said;
    }
    if (!connection.lastRun.ok()) {
        if (curl::connectionNotMade(connection.lastRun))
            return QStringLiteral("no connection to the service (curl %1)").arg(connection.lastRun.describe());
        return QStringLiteral("curl %1; the mail may have gone out all the same").arg(connection.lastRun.describe());
    }
    return status.isEmpty() ? QStringLiteral("the service gave no answer") : status;
}

sendMailOffice::MailOutcome sendMailOffice::buildMail(const OneRow* row, QByteArray* mail) {
    QStringList to, cc, bcc;
    if (columns.to >= 0) to = recipientAddresses(cellText(row, columns.to));
    if (columns.cc >= 0) cc = recipientAddresses(cellText(row, columns.cc));
    if (columns.bcc >= 0) bcc = recipientAddresses(cellText(row, columns.bcc));
    if (to.isEmpty() && cc.isEmpty() && bcc.isEmpty()) return NoRecipient;

    QByteArray& m = *mail;
    m.reserve(512);
    // The subject becomes a header of the mail: no line of it may become a
    // header of its own.
    m += "{\"message\":{\"subject\":\"" + jsonText(mimeHeaderSafe(cellText(row, subjectColumn))) + "\",\"body\":{";
    m += isHTML ? "\"contentType\":\"HTML\"" : "\"contentType\":\"Text\"";
    m += ",\"content\":\"" + jsonText(cellText(row, bodyColumn)) + "\"}";
    if (columns.to >= 0) m += ",\"toRecipients\":" + recipientsJson(to);
    if (columns.cc >= 0) m += ",\"ccRecipients\":" + recipientsJson(cc);
    if (columns.bcc >= 0) m += ",\"bccRecipients\":" + recipientsJson(bcc);
    if (columns.attachments >= 0 && !cellText(row, columns.attachments).isEmpty()) {
        m += ",\"attachments\":[";
        if (!appendAttachments(row, mail)) return AttachmentMissing;
        m += ']';
    }
    m += "}}";
    return MailBuilt;
}

bool sendMailOffice::appendAttachments(const OneRow* row, QByteArray* mail) {
    const QStringList parts = cellText(row, columns.attachments).split(QLatin1Char(','));
    QStringList ids;
    if (columns.contentIds >= 0) ids = cellText(row, columns.contentIds).trimmed().split(QLatin1Char(','));
    bool first = true;
    for (int i = 0; i < parts.size(); ++i) {
        QString part = parts[i].trimmed();
        if (part.isEmpty()) continue;
        part.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString path = expandFile(part);
        const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        QString contentId;
        if (columns.contentIds >= 0)
            contentId = ids.value(i).trimmed();
        else if (CIDmode == 1)
            contentId = contentIdOfFileName(fileName);

        if (!QFileInfo::exists(path)) {
            warnAction(this, QStringLiteral("WARNING: Cannot find file '%1' used as attachment").arg(path), LOG_ERROR);
            return false;
        }
        QFile file(path);
        QByteArray content;
        if (file.open(QIODevice::ReadOnly)) content = file.readAll();
        if (!file.isOpen() || file.error() != QFileDevice::NoError) {
            warnAction(this, QStringLiteral("WARNING: Cannot open attachment '%1'").arg(path), LOG_ERROR);
            return false;
        }
        QByteArray& m = *mail;
        if (!first) m += ',';
        first = false;
        m += "{\"@odata.type\":\"#microsoft.graph.fileAttachment\",\"name\":\"" + jsonText(mimeHeaderSafe(fileName)) +
             "\",\"contentType\":\"" + attachmentContentType(fileName).toUtf8() + "\",\"contentBytes\":\"" +
             content.toBase64() + '"';
        if (!contentId.isEmpty())
            m += ",\"isInline\":true,\"contentId\":\"" + jsonText(mimeHeaderSafe(contentId)) + '"';
        m += '}';
    }
    return true;
}
