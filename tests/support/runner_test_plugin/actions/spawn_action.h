#pragma once
// Starts a long "sleep" child that joins the host's job object, writes the
// child's process id to the file "pidFile", then either waits forever
// ("wait", the default) or ends its run at once, leaving the child running.
#include "action_item.h"

class SpawnAction : public ActionItem {
public:
    SpawnAction(XMLNode node, GlobalParameters* gp);
    const char* getName() override { return "Spawn"; }
    void saveParameters(WideStream& out, QString s) override;
    void selectRunFunction() override { runFunction = &step; }
    ActionItem* create(XMLNode node, GlobalParameters* gp) override { return new SpawnAction(node, gp); }

private:
    static bool step(ActionItem* a);
    QString pidFile;
    bool wait = true;
};
