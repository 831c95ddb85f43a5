#pragma once
// Holds one secret, "password", stored sealed unless the graph keeps secrets
// in clear. The seal is a stand-in (reversed text behind "sealed:"); what is
// tested is which form the host's switch selects. Its one row shows the
// password it read.
#include "action_item.h"
#include "row_buffer.h"

class SecretAction : public ActionItem {
public:
    SecretAction(XMLNode node, GlobalParameters* gp);
    const char* getName() override { return "Secret"; }
    void saveParameters(WideStream& out, QString s) override;
    void selectRunFunction() override { runFunction = &step; }
    ActionItem* create(XMLNode node, GlobalParameters* gp) override { return new SecretAction(node, gp); }

private:
    static bool step(ActionItem* a);
    QString password;
    bool done = false;
    RowBuffer buffer{64};
};
