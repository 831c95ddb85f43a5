#include "secrets/sealed_attribute.h"

#include "contract/connector_contract.h"
#include "main_ui.h"
#include "secrets/secret_box.h"

namespace {

bool sealsOnSave(const GlobalParameters* gp) { return gp && !gp->clearSecrets; }

// True when the start tag being written already says how its secrets are
// stored. Attribute values are escaped, so the last "<" opens that tag and
// no value can hold an apostrophe-quoted " ep=".
bool tagHasSecretsMark(const QString& text) {
    const int start = text.lastIndexOf(QLatin1Char('<'));
    if (start < 0) return false;
    return text.indexOf(QLatin1String(" ep='"), start) >= 0 || text.indexOf(QLatin1String(" ep=\""), start) >= 0;
}

}  // namespace

QString readSealedAttribute(const XMLNode& node, const char16_t* name, const GlobalParameters* gp,
                            bool takeUnopenedAsWritten) {
    const XMLCSTR text = node.getAttribute(name);
    if (!text) return QString();
    const bool sealed = gp && !gp->clearSecrets && xmltob(node.getAttribute(u"ep"), 1);
    if (!sealed) return QString::fromUtf16(text);

    XMLParserBase64Tool base64;
    int length = 0;
    XMLError error = eXMLErrorNone;
    const unsigned char* bytes = base64.decode(text, &length, &error);
    QString secret;
    const int result = decryptSecret(error == eXMLErrorNone ? bytes : nullptr, length, &secret);
    if (result == kSecretOpened && !secret.isNull()) return secret;
    return takeUnopenedAsWritten ? QString::fromUtf16(text) : QString();
}

void writeSealedAttribute(WideStream& out, const char16_t* name, const QString& value, const GlobalParameters* gp) {
    if (value.isEmpty()) return;
    if (sealsOnSave(gp)) {
        const QByteArray sealed = encryptSecret(value);
        if (sealed.isEmpty()) {
            // Writing it in clear would store it where the user asked for it
            // to be sealed; the reason (the key settings) is already logged.
            MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR: the secret '%1' could not be sealed and is left out of "
                                                     "the saved graph\n")
                                          .arg(QString::fromUtf16(name)));
            return;
        }
        out << u" " << name << u"='" << xmlTool().toXML(QString::fromLatin1(sealed.toBase64())) << u"'";
        return;
    }
    if (!tagHasSecretsMark(out.str())) out << u" ep='0'";
    out << u" " << name << u"='" << xmlTool().toXML(value) << u"'";
}
