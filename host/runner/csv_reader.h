#pragma once
// Reads a CSV file (RFC 4180, UTF-8, a header row) into a table. A header
// "name:int" or "name:double" types its column; an unquoted empty field is
// the missing value, a quoted empty field the empty text.
#include "cell_table.h"

#include <QByteArray>
#include <QString>

class CsvReader {
public:
    // Errors name the file's line; the table is left empty on failure.
    static bool readFile(const QString& path, CellTable* table, QString* error);
    static bool parse(const QByteArray& bytes, CellTable* table, QString* error);
};
