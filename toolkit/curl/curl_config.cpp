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

CurlConfig& CurlConfig::option(const char* name, const QByteArray& utf8) {
    buf += name;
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
    h.replace('\r', ' ');
    h.replace('\n', ' ');
    return option("header", h);
}

CurlConfig& CurlConfig::data(const QByteArray& utf8) {
    // "data" reads a file for a value that begins with '@'; the raw form
    // never does.
    return option(utf8.startsWith('@') ? "data-raw" : "data", utf8.isNull() ? QByteArray("") : utf8);
}

CurlConfig& CurlConfig::data(const QString& value) { return data(value.toUtf8()); }
