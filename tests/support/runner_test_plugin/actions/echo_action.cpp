/*
 * Copies one input row to output pin 0 per call and ends when no row is left.
 */
#include "echo_action.h"

void EchoAction::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 1.0);
    out << u"/>\n";
}

bool EchoAction::step(ActionItem* a) {
    const OneRow* in = a->getNextRowFromInPin(0);
    if (!in) return true;
    a->getOutputRowForOutputPin(0)->copyFrom(in);
    a->setRowReadyForOutput(0);
    return false;
}
