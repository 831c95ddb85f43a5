#pragma once
// Paging by cursor, page token or offset: the service names the next page,
// and a service that names the same page again would be read for ever,
// its rows output again and again. The guard lets a read ask for each
// cursor once; for offset paging, where the next offset is the reader's own
// count, a page that holds exactly what the page before held counts as a
// repeat too. (Pages named by a full address go through NextLinkGuard.)
#include <QByteArray>
#include <QSet>
#include <QString>

namespace web {

class PageCursorGuard {
public:
    // Begins a read: no cursor taken, no page seen.
    void clear();
    // The cursor of the next page: true when this read has not asked for it
    // yet (it is remembered), false when the service repeated it.
    bool take(const QString& cursor);
    // The content of a page just read (its body, or its rows): true when it
    // differs from the page before, false when it repeats it.
    bool takePage(const QByteArray& content);

    // For the caller's "ERROR ..." line.
    static QString repeatedText() { return QStringLiteral("the service repeated a page; the read stops here"); }

private:
    QSet<QString> seen;
    QByteArray lastPage;  // the page before
    bool havePage = false;
};

}  // namespace web
