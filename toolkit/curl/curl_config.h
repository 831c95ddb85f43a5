#pragma once
// A curl configuration text for "-K -": the options that carry secrets
// (bearer tokens, URLs with tokens, token-grant bodies) travel on curl's
// standard input instead of its command line, where every local user can
// read them.
//
// Each option is one line: name = "value". The value is quoted and escaped
// by curl's configuration rules (\\ \" \t \n \r \v), so no value can end its
// line, close its quotes or add an option. A zero character cannot be
// represented in a configuration line and is dropped. curl reads lines of up
// to 10 MiB: larger bodies go through "--data-binary @-" instead.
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

private:
    QByteArray buf;
};
