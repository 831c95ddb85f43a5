#include "drive_item_path.h"

#include "web/url_path.h"

namespace driveitem {

QString cleanPath(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    return path;
}

bool itemPath(const QString& siteId, const QString& driveId, const QString& path, QString* address) {
    QString encoded;
    if (!web::pathOfSegments(path, &encoded)) return false;
    *address = QStringLiteral("sites/") + siteId + QStringLiteral("/drives/") + driveId + QStringLiteral("/root:/") +
               encoded;
    return true;
}

QString refusedText(const QString& path) {
    return QStringLiteral("the remote path '%1' is refused: %2").arg(path, web::refusedSegmentReason(path));
}

}  // namespace driveitem
