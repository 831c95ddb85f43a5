#include "web/url_path.h"

#include "text/text_encoders.h"

#include <QStringList>

namespace web {

namespace {

bool usable(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

}  // namespace

bool pathSegment(const QString& value, QString* encoded) {
    if (!usable(value)) return false;
    *encoded = percentEncode(value);
    return true;
}

bool pathOfSegments(const QString& path, QString* encoded) {
    const QStringList names = path.split(QLatin1Char('/'));
    QString out;
    out.reserve(path.size() + 16);
    for (int i = 0; i < names.size(); ++i) {
        if (!usable(names[i])) return false;
        if (i) out += QLatin1Char('/');
        out += percentEncode(names[i]);
    }
    *encoded = out;
    return true;
}

QString refusedSegmentReason(const QString& value) {
    if (value.isEmpty()) return QStringLiteral("it is empty");
    return QStringLiteral("it would name another place in the address");
}

}  // namespace web
