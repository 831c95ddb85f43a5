#include "generate_action.h"

#include "host_util.h"
#include "test_action_util.h"

GenerateAction::GenerateAction(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp) {
    inputPinCount = 0;
    count = xmltoi(node.getAttribute(u"count"), 3);
    text = attrText(node, u"text", QStringLiteral("row"));
    idleSteps = xmltoi(node.getAttribute(u"idleSteps"), 0);
    lastWithTrue = xmltob(node.getAttribute(u"lastWithTrue"), 0);
    withAppDir = xmltob(node.getAttribute(u"withAppDir"), 0);
    padTo = xmltoi(node.getAttribute(u"padTo"), 0);
}

void GenerateAction::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 2.5);
    if (count != 3) out << u" count='" << count << u"'";
    if (text != QLatin1String("row")) saveAttr(out, u"text", text);
    if (idleSteps) out << u" idleSteps='" << idleSteps << u"'";
    if (lastWithTrue) out << u" lastWithTrue='1'";
    if (withAppDir) out << u" withAppDir='1'";
    if (padTo) out << u" padTo='" << padTo << u"'";
    out << u"/>\n";
}

bool GenerateAction::reset() {
    made = idled = 0;
    buffer.deepReset(0);
    return false;
}

bool GenerateAction::firstStep(ActionItem* a) {
    auto* g = static_cast<GenerateAction*>(a);
    OneRow* out = g->getOutputRowForOutputPin(0);
    QStringList names = {QStringLiteral("n"), QStringLiteral("label"), QStringLiteral("empty"), QStringLiteral("missing"),
                         QStringLiteral("none")};
    if (g->withAppDir) names << QStringLiteral("appDir");
    out->setColName(names);
    out->setMetaType(0, MetaInfo(75, -1));
    out->setMetaType(4, MetaInfo(75, -1));
    g->made = g->idled = 0;
    // Switching the run function keeps the column setup to one call; calling nextStep directly
    // lets this same call already deliver a row.
    g->runFunction = &nextStep;
    return nextStep(a);
}

bool GenerateAction::nextStep(ActionItem* a) {
    auto* g = static_cast<GenerateAction*>(a);
    if (g->made >= g->count) {
        MainUI::addLog(LOG_INFO, QStringLiteral("Generate made %1 rows").arg(g->made));
        return true;
    }
    // Steps that make no row ready.
    if (g->idled < g->idleSteps) {
        ++g->idled;
        return false;
    }
    g->idled = 0;
    ++g->made;
    g->buffer.reset();
    char** cells = g->getOutputRowForOutputPin(0)->getAllColForWrite();
    g->nValue = uint32_t(g->made);
    cells[0] = reinterpret_cast<char*>(&g->nValue);
    QString label = g->expandString(g->text) + QStringLiteral(" %1").arg(g->made);
    if (label.size() < g->padTo) label += QString(g->padTo - label.size(), QLatin1Char('x'));
    cells[1] = bytesFromQString(&g->buffer, label);
    cells[2] = bytesFromQString(&g->buffer, QString(QLatin1String("")));
    cells[3] = bytesFromQString(&g->buffer, QString());
    cells[4] = reinterpret_cast<char*>(&g->missingInt);
    if (g->withAppDir) cells[5] = bytesFromQString(&g->buffer, MainUI::applicationDirPath());
    MainUI::addLog(LOG_DEBUG, QStringLiteral("Generate row %1").arg(g->made));
    g->setRowReadyForOutput(0);
    if (g->made == g->count && g->lastWithTrue) {
        MainUI::addLog(LOG_INFO, QStringLiteral("Generate made %1 rows").arg(g->made));
        return true;
    }
    return false;
}
