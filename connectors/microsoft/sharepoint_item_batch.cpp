#include "sharepoint_item_batch.h"

#include "web/graph_batch_answer.h"

#include <QSet>

bool SharepointItemBatch::add(const QString& id, const QString& method, const QString& url, const QByteArray& body,
                              qint64 tag) {
    Entry e;
    e.request.id = id;
    e.request.method = method;
    e.request.url = url;
    // A null body means none at all; an empty but non-null one still gets the header.
    if (!body.isNull()) {
        e.request.body = body;
        e.request.headers << qMakePair(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    }
    if (chained && !entries.isEmpty()) e.request.dependsOn << entries.last().request.id;
    e.tag = tag;
    // The batch decides first, so a refused request never enters the entries and the indexes stay
    // aligned.
    if (batch.add(e.request) < 0) return false;
    entries << e;
    return true;
}

void SharepointItemBatch::clear() {
    entries.clear();
    batch.clear();
}

void SharepointItemBatch::rebuild() {
    batch.clear();
    for (int k = 0; k < entries.size(); ++k) {
        GraphBatchRequest& r = entries[k].request;
        // The request before may have left: if A is done and B and C remain, B must stop naming A,
        // while C still names B.
        r.dependsOn.clear();
        if (chained && k > 0) r.dependsOn << entries[k - 1].request.id;
        batch.add(r);
    }
}

void SharepointItemBatch::judge(const DomNode& answerRoot, QVector<ItemRefusal>* refused, int* waitSeconds) {
    *waitSeconds = -1;
    GraphBatchAnswer answer;
    const bool isBatchAnswer = answer.read(answerRoot, batch);
    QVector<Entry> again;
    QSet<QString> againIds;
    for (int i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        const GraphBatchResponse* r = isBatchAnswer ? answer.responseTo(i) : nullptr;
        ItemRefusal verdict;
        verdict.tag = e.tag;
        if (!r) {
            verdict.inDoubt = creates;
            refused->append(verdict);
            continue;
        }
        if (r->succeeded()) continue;
        verdict.status = r->status;
        verdict.code = r->errorCode();
        verdict.message = r->errorMessage();
        bool retry = isThrottled(r->status);
        if (retry && r->retryAfter > *waitSeconds) *waitSeconds = r->retryAfter;
        if (r->status == 424) {
            // Failed only because what it waited for failed: it goes again
            // when that one does.
            for (const QString& d : e.request.dependsOn) {
                if (againIds.contains(d)) retry = true;
                if (verdict.dependedOn < 0) {
                    for (const Entry& other : entries)
                        if (other.request.id == d) verdict.dependedOn = other.tag;
                }
            }
        }
        e.last = verdict;
        if (retry) {
            again << e;
            againIds << e.request.id;
        } else {
            refused->append(verdict);
        }
    }
    entries = again;
    rebuild();
}

void SharepointItemBatch::answerLost(QVector<ItemRefusal>* refused) {
    for (const Entry& e : entries) {
        ItemRefusal verdict;
        verdict.tag = e.tag;
        verdict.inDoubt = creates;
        refused->append(verdict);
    }
    clear();
}

void SharepointItemBatch::refuseRemaining(QVector<ItemRefusal>* refused) {
    for (const Entry& e : entries) refused->append(e.last);
    clear();
}
