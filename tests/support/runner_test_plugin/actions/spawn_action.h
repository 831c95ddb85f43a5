#pragma once
// Starts a long "sleep" child that joins the host's job object, writes the
// child's process id to the file "pidFile", then either waits forever
// ("wait", the default) or ends its run at once, leaving the child running.
// With "secret", it first writes that text to a file in a private temporary
// folder of its own, as a curl configuration holding a token is; with
// "crash", it crashes (a write through a null pointer) instead of waiting.
#include "action_item.h"

#include <QTemporaryDir>
#include <memory>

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
    QString secret;
    bool wait = true;
    bool crash = false;
    std::unique_ptr<QTemporaryDir> secretDir;
};
