#pragma once
// Text helpers the connectors share: percent and form encoding of URL parts
// and request bodies, escaping of values placed inside JSON strings, and a
// fast decimal parser that tells blank, bad, infinite, NaN and null apart.
#include <QByteArray>
#include <QString>

// UTF-8 bytes; A-Z a-z 0-9 - . _ ~ stay, every other byte becomes %XX
// (upper-case hexadecimal).
QString percentEncode(QString text);
// As percentEncode, except that a blank becomes "+".
QString formUrlEncode(QString text);
// Escapes a value for the inside of a JSON string: backslash, double quote
// and every character below U+0020 (\b \f \n \r \t, else \u00XX). Other
// characters, non-ASCII text included, pass unchanged.
QString jsonEscape(QString text);
// The same over bytes (UTF-8 passes unchanged).
QByteArray jsonEscape(QByteArray text);

// Results of parseDouble when the flag is false.
constexpr double kParseDoubleBlank = 4294967294.0;  // empty or only blanks
constexpr double kParseDoubleBad = 4294967295.0;    // not a number

// Reads a decimal number from at most `length` units of `text`; never looks
// past them and always writes *ok. Leading blanks and line breaks are
// skipped, characters after the number are ignored. "nan" gives the quiet
// NaN with the sign bit set, "inf" (signed) infinity, "null" the double with
// all bits set (the missing value of double cells); case does not matter.
// At most 17 fraction digits count; later ones are skipped and an exponent
// after them still applies. Exponents beyond the double range saturate
// (to the largest double, or to 2.2250738585072024e-308), zero stays zero.
double parseDouble(const char16_t* text, bool* ok, int length);
