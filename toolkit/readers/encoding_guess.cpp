/*
 * Guesses a document's encoding from its first bytes and maps encoding names to numbers. For XML
 * the bytes first yield a name: a platform test for wide text, then a walk over the UTF-8
 * sequences, and last a declared encoding found in the text, which can replace the name from the
 * walk. That name is then looked up in a fixed list. JSON does without names and looks at no more
 * than four bytes. Nothing is kept between calls.
 */
#include "readers/encoding_guess.h"

#include <QChar>

#include "text_encoding.h"

namespace {

constexpr int kNameRoom = 200;

char16_t* putName(char16_t* name, const char* text) {
    int i = 0;
    for (; text[i]; ++i) name[i] = char16_t(text[i]);
    name[i] = 0;
    return name;
}

inline bool isSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

inline unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Folds b but not prefix, so prefix must be written in lower case.
bool startsWithNoCase(const unsigned char* b, int n, const char* prefix) {
    for (int i = 0; prefix[i]; ++i)
        if (i >= n || lowerAscii(b[i]) != static_cast<unsigned char>(prefix[i])) return false;
    return true;
}

bool equalsNoCase(const char16_t* name, const char* text) {
    int i = 0;
    for (; text[i]; ++i) {
        if (!name[i]) return false;
        if (QChar(name[i]).toLower().unicode() != QChar(char16_t(text[i])).toLower().unicode())
            return false;
    }
    return name[i] == 0;
}

// Length of the UTF-8 sequence that a lead byte opens.
inline int sequenceLength(unsigned char c) {
    if (c < 0xC0) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    if (c < 0xF5) return 4;
    return 1;
}

}  // namespace

char16_t* guessEncodingName(const unsigned char* bytes, int count, char16_t* name) {
    if (!bytes || count < 25) return putName(name, "System");
    if (platform::IsTextUnicode(bytes, count, nullptr)) {
        // In little-endian UTF-32 a first '<' is 3C 00 00 00, with bytes 2 and 3 zero; in UTF-16
        // "<?" is 3C 00 3F 00, with a non-zero byte in both halves.
        const bool sixteen = (bytes[2] || bytes[3]) && (bytes[0] || bytes[1]);
        return putName(name, sixteen ? "UTF-16" : "UTF-32");
    }
    bool utf8 = true;
    if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        putName(name, "UTF-8");
    } else {
        // 0xE9 asks for two followers of the form 10xxxxxx, so E9 20 fails and the name becomes
        // System. A sequence cut off by count is not held against the text.
        for (int i = 0; i < count;) {
            const unsigned char c = bytes[i];
            if (c == 0) break;
            const int len = sequenceLength(c);
            for (int k = 1; k < len && i + k < count; ++k) {
                if ((bytes[i + k] & 0xC0) != 0x80) {
                    utf8 = false;
                    break;
                }
            }
            if (!utf8) break;
            i += len;
        }
        putName(name, utf8 ? "UTF-8" : "System");
    }

    // A declared encoding, read from the first 200 bytes as 8-bit text.
    const int scan = count < 200 ? count : 200;
    static const char kKey[] = "encoding";
    const int keyLen = 8;
    for (int at = 0; at + keyLen <= scan; ++at) {
        bool found = true;
        for (int k = 0; k < keyLen; ++k)
            if (bytes[at + k] != static_cast<unsigned char>(kKey[k])) {
                found = false;
                break;
            }
        if (!found) continue;
        int i = at + keyLen;
        while (i < count && isSpace(bytes[i])) ++i;
        // Without an equals sign and a quote after the key the search ends, and the name from the
        // walk stands.
        if (i >= count || bytes[i] != '=') break;
        ++i;
        while (i < count && isSpace(bytes[i])) ++i;
        if (i >= count || (bytes[i] != '"' && bytes[i] != '\'')) break;
        const unsigned char quote = bytes[i++];
        while (i < count && isSpace(bytes[i])) ++i;
        // A UTF-8 declaration must agree with the walk: if that failed, the name is ERROR, number
        // 0.
        if (startsWithNoCase(bytes + i, count - i, "utf-8") || startsWithNoCase(bytes + i, count - i, "utf8"))
            return putName(name, utf8 ? "UTF-8" : "ERROR");
        // Any other declared name replaces the guess, cut at 199 units so that the zero fits.
        // "iso-8859-1" is not in the list of encodingNumberOfName and ends as 4.
        int n = 0;
        while (i < count && bytes[i] != quote && n < kNameRoom - 1) name[n++] = char16_t(bytes[i++]);
        name[n] = 0;
        break;
    }
    return name;
}

int encodingNumberOfName(const char16_t* name) {
    if (!name) return 4;
    if (equalsNoCase(name, "utf-8") || equalsNoCase(name, "utf8")) return 3;
    if (equalsNoCase(name, "utf-16") || equalsNoCase(name, "utf16")) return 2;
    if (equalsNoCase(name, "utf-32") || equalsNoCase(name, "utf32")) return 1;
    if (equalsNoCase(name, "shiftjis") || equalsNoCase(name, "shift-jis") || equalsNoCase(name, "sjis")) return 5;
    if (equalsNoCase(name, "GB2312")) return 6;
    if (equalsNoCase(name, "Big5")) return 7;
    if (equalsNoCase(name, "GBK")) return 8;
    if (equalsNoCase(name, "ERROR")) return 0;
    return 4;
}

int guessXmlEncoding(const unsigned char* bytes, int count) {
    char16_t name[kNameRoom + 1];
    return encodingNumberOfName(guessEncodingName(bytes, count, name));
}

int guessJsonEncoding(const unsigned char* bytes, int count) {
    // Two leading ASCII characters have zero high bytes in little-endian UTF-16: {" is 7B 00 22
    // 00.
    if (bytes && count >= 4 &&
        ((bytes[1] == 0 && bytes[3] == 0) || (bytes[0] == 0xFF && bytes[1] == 0xFE) ||
         (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return 2;
    return 3;
}
