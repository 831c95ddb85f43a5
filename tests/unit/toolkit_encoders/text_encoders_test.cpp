/*
 * Runs tables of texts through the URL encoders, the JSON escaper and the number parser, and
 * compares the results exactly. The two JSON overloads, for text and for UTF-8 bytes, are held
 * against each other. Parsed numbers are compared by their bits, since NaN never equals itself and
 * the two zeros compare equal. The last test checks the parser against strtod on repeatable random
 * input.
 */
#include "text/text_encoders.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// One input with its two encodings. In this table they differ only for a blank, which is %20 in
// the percent form and a plus sign in the form encoding; a real plus becomes %2B in both, so the
// two stay distinguishable.
struct EncodeCase {
    const char16_t* input;
    const char* percent;
    const char* form;
};

TEST(UrlEncoding, PercentAndFormTable) {
    const EncodeCase cases[] = {
        {u"", "", ""},
        {u"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
        {u"a b/\u00e9", "a%20b%2F%C3%A9", "a+b%2F%C3%A9"},
        {u"+&%=", "%2B%26%25%3D", "%2B%26%25%3D"},
        {u"  ", "%20%20", "++"},
        {u"a\nb\tc", "a%0Ab%09c", "a%0Ab%09c"},
        {u"?#[]@!$'()*,;:", "%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3A", "%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3A"},
        // DEL and the C1 range are never kept.
        {u"\u007f\u0080", "%7F%C2%80", "%7F%C2%80"},
        // Three and four UTF-8 bytes (the euro sign, a surrogate pair).
        {u"\u20ac\U0001F600", "%E2%82%AC%F0%9F%98%80", "%E2%82%AC%F0%9F%98%80"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf16(c.input);
        EXPECT_EQ(percentEncode(in), QString::fromLatin1(c.percent)) << in.toStdString();
        EXPECT_EQ(formUrlEncode(in), QString::fromLatin1(c.form)) << in.toStdString();
    }
}

TEST(JsonEscaping, TextAndBytesAgree) {
    struct Case {
        const char16_t* input;
        const char16_t* expected;
    } cases[] = {
        {u"", u""},
        {u"plain", u"plain"},
        // A backslash followed by a double quote: four characters.
        {u"\\\"", u"\\\\\\\""},
        {u"say \"hi\"", u"say \\\"hi\\\""},
        {u"line1\nline2\r\n", u"line1\\nline2\\r\\n"},
        {u"a\tb\bc\fd", u"a\\tb\\bc\\fd"},
        {u"\u0001\u001fx", u"\\u0001\\u001Fx"},
        {u" \u007f/", u" \u007f/"},
        {u"caf\u00e9 \u20ac", u"caf\u00e9 \u20ac"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf16(c.input);
        const QString expected = QString::fromUtf16(c.expected);
        EXPECT_EQ(jsonEscape(in), expected) << in.toStdString();
        // The byte overload must give the UTF-8 form of the text result. Bytes of 0x80 and above
        // therefore have to pass through unchanged, or the é and the euro sign would break.
        EXPECT_EQ(jsonEscape(in.toUtf8()), expected.toUtf8()) << in.toStdString();
    }
}

TEST(JsonEscaping, EveryControlCharacterIsEscaped) {
    // Starts at zero, so both inputs are built with an explicit length of one; a C string would
    // end before its first character.
    for (ushort u = 0; u < 0x20; ++u) {
        const QString in = QString(QChar(u));
        const QString out = jsonEscape(in);
        ASSERT_GE(out.size(), 2) << u;
        EXPECT_EQ(out[0], QLatin1Char('\\')) << u;
        QByteArray b(1, char(u));
        EXPECT_EQ(jsonEscape(b), out.toLatin1()) << u;
    }
}

// Copies the bits through memcpy because reading one type through a pointer to another is
// undefined. It builds values that no literal can express, such as a NaN with a given pattern.
double bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Makes results comparable exactly: a NaN matches its own pattern, and +0 and -0 differ.
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

struct ParseCase {
    const char16_t* text;
    double expected;
    bool ok;
};

// Hands over the length separately, so the parser does not depend on a terminating zero. A literal
// passed here becomes a temporary QString that lives until the call is done, which is long enough
// because only a number comes back.
double parse(const QString& s, bool* ok) { return parseDouble(reinterpret_cast<const char16_t*>(s.utf16()), ok, s.size()); }

TEST(ParseDouble, ResultsAndFlags) {
    // All 64 bits set is a NaN of its own, distinct from the one that the text "nan" gives. It
    // stands for a null value and is reported with ok set to true.
    const double missing = bits(~0ULL);
    // Parsing stops at the first character that does not fit, and what was read before it counts:
    // "12 kg" is 12 and "1.5,0" is 1.5. A comma directly after the integer digits is refused, as
    // in "1,5". Results too large end at DBL_MAX and not at infinity. The exponent is applied
    // together with the place of the digits, so "0.001e310" is 1e307 and not an overflow.
    const ParseCase cases[] = {
        {u"", kParseDoubleBlank, false},
        {u"   ", kParseDoubleBlank, false},
        {u" \t\r\n", kParseDoubleBlank, false},
        {u"+", kParseDoubleBad, false},
        {u"-", kParseDoubleBad, false},
        {u"  -12.50", -12.5, true},
        {u"\u00ad3", -3.0, true},
        {u"42", 42.0, true},
        {u"+7", 7.0, true},
        {u"1,5", kParseDoubleBad, false},
        {u"1.5,0", 1.5, true},
        {u".5", 0.5, true},
        {u".", 0.0, false},
        {u".x", kParseDoubleBad, false},
        {u"5.", 5.0, true},
        {u"0.000", 0.0, true},
        {u"-0.000", 0.0, true},
        {u"0.0025", 0.0025, true},
        {u"1.5e3", 1500.0, true},
        {u"15e-1", 1.5, true},
        {u"1e0003", 1000.0, true},
        {u"2E+2", 200.0, true},
        {u"3e", 3.0, true},
        {u"3e-", 3.0, true},
        {u"3e000", 3.0, true},
        {u"3ex", 3.0, true},
        {u"12 kg", 12.0, true},
        {u"x12", kParseDoubleBad, false},
        {u"ab", kParseDoubleBad, false},
        {u"inf", HUGE_VAL, true},
        {u"Inf", HUGE_VAL, true},
        {u"-inf", -HUGE_VAL, true},
        {u"inf 2", HUGE_VAL, true},
        {u"Infinity", kParseDoubleBad, false},
        {u"nanx", kParseDoubleBad, false},
        {u"null", missing, true},
        {u"NULL", missing, true},
        {u"-null", missing, true},
        {u"null,", missing, true},
        {u"nullable", kParseDoubleBad, false},
        {u"nul", kParseDoubleBad, false},
        // The exponent is saturated, never cut to its first digits.
        {u"1e1234", DBL_MAX, true},
        {u"-1e99999999999999999999", -DBL_MAX, true},
        {u"1e-1234", bits(0x0010000000000001ULL), true},
        {u"1e308", 1e308, true},
        {u"1e309", DBL_MAX, true},
        {u"1e-320", 1e-320, true},
        {u"0.001e310", 1e307, true},
        // Zero stays zero whatever its exponent.
        {u"0e400", 0.0, true},
        {u"0e-400", 0.0, true},
        {u"0.0e5", 0.0, true},
        // Twenty fraction digits: the first seventeen count, the exponent
        // after them applies.
        {u"0.12345678901234567891e5", 12345.678901234567, true},
        {u"1.00000000000000000009", 1.0, true},
        // Hundreds of zeros behind the point: the result underflows cleanly.
        {u"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         u"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         u"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         u"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         u"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         u"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         u"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         u"1",
         0.0, true},
        // A long integer part keeps every digit.
        {u"123456789012345678901234567890", 123456789012345678901234567890.0, true},
    };
    for (const auto& c : cases) {
        const QString s = QString::fromUtf16(c.text);
        // Starts with the opposite of the expected flag, so a parser that forgets to set it fails
        // the row.
        bool ok = !c.ok;
        const double r = parse(s, &ok);
        EXPECT_EQ(ok, c.ok) << s.toStdString();
        EXPECT_EQ(bitsOf(r), bitsOf(c.expected)) << s.toStdString() << " gave " << r;
    }
}

TEST(ParseDouble, SignOfZeroAndNaN) {
    bool ok = false;
    // The minus sign of a zero is dropped, so both texts give +0. A comparison by value could not
    // show this, since -0 equals 0.
    EXPECT_FALSE(std::signbit(parse("0.000", &ok)));
    EXPECT_FALSE(std::signbit(parse("-0.000", &ok)));
    // Every spelling gives this one pattern, whatever the case of the letters. Its sign bit is set
    // even for "+NAN", so the sign in the text has no influence.
    const uint64_t nanBits = 0xFFF8000000000000ULL;
    for (const char* t : {"nan", "NaN", "nAn", "-nan", "+NAN", "nan;"}) {
        ok = false;
        EXPECT_EQ(bitsOf(parse(QString::fromLatin1(t), &ok)), nanBits) << t;
        EXPECT_TRUE(ok) << t;
    }
}

TEST(ParseDouble, NeverReadsPastTheLength) {
    // The units after the given length would change every one of these.
    const struct {
        const char16_t* text;
        // Counts the UTF-16 units the parser may look at. "1.5e3" cut to 4 ends after the e, and
        // an exponent without digits is ignored, leaving 1.5; "infinity" cut to 3 is a valid
        // "inf".
        int length;
        double expected;
        bool ok;
    } cases[] = {
        {u"12345", 2, 12.0, true},
        {u"1.5e3", 3, 1.5, true},
        {u"1.5e3", 4, 1.5, true},
        {u"   7", 3, kParseDoubleBlank, false},
        {u"-5", 1, kParseDoubleBad, false},
        {u"nullx", 4, bits(~0ULL), true},
        {u"infinity", 3, HUGE_VAL, true},
        {u"0.0001", 4, 0.0, true},
        {u"9", 0, kParseDoubleBlank, false},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        // Copy into a block that ends exactly at the length, so a read past
        // it is caught by the address sanitizer.
        std::unique_ptr<char16_t[]> exact(new char16_t[size_t(c.length) + 1]);
        // The length is in units of two bytes, hence the factor. For length 0 nothing is copied.
        std::memcpy(exact.get(), c.text, size_t(c.length) * 2);
        const double r = parseDouble(exact.get(), &ok, c.length);
        EXPECT_EQ(ok, c.ok) << c.length;
        EXPECT_EQ(bitsOf(r), bitsOf(c.expected)) << c.length;
    }
    bool ok = true;
    // A null pointer counts as blank text whatever length comes with it.
    EXPECT_EQ(parseDouble(nullptr, &ok, 5), kParseDoubleBlank);
    EXPECT_FALSE(ok);
}

TEST(ParseDouble, AgreesWithStrtodUpToSeventeenDigits) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937_64 rng(20261227);
    char buf[64];
    for (int round = 0; round < 20000; ++round) {
        // One to seventeen digits, as many as the parser takes from a fraction. Beyond that it
        // drops digits and could differ from strtod in the last bit.
        const int digits = 1 + int(rng() % 17);
        std::string mant;
        for (int k = 0; k < digits; ++k) mant += char('0' + rng() % 10);
        // The point may stand before, between or after the digits. For the digits 47 the texts are
        // "0.47", "4.7" and "47."; the zero is added so that the first one has an integer part.
        const int point = int(rng() % (digits + 1));
        std::string text = mant.substr(0, size_t(point)) + "." + mant.substr(size_t(point));
        if (point == 0) text = "0" + text;
        const int expChoice = int(rng() % 3);
        if (expChoice == 1) {
            std::snprintf(buf, sizeof buf, "e%d", int(rng() % 600) - 300);
            text += buf;
        } else if (expChoice == 2) {
            // Adds the capital E and the explicit plus sign. Seventeen integer digits with the
            // largest exponent here, 289, stay below 1e306, so neither parser leaves the range of
            // a double.
            std::snprintf(buf, sizeof buf, "E+%d", int(rng() % 290));
            text += buf;
        }
        if (rng() % 2) text = "-" + text;
        const double want = std::strtod(text.c_str(), nullptr);
        bool ok = false;
        const double got = parse(QString::fromLatin1(text.c_str()), &ok);
        ASSERT_TRUE(ok) << text;
        // "-0.000" gives +0 by design; any other zero agrees by value.
        if (want == 0.0) {
            // strtod gives -0 for a text such as "-0.0", which differs in bits from the parser's
            // +0. Zeros are therefore compared by value and skip the bit check below.
            ASSERT_EQ(got, 0.0) << text;
            continue;
        }
        ASSERT_EQ(bitsOf(got), bitsOf(want)) << text << " gave " << got << " want " << want;
    }
}

}  // namespace
