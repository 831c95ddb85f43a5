#include "readers/xml_reader.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "readers/encoding_guess.h"

namespace {

enum : uint8_t { kName = 1, kSpace = 2, kTextStop = 4, kBreak = 8 };

struct CharClasses {
    uint8_t of[128] = {};
    CharClasses() {
        for (int c = 'a'; c <= 'z'; ++c) of[c] |= kName;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] |= kName;
        for (int c = '0'; c <= '9'; ++c) of[c] |= kName;
        for (char c : {'-', '.', ':', '_'}) of[int(c)] |= kName;
        for (char c : {'\t', '\n', '\r', ' '}) of[int(c)] |= kSpace;
        for (char c : {'\0', '<', '&', '\r', '\n'}) of[int(c)] |= kTextStop;
        of[int('\n')] |= kBreak;
        of[int('\r')] |= kBreak;
    }
};
const CharClasses kClasses;

inline bool isNameChar(char16_t c) { return c >= 0x80 || (kClasses.of[c] & kName); }
inline bool isSpace(char16_t c) { return c < 0x80 && (kClasses.of[c] & kSpace); }
inline bool endsName(char16_t c) { return c == u'/' || c == u'=' || c == u'>' || c == u'?' || isSpace(c); }

// A declared "ERROR" (UTF-8 named but not valid) is read as lenient UTF-8
// rather than left to an encoding the bytes plainly are not in.
int guessForXml(const unsigned char* bytes, int count) {
    const int guess = guessXmlEncoding(bytes, count);
    return guess == 0 ? StreamingReader::EncodingUtf8 : guess;
}

struct RawKind {
    const char16_t* opener;  // without the "<"
    const char16_t* closer;
    int openerLength;
};
// Tried in this order; the first that matches wins.
const RawKind kRawKinds[] = {
    {u"![CDATA[", u"]]>", 8}, {u"!DOCTYPE", u">", 8},         {u"!--", u"-->", 3}, {u"PRE>", u"</PRE>", 4},
    {u"script", u"</script>", 6}, {u"Script", u"</Script>", 6}, {u"!", u">", 1},
};
const char16_t* const kRawOpeners[] = {u"<![CDATA[", u"<!DOCTYPE", u"<!--", u"<PRE>", u"<script", u"<Script", u"<!"};

// Copies the units from *sp on that need no decoding (none is zero, "<",
// "&", a line break or the delimiter) down to *wp, eight at a time while
// eight lie before end; clears *blank at the first that is neither space
// nor tab. Stops at the first unit the caller must look at, or near end.
inline void plainRun(char16_t** sp, char16_t** wp, const char16_t* end, char16_t delimiter, bool* blank) {
#ifdef __SSE2__
    char16_t* s = *sp;
    char16_t* w = *wp;
    // Short texts (a line break between two tags) stop at once.
    const char16_t first = *s;
    if (first == delimiter || (first < 0x80 && (kClasses.of[first] & kTextStop))) return;
    const __m128i zero = _mm_setzero_si128();
    const __m128i lt = _mm_set1_epi16(u'<'), amp = _mm_set1_epi16(u'&');
    const __m128i cr = _mm_set1_epi16(u'\r'), lf = _mm_set1_epi16(u'\n');
    const __m128i quote = _mm_set1_epi16(short(delimiter));
    const __m128i space = _mm_set1_epi16(u' '), tab = _mm_set1_epi16(u'\t');
    while (end - s >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_cmpeq_epi16(v, lt)), _mm_cmpeq_epi16(v, amp)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf)), _mm_cmpeq_epi16(v, quote)));
        const unsigned m = unsigned(_mm_movemask_epi8(stop));
        if (*blank) {
            const unsigned other =
                ~unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, space), _mm_cmpeq_epi16(v, tab)))) & 0xFFFFu;
            const unsigned before = m ? (1u << __builtin_ctz(m)) - 1 : 0xFFFFu;
            if (other & before) *blank = false;
        }
        if (m == 0) {
            // Below s the text has shrunk (a reference or a line-break pair
            // became one unit): the whole block moves down; it lies before
            // anything not yet read.
            if (w != s) _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
            s += 8;
            w += 8;
            continue;
        }
        const int k = __builtin_ctz(m) >> 1;
        if (s - w >= 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);  // reaches no unit not yet read
        else if (w != s)
            for (int i = 0; i < k; ++i) w[i] = s[i];
        s += k;
        w += k;
        break;
    }
    *sp = s;
    *wp = w;
#else
    (void)sp, (void)wp, (void)end, (void)delimiter, (void)blank;
#endif
}

// How many of the eight units at s are name units, counted from the first
// (8 when all are); the scalar test where SSE2 is missing.
inline int nameUnits(const char16_t* s) {
#ifdef __SSE2__
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // Every unit of 0x80 or above is a name unit; below it the signed
    // comparisons are exact.
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128());
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi16(0x20));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi16(lower, _mm_set1_epi16(u'a' - 1)), _mm_cmplt_epi16(lower, _mm_set1_epi16(u'z' + 1)));
    // "-" "." "/" digits ":" lie together; "/" is taken out again.
    const __m128i digitLike =
        _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(u'-' - 1)), _mm_cmplt_epi16(v, _mm_set1_epi16(u':' + 1)));
    const __m128i other = _mm_or_si128(
        _mm_or_si128(letter, _mm_andnot_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'/')), digitLike)),
        _mm_cmpeq_epi16(v, _mm_set1_epi16(u'_')));
    const unsigned name = (unsigned(_mm_movemask_epi8(other)) | ~unsigned(_mm_movemask_epi8(ascii))) & 0xFFFFu;
    return name == 0xFFFFu ? 8 : __builtin_ctz(~name) >> 1;
#else
    int n = 0;
    while (n < 8 && isNameChar(s[n])) ++n;
    return n;
#endif
}

inline int length(const char16_t* s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

// The scanners that run once or more per token: inlined into their callers.
#if defined(__GNUC__)
#define XML_HOT_INLINE inline __attribute__((always_inline))
#else
#define XML_HOT_INLINE inline
#endif

}  // namespace

XmlReader::XmlReader(ByteSource* source, int bytes) : StreamingReader(source, bytes) {
    attributes = static_cast<Attribute*>(std::malloc(sizeof(Attribute) * 20));
    attributeCapacity = attributes ? 20 : 0;
}

// The base frees the buffer and the attribute array.
XmlReader::~XmlReader() = default;

int XmlReader::reset() {
    StreamingReader::reset();
    pendingChar = -1;
    rawOpener = rawCloser = nullptr;
    return 0;
}

int XmlReader::column() { return cursor ? int(offsetOf(cursor) - lineStartOffset) : 0; }

bool XmlReader::matches(char16_t** p, const char16_t* text) {
    // Compares text with the units from *p on, refilling as needed; *p
    // itself does not advance (it moves only with a refill).
    for (int i = 0; text[i]; ++i) {
        char16_t* at = *p + i;
        char16_t c = *at;
        if (c == 0 && at == dataEnd && !endOfInput) {
            if (refill(&at, p)) c = *at;
        }
        if (c != text[i]) return false;
    }
    return true;
}

bool XmlReader::addAttribute() {
    if (attributeCount < attributeCapacity) return true;
    const int capacity = attributeCapacity > 0 ? attributeCapacity * 2 : 20;
    void* grown = std::realloc(attributes, sizeof(Attribute) * size_t(capacity));
    if (!grown) {
        fail(ErrorNoMemory);
        return false;
    }
    attributes = static_cast<Attribute*>(grown);
    attributeCapacity = capacity;
    return true;
}

// Passes the white space from *p on, counting its line breaks (q moves
// with a refill); returns the unit after it.
XML_HOT_INLINE char16_t XmlReader::skipSpace(char16_t** pp, char16_t** qq) {
    char16_t c = **pp;
    if (c > u' ') return c;  // the common case: no space at all
    // Copies go to the calls, so that the callers' positions stay in
    // registers.
    char16_t *p = *pp, *q = qq ? *qq : nullptr;
    c = peek(&p, qq ? &q : nullptr);
    while (isSpace(c)) {
        if (c == u'\n' || c == u'\r')
            passLineBreak(&p, qq ? &q : nullptr);
        else
            ++p;
        c = peek(&p, qq ? &q : nullptr);
    }
    *pp = p;
    if (qq) *qq = q;
    return c;
}

// Reads a name from *pp (its first unit whatever it is), skips the white
// space after it and finishes it with a zero. *c receives the unit that
// follows (already overwritten in the buffer when no space came between).
XML_HOT_INLINE bool XmlReader::readName(char16_t** pp, char16_t* c, char16_t** nameEnd) {
    char16_t* p = *pp;
    char16_t ch = peek(&p);
    if (ch == 0) {
        *pp = p;
        if (!errorCode) fail(ErrorBadNameChar);
        return false;
    }
    // The first unit belongs to the name whatever it is; a line break
    // there still counts as one.
    if (ch == u'\n' || ch == u'\r')
        passLineBreak(&p);
    else
        ++p;
    for (;;) {
        while (dataEnd - p >= 8) {
            const int n = nameUnits(p);
            p += n;
            if (n < 8) {
                ch = *p;
                goto ended;
            }
        }
        ch = *p;
        if (isNameChar(ch)) {
            ++p;
            continue;
        }
        if (ch == 0 && p == dataEnd && !endOfInput && peekRefilling(&p, nullptr, nullptr, nullptr)) continue;
        break;
    }
ended:
    if (!endsName(ch)) {
        *pp = p;
        if (!errorCode) fail(ErrorBadNameChar);
        return false;
    }
    char16_t* end = p;
    ch = skipSpace(&p, &end);
    *pp = p;
    if (errorCode) return false;
    *end = 0;
    *nameEnd = end;
    *c = ch;
    return true;
}

// Decodes a text (delimiter '<') or an attribute value (delimiter the
// quote) in place from *p, which is where the writing starts. Returns the
// number of units written, -1 on an error; *p stops at the delimiter or
// the zero that ended the text. The written text is not yet finished.
int XmlReader::readValue(char16_t** p, char16_t delimiter, char16_t** written) {
    char16_t* w = *p;
    // Offsets from the start of the document survive a refill.
    const int64_t start = offsetOf(w);
    char16_t* s = *p;
    bool blank = true;
    for (;;) {
        plainRun(&s, &w, dataEnd, delimiter, &blank);
        char16_t c = *s;
        if (c < 0x80 && ((kClasses.of[c] & kTextStop) || c == delimiter)) {
            if (c == delimiter && c != u'&' && c != 0) break;
            if (c == 0) {
                if (s == dataEnd) {
                    char16_t *a = s, *b = w;
                    const bool more = refill(&a, &b);
                    s = a;
                    w = b;
                    if (more) continue;
                }
                if (errorCode) {
                    *p = s;
                    return -1;
                }
                break;
            }
            if (c == u'<') {
                if (delimiter == u'<') break;
                *w++ = c;
                ++s;
                blank = false;
                continue;
            }
            if (c == u'\n' || c == u'\r') {
                passLineBreak(&s, &w);
                *w++ = u'\n';
                continue;
            }
            // A reference.
            blank = false;
            ++s;
            c = peek(&s, &w);
            if (c == u'#') {
                ++s;
                c = peek(&s, &w);
                unsigned base = 10;
                if (c == u'x' || c == u'X') {
                    base = 16;
                    ++s;
                    c = peek(&s, &w);
                }
                unsigned value = 0;
                int digits = 0;
                for (;; ++digits) {
                    unsigned d;
                    if (c >= u'0' && c <= u'9')
                        d = c - u'0';
                    else if (base == 16 && c >= u'a' && c <= u'f')
                        d = c - u'a' + 10;
                    else if (base == 16 && c >= u'A' && c <= u'F')
                        d = c - u'A' + 10;
                    else
                        break;
                    value = value * base + d;
                    // Beyond the last character there is nothing to write.
                    if (value > 0x10FFFF) {
                        *p = s;
                        fail(ErrorBadReference);
                        return -1;
                    }
                    ++s;
                    c = peek(&s, &w);
                }
                if (c != u';' || digits == 0) {
                    *p = s;
                    if (!errorCode) fail(ErrorBadReference);
                    return -1;
                }
                ++s;
                if (value >= 0x10000) {
                    *w++ = char16_t(0xD800 + ((value - 0x10000) >> 10));
                    *w++ = char16_t(0xDC00 + (value & 0x3FF));
                } else {
                    // A lone surrogate stays one unit, so that two references
                    // can spell a pair.
                    *w++ = char16_t(value);
                }
                continue;
            }
            char16_t name[5];
            int n = 0;
            while (c != u';') {
                if (n == 4 || c >= 0x80 || !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
                    *p = s;
                    if (!errorCode) fail(ErrorBadReference);
                    return -1;
                }
                name[n++] = char16_t(c | 0x20);
                ++s;
                c = peek(&s, &w);
            }
            ++s;
            name[n] = 0;
            char16_t decoded = 0;
            auto is = [&](const char16_t* t) {
                int i = 0;
                for (; t[i]; ++i)
                    if (name[i] != t[i]) return false;
                return name[i] == 0;
            };
            if (is(u"amp")) decoded = u'&';
            else if (is(u"lt")) decoded = u'<';
            else if (is(u"gt")) decoded = u'>';
            else if (is(u"quot")) decoded = u'"';
            else if (is(u"apos")) decoded = u'\'';
            else if (is(u"nbsp")) decoded = u' ';
            else {
                *p = s;
                fail(ErrorBadReference);
                return -1;
            }
            *w++ = decoded;
            continue;
        }
        if (blank && c != u' ' && c != u'\t') blank = false;
        *w++ = c;
        ++s;
    }
    textIsBlank = blank ? 1 : 0;
    *p = s;
    *written = w;
    return int(offsetOf(w) - start);
}

int XmlReader::readText() {
    char16_t* p = cursor;
    char16_t* w = nullptr;
    const int n = readValue(&p, u'<', &w);
    if (n < 0) {
        cursor = p;
        return TokenError;
    }
    const char16_t stop = *p;  // '<' or the zero that ended the text
    tokenLength = n;
    *w = 0;
    cursor = p;
    pendingChar = stop;
    if (stop != 0 || n > 0) return token = TokenText;
    return token = TokenEndOfDocument;
}

// An end tag; cursor is at "<", "/" follows.
int XmlReader::readEndTag() {
    char16_t* p = cursor + 2;
    char16_t c = 0;
    char16_t* end = nullptr;
    if (!readName(&p, &c, &end)) {
        cursor = p;
        return TokenError;
    }
    if (c != u'>') {
        cursor = p;
        return fail(ErrorEndTagNotClosed);
    }
    ++p;
    cursor = p;
    tokenText += 2;
    tokenLength = int(end - tokenText);
    return token = TokenEnd;
}

// A start tag (kind 1) or a declaration (kind 5); cursor is at "<".
int XmlReader::readTag(int kind) {
    const int skip = kind == TokenStart ? 1 : 2;
    char16_t* p = cursor + skip;
    char16_t c = 0;
    char16_t* end = nullptr;
    if (!readName(&p, &c, &end)) {
        cursor = p;
        return TokenError;
    }
    const int nameLength = int(end - (tokenText + skip));
    const uint8_t blankOfText = textIsBlank;
    while (isNameChar(c)) {
        if (!addAttribute()) {
            cursor = p;
            return TokenError;
        }
        const int index = attributeCount;
        attributes[index] = Attribute{p, p, 0, 0};
        ++attributeCount;  // from here on a refill moves it
        char16_t* nameEnd = nullptr;
        if (!readName(&p, &c, &nameEnd)) {
            cursor = p;
            return TokenError;
        }
        attributes[index].nameLength = int(nameEnd - attributes[index].name);
        if (c != u'=') {
            cursor = p;
            return fail(ErrorMissingEquals);
        }
        ++p;
        c = skipSpace(&p);
        if (errorCode) {
            cursor = p;
            return TokenError;
        }
        if (c != u'\'' && c != u'"') {
            cursor = p;
            return fail(ErrorUnquotedValue);
        }
        const char16_t quote = c;
        ++p;
        attributes[index].value = p;
        char16_t* w = nullptr;
        char16_t* at = p;  // a copy: p itself stays in a register
        const int n = readValue(&at, quote, &w);
        p = at;
        if (n < 0) {
            cursor = p;
            return TokenError;
        }
        attributes[index].valueLength = n;
        c = *p;
        *w = 0;  // may overwrite the closing quote, already read into c
        if (c == quote) ++p;
        c = skipSpace(&p);
        if (errorCode) {
            cursor = p;
            return TokenError;
        }
    }
    textIsBlank = blankOfText;
    tokenText += skip;
    tokenLength = nameLength;
    if (kind == TokenDeclaration) {
        if (c == u'?') {
            ++p;
            c = peek(&p);
            if (c == u'>') {
                cursor = p + 1;
                return token = TokenDeclaration;
            }
        }
        cursor = p;
        return errorCode ? TokenError : fail(ErrorDeclarationNotClosed);
    }
    if (c == u'/') {
        pendingEnd = 1;
        ++p;
        c = peek(&p);
    }
    if (c != u'>') {
        pendingEnd = 0;
        cursor = p;
        return errorCode ? TokenError : fail(ErrorStartTagNotClosed);
    }
    cursor = p + 1;
    return token = TokenStart;
}

// A raw section; cursor is at "<" and the opener of kind matched.
int XmlReader::readRaw(int kind) {
    const RawKind& raw = kRawKinds[kind];
    rawOpener = kRawOpeners[kind];
    rawCloser = raw.closer;
    char16_t* p = cursor + 1 + raw.openerLength;
    const char16_t* closer = raw.closer;
    const bool doctype = kind == 1;
    char16_t* contentsEnd = nullptr;
    for (;;) {
        const char16_t c = *p;
        if (c == 0) {
            if (p == dataEnd && refill(&p)) continue;
            if (errorCode) {
                cursor = p;
                return TokenError;
            }
            // No closer: the section takes the rest of the input.
            contentsEnd = p;
            break;
        }
        if (c == u'\n' || c == u'\r') {
            passLineBreak(&p);
            continue;
        }
        if (doctype && closer[0] == u'>' && c == u'[') {
            closer = u"]>";
            rawCloser = closer;
        }
        if (c == closer[0] && matches(&p, closer)) {
            contentsEnd = p;
            p += length(closer);
            break;
        }
        if (errorCode) {
            cursor = p;
            return TokenError;
        }
        ++p;
    }
    cursor = p;
    // The kept text starts at the "<", so the contents keep their place
    // relative to it through every refill.
    tokenText += 1 + raw.openerLength;
    tokenLength = int(contentsEnd - tokenText);
    *contentsEnd = 0;
    return token = TokenRaw;
}

int XmlReader::next() {
    if (token == TokenError || token == TokenEndOfDocument) return token;
    if (pendingEnd) {
        pendingEnd = 0;
        return token = TokenEnd;
    }
    if (token == 0 && !startDocument(guessForXml)) return TokenError;
    attributeCount = 0;
    rawOpener = rawCloser = nullptr;

    char16_t* p = cursor;
    tokenText = p;
    char16_t c;
    if (pendingChar != -1) {
        c = char16_t(pendingChar);
        pendingChar = -1;
    } else {
        c = peek(&p);
        if (errorCode) return TokenError;
        cursor = tokenText = p;
    }
    if (c == 0) return token = TokenEndOfDocument;
    if (c != u'<') return readText();

    char16_t* q = p + 1;
    const char16_t d = peek(&q, &p);
    if (errorCode) return TokenError;
    cursor = p;  // tokenText moved with it
    if (d == u'/') return readEndTag();
    if (d == u'?') return readTag(TokenDeclaration);
    if (d == u'!' || d == u'P' || d == u's' || d == u'S') {
        for (int kind = 0; kind < int(sizeof(kRawKinds) / sizeof(kRawKinds[0])); ++kind) {
            if (kRawKinds[kind].opener[0] != d) continue;
            char16_t* at = cursor + 1;
            const bool hit = matches(&at, kRawKinds[kind].opener);
            if (errorCode) return TokenError;
            cursor = at - 1;
            if (hit) return readRaw(kind);
        }
    }
    return readTag(TokenStart);
}
