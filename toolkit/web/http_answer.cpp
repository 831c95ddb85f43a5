/*
 * Headers are read from the front of curl's output and the written status from its end.
 * stripHeaderBlocks() steps over the leading blocks, each overwriting the code and header lines of
 * the one before, and leaves the rest as the body; headerValue() then searches those lines.
 * Absence shows as an empty, null or 0 result.
 */
#include "web/http_answer.h"

#include <QList>

namespace http {

QString statusCodeOf(const QByteArray& statusLine) {
    int lineEnd = statusLine.indexOf('\n');
    const QByteArray line = lineEnd < 0 ? statusLine : statusLine.left(lineEnd);
    const int first = line.indexOf(' ');
    if (first < 0) return QString();
    int second = line.indexOf(' ', first + 1);
    // "HTTP/2 204" has no second blank; the code then runs to the line's end, and trimmed() drops
    // a CR.
    if (second < 0) second = line.size();
    return QString::fromLatin1(line.mid(first + 1, second - first - 1)).trimmed();
}

HeaderSplit stripHeaderBlocks(const QByteArray& output) {
    HeaderSplit split;
    int pos = 0;
    while (output.size() - pos >= 5 && output.mid(pos, 5) == "HTTP/") {
        split.statusCode = statusCodeOf(output.mid(pos, 200));
        ++split.blocks;
        int end = output.indexOf("\r\n\r\n", pos);
        int skip = 4;
        if (end < 0) {
            // Bare line feeds, as some proxies send them.
            end = output.indexOf("\n\n", pos);
            skip = 2;
        }
        // The code and count already include the cut block, while headers still holds the lines of
        // the block before it.
        if (end < 0) return split;  // cut short: no body
        // The header lines run from after the status line through the line
        // end of the last one.
        const int first = output.indexOf('\n', pos) + 1;
        // Half of skip is one line end. For "HTTP/1.1 200 OK\r\n\r\n", end is 15 and both first
        // and last are 17, so headers is empty.
        const int last = end + skip / 2;
        split.headers = first < last ? output.mid(first, last - first) : QByteArray();
        pos = end + skip;
    }
    split.body = output.mid(pos);
    return split;
}

QByteArray headerValue(const QByteArray& headers, const char* name) {
    const QByteArray wanted = QByteArray(name).toLower();
    for (const QByteArray& raw : headers.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        const int colon = line.indexOf(':');
        // Only the first colon divides the line, so a value may contain more of them.
        if (colon > 0 && line.left(colon).trimmed().toLower() == wanted) return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

int writtenStatus(const QByteArray& output) {
    const QByteArray t = output.trimmed();
    if (t.size() < 3) return 0;
    int code = 0;
    for (int i = t.size() - 3; i < t.size(); ++i) {
        const char c = t.at(i);
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

// Unlike writtenStatus(), this does not trim, since blanks at the end may belong to the body.
// "{}200" leaves "{}" and gives 200. A final "000" is removed too, so a 0 alone does not tell
// whether the output changed.
int takeWrittenStatus(QByteArray* output) {
    const int n = output->size();
    if (n < 3) return 0;
    int code = 0;
    for (int i = n - 3; i < n; ++i) {
        const char c = output->at(i);
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    output->chop(3);
    return code;
}

}  // namespace http
