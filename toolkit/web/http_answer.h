#pragma once
// Reading what curl printed about the HTTP exchange: the header blocks that
// "-i" puts before the body (an interim 100 block, redirections, the final
// block) and the status that "-w %{http_code}" writes out.
#include <QByteArray>
#include <QString>

namespace http {

struct HeaderSplit {
    QString statusCode;       // code of the last status line read; empty when none
    QByteArray body;          // what follows the last header block
    int blocks = 0;           // header blocks taken off the front
    QByteArray headers;       // the last block's header lines, status line and empty line excluded
};

// Takes every leading block that begins with a status line ("HTTP/...")
// and ends with an empty line off the front of curl's output. A block
// without its empty line (an answer cut short) leaves an empty body.
HeaderSplit stripHeaderBlocks(const QByteArray& output);

// The value of the first header of that name (any letter case) in header
// lines as HeaderSplit::headers holds them, blanks trimmed; null when absent.
QByteArray headerValue(const QByteArray& headers, const char* name);

// The code of one status line, "HTTP/1.1 201 Created" -> "201": the text
// between the first and the second blank (to the end of the line when
// there is no second blank).
QString statusCodeOf(const QByteArray& statusLine);

// The status that a "-w %{http_code}" write-out printed: the last three
// digits of the output. 0 when there are none (curl got no answer).
int writtenStatus(const QByteArray& output);

// Takes the status that "-w %{http_code}" wrote right after the body off
// the end of the output and gives it ("000", curl's mark for no answer,
// gives 0); 0 with the output unchanged when it does not end with three
// digits.
int takeWrittenStatus(QByteArray* output);

inline bool isSuccess(int status) { return status >= 200 && status < 300; }

}  // namespace http
