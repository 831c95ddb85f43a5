#pragma once
// Paged answers name their next page by a full address ("@odata.nextLink",
// "paging.next", "nextRecordsUrl"). A client follows such a link with its
// bearer token, so a link to another host would hand the token to that host,
// and a link that comes round again would page for ever. The guard lets a
// client follow only links on the scheme, host and port of the first
// request, each at most once.
#include <QSet>
#include <QString>

namespace web {

class NextLinkGuard {
public:
    enum Verdict {
        Follow,     // same origin, not seen: remembered and to be followed
        OtherHost,  // another scheme, host or port, or user information
        Repeated,   // asked for before in this listing
        Malformed,  // not an absolute http or https address
    };

    NextLinkGuard() = default;
    explicit NextLinkGuard(const QString& firstUrl) { start(firstUrl); }

    // Begins a listing: the origin is taken from the first address, which
    // counts as asked for. An unusable first address refuses every link.
    void start(const QString& firstUrl);
    // Judges the next link; a link that may be followed is remembered.
    Verdict check(const QString& link);
    // Forgets origin and links.
    void clear();

    // The text a client puts in its warning: "the next-page link ... is
    // refused: <reason>".
    static const char* reason(Verdict v);

    // "https://host:443" in lower case with the default port made explicit;
    // empty for anything that is not an absolute http(s) address without
    // user information.
    static QString originOf(const QString& url);

private:
    QString origin;
    QSet<QString> seen;
};

}  // namespace web
