#pragma once
// What the actions that send one mail per input row (GmailSend,
// sendMailOffice) share: their parameters, saved under the same names and
// defaults in the same order, and the input columns those parameters name.
#include "action_item.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QString>

// Column names, used as written.
struct MailParameters {
    QString To = QStringLiteral("emailTo");
    QString CC;
    QString BCC;
    QString subject = QStringLiteral("emailSubject");
    QString body = QStringLiteral("emailMessage");
    bool isHTML = false;
    int CIDmode = 0;
    QString CID;
    bool writeAllRows = true;
    QString testCol;
    QString testValue;
    QString p2AttachmentFileCol;
    bool continueWithStatus = false;

    // Each attribute, its default when absent.
    void loadMailParameters(const XMLNode& node);
    // Each attribute that differs from its default, in the order above.
    void saveMailParameters(WideStream& out) const;
};

// -1 for a column that is not used.
struct MailColumns {
    int to = -1;
    int cc = -1;
    int bcc = -1;
    int attachments = -1;
    int contentIds = -1;  // CIDmode 2 only
    int test = -1;        // when not every row is sent

    // Every column by inputColumnIndexOrFail (a named column that is absent
    // fails the action and goes on, as there). False when the action has
    // failed here: the test column is absent (missingTestPrefix + name +
    // "' to test\n"), or no recipient column is named ("ERROR: no
    // recipient?\n").
    bool find(ActionItem* action, const OneRow* first, const MailParameters& names, const QString& missingTestPrefix);
};
