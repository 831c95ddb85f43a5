/*
 * Scans the cell once, left to right; a comma cuts an entry only while the quote flag, angle flag
 * and comment depth are all off.
 */
#include "text/address_list.h"

QStringList splitAddressList(const QString& cell) {
    QStringList entries;
    if (cell.isEmpty()) return entries;
    bool quoted = false;
    bool angle = false;
    int comment = 0;  // comments nest
    int start = 0;
    const int n = cell.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = cell[i];
        // Keeps \" from closing a quoted name and \) from closing a comment; elsewhere a backslash
        // is ordinary.
        if ((quoted || comment) && c == QLatin1Char('\\')) {
            ++i;  // the next character stands for itself
            continue;
        }
        if (quoted) {
            if (c == QLatin1Char('"')) quoted = false;
        } else if (comment) {
            // In "(a (b), c)" the depth runs 1, 2, 1, 0, so the comma at depth 1 does not split.
            if (c == QLatin1Char('(')) ++comment;
            else if (c == QLatin1Char(')')) --comment;
        } else if (angle) {
            if (c == QLatin1Char('>')) angle = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('(')) {
            comment = 1;
        } else if (c == QLatin1Char('<')) {
            angle = true;
        } else if (c == QLatin1Char(',')) {
            entries << cell.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    // No comma ends the last entry: "a," gives "a" and an empty one.
    entries << cell.mid(start).trimmed();
    return entries;
}
