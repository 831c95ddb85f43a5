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
    // The addresses of a cell split at ",", trimmed, empty ones dropped (the
    // service refuses a whole mail for one empty address), last first.
    static QStringList recipientAddresses(const QString& cell);
    // [{"emailAddress":{"address":"..."}},...]
    static QByteArray recipientsJson(const QStringList& addresses);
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

private:
    enum MailOutcome { MailBuilt, NoRecipient, AttachmentMissing };

    // Sends the row's mail and emits the row with its status; true when
    // the run ends.
    bool handleRow(const OneRow* row);
    MailOutcome buildMail(const OneRow* row, QByteArray* mail);
    // Appends the attachment objects of the row's cell; false when a file
    // is missing or cannot be read (already reported).
    bool appendAttachments(const OneRow* row, QByteArray* mail);
    // An "ERROR" row: emitted, reported, and the end of the run unless the
    // action goes on after failed rows.
    bool failedRow(const OneRow* row, const QString& warning, bool alreadyFailed);
    // Why the last send failed, for the row's warning.
    QString sendFailure() const;
};
