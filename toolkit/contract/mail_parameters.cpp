/*
 * Carries the mail parameters from XML attributes into the struct and back, then uses them to find
 * the input columns in the first row. Load and save both take their defaults from a freshly built
 * MailParameters, so an attribute that save leaves out loads with the same value. Find reads the
 * loaded names, and its indexes hold for rows laid out like that first row.
 */
#include "contract/mail_parameters.h"

#include "contract/connector_contract.h"
#include "contract/row_helpers.h"

void MailParameters::loadMailParameters(const XMLNode& node) {
    // The struct's initializers are the single source of defaults. Changing one also changes what
    // existing saves mean, since they hold no attribute for a value that equalled the old default.
    const MailParameters d;
    To = readText(node, u"To", d.To);
    CC = readText(node, u"CC");
    BCC = readText(node, u"BCC");
    subject = readText(node, u"subject", d.subject);
    body = readText(node, u"body", d.body);
    isHTML = readBool(node, u"isHTML", d.isHTML);
    CIDmode = readInt(node, u"CIDmode", d.CIDmode);
    CID = readText(node, u"CID");
    writeAllRows = readBool(node, u"writeAllRows", d.writeAllRows);
    testCol = readText(node, u"testCol");
    testValue = readText(node, u"testValue");
    p2AttachmentFileCol = readText(node, u"p2AttachmentFileCol");
    continueWithStatus = readBool(node, u"continueWithStatus", d.continueWithStatus);
}

void MailParameters::saveMailParameters(WideStream& out) const {
    const MailParameters d;
    saveText(out, u"To", To, d.To);
    saveText(out, u"CC", CC);
    saveText(out, u"BCC", BCC);
    saveText(out, u"subject", subject, d.subject);
    saveText(out, u"body", body, d.body);
    saveBool(out, u"isHTML", isHTML, d.isHTML);
    saveInt(out, u"CIDmode", CIDmode, d.CIDmode);
    saveText(out, u"CID", CID);
    saveBool(out, u"writeAllRows", writeAllRows, d.writeAllRows);
    saveText(out, u"testCol", testCol);
    saveText(out, u"testValue", testValue);
    saveText(out, u"p2AttachmentFileCol", p2AttachmentFileCol);
    saveBool(out, u"continueWithStatus", continueWithStatus, d.continueWithStatus);
}

bool MailColumns::find(ActionItem* action, const OneRow* first, const MailParameters& names,
                       const QString& missingTestPrefix) {
    test = -1;
    // With writeAllRows set, testCol is ignored and test stays -1. Otherwise the lookup is made
    // directly, because inputColumnIndexOrFail would let an empty name pass without a message.
    if (!names.writeAllRows) {
        test = first->getIndexOfColumn(names.testCol);
        if (test < 0) {
            failAction(action, missingTestPrefix + names.testCol + QStringLiteral("' to test\n"));
            return false;
        }
    }
    to = inputColumnIndexOrFail(action, first, names.To);
    cc = inputColumnIndexOrFail(action, first, names.CC);
    bcc = inputColumnIndexOrFail(action, first, names.BCC);
    attachments = inputColumnIndexOrFail(action, first, names.p2AttachmentFileCol);
    // In other modes a CID name left in the parameters is not looked up, so it cannot fail the
    // action.
    contentIds = names.CIDmode == 2 ? inputColumnIndexOrFail(action, first, names.CID) : -1;
    // With the default To, no CC or BCC, and a row lacking emailTo, two errors are logged: the
    // column not found, then this one.
    if (to < 0 && cc < 0 && bcc < 0) {
        failAction(action, QStringLiteral("ERROR: no recipient?\n"));
        return false;
    }
    return true;
}
