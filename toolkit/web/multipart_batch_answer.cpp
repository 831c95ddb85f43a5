#include "web/multipart_batch_answer.h"

#include "web/http_answer.h"

#include <QList>

namespace {

// Change sets nest one level in practice; deeper nesting is read as
// opaque parts rather than followed without end.
constexpr int kMaxDepth = 4;

QByteArray findHeader(const MimeHeaders& headers, const char* name) {
    const QByteArray wanted = QByteArray(name).toLower();
    for (const auto& h : headers)
        if (h.first.toLower() == wanted) return h.second;
    return QByteArray();
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The line [from, end of line) without its line end; *next is the start of
// the following line (text.size() at the end).
QByteArray lineAt(const QByteArray& text, int from, int* next) {
    int end = text.indexOf('\n', from);
    *next = end < 0 ? text.size() : end + 1;
    if (end < 0) end = text.size();
    if (end > from && text.at(end - 1) == '\r') --end;
    return text.mid(from, end - from);
}

// Reads "Name: value" lines up to the first empty line; a line that begins
// with a blank continues the previous value. Returns where what follows
// the empty line begins (text.size() when there is none).
int readHeaders(const QByteArray& text, int from, MimeHeaders* out) {
    int pos = from;
    while (pos < text.size()) {
        int next = 0;
        const QByteArray line = lineAt(text, pos, &next);
        pos = next;
        if (line.isEmpty()) return pos;
        if (isBlank(line.at(0)) && !out->isEmpty()) {
            out->last().second += ' ' + line.trimmed();
            continue;
        }
        const int colon = line.indexOf(':');
        if (colon <= 0) continue;  // not a header line: passed over
        out->append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return text.size();
}

// Whether a delimiter of the boundary starts at i: at the start of a line,
// followed by blanks only, or by "--" (the closing one) and blanks.
bool delimiterAt(const QByteArray& body, int i, int length, bool* closing) {
    if (i > 0 && body.at(i - 1) != '\n') return false;
    int k = i + length;
    *closing = body.mid(k, 2) == "--";
    if (*closing) k += 2;
    while (k < body.size() && isBlank(body.at(k))) ++k;
    return k == body.size() || body.at(k) == '\n' || (body.at(k) == '\r' && (k + 1 == body.size() || body.at(k + 1) == '\n'));
}

}  // namespace

QByteArray MultipartBatchPart::partHeader(const char* name) const { return findHeader(partHeaders, name); }

QByteArray MultipartBatchPart::header(const char* name) const { return findHeader(headers, name); }

QByteArray MultipartBatchPart::contentId() const {
    QByteArray id = partHeader("Content-ID");
    if (id.startsWith('<') && id.endsWith('>')) id = id.mid(1, id.size() - 2);
    return id;
}

void MultipartBatchAnswer::clear() {
    all.clear();
    closed = false;
}

bool MultipartBatchAnswer::read(const QByteArray& body, const QByteArray& boundary) {
    clear();
    if (boundary.isEmpty()) return false;
    return split(body, boundary, 0);
}

bool MultipartBatchAnswer::split(const QByteArray& body, const QByteArray& boundary, int depth) {
    const QByteArray delimiter = "--" + boundary;
    int contentStart = -1;  // start of the open part's content, -1 before the first delimiter
    bool found = false;
    auto finishPart = [&](int contentEnd) {
        if (contentStart < 0) return;
        const QByteArray content = body.mid(contentStart, qMax(0, contentEnd - contentStart));
        MultipartBatchPart part;
        const int payload = readHeaders(content, 0, &part.partHeaders);
        const QByteArray rest = content.mid(payload);
        const QByteArray type = part.partHeader("Content-Type").toLower();
        if (type.startsWith("multipart/") && depth + 1 < kMaxDepth) {
            const QByteArray inner = boundaryFromContentType(part.partHeader("Content-Type"));
            const int before = all.size();
            if (!inner.isEmpty() && split(rest, inner, depth + 1)) return;
            all.resize(before);  // no change set after all: one part as it stands
        }
        if (rest.startsWith("HTTP/")) {
            int next = 0;
            part.statusLine = lineAt(rest, 0, &next);
            part.status = http::statusCodeOf(part.statusLine).toInt();
            const int bodyStart = readHeaders(rest, next, &part.headers);
            part.body = rest.mid(bodyStart);
        } else {
            part.body = rest;
        }
        all.append(part);
    };
    int from = 0;
    for (;;) {
        const int i = body.indexOf(delimiter, from);
        if (i < 0) break;
        bool closing = false;
        if (!delimiterAt(body, i, delimiter.size(), &closing)) {
            from = i + 1;
            continue;
        }
        found = true;
        // The line break before the delimiter belongs to it.
        int contentEnd = i;
        if (contentEnd > 0 && body.at(contentEnd - 1) == '\n') --contentEnd;
        if (contentEnd > 0 && body.at(contentEnd - 1) == '\r') --contentEnd;
        finishPart(contentEnd);
        if (closing) {
            if (depth == 0) closed = true;
            return true;
        }
        int next = 0;
        lineAt(body, i, &next);
        contentStart = next;
        from = next;
    }
    finishPart(body.size());  // cut short: what is there
    return found;
}

QByteArray MultipartBatchAnswer::boundaryFromContentType(const QByteArray& contentType) {
    // Parameters after the media type: name=value or name="value".
    const QList<QByteArray> params = contentType.split(';');
    for (int k = 1; k < params.size(); ++k) {
        const QByteArray p = params[k].trimmed();
        const int eq = p.indexOf('=');
        if (eq <= 0 || p.left(eq).trimmed().toLower() != "boundary") continue;
        QByteArray v = p.mid(eq + 1).trimmed();
        if (v.startsWith('"')) {
            const int close = v.indexOf('"', 1);
            v = close < 0 ? QByteArray() : v.mid(1, close - 1);
        }
        return v.isEmpty() ? QByteArray() : v;
    }
    return QByteArray();
}

QByteArray MultipartBatchAnswer::boundaryFromFirstLine(const QByteArray& body) {
    int next = 0;
    QByteArray line = lineAt(body, 0, &next);
    if (!line.startsWith("--")) return QByteArray();
    while (!line.isEmpty() && isBlank(line.at(line.size() - 1))) line.chop(1);
    line = line.mid(2);
    return line.isEmpty() ? QByteArray() : line;
}
