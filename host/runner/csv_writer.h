#pragma once
// Writes a table as CSV (RFC 4180, UTF-8, CRLF line ends), with a header row
// that types integer and double columns as the reader expects them.
#include "cell_table.h"

#include <QByteArray>

class CsvWriter {
public:
    static QByteArray write(const CellTable& table);
    // One field, quoted when it must be.
    static QByteArray field(const QString& text, bool missing);
};
