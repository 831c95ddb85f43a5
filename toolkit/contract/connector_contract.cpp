/*
 * Gives actions one way to report failures and warnings, to test whether the run goes on, and to
 * read and write their XML attributes. A failure sets runState to 5, which turns isRunning false
 * for whoever shares those global parameters, so loops that test it end. The save functions omit a
 * value equal to its default, so the matching read must be given the same default.
 */
#include "contract/connector_contract.h"

#include "contract/row_helpers.h"

ToXMLStringTool& xmlTool() {
    static ToXMLStringTool tool;
    return tool;
}

// A null action is allowed: nothing is marked, and the result is still true.
bool markFailed(ActionItem* action) {
    if (action) {
        if (action->globalParameters) action->globalParameters->runState = 5;
        action->errorFlag = 1;
    }
    return true;
}

bool failAction(ActionItem* action, const QString& message) {
    MainUI::addLog(LOG_ERROR, message);
    return markFailed(action);
}

void warnAction(ActionItem* action, const QString& message, int level) {
    MainUI::addLog(static_cast<LogLevel>(level), message);
    if (action) action->warningFlag = 1;
}

bool isRunning(const ActionItem* action) {
    // Any state but 2 counts as stopped, not only the 5 set by a failure.
    return !action || !action->globalParameters || action->globalParameters->runState == 2;
}

void saveText(WideStream& out, const char16_t* name, const QString& value, const QString& def) {
    // An empty value is still written when the default is not empty; leaving it out would bring
    // the default back on loading.
    if (value == def || (value.isEmpty() && def.isEmpty())) return;
    out << u" " << name << u"='" << xmlTool().toXML(value) << u"'";
}

void saveInt(WideStream& out, const char16_t* name, long long value, long long def) {
    if (value == def) return;
    out << u" " << name << u"='" << value << u"'";
}

void saveTextList(WideStream& out, const char16_t* name, const QStringList& items) {
    out << u" " << name << u"='" << xmlTool().toXML(joinWithSemicolons(items.toVector())) << u"'";
}

void saveBool(WideStream& out, const char16_t* name, bool value, bool def) {
    if (value == def) return;
    out << u" " << name << (value ? u"='1'" : u"='0'");
}

QString readText(const XMLNode& node, const char16_t* name, const QString& def) {
    XMLCSTR v = node.getAttribute(name);
    // Only an absent attribute selects the default; one that is present but empty gives an empty
    // text.
    return v ? QString::fromUtf16(v) : def;
}

int readInt(const XMLNode& node, const char16_t* name, int def) { return xmltoi(node.getAttribute(name), def); }

long long readLong(const XMLNode& node, const char16_t* name, long long def) { return xmltol(node.getAttribute(name), def); }

bool readBool(const XMLNode& node, const char16_t* name, bool def) { return xmltob(node.getAttribute(name), def ? 1 : 0) != 0; }

bool releaseBuffersNoop(ActionItem*) { return false; }
