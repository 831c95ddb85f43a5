#pragma once
// Paths of drive items: as users write them (either separator, a leading
// or trailing one) and as Graph addresses of the form "root:/<path>:/..."
// take them.
#include <QString>

namespace driveitem {

// Every "\" becomes "/", then one "/" goes from the end and one from the start.
QString cleanPath(QString path);
// The path with each name percent-encoded and the "/" between names kept,
// so a name cannot add a segment, a query or a fragment to the address.
QString encodePath(const QString& path);

}  // namespace driveitem
