#pragma once
// The host's row: named columns of typed cells. A cell is a pointer to bytes
// in the host cell format (see cell_format.h); the row never owns them.
#include "meta_info.h"
#include <QString>
#include <QStringList>
#include <QVector>
#include <vector>

class OneRow {
public:
    OneRow() = default;

    void setNumberOfColumns(int n);
    void setColName(int i, const QString& name);
    void setColName(const QVector<QString>& names);
    void setColName(const QStringList& names);
    void setMetaType(int i, MetaInfo m);
    MetaInfo getMetaType(int i) const;
    int getIndexOfColumn(const QString& name) const;
    char** getAllColForWrite();
    // Copies layout and cell pointers of another row.
    void copyFrom(const OneRow* other);
    void copyFrom(const OneRow& other) { copyFrom(&other); }
    const char* col(int i) const;
    QString colName(int i) const;
    int sz() const { return static_cast<int>(names.size()); }
    QVector<QString> getColNamesDeep() const;
    QVector<MetaInfo> getMetaDataDeep() const;

private:
    QVector<QString> names;
    QVector<MetaInfo> metas;
    std::vector<char*> cells;
};
