/*
 * Builds the batch body in one growing buffer: add() runs its checks before the first append, so a
 * refusal leaves the buffer and the count as they were. body() puts the closing delimiter on a
 * copy, so parts can still be added after it is called. clear() drops the parts but keeps the
 * boundary and line end given to the constructor.
 */
#include "web/multipart_batch.h"

#include <QUuid>

namespace {

bool hasLineBreak(const QByteArray& t) { return t.contains('\r') || t.contains('\n'); }

// A colon is refused in the name only, because a reader cuts at the first one: a name "a:b" would
// come back as "a".
bool headersAreLines(const MimeHeaders& headers) {
    for (const auto& h : headers)
        if (h.first.isEmpty() || h.first.contains(':') || hasLineBreak(h.first) || hasLineBreak(h.second)) return false;
    return true;
}

bool headersHold(const MimeHeaders& headers, const QByteArray& text) {
    for (const auto& h : headers)
        if (h.first.contains(text) || h.second.contains(text)) return true;
    return false;
}

}  // namespace

MultipartBatch::MultipartBatch(const QByteArray& boundary, const QByteArray& lineEnd)
    : bound(boundary), eol(lineEnd) {}

bool MultipartBatch::isValidBoundary(const QByteArray& b) {
    if (b.isEmpty() || b.size() > 70 || b.endsWith(' ')) return false;
    for (char c : b) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Neither a double quote nor a backslash is in this set, so contentTypeHeader() can quote
        // the boundary without escaping.
        if (!alnum && !QByteArray("'()+_,-./:=? ").contains(c)) return false;
    }
    return true;
}

// A prefix of more than 34 characters takes the result past the limit of 70, and add() then
// answers BadBoundary.
QByteArray MultipartBatch::freshBoundary(const QByteArray& prefix) {
    return prefix + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

MultipartBatch::Verdict MultipartBatch::add(const MultipartBatchRequest& r) {
    if (!isValidBoundary(bound)) return BadBoundary;
    if (!headersAreLines(r.partHeaders) || !headersAreLines(r.headers)) return LineBreakInHeader;
    if (r.requestLine.isEmpty() || hasLineBreak(r.requestLine)) return LineBreakInRequest;
    if (headersHold(r.partHeaders, bound) || headersHold(r.headers, bound) || r.requestLine.contains(bound) ||
        r.body.contains(bound))
        return BoundaryInPart;
    // A body "ab\r" followed by "\n" would read as "ab" and a CRLF, losing its last byte.
    if (r.body.endsWith('\r') && eol == "\n") return BodyEndsWithCR;
    text += "--" + bound + eol;
    for (const auto& h : r.partHeaders) text += h.first + ": " + h.second + eol;
    text += eol;
    text += r.requestLine + eol;
    for (const auto& h : r.headers) text += h.first + ": " + h.second + eol;
    text += eol;
    // An empty body that is not null still adds its line end.
    if (!r.body.isNull()) text += r.body + eol;
    ++parts;
    return Added;
}

void MultipartBatch::clear() {
    text.clear();
    parts = 0;
}

QByteArray MultipartBatch::body() const { return text + "--" + bound + "--" + eol; }

QByteArray MultipartBatch::contentTypeHeader() const {
    return "Content-Type: multipart/mixed; boundary=\"" + bound + "\"";
}

const char* MultipartBatch::describe(Verdict v) {
    switch (v) {
    case Added: return "added";
    case BadBoundary: return "the batch boundary is not a valid MIME boundary";
    case LineBreakInHeader: return "a header of the part is not one line";
    case LineBreakInRequest: return "the request line is empty or not one line";
    case BoundaryInPart: return "the part holds the batch boundary";
    case BodyEndsWithCR: return "the body ends with a carriage return";
    }
    return "";
}
