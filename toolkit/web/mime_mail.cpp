#include "web/mime_mail.h"

#include "text/mime_header_value.h"
#include "text/text_encoders.h"

#include <QList>

namespace {

// RFC 5322 caps a line at 998 bytes; room is left for the header's name.
constexpr int kMaxLine = 998;
constexpr int kPlainTextMax = 960;
// Base64 bodies are written in lines of 76 characters (RFC 2045).
constexpr int kBase64Line = 76;
// Folded header lines are kept to the length RFC 5322 recommends.
constexpr int kFoldedLine = 78;
// What a parameter list may take of its header line: the field name and
// disposition before it get 60 bytes.
constexpr int kParameterRoom = kMaxLine - 60;
// Characters of an encoded file name in one RFC 2231 section: its folded
// line stays within 78.
constexpr int kSectionChars = 54;
// A line holding encoded words may have 76 characters (RFC 2047); "=?UTF-8?B?"
// and "?=" take 12 of them.
constexpr int kEncodedLine = 76;
// The bytes an encoded word holds when `room` characters of its line are
// left: 45 bytes (60 Base64 characters) on a continuation line.
int wordBytes(int room) { return qBound(3, (room - 12) / 4 * 3, 45); }

bool isPrintableAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
    return true;
}

bool isAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0x7F) return false;
    return true;
}

// A byte that starts a character (not a UTF-8 continuation byte).
bool startsCharacter(char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }

}  // namespace

namespace mime {

QByteArray headerValue(const QString& value) { return mimeHeaderSafe(value).toUtf8(); }

QByteArray textValue(const QString& value, int lead) {
    const QString safe = mimeHeaderSafe(value);
    // Plain text that a reader would take for an encoded word is encoded too,
    // so that it reads back as written.
    if (isPrintableAscii(safe) && safe.size() <= kPlainTextMax && !safe.contains(QLatin1String("=?")))
        return safe.toLatin1();
    const QByteArray utf8 = safe.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 2 + 16);
    int from = 0;
    while (from < utf8.size()) {
        // The first word shares its line with what comes before the value.
        const int room = from ? kEncodedLine - 1 : kEncodedLine - lead;
        int to = qMin(from + wordBytes(room), utf8.size());
        // A word holds whole characters only.
        while (to < utf8.size() && to > from + 1 && !startsCharacter(utf8.at(to))) --to;
        if (from) out += "\r\n ";
        out += "=?UTF-8?B?";
        out += utf8.mid(from, to - from).toBase64();
        out += "?=";
        from = to;
    }
    return out;
}

QByteArray fileNameParameters(const char* attribute, const QString& name) {
    const QString safe = mimeHeaderSafe(name);
    QByteArray out(attribute);
    out += "=\"";
    for (const char b : safe.toUtf8()) {
        if (b == '\\' || b == '"') out += '\\';
        out += b;
    }
    out += '"';
    if (isAscii(safe)) return out;
    const QByteArray encoded = percentEncode(safe).toLatin1();
    const int attributeLength = int(qstrlen(attribute));
    if (out.size() + attributeLength + encoded.size() + 12 <= kParameterRoom) {
        out += "; ";
        out += attribute;
        out += "*=UTF-8''";
        out += encoded;
        return out;
    }
    // Too long for one line: numbered sections, each on a folded line, none
    // cutting a %XX in two.
    int from = 0;
    for (int k = 0; from < encoded.size(); ++k) {
        int to = qMin(from + kSectionChars, encoded.size());
        if (to < encoded.size()) {
            if (encoded.at(to - 1) == '%')
                to -= 1;
            else if (to - 2 > from && encoded.at(to - 2) == '%')
                to -= 2;
        }
        out += ";\r\n ";
        out += attribute;
        out += '*';
        out += QByteArray::number(k);
        out += k == 0 ? "*=UTF-8''" : "*=";
        out += encoded.mid(from, to - from);
        from = to;
    }
    return out;
}

QString contentIdFromFileName(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

const char* textTransferEncoding(const QByteArray& text, std::initializer_list<const char*> boundaries) {
    bool eightBit = false;
    int lineStart = 0;
    const int n = text.size();
    for (int i = 0; i <= n; ++i) {
        const char b = i < n ? text.at(i) : '\n';
        if (static_cast<unsigned char>(b) > 127) eightBit = true;
        if (b != '\r' && b != '\n') continue;
        // Readers split lines at CR as well as at LF.
        if (i - lineStart > kMaxLine) return "base64";
        if (i - lineStart >= 2 && text.at(lineStart) == '-' && text.at(lineStart + 1) == '-') {
            const QByteArray line = QByteArray::fromRawData(text.constData() + lineStart + 2, i - lineStart - 2);
            for (const char* boundary : boundaries)
                if (line.startsWith(boundary)) return "base64";
        }
        lineStart = i + 1;
    }
    return eightBit ? "8bit" : "7bit";
}

}  // namespace mime

MimeMailWriter::MimeMailWriter(int reserve) {
    if (reserve > 0) out.reserve(reserve);
}

void MimeMailWriter::field(const char* before, const QString& value, const char* after) {
    out += before;
    out += mime::headerValue(value);
    out += after;
    out += "\r\n";
}

void MimeMailWriter::textField(const char* before, const QString& value) {
    out += before;
    out += mime::textValue(value, int(qstrlen(before)));
    out += "\r\n";
}

void MimeMailWriter::addressField(const char* before, const QString& addresses) {
    const QByteArray value = mime::headerValue(addresses);
    const int prefix = int(qstrlen(before));
    out += before;
    if (prefix + value.size() <= kMaxLine) {
        out += value;
        out += "\r\n";
        return;
    }
    // Folding white space may follow each comma of an address list.
    const QList<QByteArray> items = value.split(',');
    int lineLength = prefix;
    for (int i = 0; i < items.size(); ++i) {
        const bool last = i + 1 == items.size();
        const int length = items[i].size() + (last ? 0 : 1);
        if (i > 0 && lineLength + length > kFoldedLine) {
            out += "\r\n ";
            lineLength = 1;
        }
        out += items[i];
        if (!last) out += ',';
        lineLength += length;
    }
    out += "\r\n";
}

void MimeMailWriter::line(const char* text) {
    out += text;
    out += "\r\n";
}

void MimeMailWriter::line(const QByteArray& text) {
    out += text;
    out += "\r\n";
}

void MimeMailWriter::openPart(const char* boundary) {
    out += "--";
    out += boundary;
    out += "\r\n";
}

void MimeMailWriter::closeParts(const char* boundary, bool lineEnd) {
    out += "--";
    out += boundary;
    out += "--";
    if (lineEnd) out += "\r\n";
}

void MimeMailWriter::raw(const QByteArray& bytes) { out += bytes; }

void MimeMailWriter::base64(const QByteArray& data) { out += data.toBase64(); }

void MimeMailWriter::base64Lines(const QByteArray& data) {
    const QByteArray b64 = data.toBase64();
    for (int i = 0; i < b64.size(); i += kBase64Line) {
        out += QByteArray::fromRawData(b64.constData() + i, qMin(kBase64Line, b64.size() - i));
        out += "\r\n";
    }
}

void MimeMailWriter::base64Body(const QByteArray& data) {
    base64Lines(data);
    // An empty file has no line of its own to end.
    out += data.isEmpty() ? "\r\n\r\n" : "\r\n";
}

QByteArray MimeMailWriter::take() {
    QByteArray result;
    result.swap(out);
    return result;
}
