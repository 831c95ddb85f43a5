#pragma once
// The answer of a multipart/mixed batch split into its parts: each part's
// MIME headers, and the HTTP answer it carries (status line, headers and
// body). Parts are found only at delimiter lines of the boundary
// ("--boundary" alone on its line, blanks after it allowed), so a body that
// merely holds the boundary text, or a brace, cannot shift the split; the
// line break before a delimiter belongs to the delimiter. Lines may end
// with "\r\n" or "\n". A part that is itself multipart (a change set) is
// split in turn and its parts take its place, in order. The split always
// ends: an answer cut short gives the parts read so far.
#include "web/multipart_batch.h"

#include <QByteArray>
#include <QVector>

struct MultipartBatchPart {
    MimeHeaders partHeaders;  // the part's own MIME headers
    QByteArray statusLine;    // "HTTP/1.1 201 Created"; empty when the part carries no HTTP answer
    int status = 0;           // the code of the status line, 0 when none
    MimeHeaders headers;      // of the embedded answer
    QByteArray body;          // of the embedded answer (the part's whole content when it is no HTTP answer)

    // A header by name, any letter case; null when absent.
    QByteArray partHeader(const char* name) const;
    QByteArray header(const char* name) const;
    // The part's Content-ID without its angle brackets; null when absent.
    QByteArray contentId() const;
    bool succeeded() const { return status >= 200 && status < 300; }
};

class MultipartBatchAnswer {
public:
    // Splits the answer body by the boundary. False when no delimiter line
    // of that boundary is found (the answer is no batch answer; no parts).
    bool read(const QByteArray& body, const QByteArray& boundary);

    const QVector<MultipartBatchPart>& parts() const { return all; }
    // Whether the closing delimiter ("--boundary--") was reached.
    bool complete() const { return closed; }
    void clear();

    // The boundary parameter of a Content-Type value
    // ("multipart/mixed; boundary=\"b\"", quotes optional); null when none.
    static QByteArray boundaryFromContentType(const QByteArray& contentType);
    // The boundary named by a body's first line ("--b"); null when the
    // body does not begin with a delimiter.
    static QByteArray boundaryFromFirstLine(const QByteArray& body);

private:
    bool split(const QByteArray& body, const QByteArray& boundary, int depth);

    QVector<MultipartBatchPart> all;
    bool closed = false;
};
