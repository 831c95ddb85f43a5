#include "web/page_cursor_guard.h"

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
    // The page itself is kept: pages of another size differ at once, and
    // equal sizes take one comparison, cheaper than a digest of every page.
    // A copy of its own, since a caller's bytes may be raw data over an
    // answer that the next request replaces.
    const bool repeated = havePage && content.size() == lastPage.size() && content == lastPage;
    lastPage = QByteArray(content.constData(), content.size());
    havePage = true;
    return !repeated;
}

}  // namespace web
