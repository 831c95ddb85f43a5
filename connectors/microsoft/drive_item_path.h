#pragma once
// Paths of drive items: as users write them (either separator, a leading
// or trailing one) and as Graph addresses of the form "root:/<path>:/..."
// take them.
#include <QString>

namespace driveitem {

// Every "\" becomes "/", then one "/" goes from the end and one from the start.
QString cleanPath(QString path);

// The address of the item at a cleaned path, relative to the Graph endpoint:
// "sites/<site>/drives/<drive>/root:/" and the path with each name
// percent-encoded and the "/" between names kept, so a name cannot add a
// segment, a query or a fragment. False (*address left alone) when a name
// is empty, "." or "..": curl would fold it and the request would reach
// another item, or another drive.
bool itemPath(const QString& siteId, const QString& driveId, const QString& path, QString* address);

// "the remote path '<path>' is refused: <why>", for the caller's message.
QString refusedText(const QString& path);

}  // namespace driveitem
