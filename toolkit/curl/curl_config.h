#pragma once
// A curl configuration text for "-K -": the options that carry secrets
// (bearer tokens, URLs with tokens, token-grant bodies) travel on curl's
// standard input instead of its command line, where every local user can
// read them.
//
// Each option is one line: name = "value". The value is quoted and escaped
// by curl's configuration rules (\\ \" \t \n \r \v), so no value can end its
// line, close its quotes or add an option. A zero character cannot be
// represented in a configuration line and is dropped. curl stops at a
// configuration line of 102400 bytes (exit code 26), so a line that grows
// with the input is checked against kMaxLine before it is written: a body
// past it travels as "--data-binary @-" instead (CurlSecretInput).
#include <QByteArray>
#include <QString>

class CurlConfig {
public:
    // url = "..."
    CurlConfig& url(const QString& value);
    // header = "..."; a line break inside the text becomes a blank, so one
    // header stays one header.
    CurlConfig& header(const QString& value);
    // data = "..." (the form or text body, sent as is). A value that begins
    // with '@' is written as data-raw, so it is never taken as a file name.
    CurlConfig& data(const QString& value);
    CurlConfig& data(const QByteArray& utf8);
    // Any other option by its long name, without the leading dashes; the name
    // comes from the code, never from outside input. A null value writes the
    // name alone (a switch such as "compressed").
    CurlConfig& option(const char* name, const QString& value = QString());
    CurlConfig& option(const char* name, const QByteArray& utf8);

    // The configuration text, UTF-8, every line ending with "\n".
    QByteArray text() const { return buf; }
    bool isEmpty() const { return buf.isEmpty(); }
    void clear() { buf.clear(); }

    // The quoted form of one value, quotes included.
    static QByteArray quote(const QByteArray& utf8);
    static QByteArray quote(const QString& value) { return quote(value.toUtf8()); }
    // The size of quote(utf8), counted without building it.
    static qint64 quotedSize(const QByteArray& utf8);
    // The inverse of quote: a value in double quotes with curl's escapes.
    // False when the text is not one quoted value.
    static bool unquote(const QByteArray& quoted, QByteArray* value);

    // The longest configuration line written, line feed excluded: well below
    // curl's limit, with room for the option name.
    static constexpr qint64 kMaxLine = 64 * 1024;
    // The length of the line that data(utf8) writes, line feed excluded.
    static qint64 dataLineLength(const QByteArray& utf8);
    // The option name data(utf8) writes: "data-raw" for a value beginning
    // with '@', else "data".
    static const char* dataOptionFor(const QByteArray& utf8);

private:
    QByteArray buf;
};
