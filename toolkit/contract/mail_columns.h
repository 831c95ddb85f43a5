#pragma once
// The input columns of an action that sends one mail per row (GmailSend,
// sendMailOffice), found in the first row by the names its parameters give.
#include "action_item.h"

#include <QString>

struct MailColumnNames {
    QString to;
    QString cc;
    QString bcc;
    QString attachments;
    QString contentIds;  // looked up only when contentIdsFromColumn
    bool contentIdsFromColumn = false;
    QString test;        // looked up only when testRows
    bool testRows = false;
    // What stands before the name in the message of a missing test column.
    QString missingTestPrefix;
};

// -1 for a column that is not used.
struct MailColumns {
    int to = -1;
    int cc = -1;
    int bcc = -1;
    int attachments = -1;
    int contentIds = -1;
    int test = -1;

    // Every column by inputColumnIndexOrFail (a named column that is absent
    // fails the action and goes on, as there). False when the action has
    // failed here: the test column is absent (missingTestPrefix + name +
    // "' to test\n"), or no recipient column is named ("ERROR: no
    // recipient?\n").
    bool find(ActionItem* action, const OneRow* first, const MailColumnNames& names);
};
