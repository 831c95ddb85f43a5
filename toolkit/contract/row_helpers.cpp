/*
 * Finds input columns, passes rows on with one extra cell, and builds text cells.
 * outputRowWithExtraColumn has to run before emitRowWithExtraCell, which writes to the slot that
 * the widening adds.
 */
#include "contract/row_helpers.h"

#include "cell_format.h"
#include "contract/connector_contract.h"

#include <cstdlib>

int inputColumnIndexOrFail(ActionItem* action, const OneRow* row, QString name) {
    if (name.isEmpty()) return -1;
    // A null row counts as having no columns, so a named column then fails the action.
    int index = row ? row->getIndexOfColumn(name) : -1;
    if (index < 0) failAction(action, QStringLiteral("ERROR: column '%1' not found.\n").arg(name));
    return index;
}

OneRow* outputRowWithExtraColumn(ActionItem* action, const OneRow* first, const QString& name) {
    OneRow* out = action->getOutputRowForOutputPin(0);
    out->copyFrom(first);
    const int n = first->sz();
    out->setNumberOfColumns(n + 1);
    out->setColName(n, name);
    return out;
}

void emitRowWithExtraCell(ActionItem* action, const OneRow* row, char* cell) {
    OneRow* out = action->getOutputRowForOutputPin(0);
    char** cells = out->getAllColForWrite();
    int n = row->sz();
    // Only pointers are copied, so the input cells and the extra one must stay valid while the
    // output row is in use. With three input columns they fill slots 0 to 2, and the extra cell
    // goes to slot 3.
    for (int i = 0; i < n; ++i) cells[i] = const_cast<char*>(row->col(i));
    cells[n] = cell;
    action->setRowReadyForOutput(0);
}

QString joinWithSemicolons(QVector<QString> items) {
    QString out;
    for (int i = 0; i < items.size(); ++i) {
        if (i) out += QLatin1Char(';');
        out += items[i];
    }
    return out;
}

char* textCell(RowBuffer& buf, const char16_t* text, int units) {
    if (!text) return missingCell();
    // Room for the text and one more 16-bit unit, plus four bytes: 5 units ask for 16 bytes.
    // ConstantCell uses the same sum, so change both together.
    char* p = buf.alloc((units + 1) * 2 + 4);
    if (!p) return missingCell();
    cell::writeText(p, text, uint32_t(units));
    return p;
}

char* textCell(RowBuffer& buf, const char16_t* text) {
    if (!text) return missingCell();
    int n = 0;
    while (text[n]) ++n;
    return textCell(buf, text, n);
}

ConstantCell::ConstantCell(const QString& text) {
    int units = text.size();
    data = static_cast<char*>(std::malloc(size_t(units + 1) * 2 + 4));
    cell::writeText(data, reinterpret_cast<const char16_t*>(text.utf16()), uint32_t(units));
}

// Rows hold the bare pointer from cell(), so this object must outlive them.
ConstantCell::~ConstantCell() { std::free(data); }

// The cast only fits the cell type; these constants are shared, so nothing may be written through
// the pointer.
char* missingCell() { return const_cast<char*>(cell::kMissingCell); }
char* emptyCell() { return const_cast<char*>(cell::kEmptyCell); }
