/*
 * Makes one counter row per call until `made` reaches `after`, then fails in the way `mode` picks.
 * The modes differ in whether they set the run state or the error flag, and in whether the step
 * asks to be called again. The message is logged in all of them.
 */
#include "fail_action.h"

#include "test_action_util.h"

FailAction::FailAction(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp) {
    inputPinCount = 0;
    after = xmltoi(node.getAttribute(u"after"), 0);
    mode = attrText(node, u"mode", QStringLiteral("both"));
    message = attrText(node, u"message", QStringLiteral("ERROR: Fail was told to fail.\n"));
}

void FailAction::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 1.0);
    if (after) out << u" after='" << after << u"'";
    if (mode != QLatin1String("both")) saveAttr(out, u"mode", mode);
    out << u"/>\n";
}

bool FailAction::step(ActionItem* a) {
    auto* f = static_cast<FailAction*>(a);
    if (f->made < f->after) {
        OneRow* out = f->getOutputRowForOutputPin(0);
        if (f->made == 0) {
            out->setColName(QStringList() << QStringLiteral("n"));
            out->setMetaType(0, MetaInfo(75, -1));
        }
        // The cell points at the member itself, so `value` has to outlive the call; counting up
        // first makes the first row 1.
        f->value = uint32_t(++f->made);
        out->getAllColForWrite()[0] = reinterpret_cast<char*>(&f->value);
        f->setRowReadyForOutput(0);
        return false;
    }
    if (f->mode == QLatin1String("flagKeepGoing")) {
        // Flags once, then passes `after` more rows on.
        if (f->errorFlag) return true;
        MainUI::addLog(LOG_ERROR, f->message);
        f->errorFlag = 1;
        // With after=2: rows 1 and 2, one flagged call without a row, then rows 3 and 4, and the
        // set flag ends the run.
        f->after *= 2;
        return false;
    }
    MainUI::addLog(LOG_ERROR, f->message);
    if (f->mode == QLatin1String("flag")) {
        f->errorFlag = 1;
        return true;
    }
    if (f->globalParameters) f->globalParameters->runState = 5;
    if (f->mode == QLatin1String("state")) return true;
    if (f->mode == QLatin1String("keepGoing")) return false;
    f->errorFlag = 1;
    return true;
}
