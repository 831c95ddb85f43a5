/*
 * Writes a CellTable as CSV text that CsvReader can read back with the same column types, telling
 * missing cells from empty texts.
 */
#include "csv_writer.h"

#include "cell_format.h"

#include <QLocale>

// A missing text becomes nothing and an empty one becomes "", the distinction the reader relies
// on. Text holding a comma, quote or line break is wrapped and its quotes doubled: a"b becomes
// "a""b".
QByteArray CsvWriter::field(const QString& text, bool missing) {
    if (missing) return QByteArray();
    if (text.isEmpty()) return QByteArrayLiteral("\"\"");
    QByteArray b = text.toUtf8();
    if (b.contains(',') || b.contains('"') || b.contains('\n') || b.contains('\r')) {
        b.replace("\"", "\"\"");
        return '"' + b + '"';
    }
    return b;
}

QByteArray CsvWriter::write(const CellTable& table) {
    QByteArray out;
    const int cols = table.columnCount();
    if (cols == 0) return out;
    for (int c = 0; c < cols; ++c) {
        if (c) out += ',';
        QString name = table.names()[c];
        const MetaInfo m = table.metas()[c];
        // The suffix is added before quoting, so it ends up inside the quotes; the reader looks
        // for it after unquoting.
        if (m.isInteger()) name += QLatin1String(":int");
        else if (m.isDouble()) name += QLatin1String(":double");
        out += field(name, false);
    }
    out += "\r\n";
    const int rows = table.rowCount();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (c) out += ',';
            const char* p = table.cell(r, c);
            const MetaInfo m = table.metas()[c];
            if (m.isInteger()) {
                // Written signed: the actions' counters and statuses are.
                if (!cell::isMissingInt(p)) out += QByteArray::number(int32_t(cell::readInt(p)));
            } else if (m.isDouble()) {
                // The shortest form that still reads back as the same double: 0.1 is written as
                // 0.1.
                if (!cell::isMissingDouble(p)) out += QByteArray::number(cell::readDouble(p), 'g', QLocale::FloatingPointShortest);
            } else {
                out += field(cell::readText(p), cell::isMissingText(p));
            }
        }
        out += "\r\n";
    }
    return out;
}
