/*
 * Keeps a client that pages through a listing on the origin it began with. start() must come
 * before check(), since without an origin a well-formed link is answered with OtherHost. check()
 * reduces the link with originOf(), compares that to the stored origin and then looks the link up
 * among those already seen.
 */
#include "web/next_link_guard.h"

#include <QUrl>

namespace web {

QString NextLinkGuard::originOf(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.isRelative()) return QString();
    const QString scheme = u.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return QString();
    // A user part in the authority ("https://good@evil/") is refused: it
    // only serves to make an address look like another.
    if (!u.userInfo().isEmpty() || url.section(QLatin1Char('/'), 2, 2).contains(QLatin1Char('@'))) return QString();
    const QString host = u.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty()) return QString();
    const int port = u.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port);
}

void NextLinkGuard::start(const QString& firstUrl) {
    seen.clear();
    origin = originOf(firstUrl);
    seen.insert(firstUrl);
}

void NextLinkGuard::clear() {
    origin.clear();
    seen.clear();
}

NextLinkGuard::Verdict NextLinkGuard::check(const QString& link) {
    const QString o = originOf(link);
    // An address with user information ends here too, as originOf() returns an empty string for
    // it.
    if (o.isEmpty()) return Malformed;
    if (origin.isEmpty() || o != origin) return OtherHost;
    if (seen.contains(link)) return Repeated;
    seen.insert(link);
    return Follow;
}

const char* NextLinkGuard::reason(Verdict v) {
    switch (v) {
    case Follow: return "followed";
    case OtherHost: return "it leads to another host";
    case Repeated: return "it was followed before";
    case Malformed: return "it is not a web address";
    }
    return "";
}

}  // namespace web
