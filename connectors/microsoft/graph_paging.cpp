#include "graph_paging.h"

#include "contract/connector_contract.h"
#include "graph_connection.h"
#include "main_ui.h"
#include "tree/node_text.h"

GraphPaging::GraphPaging(ActionItem* holder, const GraphConnection* c, const QString& messagePrefix)
    : owner(holder), connection(c), prefix(messagePrefix) {}

void GraphPaging::start(const QString& firstUrl, const QString& listing) {
    what = listing;
    links.start(firstUrl);
    pages.clear();
}

void GraphPaging::clear() {
    links.clear();
    pages.clear();
}

DomNode GraphPaging::itemsOf(const DomNode& root) {
    const char16_t* name = root.name();
    if (name && QString::fromUtf16(name) == QLatin1String("value")) return root;
    return root.childNode(u"value");
}

QByteArray GraphPaging::pageKey(const DomNode& items) {
    QByteArray key;
    for (int i = 0; i < items.childCount(); ++i) {
        const QString id = nodeText(items.childNodeAt(i).childNode(u"id"));
        if (id.isEmpty()) continue;
        key += id.toUtf8();
        key += '\n';
    }
    return key;
}

void GraphPaging::failRepeated() {
    const QString text =
        QStringLiteral("%1: the service repeated a page of %2; the read stops here").arg(prefix, what);
    if (quiet) warnAction(owner, QStringLiteral("WARNING: ") + text, LOG_ERROR);
    else failAction(owner, QStringLiteral("ERROR: ") + text);
}

bool GraphPaging::takePage(const DomNode& items) {
    const QByteArray key = pageKey(items);
    // A page without ids (an empty one) is no repeat of anything.
    if (key.isEmpty() || pages.takePage(key)) return true;
    failRepeated();
    return false;
}

GraphPaging::Turn GraphPaging::next(const QString& link, QString* url) {
    if (link.isEmpty()) return End;
    const web::NextLinkGuard::Verdict verdict = links.check(link);
    if (verdict == web::NextLinkGuard::Follow) {
        *url = link;
        return Follow;
    }
    if (verdict == web::NextLinkGuard::Repeated) {
        failRepeated();
        return Repeated;
    }
    warnAction(owner, connection->masked(QStringLiteral("WARNING: %1: the next-page link %2 of %3 is refused: %4; the "
                                                        "list ends here.")
                                             .arg(prefix, link, what,
                                                  QLatin1String(web::NextLinkGuard::reason(verdict)))));
    return End;
}
