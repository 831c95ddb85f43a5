#pragma once
// Values put into URL paths. Percent-encoding keeps "/", "?" and "#" inside
// a value, but "." and ".." are unreserved characters: they pass encoding
// unchanged, and curl folds such a segment (and an empty one) into the path
// around it before it sends, so the request would go to another address.
// These helpers are the one place a value becomes part of a path.
#include <QString>

namespace web {

// The value as one path segment, percent-encoded. False (and *encoded left
// alone) when the value is empty, "." or "..".
bool pathSegment(const QString& value, QString* encoded);

// A path of names joined by "/" (as a caller has cleaned it: no separator at
// either end), each name percent-encoded and the "/" between them kept.
// False when any name is empty, "." or "..".
bool pathOfSegments(const QString& path, QString* encoded);

// Why a value was refused, for the caller's message: "it is empty" or
// "it would name another place in the address".
QString refusedSegmentReason(const QString& value);

}  // namespace web
