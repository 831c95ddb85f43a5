/*
 * Overwrites units below U+0020 in its own copy: CR LF becomes two blanks.
 */
#include "text/mime_header_value.h"

QString mimeHeaderSafe(QString value) {
    QChar* p = value.data();
    for (int i = 0, n = value.size(); i < n; ++i)
        if (p[i].unicode() < 0x20) p[i] = QLatin1Char(' ');
    return value;
}
