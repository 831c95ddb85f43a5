#pragma once
// Running an action under test as the runner does: input rows from a small
// table, and the rows it makes ready, read as texts.
#include "action_item.h"
#include "cell_format.h"
#include "contract/row_helpers.h"
#include "global_parameters.h"
#include "host_util.h"
#include "row_buffer.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>
#include <vector>

// Rows of text columns (a null text is the missing cell) and typed ones
// named "x:int" or "x:double", handed out once through, or again after
// rewind().
class TableRows : public RowSource {
public:
    TableRows(const QStringList& header, const std::vector<QStringList>& values) {
        for (const QStringList& v : values) {
            OneRow r;
            r.setNumberOfColumns(header.size());
            for (int i = 0; i < header.size(); ++i) {
                QString name = header[i];
                char* cell = nullptr;
                if (name.endsWith(QLatin1String(":int"))) {
                    name.chop(4);
                    r.setMetaType(i, MetaInfo(MetaInteger, 4));
                    cell = buf.alloc(4);
                    const int32_t x = v[i].toInt();
                    std::memcpy(cell, &x, 4);
                } else if (name.endsWith(QLatin1String(":double"))) {
                    name.chop(7);
                    r.setMetaType(i, MetaInfo(MetaDouble, 8));
                    cell = buf.alloc(8);
                    const double x = v[i].toDouble();
                    std::memcpy(cell, &x, 8);
                } else {
                    cell = v[i].isNull() ? missingCell() : bytesFromQString(&buf, v[i]);
                }
                r.setColName(i, name);
                r.getAllColForWrite()[i] = cell;
            }
            rows.push_back(r);
        }
    }
    const OneRow* nextRow() override { return next < rows.size() ? &rows[next++] : nullptr; }
    const OneRow* first() const { return &rows.front(); }
    void rewind() { next = 0; }

private:
    RowBuffer buf{1 << 16};
    std::vector<OneRow> rows;
    size_t next = 0;
};

// Rows of one text column.
class ColumnRows : public TableRows {
public:
    ColumnRows(const QString& name, const QStringList& column) : TableRows({name}, single(column)) {}

private:
    static std::vector<QStringList> single(const QStringList& column) {
        std::vector<QStringList> values;
        for (const QString& v : column) values.push_back(QStringList{v});
        return values;
    }
};

// Each cell of a row as its text, a missing one as "<missing>"; with
// statusLast the last cell is read as an integer (a status column).
inline QStringList cellTexts(const OneRow* row, bool statusLast = false) {
    QStringList cells;
    const int texts = statusLast ? row->sz() - 1 : row->sz();
    for (int i = 0; i < texts; ++i) {
        const QString t = cell::readText(row->col(i));
        cells << (t.isNull() ? QStringLiteral("<missing>") : t);
    }
    if (statusLast) cells << QString::number(cell::readInt(row->col(row->sz() - 1)));
    return cells;
}

struct RunLimits {
    int maxSteps = 1000;
    bool statusLast = false;       // see cellTexts
    bool stopWhenFailed = false;   // stop once the graph's run state says failed (5)
};

// Runs the action to its end; each row made ready on pin 0 as cellTexts.
inline std::vector<QStringList> runToEnd(ActionItem& a, const RunLimits& limits = {}) {
    std::vector<QStringList> out;
    a.selectRunFunction();
    for (int step = 0; step < limits.maxSteps; ++step) {
        a.clearRowsReady();
        const bool done = a.runFunction(&a);
        if (a.isRowReady(0)) out.push_back(cellTexts(a.getOutputRowForOutputPin(0), limits.statusLast));
        if (done) break;
        if (limits.stopWhenFailed && a.globalParameters && a.globalParameters->runState == 5) break;
    }
    return out;
}
