#include "gmail_send.h"

#include "contract/cell_text.h"
#include "contract/connector_contract.h"
#include "contract/row_helpers.h"
#include "main_ui.h"
#include "text/address_list.h"
#include "tree/node_text.h"
#include "web/mime_mail.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <new>

namespace {

// Both names are also written out in the Content-Type lines of buildMail and must stay the same
// there, or a reader will not find the parts.
const char* const kMixed = "boundaryMixed";
const char* const kRelated = "boundaryRelated";

// The cell is built on first use and then shared by all rows with this status, as are the two
// below.
char* okCell() {
    static const ConstantCell cell(QStringLiteral("OK"));
    return cell.cell();
}
char* skippedCell() {
    static const ConstantCell cell(QStringLiteral("SKIPPED"));
    return cell.cell();
}
char* errorCell() {
    static const ConstantCell cell(QStringLiteral("ERROR"));
    return cell.cell();
}

// A negative index stands for a column that was not chosen and gives an empty text.
QString columnText(const OneRow* row, int index) { return index >= 0 ? cellText(row, index) : QString(); }

// The bytes of one file, or false (warned) when it cannot be read.
bool readFile(ActionItem* action, const QString& path, QByteArray* data) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warnAction(action, QStringLiteral("WARNING: Cannot open attachment '%1'").arg(path), LOG_ERROR);
        return false;
    }
    *data = file.readAll();
    return true;
}

}  // namespace

namespace gmail {

QStringList recipients(const QString& cell) {
    const QStringList entries = splitAddressList(cell);
    QStringList out;
    for (int i = entries.size() - 1; i >= 0; --i) out << entries[i];
    return out;
}

}  // namespace gmail

GmailSend::GmailSend(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp), client(this, node) {
    category = 2;
    inputPinCount = 1;
    loadMailParameters(node);
    // A send that may have reached the service is never made again: it
    // would send the mail twice.
    client.requestKind = curl::RequestKind::Creates;
}

GmailSend::~GmailSend() = default;

ActionItem* GmailSend::create(XMLNode node, GlobalParameters* gp) { return new (std::nothrow) GmailSend(node, gp); }

// Mail and client settings share one element, so both must be written before the closing "/>".
void GmailSend::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 2.08);
    saveMailParameters(out);
    client.saveParameters(out);
    out << u"/>\n";
}

bool GmailSend::reset() {
    client.stop();
    return false;
}

void GmailSend::selectRunFunction() { runFunction = &GmailSend::runFirst; }

bool GmailSend::runFirst(ActionItem* self) {
    auto* a = static_cast<GmailSend*>(self);
    const OneRow* first = a->getNextRowFromInPin(0);
    if (!first) return true;
    a->mailsInDoubt = 0;
    if (a->client.refreshAccessToken(false) != 0) return true;

    if (!a->columns.find(a, first, *a, QStringLiteral("\nERROR SendEMail: cannot find column '"))) return true;
    // An empty name would stop the action with nothing sent and nothing
    // said: say it.
    if (a->subject.isEmpty()) return failAction(a, QStringLiteral("ERROR: GmailSend: no subject column is named\n"));
    a->subjectIndex = inputColumnIndexOrFail(a, first, a->subject);
    if (a->subjectIndex < 0) return true;
    if (a->body.isEmpty()) return failAction(a, QStringLiteral("ERROR: GmailSend: no body column is named\n"));
    a->bodyIndex = inputColumnIndexOrFail(a, first, a->body);
    if (a->bodyIndex < 0 || a->errorFlag) return true;

    outputRowWithExtraColumn(a, first, QStringLiteral("EMAIL_STATUS"));
    a->runFunction = &GmailSend::sendRow;
    return a->handleRow(first);
}

bool GmailSend::sendRow(ActionItem* self) {
    auto* a = static_cast<GmailSend*>(self);
    const OneRow* row = a->getNextRowFromInPin(0);
    if (!row) return a->finish();
    return a->handleRow(row);
}

bool GmailSend::finish() {
    if (mailsInDoubt > 0)
        failAction(this, QStringLiteral("ERROR: GmailSend: %1 mail(s) got no answer from the service and may have "
                                        "been sent; they are not sent again")
                             .arg(mailsInDoubt));
    return true;
}

bool GmailSend::handleRow(const OneRow* row) {
    if (columns.test >= 0 && cellText(row, columns.test) != testValue) {
        emitRowWithExtraCell(this, row, skippedCell());
        return false;
    }
    if (send(row)) {
        emitRowWithExtraCell(this, row, okCell());
        return false;
    }
    if (continueWithStatus && isRunning(this)) {
        emitRowWithExtraCell(this, row, errorCell());
        return false;
    }
    return finish();
}

bool GmailSend::send(const OneRow* row) {
    const QByteArray mail = buildMail(row);
    // A token that cannot be had stops the run, whatever the setting: every
    // later row would fail the same way.
    if (client.refreshAccessToken(false) != 0) return false;
    const QStringList args{QStringLiteral("-gs"),
                           GmailClient::apiUrl(QStringLiteral("/upload/gmail/v1/users/me/messages/send")),
                           QStringLiteral("-H"),
                           client.bearerHeader(),
                           QStringLiteral("-H"),
                           QStringLiteral("Content-Type: message/rfc822"),
                           QStringLiteral("-X"),
                           QStringLiteral("POST"),
                           QStringLiteral("--data-binary"),
                           QStringLiteral("@-")};
    // After a failed send the rows that follow still go when the action
    // reports failures in its status column.
    client.failureStopsRun = !continueWithStatus;
    const int rc = client.runJsonRequest(args, false, mail);
    client.failureStopsRun = true;
    if (rc != 0) {
        if (client.outcomeUnknown) ++mailsInDoubt;
        return false;
    }
    // Only an answer that names the sent message says it was sent.
    if (nodeText(client.responseRoot.childNode(u"id")).isEmpty()) {
        const QString message =
            QStringLiteral("ERROR: Google GMail API did not confirm the mail: its answer holds no id (HTTP %1)\n")
                .arg(client.lastStatus);
        if (continueWithStatus) {
            MainUI::addLog(LOG_ERROR, client.masked(message));
            errorFlag = 1;
        } else {
            failAction(this, client.masked(message));
        }
        return false;
    }
    return true;
}

// Turns the comma-separated list into files, each with an optional content id. Ids from a column
// are paired by position and take precedence over ids made from file names. Given
// "a.png,b.png,c.pdf" and the ids "x,y", the PDF gets none, and buildMail sends it as an ordinary
// attachment.
QVector<GmailSend::MailFile> GmailSend::examineFiles(const QString& list, const QString& cidText, bool byCidList,
                                                      bool byName) {
    QVector<MailFile> files;
    const QStringList entries = list.split(QLatin1Char(','));
    const QStringList ids = byCidList ? cidText.trimmed().split(QLatin1Char(',')) : QStringList();
    for (int k = 0; k < entries.size(); ++k) {
        QString entry = entries[k].trimmed();
        // An empty entry is dropped, but k still counts it, so the entries after it keep their own
        // ids.
        if (entry.isEmpty()) continue;
        entry.replace(QLatin1Char('\\'), QLatin1Char('/'));
        MailFile f;
        f.path = expandFile(entry);
        // Without a slash lastIndexOf gives -1, and the name is then the whole path.
        f.name = f.path.mid(f.path.lastIndexOf(QLatin1Char('/')) + 1);
        if (byCidList) {
            if (k < ids.size()) f.contentId = ids[k].trimmed();
        } else if (byName) {
            f.contentId = mime::contentIdFromFileName(f.name);
        }
        // A missing file is warned about and left out; the mail still goes with the others.
        if (!QFileInfo::exists(f.path)) {
            warnAction(this, QStringLiteral("WARNING: Cannot find file '%1' used as attachment").arg(f.path),
                       LOG_ERROR);
            continue;
        }
        files.append(f);
    }
    return files;
}

QByteArray GmailSend::buildMail(const OneRow* row) {
    const QString list = columnText(row, columns.attachments);
    QVector<MailFile> files;
    qint64 fileBytes = 0;
    if (!list.isEmpty()) {
        files = examineFiles(list, columnText(row, columns.contentIds), columns.contentIds >= 0, CIDmode == 1);
        for (const MailFile& f : files) fileBytes += QFileInfo(f.path).size();
    }
    const QByteArray text = columnText(row, bodyIndex).toUtf8();
    // Base64 takes four bytes for three, and each part has its own lines.
    const qint64 guess = text.size() + fileBytes / 3 * 4 + 512 * (files.size() + 2);
    MimeMailWriter mail(int(qMin<qint64>(guess, 0x7FFFFFF0)));

    mail.line("Content-Type: multipart/mixed; boundary=\"boundaryMixed\"");
    mail.textField("Subject: ", columnText(row, subjectIndex));
    if (columns.to >= 0) mail.addressField("To: ", gmail::recipients(columnText(row, columns.to)));
    if (columns.cc >= 0) mail.addressField("Cc: ", gmail::recipients(columnText(row, columns.cc)));
    if (columns.bcc >= 0) mail.addressField("Bcc: ", gmail::recipients(columnText(row, columns.bcc)));
    // Without it a reader that keeps to RFC 2045 takes the mail for plain
    // text and shows its parts raw.
    mail.line("MIME-Version: 1.0");
    mail.line("");
    mail.openPart(kMixed);

    const bool withFiles = !list.isEmpty();
    if (withFiles) {
        mail.line("Content-Type: multipart/related; boundary=\"boundaryRelated\"");
        // The empty line ends the part's header: without it a reader takes
        // the boundary for a header line.
        mail.line("");
        mail.openPart(kRelated);
    }
    mail.line(isHTML ? "Content-Type: text/html; charset=\"UTF-8\"" : "Content-Type: text/plain; charset=\"UTF-8\"");
    // A text holding a line that would end its part goes as Base64.
    const char* encoding = withFiles ? mime::textTransferEncoding(text, {kMixed, kRelated})
                                     : mime::textTransferEncoding(text, {kMixed});
    mail.line(QByteArray("Content-Transfer-Encoding: ") + encoding);
    mail.line("");
    if (qstrcmp(encoding, "base64") == 0) {
        mail.base64Body(text);
    } else {
        mail.raw(text);
        mail.raw("\r\n\r\n");
    }
    if (!withFiles) {
        mail.closeParts(kMixed, false);
        return mail.take();
    }

    QByteArray data;
    for (const MailFile& f : files) {
        if (f.contentId.isEmpty() || !readFile(this, f.path, &data)) continue;
        mail.openPart(kRelated);
        mail.line("Content-Type: application/octet-stream");
        mail.field("Content-ID:<", f.contentId, ">");
        mail.field("X-Attachment-Id:", f.contentId);
        mail.line("Content-Transfer-Encoding: base64");
        mail.line(QByteArray("Content-Disposition: inline; ") + mime::fileNameParameters("filename", f.name));
        mail.line("");
        // Lines of 76: a mail line may not pass 998 bytes.
        mail.base64Body(data);
    }
    mail.closeParts(kRelated, true);
    for (const MailFile& f : files) {
        if (!f.contentId.isEmpty() || !readFile(this, f.path, &data)) continue;
        mail.openPart(kMixed);
        mail.line("Content-Type: application/octet-stream");
        mail.line("Content-Transfer-Encoding: base64");
        mail.line(QByteArray("Content-Disposition: attachment; ") + mime::fileNameParameters("filename", f.name));
        mail.line("");
        // Lines of 76: a mail line may not pass 998 bytes.
        mail.base64Body(data);
    }
    mail.closeParts(kMixed, true);
    return mail.take();
}
