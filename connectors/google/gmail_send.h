#pragma once
// Sends one MIME mail per input row through the Gmail API (recipients,
// subject and text from the row's columns; files from a list column,
// embedded in the related part when they have a content id, else
// attached) and passes the row on with "EMAIL_STATUS": "OK", "SKIPPED"
// (the row failed the test column) or "ERROR" (the send failed and the
// action goes on after failures).
#include "action_item.h"
#include "contract/mail_parameters.h"
#include "gmail_client.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class GmailSend : public ActionItem, public MailParameters {
public:
    GmailSend(XMLNode node, GlobalParameters* gp);
    ~GmailSend() override;

    const char* getName() override { return "GmailSend"; }
    void saveParameters(WideStream& out, QString s) override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool sendRow(ActionItem* self);

    // One file of a mail's list, as examined before the mail is written.
    struct MailFile {
        QString path;
        QString name;
        QString contentId;  // empty: attached, else embedded
    };
    // The files of a list text (entries split at ",", trimmed, "\\" made
    // "/", expanded as paths), with the content ids of the list cidText
    // (by position) or, with byName, from the file name. Files that do not
    // exist are left out with a warning.
    QVector<MailFile> examineFiles(const QString& list, const QString& cidText, bool byCidList, bool byName);
    // The whole mail of one row.
    QByteArray buildMail(const OneRow* row);

    GmailClient client;

    MailColumns columns;
    int subjectIndex = -1;
    int bodyIndex = -1;

private:
    bool handleRow(const OneRow* row);
    bool send(const OneRow* row);
    // The end of the run's rows: says how many mails may have been sent
    // without an answer, and fails the run when there are any; true.
    bool finish();

    // Sends whose answer was lost once they may have reached the service.
    int mailsInDoubt = 0;
};

namespace gmail {
// The addresses of a cell for a To, Cc or Bcc header, the last first: split
// at the commas between addresses (not those in a quoted name, a comment or
// an angle address), each trimmed; an empty text gives none.
QStringList recipients(const QString& cell);
}  // namespace gmail
