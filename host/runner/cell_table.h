#pragma once
// A whole table of rows whose cells the runner owns: what an action's output
// pin produced, or what was read from a CSV file, ready to feed the next
// action. Cells are in the host cell format and never move once stored.
#include "meta_info.h"

#include <QString>
#include <QVector>
#include <memory>
#include <vector>

class OneRow;

class CellTable {
public:
    CellTable() = default;
    CellTable(const CellTable&) = delete;
    CellTable& operator=(const CellTable&) = delete;
    CellTable(CellTable&&) = default;
    CellTable& operator=(CellTable&&) = default;

    void setLayout(const QVector<QString>& names, const QVector<MetaInfo>& metas);
    bool hasLayout() const { return layoutSet; }
    int columnCount() const { return names_.size(); }
    int rowCount() const { return columnCount() ? int(cells.size() / size_t(columnCount())) : rows0; }
    const QVector<QString>& names() const { return names_; }
    const QVector<MetaInfo>& metas() const { return metas_; }

    // Copies a row of cells read by the layout's column types. A null cell
    // is stored as the missing value; columns past n are missing. A text
    // cell the format cannot hold (a text too long for it) is not copied:
    // the row is left out, false is returned and *badColumn names it.
    bool appendCopy(const char* const* row, int n, int* badColumn = nullptr);
    // Appends a row of cells already built in this table's storage.
    void appendOwned(const std::vector<const char*>& row);

    // Storage for one cell, 8-byte aligned, stable for the table's life.
    char* alloc(size_t bytes);
    // Cells built from values.
    const char* textCell(const QString& s);      // null text: the missing value
    const char* intCell(uint32_t value);
    const char* doubleCell(double value);
    const char* missingCell(int column);

    const char* cell(int row, int column) const { return cells[size_t(row) * size_t(columnCount()) + size_t(column)]; }
    // Points the cells of target (laid out as this table) at a stored row.
    void loadRow(int row, OneRow* target) const;
    // Gives target this table's column names and types.
    void applyLayout(OneRow* target) const;

private:
    QVector<QString> names_;
    QVector<MetaInfo> metas_;
    bool layoutSet = false;
    int rows0 = 0;  // rows of a table without columns
    std::vector<const char*> cells;  // row by row
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t blockUsed = 0, blockSize = 0;
};
