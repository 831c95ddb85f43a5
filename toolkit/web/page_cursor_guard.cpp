#include "web/page_cursor_guard.h"

#include <QCryptographicHash>

namespace web {

void PageCursorGuard::clear() {
    seen.clear();
    lastPage.clear();
    havePage = false;
}

bool PageCursorGuard::take(const QString& cursor) {
    if (seen.contains(cursor)) return false;
    seen.insert(cursor);
    return true;
}

bool PageCursorGuard::takePage(const QByteArray& content) {
    const QByteArray hash = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    const bool repeated = havePage && hash == lastPage;
    lastPage = hash;
    havePage = true;
    return !repeated;
}

}  // namespace web
