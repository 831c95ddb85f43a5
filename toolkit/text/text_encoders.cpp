/*
 * Encodes texts for URLs, form bodies and JSON strings, and reads decimal numbers. The two URL
 * encoders share one byte loop, and the two JSON escapers share one template over QString and
 * QByteArray. The number parser first gathers the significant digits as characters and counts the
 * places behind the point, then turns digits and power of ten into a double in a single step. No
 * state is kept between calls.
 */
#include "text/text_encoders.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works on UTF-8 bytes, so one character can give several groups: U+00E9 is C3 A9 and becomes
// "%C3%A9". A plus sign in the text becomes "%2B", so it cannot be confused with a blank written
// as "+".
QString encodeBytes(const QString& text, bool blankAsPlus) {
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        // Where char is signed, byte 0xC3 is negative, and c >> 4 would index before kHex.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += QLatin1Char(char(c));
        } else if (blankAsPlus && c == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[c >> 4]);
            out += QLatin1Char(kHex[c & 15]);
        }
    }
    return out;
}

// The JSON escape of a unit below U+0020, or null when it needs none.
const char* shortEscape(unsigned c) {
    switch (c) {
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
    }
}

unsigned codeOf(QChar u) { return u.unicode(); }
// Through unsigned char the code stays within 0 to 255, also where char is signed.
unsigned codeOf(char u) { return static_cast<unsigned char>(u); }

// append adds an ASCII escape in the way the text type needs, and codeOf() gives the unit's number
// for either type. Unit cannot be deduced from the arguments, so callers name it.
template <typename Text, typename Unit, typename Append>
Text escapeJson(const Text& in, Append append) {
    Text out;
    out.reserve(in.size() + 8);
    for (Unit u : in) {
        const unsigned c = codeOf(u);
        if (c == '\\') {
            append(out, "\\\\");
        } else if (c == '"') {
            append(out, "\\\"");
        } else if (c < 0x20) {
            if (const char* e = shortEscape(c)) {
                append(out, e);
            } else {
                const char hex[7] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], 0};
                append(out, hex);
            }
        } else {
            out += u;
        }
    }
    return out;
}

// 10^0 to 10^308, each the double nearest to the exact power.
const double kPow10[309] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
    1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
    1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39,
    1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49,
    1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59,
    1e60, 1e61, 1e62, 1e63, 1e64, 1e65, 1e66, 1e67, 1e68, 1e69,
    1e70, 1e71, 1e72, 1e73, 1e74, 1e75, 1e76, 1e77, 1e78, 1e79,
    1e80, 1e81, 1e82, 1e83, 1e84, 1e85, 1e86, 1e87, 1e88, 1e89,
    1e90, 1e91, 1e92, 1e93, 1e94, 1e95, 1e96, 1e97, 1e98, 1e99,
    1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109,
    1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139,
    1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149,
    1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169,
    1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
    1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189,
    1e190, 1e191, 1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199,
    1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207, 1e208, 1e209,
    1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219,
    1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229,
    1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249,
    1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269,
    1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279,
    1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287, 1e288, 1e289,
    1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
    1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

// The double with bits 0x0010000000000001: the floor of results whose
// exponent lies far below the double range.
double tinyFloor() {
    // One step above the smallest normal double. It is positive; the caller puts the sign on.
    const uint64_t bits = 0x0010000000000001ULL;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

double fromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Reads up to n units of s, so the caller must know that many are left. word must be lower case,
// as only s is folded.
bool matchesWord(const char16_t* s, const char* word, int n) {
    for (int k = 0; k < n; ++k)
        if (asciiLower(s[k]) != char16_t(word[k])) return false;
    return true;
}

// The significant digits of a number, kept exactly so that the result is
// the correctly rounded double and not the sum of many roundings.
struct Digits {
    static constexpr int kMax = 800;  // enough for any double to round right
    char buf[kMax + 1];
    int n = 0;
    long long dropped = 0;  // integer digits beyond kMax: a power of ten each

    bool isZero() const { return n == 0 && dropped == 0; }
    void pushInteger(char16_t c) {
        // Leading zeros take no room: "007" stores just the 7. Hence n == 0 means that no digit
        // but zero has come.
        if (n == 0 && c == u'0') return;
        if (n < kMax)
            buf[n++] = char(c);
        else
            ++dropped;
    }
    // False when there is no room left: the digit is then skipped.
    bool pushFraction(char16_t c) {
        if (n == 0 && c == u'0') return true;
        if (n >= kMax) return false;
        buf[n++] = char(c);
        return true;
    }
};

// digits x 10^exp10, rounded once.
double scaled(Digits& d, long long exp10) {
    if (d.n == 0) return 0.0;
    // Each dropped digit was one place: of 803 integer digits 800 are kept and the power grows by
    // 3.
    exp10 += d.dropped;
    if (d.n <= 15 && exp10 >= -22 && exp10 <= 22) {
        // Both factors are exact doubles, so one operation rounds correctly.
        uint64_t v = 0;
        for (int k = 0; k < d.n; ++k) v = v * 10 + uint64_t(d.buf[k] - '0');
        const double x = double(v);
        // Negative powers divide because 10^-1 is no exact double: "12.5" comes as 125 with -1,
        // and 125 / 10 gives 12.5.
        return exp10 >= 0 ? x * kPow10[exp10] : x / kPow10[-exp10];
    }
    // Even with 800 digits in front these limits lie far outside the double range, so clamping
    // changes no result.
    if (exp10 > 100000) exp10 = 100000;
    if (exp10 < -100000) exp10 = -100000;
    // No decimal point in this text, so the locale cannot change its reading.
    char text[Digits::kMax + 24];
    // buf has no finishing zero, so exactly n bytes are copied; the 24 spare units hold the
    // exponent and the zero that snprintf writes.
    std::memcpy(text, d.buf, size_t(d.n));
    std::snprintf(text + d.n, sizeof text - size_t(d.n), "e%lld", exp10);
    return std::strtod(text, nullptr);
}

double done(bool* ok, bool flag, double result) {
    if (ok) *ok = flag;
    return result;
}

}  // namespace

QString percentEncode(QString text) { return encodeBytes(text, false); }

QString formUrlEncode(QString text) { return encodeBytes(text, true); }

QString jsonEscape(QString text) {
    return escapeJson<QString, QChar>(text, [](QString& out, const char* s) { out += QLatin1String(s); });
}

QByteArray jsonEscape(QByteArray text) {
    return escapeJson<QByteArray, char>(text, [](QByteArray& out, const char* s) { out += s; });
}

double parseDouble(const char16_t* s, bool* ok, int length) {
    if (!s || length <= 0) return done(ok, false, kParseDoubleBlank);
    int i = 0;
    while (i < length && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r' || s[i] == u'\n')) ++i;
    if (i == length) return done(ok, false, kParseDoubleBlank);

    double sign = 1.0;
    if (s[i] == u'+') {
        ++i;
    } else if (s[i] == u'-' || s[i] == u'\u00AD') {
        // The soft hyphen U+00AD is taken as a minus too.
        sign = -1.0;
        ++i;
    }
    if (i == length) return done(ok, false, kParseDoubleBad);

    if (s[i] != u'.' && !isDigit(s[i])) {
        // Words. The sign applies to infinity only.
        const int left = length - i;
        if (left < 3) return done(ok, false, kParseDoubleBad);
        // A letter right behind the word spoils it: "info" is bad, "inf)" is infinity. At left ==
        // 3 the test stops before s[i + 3], which would lie past the length.
        const bool endsAt3 = left == 3 || !isAsciiLetter(s[i + 3]);
        if (matchesWord(s + i, "nan", 3) && endsAt3) return done(ok, true, fromBits(0xFFF8000000000000ULL));
        if (matchesWord(s + i, "inf", 3) && endsAt3) return done(ok, true, sign * HUGE_VAL);
        if (left < 4) return done(ok, false, kParseDoubleBad);
        if (matchesWord(s + i, "null", 4) && (left == 4 || !isAsciiLetter(s[i + 4])))
            return done(ok, true, fromBits(~0ULL));
        return done(ok, false, kParseDoubleBad);
    }

    Digits d;
    long long fractionPositions = 0;  // F: zeros skipped behind the point included
    // Becomes true with the first digit, before or behind the point, and then stays true whatever
    // follows the number.
    bool flag = false;

    if (s[i] != u'.') {
        flag = true;
        while (i < length && isDigit(s[i])) d.pushInteger(s[i++]);
        if (i == length) return done(ok, true, sign * scaled(d, 0));
        // A comma straight after the integer digits makes the whole text bad, so "1,5" is not read
        // as 1. Other trailing characters are ignored: "5 kg" gives 5.
        if (s[i] == u',') return done(ok, false, kParseDoubleBad);
    }

    if (s[i] == u'.') {
        ++i;
        if (i == length) return done(ok, flag, sign * scaled(d, 0));
        // Zeros between the point and the first other digit only move the scale and use up none of
        // the 17: ".0012" counts 2 places here and 2 below, which makes 12 / 10^4.
        if (d.isZero() && s[i] == u'0') {
            flag = true;
            while (i < length && s[i] == u'0') {
                ++i;
                ++fractionPositions;
            }
            if (i == length) return done(ok, true, 0.0);
        }
        // "5.x" still gives 5, while ".x" has no digit at all and is bad.
        if (!isDigit(s[i])) {
            if (!flag) return done(ok, false, kParseDoubleBad);
        } else {
            flag = true;
            // Only 17 fraction digits count; the rest is skipped, but an
            // exponent after them still applies.
            int counted = 0;
            while (i < length && isDigit(s[i])) {
                if (counted < 17 && d.pushFraction(s[i])) {
                    ++counted;
                    ++fractionPositions;
                } else {
                    counted = 17;
                }
                ++i;
            }
        }
    }

    // Exponent.
    if (i >= length || (s[i] != u'e' && s[i] != u'E')) return done(ok, flag, sign * scaled(d, -fractionPositions));
    ++i;
    bool negative = false;
    if (i < length && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }
    while (i < length && s[i] == u'0') ++i;
    // An exponent without digits, or of zeros only, counts as zero: "2e" and "2e0" both give 2.
    if (i >= length) return done(ok, flag, sign * scaled(d, -fractionPositions));
    long long e = 0;
    const long long kExponentCap = 1000000000LL;  // saturates; far beyond any double
    while (i < length && isDigit(s[i])) {
        e = e * 10 + (s[i] - u'0');
        // Capped at each digit, so e cannot overflow however many digits follow.
        if (e > kExponentCap) e = kExponentCap;
        ++i;
    }
    // Must come before the range checks, or "0e999" would give DBL_MAX.
    if (d.isZero()) return done(ok, flag, sign * 0.0);

    double result;
    if (negative) {
        // The places behind the point add to a negative exponent: "1.5e-3" is 15 with D = 4, so
        // 0.0015. For "1e-400" D is above 324 and the floor is returned.
        const long long D = e + fractionPositions;
        result = D <= 324 ? scaled(d, -D) : tinyFloor();
    } else {
        // Here they reduce the exponent: "1.5e3" is 15 with D = 2, so 1500. "1e400" gives the
        // largest double, not infinity.
        const long long D = e - fractionPositions;
        if (D > 308)
            result = DBL_MAX;
        else if (D >= -324)
            result = scaled(d, D);
        else
            result = tinyFloor();
    }
    return done(ok, flag, sign * result);
}
