/*
 * Prepares a drive path for a request address by first cleaning its separators, then
 * percent-encoding it.
 */
#include "drive_item_path.h"

#include "text/text_encoders.h"

namespace driveitem {

QString cleanPath(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    return path;
}

QString encodePath(const QString& path) {
    QString encoded = percentEncode(path);
    // A typed "%2F" is "%252F" by now and stays escaped.
    encoded.replace(QLatin1String("%2F"), QLatin1String("/"));
    return encoded;
}

}  // namespace driveitem
