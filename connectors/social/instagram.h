#pragma once
// Reads Instagram accounts through the Graph API: the account's own fields
// or its media, for each input row that names an account.
#include "social_graph_action.h"

class Instagram : public SocialGraphAction {
public:
    Instagram(XMLNode node, GlobalParameters* gp);
    ~Instagram() override;

    const char* getName() override { return "Instagram"; }
    void saveParameters(WideStream& out, QString s) override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool nextRow(ActionItem* self);

    bool requestForInputRow(const OneRow* row);
    bool writeUserRow();
    bool writeMediaRow();

    static const GraphTwin graphTwin;
    static const char* const defaultUserFields;
    static const char* const defaultMediaFields;

    int igAction = 0;
    QVector<QString> selectedUserFields;
    QVector<QString> selectedMediaFields;
};
