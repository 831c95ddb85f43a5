#include "web/mime_mail.h"

#include "text/mime_header_value.h"
#include "text/text_encoders.h"

#include <QList>
#include <QVector>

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

// The UTF-8 text as "B" encoded words, none cutting a character: the first
// holding at most firstBytes bytes, the others otherBytes.
QList<QByteArray> encodedWords(const QByteArray& utf8, int firstBytes, int otherBytes) {
    QList<QByteArray> words;
    int from = 0;
    while (from < utf8.size()) {
        int to = qMin(from + (from ? otherBytes : firstBytes), utf8.size());
        while (to < utf8.size() && to > from + 1 && !startsCharacter(utf8.at(to))) --to;
        words << "=?UTF-8?B?" + utf8.mid(from, to - from).toBase64() + "?=";
        from = to;
    }
    return words;
}

// A word of a display name that may stand as it is: RFC 5322 atext only,
// and nothing a reader would decode.
bool isPlainWord(const QString& word) {
    static const QString specials = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
    if (word.isEmpty() || word.contains(QLatin1String("=?"))) return false;
    for (const QChar c : word) {
        const ushort u = c.unicode();
        const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!alnum && !specials.contains(c)) return false;
    }
    return true;
}

// Where the "<address>" of a "name <address>" entry begins, -1 when the
// entry is not of that form: the last "<" outside quotes and comments,
// with the entry ending in ">".
int angleAddressStart(const QString& entry) {
    if (!entry.endsWith(QLatin1Char('>'))) return -1;
    bool quoted = false;
    int comment = 0;
    int last = -1;
    for (int i = 0; i < entry.size(); ++i) {
        const QChar c = entry[i];
        if ((quoted || comment) && c == QLatin1Char('\\')) {
            ++i;
        } else if (quoted) {
            if (c == QLatin1Char('"')) quoted = false;
        } else if (comment) {
            if (c == QLatin1Char('(')) ++comment;
            else if (c == QLatin1Char(')')) --comment;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('(')) {
            comment = 1;
        } else if (c == QLatin1Char('<')) {
            last = i;
        }
    }
    return quoted || comment ? -1 : last;
}

// The display name as a reader shows it: quotes taken off, quoted pairs
// made their character, blanks made single.
QString unquotedName(const QString& phrase) {
    QString out;
    bool quoted = false;
    for (int i = 0; i < phrase.size(); ++i) {
        const QChar c = phrase[i];
        if (quoted && c == QLatin1Char('\\') && i + 1 < phrase.size()) {
            out += phrase[++i];
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else {
            out += c;
        }
    }
    return out.simplified();
}

}  // namespace

namespace mime {

QByteArray headerValue(const QString& value) { return mimeHeaderSafe(value).toUtf8(); }

QByteArray textValue(const QString& value, int lead) {
    const QString safe = mimeHeaderSafe(value);
    // Plain text that a reader would take for an encoded word is encoded too,
    // so that it reads back as written.
    if (isPrintableAscii(safe) && safe.size() <= kPlainTextMax && !safe.contains(QLatin1String("=?")))
        return safe.toLatin1();
    // The first word shares its line with what comes before the value.
    return encodedWords(safe.toUtf8(), wordBytes(kEncodedLine - lead), wordBytes(kEncodedLine - 1)).join("\r\n ");
}

QList<QByteArray> addressPieces(const QString& entry) {
    const QString safe = mimeHeaderSafe(entry);
    const int angle = angleAddressStart(safe);
    const QString phrase = angle < 0 ? QString() : safe.left(angle).trimmed();
    // A name a reader would decode is rewritten too, so it reads as typed.
    if (phrase.isEmpty() || (isAscii(phrase) && !phrase.contains(QLatin1String("=?")))) return {safe.toUtf8()};
    QList<QByteArray> pieces;
    // Words that need encoding go together with the blanks between them:
    // a reader joins adjacent encoded words without a blank.
    QStringList run;
    const auto endRun = [&] {
        if (run.isEmpty()) return;
        pieces << encodedWords(run.join(QLatin1Char(' ')).toUtf8(), wordBytes(kEncodedLine - 1),
                               wordBytes(kEncodedLine - 1));
        run.clear();
    };
    for (const QString& word : unquotedName(phrase).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (isPlainWord(word)) {
            endRun();
            pieces << word.toLatin1();
        } else {
            run << word;
        }
    }
    endRun();
    pieces << safe.mid(angle).toUtf8();
    return pieces;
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
    // Readers decode encoded words even inside quotes: such a name goes in
    // the RFC 2231 form alone, which they read as it stands.
    const bool readsAsEncodedWord = safe.contains(QLatin1String("=?"));
    if (isAscii(safe) && !readsAsEncodedWord) return out;
    const QByteArray encoded = percentEncode(safe).toLatin1();
    const int attributeLength = int(qstrlen(attribute));
    if (readsAsEncodedWord) out.clear();
    if (out.size() + attributeLength + encoded.size() + 12 <= kParameterRoom) {
        if (!out.isEmpty()) out += "; ";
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
        if (!out.isEmpty()) out += ";\r\n ";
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

void MimeMailWriter::addressField(const char* before, const QStringList& addresses) {
    struct Piece {
        QByteArray text;
        bool entryStart;  // the first piece of an entry: a comma before it
    };
    QVector<Piece> pieces;
    bool encoded = false;
    int length = int(qstrlen(before));
    for (const QString& a : addresses) {
        const QList<QByteArray> parts = mime::addressPieces(a);
        for (int k = 0; k < parts.size(); ++k) {
            pieces.append({parts[k], k == 0});
            encoded = encoded || parts[k].startsWith("=?");
            length += parts[k].size() + (pieces.size() > 1 ? 1 : 0);
        }
    }
    out += before;
    // A line holding encoded words may have 76 characters (RFC 2047).
    const bool fold = length > (encoded ? kEncodedLine : kMaxLine);
    const int width = encoded ? kEncodedLine : kFoldedLine;
    int lineLength = int(qstrlen(before));
    for (int i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        const bool commaAfter = i + 1 < pieces.size() && pieces[i + 1].entryStart;
        if (i > 0) {
            // Folding white space may follow a comma of the list or stand
            // between the pieces of an entry.
            const int needed = (p.entryStart ? 0 : 1) + p.text.size() + (commaAfter ? 1 : 0);
            if (fold && lineLength + needed > width) {
                out += "\r\n ";
                lineLength = 1;
            } else if (!p.entryStart) {
                out += ' ';
                lineLength += 1;
            }
        }
        out += p.text;
        lineLength += p.text.size();
        if (commaAfter) {
            out += ',';
            lineLength += 1;
        }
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
