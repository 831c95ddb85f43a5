#pragma once
// The body of a multipart/mixed batch request: one part per embedded HTTP
// request, each made of the delimiter line, the part's MIME headers, an
// empty line, the request line, the request's headers, an empty line and
// the body line when there is a body; then the closing delimiter line.
// The line end is the client's ("\r\n", or "\n" where the service takes
// bare line feeds), and so is the boundary.
//
// Nothing that goes into a part can change how the body splits: a header or
// request line holding a line break is refused, and so is a part in which
// the boundary text appears at all, so MultipartBatchAnswer (or any MIME
// parser) reads back exactly the parts that were added.
#include <QByteArray>
#include <QPair>
#include <QVector>

using MimeHeaders = QVector<QPair<QByteArray, QByteArray>>;

struct MultipartBatchRequest {
    MimeHeaders partHeaders;  // e.g. Content-Type: application/http, Content-ID: <item-1>
    QByteArray requestLine;   // "GET /gmail/v1/users/me/messages/1a", "PATCH https://.../accounts(7) HTTP/1.1"
    MimeHeaders headers;      // of the embedded request, in this order
    QByteArray body;          // null: no body line
};

class MultipartBatch {
public:
    enum Verdict {
        Added,
        BadBoundary,         // the batch's boundary is not one MIME allows
        LineBreakInHeader,   // a header name or value holds CR or LF, or a name is empty or holds ':'
        LineBreakInRequest,  // the request line is empty or holds CR or LF
        BoundaryInPart,      // the boundary text stands somewhere in the part
        BodyEndsWithCR,      // with bare line feeds, a body ending in CR would join its line end
    };

    explicit MultipartBatch(const QByteArray& boundary, const QByteArray& lineEnd = QByteArrayLiteral("\r\n"));

    // Appends the part, or refuses it (the batch is unchanged).
    Verdict add(const MultipartBatchRequest& request);

    int count() const { return parts; }
    bool isEmpty() const { return parts == 0; }
    void clear();
    const QByteArray& boundary() const { return bound; }

    // The parts followed by the closing delimiter line.
    QByteArray body() const;
    // The request header that announces the body:
    // Content-Type: multipart/mixed; boundary="<boundary>"
    QByteArray contentTypeHeader() const;

    // A text for a log line.
    static const char* describe(Verdict v);
    // 1 to 70 characters of digits, letters and '()+_,-./:=? (RFC 2046),
    // the blank too but not at the end.
    static bool isValidBoundary(const QByteArray& boundary);
    // prefix + a random UUID (36 characters): unknown to the values sent.
    static QByteArray freshBoundary(const QByteArray& prefix);

private:
    QByteArray bound;
    QByteArray eol;
    QByteArray text;
    int parts = 0;
};
