#include "web/mime_mail.h"

#include "text/mime_header_value.h"
#include "text/text_encoders.h"

namespace {

// RFC 5322 caps a line at 998 bytes; room is left for the header's name.
constexpr int kMaxLine = 998;
constexpr int kPlainTextMax = 960;
// Base64 bodies are written in lines of 76 characters (RFC 2045).
constexpr int kBase64Line = 76;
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

void MimeMailWriter::base64Lines(const QByteArray& data) {
    const QByteArray b64 = data.toBase64();
    for (int i = 0; i < b64.size(); i += kBase64Line) {
        out += QByteArray::fromRawData(b64.constData() + i, qMin(kBase64Line, b64.size() - i));
        out += "\r\n";
    }
}

QByteArray MimeMailWriter::take() {
    QByteArray result;
    result.swap(out);
    return result;
}
