/*
 * Reads a password in clear or sealed form, as `clearSecrets` selects, writes it back by the same
 * switch, and shows it in a single row. Without global parameters the sealed form applies.
 */
#include "secret_action.h"

#include "host_util.h"
#include "test_action_util.h"

#include <algorithm>

namespace {
QString reversed(QString s) {
    std::reverse(s.begin(), s.end());
    return s;
}
}  // namespace

SecretAction::SecretAction(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp) {
    inputPinCount = 0;
    const QString stored = attrText(node, u"password");
    // Clear mode takes the text as it stands. Otherwise the 7 characters of the prefix are cut and
    // the rest reversed, "sealed:cba" giving "abc"; text without the prefix leaves the password
    // empty.
    if (gp && gp->clearSecrets) password = stored;
    else if (stored.startsWith(QLatin1String("sealed:"))) password = reversed(stored.mid(7));
}

void SecretAction::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 1.0);
    if (!password.isEmpty()) {
        if (globalParameters && globalParameters->clearSecrets) saveAttr(out, u"password", password);
        else saveAttr(out, u"password", QStringLiteral("sealed:") + reversed(password));
    }
    out << u"/>\n";
}

bool SecretAction::step(ActionItem* a) {
    auto* s = static_cast<SecretAction*>(a);
    if (s->done) return true;
    s->done = true;
    OneRow* out = s->getOutputRowForOutputPin(0);
    out->setColName(QStringList() << QStringLiteral("password"));
    s->buffer.reset();
    out->getAllColForWrite()[0] = bytesFromQString(&s->buffer, s->password);
    s->setRowReadyForOutput(0);
    return false;
}
