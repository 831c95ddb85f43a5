#include "cell_table.h"

#include "cell_format.h"
#include "one_row.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kBlockSize = 1 << 20;
}

void CellTable::setLayout(const QVector<QString>& names, const QVector<MetaInfo>& metas) {
    names_ = names;
    metas_ = metas;
    // One meta per name: extras are dropped and absent ones get the default.
    metas_.resize(names_.size());
    layoutSet = true;
}

char* CellTable::alloc(size_t bytes) {
    // Sizes round up to multiples of 8 (6 becomes 8, 9 becomes 16), so every cell starts aligned
    // for a double.
    bytes = (bytes + 7) & ~size_t(7);
    if (blocks.empty() || blockUsed + bytes > blockSize) {
        // A cell larger than the standard block gets a block of exactly its size.
        size_t size = std::max(kBlockSize, bytes);
        blocks.emplace_back(new char[size]);
        blockSize = size;
        blockUsed = 0;
    }
    char* p = blocks.back().get() + blockUsed;
    blockUsed += bytes;
    return p;
}

const char* CellTable::textCell(const QString& s) {
    // Null means missing; an empty string that is not null is still written as a text cell of zero
    // units.
    if (s.isNull()) return cell::kMissingCell;
    const uint32_t units = uint32_t(s.size());
    char* p = alloc(size_t(units) * 2 + 6);
    cell::writeText(p, reinterpret_cast<const char16_t*>(s.utf16()), units);
    return p;
}

const char* CellTable::intCell(uint32_t value) {
    char* p = alloc(4);
    std::memcpy(p, &value, 4);
    return p;
}

const char* CellTable::doubleCell(double value) {
    char* p = alloc(8);
    std::memcpy(p, &value, 8);
    return p;
}

const char* CellTable::missingCell(int column) {
    const MetaInfo m = metas_.value(column);
    if (m.isInteger()) return intCell(cell::kMissingInt);
    if (m.isDouble()) {
        char* p = alloc(8);
        // All bits set is a NaN, so no ordinary number reads as missing.
        std::memset(p, 0xFF, 8);
        return p;
    }
    return cell::kMissingCell;
}

bool CellTable::appendCopy(const char* const* row, int n, int* badColumn) {
    const int cols = columnCount();
    if (cols == 0) { ++rows0; return true; }
    for (int c = 0; c < cols && c < n && row; ++c) {
        if (row[c] && !metas_[c].isInteger() && !metas_[c].isDouble() && cell::isInvalidText(row[c])) {
            if (badColumn) *badColumn = c;
            return false;
        }
    }
    for (int c = 0; c < cols; ++c) {
        const char* src = c < n && row ? row[c] : nullptr;
        const MetaInfo m = metas_[c];
        if (!src) { cells.push_back(missingCell(c)); continue; }
        if (m.isInteger()) {
            char* p = alloc(4);
            std::memcpy(p, src, 4);
            cells.push_back(p);
        } else if (m.isDouble()) {
            char* p = alloc(8);
            std::memcpy(p, src, 8);
            cells.push_back(p);
        } else if (cell::isMissingText(src)) {
            cells.push_back(cell::kMissingCell);
        } else {
            // Only the prefix and the L - 1 units are the cell's: a writer
            // need not store the final zero, so it is added here.
            int used = 0;
            const uint32_t L = cell::readPrefix(reinterpret_cast<const unsigned char*>(src), &used);
            const size_t units = L ? L - 1 : 0;
            char* p = alloc(size_t(used) + units * 2 + 2);
            std::memcpy(p, src, size_t(used) + units * 2);
            p[used + units * 2] = 0;
            p[used + units * 2 + 1] = 0;
            cells.push_back(p);
        }
    }
    return true;
}

// Stores the pointers without copying, so the cells must live as long as the table's rows.
void CellTable::appendOwned(const std::vector<const char*>& row) {
    const int cols = columnCount();
    if (cols == 0) { ++rows0; return; }
    for (int c = 0; c < cols; ++c) cells.push_back(size_t(c) < row.size() && row[size_t(c)] ? row[size_t(c)] : missingCell(c));
}

void CellTable::applyLayout(OneRow* target) const {
    target->setColName(names_);
    for (int c = 0; c < metas_.size(); ++c) target->setMetaType(c, metas_[c]);
}

void CellTable::loadRow(int row, OneRow* target) const {
    char** out = target->getAllColForWrite();
    const int cols = columnCount();
    if (!out || cols == 0) return;
    // With 3 columns, row 2 starts at cell 6. The target receives pointers into this table, not
    // copies, and the row number is not checked.
    const char* const* src = &cells[size_t(row) * size_t(cols)];
    for (int c = 0; c < cols; ++c) out[c] = const_cast<char*>(src[c]);
}
