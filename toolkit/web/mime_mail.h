#pragma once
// Writes a MIME mail (RFC 5322 header lines, multipart bodies) into one byte
// array, with every value taken from outside made safe where it lands: no
// value can start a header line of its own, a subject that is not plain
// printable ASCII goes as RFC 2047 encoded words, a file name in quotes is
// escaped and, when not ASCII, given again in the RFC 2231 form. The
// caller keeps its own layout: header names, boundaries, the order of the
// parts and their fixed lines.
#include <QByteArray>
#include <QString>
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
// `attribute="name"` with `\` and `"` escaped and characters below U+0020
// turned into blanks; a name that is not ASCII is followed by
// `; attribute*=UTF-8''...` (RFC 2231, percent-encoded UTF-8). When that
// would not fit a header line (after a field name and disposition of up to
// 60 characters), the encoded form goes in RFC 2231 sections
// (`attribute*0*=UTF-8''...`, `attribute*1*=...`), one a folded line.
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
    // before + headerValue(addresses), a list joined by ",", and the line
    // end; a line too long for a mail (998 bytes) is folded after its
    // commas into lines of about 78.
    void addressField(const char* before, const QString& addresses);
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
