/*
 * Keeps a row as three parallel lists, names, types and cell pointers, indexed by column.
 * setNumberOfColumns() resizes them together, and the other methods count on equal lengths. An
 * index out of range is ignored on writing and gives a default on reading.
 */
#include "one_row.h"

void OneRow::setNumberOfColumns(int n) {
    if (n < 0) n = 0;
    names.resize(n);
    metas.resize(n);
    // Added columns start with a null cell; the pointers of the remaining ones are kept.
    cells.resize(size_t(n), nullptr);
}

void OneRow::setColName(int i, const QString& name) {
    if (i >= 0 && i < names.size()) names[i] = name;
}

void OneRow::setColName(const QVector<QString>& n) {
    // Resizes first, so that types and cells match the new names in number.
    setNumberOfColumns(n.size());
    names = n;
}

void OneRow::setColName(const QStringList& n) { setColName(n.toVector()); }

void OneRow::setMetaType(int i, MetaInfo m) {
    if (i >= 0 && i < metas.size()) metas[i] = m;
}

MetaInfo OneRow::getMetaType(int i) const { return i >= 0 && i < metas.size() ? metas[i] : MetaInfo(); }

int OneRow::getIndexOfColumn(const QString& name) const {
    // The comparison is case-sensitive, and the first of several equal names wins.
    for (int i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return -1;
}

char** OneRow::getAllColForWrite() { return cells.empty() ? nullptr : cells.data(); }

void OneRow::copyFrom(const OneRow* other) {
    if (!other || other == this) return;
    names = other->names;
    metas = other->metas;
    // Copies pointers, not bytes: both rows then refer to the same cells, which must stay valid
    // while either row is read.
    cells = other->cells;
}

const char* OneRow::col(int i) const { return i >= 0 && size_t(i) < cells.size() ? cells[size_t(i)] : nullptr; }

QString OneRow::colName(int i) const { return i >= 0 && i < names.size() ? names[i] : QString(); }

QVector<QString> OneRow::getColNamesDeep() const {
    QVector<QString> copy;
    copy.reserve(names.size());
    for (const QString& n : names) copy.append(QString(n.constData(), n.size()));
    return copy;
}

QVector<MetaInfo> OneRow::getMetaDataDeep() const { return metas; }
