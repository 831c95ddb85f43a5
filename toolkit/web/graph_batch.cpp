/*
 * Each accepted request is written out as JSON at once and appended to one byte array, so body()
 * only puts the envelope around it. The ids are kept beside it in the order of adding: their
 * positions are the request indexes, and add() checks duplicates and dependencies against them.
 * The POST arguments are built without this state.
 */
#include "web/graph_batch.h"

#include "text/text_encoders.h"

QByteArray GraphBatch::jsonString(const QString& text) {
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    out += jsonEscape(text).toUtf8();
    out += '"';
    return out;
}

QByteArray GraphBatch::requestObject(const GraphBatchRequest& r) {
    QByteArray out = "{\"id\":" + jsonString(r.id);
    if (!r.dependsOn.isEmpty()) {
        out += ",\"dependsOn\":[";
        for (int i = 0; i < r.dependsOn.size(); ++i) {
            if (i) out += ',';
            out += jsonString(r.dependsOn[i]);
        }
        out += ']';
    }
    out += ",\"method\":" + jsonString(r.method);
    out += ",\"url\":" + jsonString(r.url);
    QByteArray headers;
    if (!r.headers.isEmpty()) {
        headers = ",\"headers\":{";
        for (int i = 0; i < r.headers.size(); ++i) {
            if (i) headers += ',';
            headers += jsonString(r.headers[i].first) + ':' + jsonString(r.headers[i].second);
        }
        headers += '}';
    }
    // Nothing here checks r.body, so when it is not null it must already be one complete JSON
    // value.
    const QByteArray body = r.body.isNull() ? QByteArray() : ",\"body\":" + r.body;
    // Each piece brings its own leading comma, so they join in either order and either may be
    // missing.
    out += r.order == GraphBatchRequest::HeadersThenBody ? headers + body : body + headers;
    out += '}';
    return out;
}

int GraphBatch::add(const GraphBatchRequest& r) {
    // Every check comes before the first change, so a refused request leaves the batch as it was.
    if (isFull() || r.id.isEmpty() || sentIds.contains(r.id) || r.method.isEmpty() || r.url.isEmpty()) return -1;
    // The request's own id is not in sentIds yet, so it cannot depend on itself, and no cycle can
    // form.
    for (const QString& d : r.dependsOn)
        if (!sentIds.contains(d)) return -1;
    if (!objects.isEmpty()) objects += ',';
    objects += requestObject(r);
    sentIds << r.id;
    return sentIds.size() - 1;
}

void GraphBatch::clear() {
    sentIds.clear();
    objects.clear();
}

QByteArray GraphBatch::body() const { return "{\"requests\":[" + objects + "]}"; }

// bodyLength must count the bytes of body(), not characters. Nothing is put between endpoint and
// "$batch", so endpoint has to end with its own slash.
QStringList GraphBatch::postArguments(const QString& endpoint, const QString& authorizationHeader,
                                      qint64 bodyLength) {
    return QStringList{QStringLiteral("-gs"),
                       endpoint + QStringLiteral("$batch"),
                       QStringLiteral("-H"),
                       authorizationHeader,
                       QStringLiteral("-H"),
                       QStringLiteral("Accept: */*"),
                       QStringLiteral("-H"),
                       QStringLiteral("Content-Type: application/json"),
                       QStringLiteral("-H"),
                       QStringLiteral("Content-Length: %1").arg(bodyLength),
                       QStringLiteral("-X"),
                       QStringLiteral("POST"),
                       QStringLiteral("--data-binary"),
                       QStringLiteral("@-")};
}
