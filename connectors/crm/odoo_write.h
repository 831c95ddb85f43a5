#pragma once
// Writes input rows into one Odoo model, one execute_kw call per row:
// create (the new id in the added column "Id"), write or unlink by the
// row's Id column (whether it succeeded in the added column "isSuccess").
#include "action_item.h"
#include "odoo_client.h"

#include <QString>
#include <QStringList>

class OdooWrite : public ActionItem {
public:
    OdooWrite(XMLNode node, GlobalParameters* gp);
    ~OdooWrite() override;

    const char* getName() override { return "OdooWrite"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override { return false; }
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool writeRow(ActionItem* self);
    static bool unlinkRow(ActionItem* self);

    // The create or write call for one row; false when a value cannot be
    // sent (reported).
    bool writeRequest(const OneRow* row, QString* body);
    // The unlink call for one row; false as above.
    bool unlinkRequest(const OneRow* row, QString* body);

    QStringList columnNames;
    int columnCount = 0;
    int idColumn = -1;
    QString method;
    int operation = 0;
    OdooClient client;

private:
    // Sends the call, writes the result cell and makes the row ready: the
    // value a run step returns.
    bool sendRow(const OneRow* row, const QString& body);
    bool handleWrite(const OneRow* row);
    bool handleUnlink(const OneRow* row);
    // The cell's text, or a null text with the run failed when the text or
    // the column's name holds a character no XML-RPC call can carry.
    bool carried(const OneRow* row, int column, QString* text);
};
