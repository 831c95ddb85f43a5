#include "send_mail_office.h"

#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "curl/curl_rerun_rule.h"
#include "main_ui.h"
#include "text/address_list.h"
#include "text/mime_header_value.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/mime_mail.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <new>

namespace {

const QString kStatusColumn = QStringLiteral("EMAIL_STATUS");

// Each status cell is built on first use and lives as long as the program, so a row pointing at it
// is not affected when rowBuffer is reset.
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
    // Gives null when there is no memory for the object.
    return new (std::nothrow) sendMailOffice(node, gp);
}

void sendMailOffice::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 2.96);
    // All attributes have to be written before the closing text below.
    saveMailParameters(out);
    connection.saveParameters(out);
    out << u"/>\n";
}

bool sendMailOffice::reset() {
    // The row count, the token and the column positions need no reset here, since runFirst sets
    // them anew.
    rowBuffer.deepReset(0);
    return false;
}

// A finished run leaves runFunction at sendRow; without this the next run would skip the token and
// the column search.
void sendMailOffice::selectRunFunction() { runFunction = &sendMailOffice::runFirst; }

// --- pure rules ----------------------------------------------------------------

QStringList sendMailOffice::recipientAddresses(const QString& cell) {
    QStringList addresses;
    const QStringList parts = splitAddressList(cell);
    for (int i = parts.size() - 1; i >= 0; --i)
        if (!parts[i].isEmpty()) addresses << parts[i];
    return addresses;
}

void sendMailOffice::splitAddressEntry(const QString& entry, QString* name, QString* address) {
    // Outside quotes: the text in angle brackets is the address, what stands
    // before it the display name; comments in parentheses are dropped.
    QString outside;  // the entry without comments, quotes kept
    int open = -1, close = -1;
    bool quoted = false;
    int comment = 0;
    for (int i = 0; i < entry.size(); ++i) {
        const QChar c = entry[i];
        if ((quoted || comment) && c == QLatin1Char('\\') && i + 1 < entry.size()) {
            if (quoted) outside += c, outside += entry[i + 1];
            ++i;
            continue;
        }
        if (comment) {
            if (c == QLatin1Char('(')) ++comment;
            else if (c == QLatin1Char(')')) --comment;
            continue;
        }
        if (quoted) {
            if (c == QLatin1Char('"')) quoted = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('(')) {
            comment = 1;
            continue;
        } else if (c == QLatin1Char('<')) {
            open = outside.size();
        } else if (c == QLatin1Char('>') && open >= 0) {
            close = outside.size();
        }
        outside += c;
    }
    if (open < 0) {
        name->clear();
        *address = outside.trimmed();
        return;
    }
    *address = outside.mid(open + 1, (close > open ? close : outside.size()) - open - 1).trimmed();
    QString display = outside.left(open).trimmed();
    if (display.size() >= 2 && display.startsWith(QLatin1Char('"')) && display.endsWith(QLatin1Char('"'))) {
        const QString inner = display.mid(1, display.size() - 2);
        display.clear();
        for (int i = 0; i < inner.size(); ++i) {
            if (inner[i] == QLatin1Char('\\') && i + 1 < inner.size()) ++i;
            display += inner[i];
        }
    }
    *name = display;
}

QByteArray sendMailOffice::recipientsJson(const QStringList& addresses) {
    QByteArray out("[");
    for (int i = 0; i < addresses.size(); ++i) {
        QString name, address;
        splitAddressEntry(addresses[i], &name, &address);
        if (i) out += ',';
        out += "{\"emailAddress\":{\"address\":\"" + jsonText(address) + '"';
        if (!name.isEmpty()) out += ",\"name\":\"" + jsonText(mimeHeaderSafe(name)) + '"';
        out += "}}";
    }
    return out + ']';
}

qint64 sendMailOffice::largestAttachment(qint64 mailSoFar) {
    // A byte array holds a little under 2^31 bytes; the Base64 text of n
    // bytes takes 4 * ceil(n / 3). A megabyte is kept for the rest of the
    // mail.
    const qint64 room = qint64(INT_MAX) - (1 << 20) - mailSoFar;
    return room <= 0 ? 0 : room / 4 * 3;
}

QString sendMailOffice::attachmentContentType(const QString& fileName) {
    // Only the part after the last dot counts, in lower case: "Report.PDF" is application/pdf,
    // while "a.tar.gz" is looked up as "gz" and gets the general type at the end.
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
    self->rowsInDoubt = 0;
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
    if (!row) return self->endRun();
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
    QString failedFile;
    MailOutcome built;
    try {
        built = buildMail(row, &mail, &failedFile);
    } catch (const std::bad_alloc&) {
        // A file that fits the checks but not the memory left.
        mail.clear();
        warnAction(this, QStringLiteral("WARNING: sendMailOffice: row %1: the mail with its attachments is too large "
                                        "to be held in memory")
                             .arg(rowNumber),
                   LOG_ERROR);
        built = AttachmentUnusable;
    }
    switch (built) {
    case NoRecipient:
        return failedRow(row, QStringLiteral("WARNING: sendMailOffice: row %1 has no recipient").arg(rowNumber),
                         NoRecipientRow);
    case AttachmentUnusable:
        return failedRow(row,
                         failedFile.isEmpty()
                             ? QStringLiteral("WARNING: sendMailOffice: row %1 not sent: its attachments could not be "
                                              "held")
                                   .arg(rowNumber)
                             : QStringLiteral("WARNING: sendMailOffice: row %1 not sent: the attachment '%2' could not "
                                              "be read")
                                   .arg(rowNumber)
                                   .arg(failedFile),
                         FileRow);
    case MailBuilt: break;
    }

    QStringList args;
    args << QString::fromLatin1(curl::kWithHeaders) << GraphConnection::graphEndpoint() + QStringLiteral("me/sendMail")
         << QStringLiteral("-H") << connection.bearerHeader() << QStringLiteral("-H")
         << QStringLiteral("Content-type: application/json") << QStringLiteral("-H")
         << QStringLiteral("Content-length: ") + QString::number(mail.size()) << QStringLiteral("-X")
         << QStringLiteral("POST") << QStringLiteral("--data-binary") << QStringLiteral("@-");
    int rc;
    try {
        rc = connection.sendRequest(args, false, mail, QStringLiteral("202"), continueWithStatus);
    } catch (const std::bad_alloc&) {
        return failedRow(row,
                         QStringLiteral("WARNING: sendMailOffice: row %1 not sent: the mail is too large to be held in "
                                        "memory")
                             .arg(rowNumber),
                         FileRow);
    }
    if (rc == 0) {
        emitRowWithExtraCell(this, row, statusOk());
        return false;
    }
    if (connection.lastAnswerLost) ++rowsInDoubt;
    return failedRow(row, QStringLiteral("WARNING: sendMailOffice: row %1 not sent: %2").arg(rowNumber).arg(sendFailure()),
                     SendRow);
}

bool sendMailOffice::failedRow(const OneRow* row, const QString& warning, RowFailure kind) {
    emitRowWithExtraCell(this, row, statusError());
    warnAction(this, warning, LOG_ERROR);
    switch (kind) {
    case SendRow:
        // A failed request has failed the action already unless it was quiet.
        if (!isRunning(this)) return endRun();
        return false;
    case FileRow: return false;
    case NoRecipientRow: break;
    }
    if (!continueWithStatus) {
        markFailed(this);
        return endRun();
    }
    return false;
}

bool sendMailOffice::endRun() {
    if (rowsInDoubt > 0) {
        const QString text = QStringLiteral("ERROR: sendMailOffice: %1 mail(s) got no answer from the service and may "
                                            "have been sent; their rows say ERROR\n")
                                 .arg(rowsInDoubt);
        if (isRunning(this)) failAction(this, text);
        else MainUI::addLog(LOG_ERROR, text);
        rowsInDoubt = 0;
    }
    return true;
}

QString sendMailOffice::sendFailure() const {
    const DomNode root = connection.responseRoot;
    const QString status = connection.lastHttpCode.isEmpty()
                               ? QString()
                               : QStringLiteral("the service answered with status %1").arg(connection.lastHttpCode);
    if (root.name() && QString::fromUtf16(root.name()) == QLatin1String("error")) {
        // The service's own words may echo what the request carried.
        const QString said = connection.masked(nodeText(root.childNode(u"code")) + QStringLiteral(": ") +
                                               nodeText(root.childNode(u"message")));
        return status.isEmpty() ? QStringLiteral("the service answered ") + said : status + QStringLiteral(", ") + said;
    }
    if (connection.lastAnswerLost) {
        const QString detail = !connection.lastRun.ok() ? QStringLiteral("curl ") + connection.lastRun.describe()
                               : status.isEmpty()       ? QStringLiteral("no status")
                                                        : status;
        return QStringLiteral("no answer from the service; the mail may have been sent (%1)").arg(detail);
    }
    if (!connection.lastRun.ok())
        return QStringLiteral("no connection to the service (curl %1)").arg(connection.lastRun.describe());
    return status.isEmpty() ? QStringLiteral("the service gave no answer") : status;
}

sendMailOffice::MailOutcome sendMailOffice::buildMail(const OneRow* row, QByteArray* mail, QString* failedFile) {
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
        if (!appendAttachments(row, mail, failedFile)) return AttachmentUnusable;
        m += ']';
    }
    m += "}}";
    return MailBuilt;
}

bool sendMailOffice::appendAttachments(const OneRow* row, QByteArray* mail, QString* failedFile) {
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

        *failedFile = path;
        const QFileInfo info(path);
        if (!info.exists()) {
            warnAction(this, QStringLiteral("WARNING: Cannot find file '%1' used as attachment").arg(path), LOG_ERROR);
            return false;
        }
        QFile file(path);
        if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
            warnAction(this, QStringLiteral("WARNING: Cannot open attachment '%1'").arg(path), LOG_ERROR);
            return false;
        }
        // A file larger than a byte array can hold would be read as nothing
        // at all, and sent so.
        if (file.size() > largestAttachment(mail->size())) {
            warnAction(this, QStringLiteral("WARNING: sendMailOffice: attachment '%1' is too large to be sent "
                                            "(%2 bytes)")
                                 .arg(path)
                                 .arg(file.size()),
                       LOG_ERROR);
            return false;
        }
        const QByteArray content = file.readAll();
        if (file.error() != QFileDevice::NoError || content.size() < file.size()) {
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
    failedFile->clear();
    return true;
}
