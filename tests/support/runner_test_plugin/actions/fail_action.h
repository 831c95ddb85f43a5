#pragma once
// Passes `after` rows of a counter on, then fails: with the log, the run
// state and the error flag ("both"), only the flag ("flag"), only the run
// state ("state"), or the run state while going on asking to be called
// ("keepGoing"), which a host must not keep calling; or only the flag while
// passing its remaining rows on ("flagKeepGoing"), as a writer does for a
// failed row.
#include "action_item.h"

#include <cstdint>

class FailAction : public ActionItem {
public:
    FailAction(XMLNode node, GlobalParameters* gp);
    const char* getName() override { return "Fail"; }
    void saveParameters(WideStream& out, QString s) override;
    void selectRunFunction() override { runFunction = &step; }
    ActionItem* create(XMLNode node, GlobalParameters* gp) override { return new FailAction(node, gp); }

private:
    static bool step(ActionItem* a);
    int after = 0;
    QString mode;
    QString message;
    int made = 0;
    uint32_t value = 0;
};
