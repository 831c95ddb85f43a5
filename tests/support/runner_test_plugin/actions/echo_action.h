#pragma once
// Passes every input row of pin 0 on unchanged, sharing its cells.
#include "action_item.h"

class EchoAction : public ActionItem {
public:
    EchoAction(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp) { inputPinCount = 1; }
    const char* getName() override { return "Echo"; }
    void saveParameters(WideStream& out, QString s) override;
    void selectRunFunction() override { runFunction = &step; }
    ActionItem* create(XMLNode node, GlobalParameters* gp) override { return new EchoAction(node, gp); }

private:
    static bool step(ActionItem* a);
};
