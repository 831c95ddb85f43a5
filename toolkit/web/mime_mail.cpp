#include "web/mime_mail.h"

#include "text/mime_header_value.h"
#include "text/text_encoders.h"

namespace {

// RFC 5322 caps a line at 998 bytes; room is left for the header's name.
constexpr int kPlainTextMax = 960;
// 45 bytes give 60 Base64 characters: with "=?UTF-8?B?" and "?=" a word
// stays within the 75 characters RFC 2047 allows.
constexpr int kWordBytes = 45;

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

QByteArray textValue(const QString& value) {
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
        int to = qMin(from + kWordBytes, utf8.size());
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
    if (!isAscii(safe)) {
        out += "; ";
        out += attribute;
        out += "*=UTF-8''";
        out += percentEncode(safe).toLatin1();
    }
    return out;
}

const char* textTransferEncoding(const QByteArray& text) {
    for (const char b : text)
        if (static_cast<unsigned char>(b) > 127) return "8bit";
    return "7bit";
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
    out += mime::textValue(value);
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

QByteArray MimeMailWriter::take() {
    QByteArray result;
    result.swap(out);
    return result;
}
