#pragma once
// Two input pins and two output pins: each row of input pin N goes out on
// output pin N, both pins in the same step when both have a row.
#include "action_item.h"

class RouteAction : public ActionItem {
public:
    RouteAction(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp) {
        inputPinCount = 2;
        outputPinCount = 2;
    }
    const char* getName() override { return "Route"; }
    void saveParameters(WideStream& out, QString s) override {
        saveAI(out, s, 1.0);
        out << u"/>\n";
    }
    void selectRunFunction() override { runFunction = &step; }
    ActionItem* create(XMLNode node, GlobalParameters* gp) override { return new RouteAction(node, gp); }

private:
    static bool step(ActionItem* a) {
        bool any = false;
        for (int pin = 0; pin < 2; ++pin) {
            const OneRow* in = a->getNextRowFromInPin(pin);
            if (!in) continue;
            a->getOutputRowForOutputPin(pin)->copyFrom(in);
            a->setRowReadyForOutput(pin);
            any = true;
        }
        return !any;
    }
};
