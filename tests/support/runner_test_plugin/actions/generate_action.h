#pragma once
// Makes rows of its own: an integer "n", a "label" from its expanded text,
// an empty text, a missing text and a missing integer; optionally the
// application folder the host reports. It can idle between rows and make
// its last row ready on the step that ends the run. "padTo" pads each label
// with 'x' to that many UTF-16 units.
#include "action_item.h"
#include "row_buffer.h"

#include <cstdint>

class GenerateAction : public ActionItem {
public:
    GenerateAction(XMLNode node, GlobalParameters* gp);
    const char* getName() override { return "Generate"; }
    QStringList getAlternativeNames() override { return QStringList() << QStringLiteral("OldGenerate"); }
    void saveParameters(WideStream& out, QString s) override;
    bool reset() override;
    void selectRunFunction() override { runFunction = &firstStep; }
    ActionItem* create(XMLNode node, GlobalParameters* gp) override { return new GenerateAction(node, gp); }

private:
    static bool firstStep(ActionItem* a);
    static bool nextStep(ActionItem* a);

    int count = 3;
    QString text = QStringLiteral("row");
    int idleSteps = 0;
    bool lastWithTrue = false;
    bool withAppDir = false;
    int padTo = 0;

    int made = 0;
    int idled = 0;
    uint32_t nValue = 0;
    uint32_t missingInt = 0xFFFFFFFFu;
    RowBuffer buffer{256};
};
