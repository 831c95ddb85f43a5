/*
 * read() builds a list of responses in the answer's order and a table from request index to
 * position in that list; the lookups and counts use only these two. Headers and bodies stay nodes
 * of the parsed tree, so errorCode(), errorMessage() and header() need that tree to be still
 * valid.
 */
#include "web/graph_batch_answer.h"

#include "tree/node_text.h"
#include "web/graph_batch.h"

#include <algorithm>

namespace {

// A whole non-negative decimal number within int, else -1.
int wholeNumber(const QString& text) {
    // " 200 " gives 200; "-5", "1.5", an empty text and a Retry-After written as a date all give
    // -1.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    return ok && n >= 0 ? n : -1;
}

DomNode responsesOf(const DomNode& root) {
    const char16_t* name = root.name();
    if (name && QString::fromUtf16(name) == QLatin1String("responses")) return root;
    if (!name) return root.childNode(u"responses");  // the top record: more than one member
    return DomNode();
}

}  // namespace

QString GraphBatchResponse::errorCode() const { return nodeText(body.childNode(u"error").childNode(u"code")); }

QString GraphBatchResponse::errorMessage() const { return nodeText(body.childNode(u"error").childNode(u"message")); }

QString GraphBatchResponse::header(const char16_t* name) const { return nodeText(headers.childNode(name)); }

void GraphBatchAnswer::clear() {
    all.clear();
    byRequest.clear();
}

bool GraphBatchAnswer::read(const DomNode& root, const GraphBatch& sent) { return read(root, sent.ids()); }

bool GraphBatchAnswer::read(const DomNode& root, const QStringList& sentIds) {
    clear();
    // Filled before the tree is examined, so after a false return unanswered() lists every
    // request.
    byRequest.fill(-1, sentIds.size());
    const DomNode list = responsesOf(root);
    if (list.isEmpty()) return false;
    const int n = list.childCount();
    all.reserve(n);
    for (int k = 0; k < n; ++k) {
        const DomNode entry = list.childNodeAt(k);
        // The reader gives an empty array one empty item.
        if (entry.childCount() == 0 && entry.textCount() == 0) continue;
        GraphBatchResponse r;
        r.id = nodeText(entry.childNode(u"id"));
        r.status = qMax(0, wholeNumber(nodeText(entry.childNode(u"status"))));
        r.headers = entry.childNode(u"headers");
        r.body = entry.childNode(u"body");
        r.retryAfter = wholeNumber(r.header(u"Retry-After"));
        const int request = r.id.isEmpty() ? -1 : int(sentIds.indexOf(r.id));
        // The first response to a request wins. A repeated one keeps request at -1, which is how
        // strayCount() comes to include it.
        if (request >= 0 && byRequest[request] >= 0) {
            r.repeated = true;
        } else if (request >= 0) {
            r.request = request;
            // The size before the append below is the position this response will get.
            byRequest[request] = all.size();
        }
        all << r;
    }
    return true;
}

const GraphBatchResponse* GraphBatchAnswer::responseTo(int request) const {
    if (request < 0 || request >= byRequest.size() || byRequest[request] < 0) return nullptr;
    // The pointer leads into the list and lasts only until the next read() or clear().
    return &all[byRequest[request]];
}

QVector<int> GraphBatchAnswer::unanswered() const {
    QVector<int> out;
    for (int i = 0; i < byRequest.size(); ++i)
        if (byRequest[i] < 0) out << i;
    return out;
}

int GraphBatchAnswer::strayCount() const {
    int n = 0;
    for (const GraphBatchResponse& r : all)
        if (r.request < 0) ++n;
    return n;
}

unsigned int GraphBatchAnswer::retryPauseMs(int attempt, int retryAfter) {
    // Attempt 4 without a Retry-After waits 1 << 3 = 8 seconds; from attempt 7 on the shift stays
    // at 6, and 64 is cut to 60. A Retry-After of 0 gives no pause. Capping before the
    // multiplication keeps a huge value from overflowing.
    const unsigned int seconds = retryAfter >= 0 ? unsigned(retryAfter) : 1u << std::min(std::max(attempt - 1, 0), 6);
    return std::min(seconds, kMaxRetryPauseSeconds) * 1000u;
}
