#pragma once
// Feeds an action's input pin from a stored table, one row per call.
#include "action_item.h"
#include "cell_table.h"
#include "one_row.h"

class TableRowSource : public RowSource {
public:
    explicit TableRowSource(const CellTable* table) : table(table) {
        if (table) table->applyLayout(&row);
    }
    const OneRow* nextRow() override {
        if (!table || next >= table->rowCount()) return nullptr;
        table->loadRow(next++, &row);
        return &row;
    }
    // The layout the pin carries, before any row was taken.
    const OneRow* layout() const { return &row; }

private:
    const CellTable* table;
    OneRow row;
    int next = 0;
};
