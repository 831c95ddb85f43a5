#pragma once
// Writes a MIME mail (RFC 5322 header lines, multipart bodies) into one byte
// array, with every value taken from outside made safe where it lands: no
// value can start a header line of its own, a subject or a display name
// that is not plain ASCII goes as RFC 2047 encoded words, a file name in
// quotes is escaped and, when not ASCII, given again in the RFC 2231 form
// (alone, when a reader would take the plain form for encoded words). The
// caller keeps its own layout: header names, boundaries, the order of the
// parts and their fixed lines.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>

namespace mime {

// A header value as UTF-8 bytes, every character below U+0020 (a line
// break, above all) turned into a blank.
QByteArray headerValue(const QString& value);
// An unstructured text (a subject): as it is when it is printable ASCII,
// fits one line and reads like no encoded word; otherwise RFC 2047 encoded
// words (UTF-8, "B"), folded onto continuation lines, each line within 76
// characters (the first after `lead` characters of the field name).
// Characters below U+0020 become blanks first.
QByteArray textValue(const QString& value, int lead = 0);
// One entry of an address list (as splitAddressList gives it) for a To, Cc
// or Bcc header, in pieces that may be folded between them. An entry
// "display name <address>" whose name is not ASCII (or holds "=?") has the
// name as RFC 2047
// encoded words (its quotes taken off, its blanks made single; ASCII words
// between stay plain) and the address as written; any other entry stays
// as written. Characters below U+0020 become blanks first.
QList<QByteArray> addressPieces(const QString& entry);
// `attribute="name"` with `\` and `"` escaped and characters below U+0020
// turned into blanks; a name that is not ASCII is followed by
// `; attribute*=UTF-8''...` (RFC 2231, percent-encoded UTF-8). When that
// would not fit a header line (after a field name and disposition of up to
// 60 characters), the encoded form goes in RFC 2231 sections
// (`attribute*0*=UTF-8''...`, `attribute*1*=...`), one a folded line. A
// name holding "=?", which a reader would decode as encoded words
// ("=?UTF-8?B?Li4vZXZpbA==?=" reads "../evil"), goes in the RFC 2231 form
// alone, so it reads back as itself.
QByteArray fileNameParameters(const char* attribute, const QString& name);
// The content id a file name gives, for a body's "cid:" references: the
// name without its extension (cut before the last "." unless that is the
// first character, so ".profile" stays whole).
QString contentIdFromFileName(const QString& name);
// The transfer encoding of a text part: "7bit" for ASCII, "8bit" when the
// text holds a byte above 127; "base64" when it cannot stand as it is: a
// line of it begins with "--" and one of the boundaries of the parts it sits
// in (a reader would end the part there), or is longer than a mail line may
// be (998 bytes).
const char* textTransferEncoding(const QByteArray& text, std::initializer_list<const char*> boundaries = {});

}  // namespace mime

class MimeMailWriter {
public:
    // The lines end with CR LF; reserve is a guess of the mail's size.
    explicit MimeMailWriter(int reserve = 0);

    // before + headerValue(value) + after, and the line end.
    void field(const char* before, const QString& value, const char* after = "");
    // before + textValue(value, its length), and the line end.
    void textField(const char* before, const QString& value);
    // before + the entries (mime::addressPieces of each) joined by ",", and
    // the line end. A line too long for a mail (998 bytes), or one holding
    // encoded words past 76 characters, is folded after its commas and
    // between the pieces of an entry, into lines of 78 (76).
    void addressField(const char* before, const QStringList& addresses);
    // A line the caller wrote (its own constants), and the line end.
    void line(const char* text);
    void line(const QByteArray& text);
    // "--boundary" and the line end: the start of the next part.
    void openPart(const char* boundary);
    // "--boundary--", with the line end when lineEnd.
    void closeParts(const char* boundary, bool lineEnd);
    // Bytes as they are (a body).
    void raw(const QByteArray& bytes);
    // The Base64 form of the data on one line (no line end).
    void base64(const QByteArray& data);
    // The Base64 form in lines of 76 characters, each with its line end.
    void base64Lines(const QByteArray& data);
    // The body of a Base64 part: base64Lines, then the empty line that ends
    // the part before its boundary.
    void base64Body(const QByteArray& data);

    const QByteArray& bytes() const { return out; }
    QByteArray take();

private:
    QByteArray out;
};
