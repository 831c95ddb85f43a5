/*
 * Builds the text of a curl configuration, one option to a line with its value in double quotes.
 * url, header and data all end in option, which appends to buf and returns the object so that
 * calls chain. quotedSize and dataLineLength work out lengths without building the text, so they
 * have to follow any change to quote. unquote reverses quote, except for the zero bytes quote
 * drops.
 */
#include "curl/curl_config.h"

QByteArray CurlConfig::quote(const QByteArray& utf8) {
    QByteArray out;
    out.reserve(utf8.size() + 8);
    out += '"';
    for (char c : utf8) {
        switch (c) {
        case '\0': break;  // not representable; dropping it keeps the line whole
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\v': out += "\\v"; break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}

// Starts at 2 for the enclosing quotes. The three bytes a"b count 2 + 1 + 2 + 1 = 6, the size
// quote produces.
qint64 CurlConfig::quotedSize(const QByteArray& utf8) {
    qint64 n = 2;
    for (char c : utf8) {
        switch (c) {
        case '\0': break;
        case '\\': case '"': case '\t': case '\n': case '\r': case '\v': n += 2; break;
        default: ++n;
        }
    }
    return n;
}

// Returns false for text that is not one complete quoted value, and leaves *value untouched then.
bool CurlConfig::unquote(const QByteArray& quoted, QByteArray* value) {
    const int n = quoted.size();
    if (n < 2 || quoted.at(0) != '"' || quoted.at(n - 1) != '"') return false;
    QByteArray out;
    out.reserve(n - 2);
    for (int i = 1; i < n - 1; ++i) {
        const char c = quoted.at(i);
        if (c == '"') return false;  // an unescaped quote ends the value early
        if (c != '\\') {
            out += c;
            continue;
        }
        // For the four bytes "a\" the backslash is at 2, and stepping on reaches 3, the last
        // quote, so nothing closes the value.
        if (++i >= n - 1) return false;  // the closing quote was escaped
        switch (quoted.at(i)) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'v': out += '\v'; break;
        default: out += quoted.at(i);  // \\ and \" stand for themselves
        }
    }
    *value = out;
    return true;
}

const char* CurlConfig::dataOptionFor(const QByteArray& utf8) {
    // "data" reads a file for a value that begins with '@'; the raw form
    // never does.
    return utf8.startsWith('@') ? "data-raw" : "data";
}

// The 3 is for " = ", and the line's newline is not counted. The value abc gives 4 + 3 + 5 = 12;
// @ab needs data-raw and gives 8 + 3 + 5 = 16.
qint64 CurlConfig::dataLineLength(const QByteArray& utf8) {
    return qint64(qstrlen(dataOptionFor(utf8))) + 3 + quotedSize(utf8);
}

CurlConfig& CurlConfig::option(const char* name, const QByteArray& utf8) {
    buf += name;
    // Null and empty differ: null writes the bare option name, empty writes name = "".
    if (!utf8.isNull()) {
        buf += " = ";
        buf += quote(utf8);
    }
    buf += '\n';
    return *this;
}

CurlConfig& CurlConfig::option(const char* name, const QString& value) {
    return option(name, value.isNull() ? QByteArray() : value.toUtf8());
}

CurlConfig& CurlConfig::url(const QString& value) { return option("url", value.toUtf8()); }

CurlConfig& CurlConfig::header(const QString& value) {
    QByteArray h = value.toUtf8();
    // Line breaks become spaces before quoting; quote would keep them as escapes that curl turns
    // back into breaks inside the header.
    h.replace('\r', ' ');
    h.replace('\n', ' ');
    return option("header", h);
}

CurlConfig& CurlConfig::data(const QByteArray& utf8) {
    // A null body is replaced by an empty one, as null would make option write the name without a
    // value.
    return option(dataOptionFor(utf8), utf8.isNull() ? QByteArray("") : utf8);
}

CurlConfig& CurlConfig::data(const QString& value) { return data(value.toUtf8()); }
