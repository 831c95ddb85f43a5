#pragma once
// Sends one mail per input row from the signed-in Microsoft 365 account
// (Microsoft Graph sendMail) and passes the row on with the column
// "EMAIL_STATUS": "OK", "SKIPPED" (the tested column did not hold the test
// value) or "ERROR". Addresses, subject, body, attachment files and inline
// content ids come from input columns named by the parameters.
#include "action_item.h"
#include "contract/mail_parameters.h"
#include "graph_connection.h"
#include "row_buffer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class sendMailOffice : public ActionItem, public MailParameters {
public:
    sendMailOffice(XMLNode node, GlobalParameters* gp);
    ~sendMailOffice() override;

    const char* getName() override { return "sendMailOffice"; }
    void saveParameters(WideStream& out, QString s) override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool sendRow(ActionItem* self);

    // --- pure rules, public for the tests ---------------------------------
    // The addresses of a cell, split at the commas that separate addresses
    // (not those inside a quoted display name, angle brackets or a
    // comment), trimmed, empty ones dropped (the service refuses a whole
    // mail for one empty address), last first.
    static QStringList recipientAddresses(const QString& cell);
    // One entry of such a list, "Name <address>", "\"Doe, J.\" <address>"
    // or a bare address (comments dropped), as the address and the display
    // name (empty when there is none).
    static void splitAddressEntry(const QString& entry, QString* name, QString* address);
    // [{"emailAddress":{"address":"...","name":"..."}},...], the name only
    // where the entry has one.
    static QByteArray recipientsJson(const QStringList& addresses);
    // The largest file that can be sent as an attachment: its Base64 text
    // and the rest of the mail must fit in one byte array.
    static qint64 largestAttachment(qint64 mailSoFar);
    // The MIME type an attachment is sent as, from its extension.
    static QString attachmentContentType(const QString& fileName);
    // The content id of content-id mode 1: the name without its extension,
    // or the whole name when its only "." is the first character.
    static QString contentIdOfFileName(const QString& fileName);

    // --- run fields ----------------------------------------------------------
    RowBuffer rowBuffer;
    GraphConnection connection;
    MailColumns columns;
    int subjectColumn = -1;
    int bodyColumn = -1;
    int rowNumber = 0;
    int rowsInDoubt = 0;   // mails whose answer was lost: they may have gone out

private:
    enum MailOutcome { MailBuilt, NoRecipient, AttachmentUnusable };
    // What became of a row that was not sent.
    enum RowFailure {
        NoRecipientRow,  // the action goes on only with continueWithStatus
        FileRow,         // an attachment could not be read or held: the run goes on
        SendRow,         // the request failed (reported by the connection)
    };

    // Sends the row's mail and emits the row with its status; true when
    // the run ends.
    bool handleRow(const OneRow* row);
    // *failedFile names the attachment that could not be taken.
    MailOutcome buildMail(const OneRow* row, QByteArray* mail, QString* failedFile);
    // Appends the attachment objects of the row's cell; false when a file
    // is missing, cannot be read or is too large to be held (reported, and
    // named in *failedFile).
    bool appendAttachments(const OneRow* row, QByteArray* mail, QString* failedFile);
    // An "ERROR" row: emitted, reported, and the end of the run when the
    // failure ends it.
    bool failedRow(const OneRow* row, const QString& warning, RowFailure kind);
    // The end of the run: mails whose answer was lost fail it. Returns true.
    bool endRun();
    // Why the last send failed, for the row's warning.
    QString sendFailure() const;
};
