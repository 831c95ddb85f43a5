#pragma once
// Small shared pieces of the test plug-in's actions.
#include "action_item.h"
#include "main_ui.h"
#include "xml_node.h"

#include <QString>

inline QString attrText(const XMLNode& n, const char16_t* name, const QString& def = QString()) {
    XMLCSTR v = n.getAttribute(name);
    return v ? QString::fromUtf16(v) : def;
}

inline void saveAttr(WideStream& out, const char16_t* name, const QString& value) {
    out << u" " << name << u"='" << ToXMLStringTool::escape(value) << u"'";
}

// The failure convention of the connectors.
inline bool failTest(ActionItem* a, const QString& message) {
    MainUI::addLog(LOG_ERROR, message);
    if (a->globalParameters) a->globalParameters->runState = 5;
    a->errorFlag = 1;
    return true;
}
