/*
 * Resolves the configured column names to indexes in the first row. The test column comes first,
 * because its absence ends the search before the others are tried.
 */
#include "contract/mail_columns.h"

#include "contract/connector_contract.h"
#include "contract/row_helpers.h"

bool MailColumns::find(ActionItem* action, const OneRow* first, const MailColumnNames& names) {
    test = -1;
    if (names.testRows) {
        test = first->getIndexOfColumn(names.test);
        if (test < 0) {
            failAction(action, names.missingTestPrefix + names.test + QStringLiteral("' to test\n"));
            return false;
        }
    }
    to = inputColumnIndexOrFail(action, first, names.to);
    cc = inputColumnIndexOrFail(action, first, names.cc);
    bcc = inputColumnIndexOrFail(action, first, names.bcc);
    attachments = inputColumnIndexOrFail(action, first, names.attachments);
    contentIds = names.contentIdsFromColumn ? inputColumnIndexOrFail(action, first, names.contentIds) : -1;
    // One recipient column is enough. If To is absent but CC is found, the action is already
    // marked failed, yet the result is true.
    if (to < 0 && cc < 0 && bcc < 0) {
        failAction(action, QStringLiteral("ERROR: no recipient?\n"));
        return false;
    }
    return true;
}
