/*
 * Turns buffered JSON text into tokens, decoding strings in place. next() gives scan a local
 * position; scan acts on one character and calls the scanners for names, strings, words and bare
 * values. Open members and items sit on a name stack, so that an end token can give back the name
 * it closes. pendingChar and emptyObjectPending carry work over to the next call. Since a refill
 * moves the buffered text, positions that must survive it are passed along, and tokenText points
 * outside the buffer only once the token's white space has been skipped.
 */
#include "readers/json_reader.h"

#include "readers/encoding_guess.h"

#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int kNameStackInitial = 512;

const char16_t kEmpty[] = u"";
const char16_t kTrue[] = u"true";
const char16_t kFalse[] = u"false";
const char16_t kNull[] = u"null";
const char16_t kNan[] = u"nan";
const char16_t kInf[] = u"inf";
const char16_t kMinusInf[] = u"-inf";
const char16_t kEmptyKey[] = u"_";

// Units that end the plain run of a string: the quote, the backslash, line
// breaks and zero (the end of the text).
struct StringStops {
    bool stop[128] = {};
    constexpr StringStops() : stop() {
        stop[0] = stop[u'"'] = stop[u'\\'] = stop[u'\n'] = stop[u'\r'] = true;
    }
};
constexpr StringStops kStringStops;

// The range test must come first: the table has 128 entries, and units from 128 up are plain.
inline bool isStringPlain(char16_t c) { return c >= 128 || !kStringStops.stop[c]; }

// The first unit from r on that ends a plain run. The zero at the end of
// the decoded text ends every run.
inline char16_t* plainRun(char16_t* r, const char16_t* end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const __m128i lf = _mm_set1_epi16(u'\n');
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i zero = _mm_setzero_si128();
    // Eight units are loaded at a time only while that many remain before end; the loop below
    // takes the rest one by one.
    while (end - r >= 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)),
                                   _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, cr)),
                                                _mm_cmpeq_epi16(v, zero)));
        int mask = _mm_movemask_epi8(hit);
        // The mask has two bits for each unit, so the lowest set bit is halved: a quote in the
        // fourth unit sets bits 6 and 7, and 6 >> 1 is 3.
        if (mask) return r + (__builtin_ctz(unsigned(mask)) >> 1);
        r += 8;
    }
#else
    (void)end;
#endif
    while (isStringPlain(*r)) ++r;
    return r;
}

inline bool isNumberChar(char16_t c) {
    return (c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || c == u'+' || c == u'-';
}

// What may follow a value: white space, a separator, a closing bracket or
// the end of the text.
inline bool isValueEnd(char16_t c) {
    return c == 0 || c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u',' || c == u'}' || c == u']';
}

inline char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Expects a hex digit in either case: 'F' is 70 - 55 = 15, 'f' is 102 - 87 = 15.
inline unsigned hexDigit(char16_t c) {
    if (c <= u'9') return unsigned(c) - 48;
    if (c < u'a') return unsigned(c) - 55;
    return unsigned(c) - 87;
}

// Helpers that run once per token: inlined into next().
#if defined(__GNUC__)
#define JSON_HOT_INLINE inline __attribute__((always_inline))
#else
#define JSON_HOT_INLINE inline
#endif

}  // namespace

JsonReader::JsonReader(ByteSource* source, int bufferBytes) : StreamingReader(source, bufferBytes) {
    setArrayItemName(u"a");
    nameStack = static_cast<char*>(std::malloc(kNameStackInitial));
    // If the allocation failed, nameStack stays null and the first push tries again through
    // pushGrowing.
    if (nameStack) {
        nameStackBytes = kNameStackInitial;
        nameSlots()[0] = reinterpret_cast<char16_t*>(nameStack + nameStackBytes);
    }
}

JsonReader::~JsonReader() {
    std::free(itemName);
    std::free(nameStack);
}

int JsonReader::reset() {
    StreamingReader::reset();
    pendingChar = -1;
    emptyObjectPending = 0;
    // Depth zero drops all names at once; the block and its slot 0 stay valid for the next
    // document.
    nameDepth = 0;
    return 0;
}

// Frees the old copy first, so name must not point into it, and pointers from arrayItemName() or
// an item's token end here. If the allocation fails there is no item name, as with null.
void JsonReader::setArrayItemName(const char16_t* name) {
    std::free(itemName);
    itemName = nullptr;
    itemNameLength = 0;
    if (!name) return;
    int n = 0;
    while (name[n]) ++n;
    itemName = static_cast<char16_t*>(std::malloc((std::size_t(n) + 1) * 2));
    if (!itemName) return;
    std::memcpy(itemName, name, (std::size_t(n) + 1) * 2);
    itemNameLength = n;
}

JSON_HOT_INLINE bool JsonReader::push(const char16_t* name, int length) {
    if (nameStack) {
        std::size_t need = (std::size_t(length) + 1) * 2;
        char16_t** s = nameSlots();
        char* top = reinterpret_cast<char*>(s[nameDepth]);
        // The new name needs slot nameDepth + 1, so the slots must reach to nameDepth + 2 entries.
        // At depth 0 with 8-byte pointers they take 16 bytes of the 512; "id" needs 6 bytes with
        // its zero and lands at offset 506.
        char* slotEnd = nameStack + sizeof(char16_t*) * (std::size_t(nameDepth) + 2);
        if (top - slotEnd >= std::ptrdiff_t(need)) {
            auto* at = reinterpret_cast<char16_t*>(top - need);
            if (length > 16)
                std::memcpy(at, name, std::size_t(length) * 2);
            else
                for (int i = 0; i < length; ++i) at[i] = name[i];
            at[length] = 0;
            s[++nameDepth] = at;
            return true;
        }
    }
    // No block yet, or the names would run into the slots: take the path that allocates.
    return pushGrowing(name, length);
}

bool JsonReader::pushGrowing(const char16_t* name, int length) {
    std::size_t need = (std::size_t(length) + 1) * 2;
    // After growing, the fit is tested again, since a long name may need more than one doubling.
    for (;;) {
        if (nameStack) {
            char16_t** s = nameSlots();
            char* top = reinterpret_cast<char*>(s[nameDepth]);
            char* slotEnd = nameStack + sizeof(char16_t*) * (std::size_t(nameDepth) + 2);
            if (top - slotEnd >= std::ptrdiff_t(need)) {
                auto* at = reinterpret_cast<char16_t*>(top - need);
                std::memcpy(at, name, std::size_t(length) * 2);
                at[length] = 0;
                s[++nameDepth] = at;
                return true;
            }
        }
        // Double the block: the names move to its new end, the slots with
        // them.
        std::int64_t bigger = nameStackBytes ? std::int64_t(nameStackBytes) * 2 : kNameStackInitial;
        // The size is stored in 32 bits. A false return leaves the old block and its names as they
        // were; the scanners report it as ErrorNoMemory.
        if (bigger > 0x7FFFFFFF) return false;
        char* block = static_cast<char*>(std::malloc(std::size_t(bigger)));
        if (!block) return false;
        char* newEnd = block + bigger;
        auto** ns = reinterpret_cast<char16_t**>(block);
        if (nameStack) {
            char16_t** s = nameSlots();
            char* oldEnd = nameStack + nameStackBytes;
            char* top = reinterpret_cast<char*>(s[nameDepth]);
            std::size_t used = std::size_t(oldEnd - top);
            std::memcpy(newEnd - used, top, used);
            // Each name keeps its distance from the block's end, so one shift corrects all slots:
            // going from 512 to 1024 bytes, a name at offset 506 moves to 1018.
            std::ptrdiff_t shift = newEnd - oldEnd;
            for (int i = 1; i <= nameDepth; ++i)
                ns[i] = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(s[i]) + shift);
            std::free(nameStack);
        } else {
            nameDepth = 0;
        }
        ns[0] = reinterpret_cast<char16_t*>(newEnd);
        nameStack = block;
        nameStackBytes = std::int32_t(bigger);
    }
}

JSON_HOT_INLINE JsonReader::PopKind JsonReader::pop() {
    if (nameDepth == 0) {
        // A closing with nothing open: an end without a name.
        tokenText = const_cast<char16_t*>(kEmpty);
        tokenLength = 0;
        return PopNone;
    }
    char16_t** s = nameSlots();
    char16_t* name = s[nameDepth];
    // Names lie back to back, so the length is the gap to the previous slot's address less the
    // zero. "id" at offset 506 of 512 gives 6 bytes, 3 units, length 2.
    int length = int(s[nameDepth - 1] - name) - 1;
    --nameDepth;
    // Length zero can only mean an array item, because readMemberName stores an empty key as "_".
    if (length == 0) {
        tokenText = itemName;
        tokenLength = itemNameLength;
        return PopItem;
    }
    // The characters stay in the block after the pop, so the token's text holds until the next
    // push writes over them or moves the block.
    tokenText = name;
    tokenLength = length;
    return PopMember;
}

void JsonReader::skipWhiteSlow(char16_t** p, char16_t** q) {
    for (;;) {
        char16_t c = **p;
        if (c == u' ' || c == u'\t') {
            ++*p;
        } else if (c == u'\n' || c == u'\r') {
            passLineBreak(p, q);
        } else if (c == 0 && *p == dataEnd && !endOfInput) {
            // A zero at dataEnd is the end of the buffered part, not of the document, while input
            // remains. The refill moves p and q, and the loop looks again.
            if (!refill(p, q)) return;
        } else {
            return;
        }
    }
}

JSON_HOT_INLINE int JsonReader::readMemberName(char16_t** p) {
    skipWhite(p);
    char16_t c = peek(p);
    if (c == u'}') {
        // White space after an empty object is skipped like after any other
        // value; left there it would read as an empty bare value.
        ++*p;
        skipWhite(p);
        tokenText = const_cast<char16_t*>(kEmpty);
        tokenLength = 0;
        // Nothing was pushed for {}, so its end must come from this flag in next() and not from
        // pop.
        emptyObjectPending = 1;
        return TokenStart;
    }
    // peek may have met a read error; that one is reported in preference to the syntax error.
    if (c != u'"') return errorCode ? fail(errorCode) : fail(ErrorUnquotedValue);
    ++*p;
    readString(p);
    // The copy is made before the colon is looked for, as that may refill the buffer the key was
    // decoded in. "_" keeps an empty key apart from an array item, whose stack entry is empty.
    bool pushed = tokenLength ? push(tokenText, tokenLength) : push(kEmptyKey, 1);
    if (!pushed) return fail(ErrorNoMemory);
    // push may have moved the block and stores its own copy, so address and length are taken from
    // the slots.
    char16_t** s = nameSlots();
    tokenText = s[nameDepth];
    tokenLength = int(s[nameDepth - 1] - tokenText) - 1;
    char16_t* key = tokenText;
    int keyLength = tokenLength;
    // The key lives on the name stack now: the buffer keeps nothing.
    tokenText = nullptr;
    skipWhite(p);
    if (peek(p) != u':') return errorCode ? fail(errorCode) : fail(ErrorJsonMemberColon);
    ++*p;
    skipWhite(p);
    tokenText = key;
    tokenLength = keyLength;
    return TokenStart;
}

JSON_HOT_INLINE int JsonReader::readWord(char16_t** p, const char16_t* word, int length, int error) {
    // Starts at 1 because the caller has matched and consumed the first letter.
    for (int i = 1; i < length; ++i) {
        if (peek(p) != word[i]) return errorCode ? fail(errorCode) : fail(error);
        ++*p;
    }
    // The word must end here: "true]" passes, "truex" is an error.
    if (!isValueEnd(peek(p))) return errorCode ? fail(errorCode) : fail(error);
    // The white space is skipped first: the word is a fixed text outside
    // the buffer, which a refill would not leave in place.
    skipWhite(p);
    tokenText = const_cast<char16_t*>(word);
    tokenLength = length;
    return TokenText;
}

// The value starts at tokenText, its first character already consumed.
int JsonReader::readBareValue(char16_t** p) {
    // Goes back to the consumed first character so that it is checked too. One that starts no
    // value, such as x, stops the scan at once and fails the value-end test below.
    char16_t* q = tokenText;
    for (;;) {
        while (isNumberChar(*q)) ++q;
        // A number split between two reads goes on after the refill, which keeps the text from
        // tokenText on.
        if (*q == 0 && q == dataEnd && !endOfInput && refill(&q)) continue;
        break;
    }
    const char16_t* fixed = nullptr;
    int fixedLength = 0;
    char16_t c = *q;
    if (c == u'N' || c == u'n') {
        ++q;
        if (lower(peek(&q)) != u'a') return errorCode ? fail(errorCode) : fail(ErrorJsonAfterValue);
        ++q;
        if (lower(peek(&q)) != u'n') return errorCode ? fail(errorCode) : fail(ErrorJsonAfterValue);
        ++q;
        fixed = kNan;
        fixedLength = 3;
    } else if (c == u'I' || c == u'i') {
        // The loop above has already passed the sign, so the first character tells "-inf" from
        // "inf".
        bool negative = *tokenText == u'-';
        ++q;
        if (lower(peek(&q)) != u'n') return errorCode ? fail(errorCode) : fail(ErrorJsonAfterValue);
        ++q;
        if (lower(peek(&q)) != u'f') return errorCode ? fail(errorCode) : fail(ErrorJsonAfterValue);
        ++q;
        // t tries for the long form while q waits after "inf"; peek gets both, as a refill moves
        // them. A partial match leaves q in place, so "infin" fails the value-end test.
        char16_t* t = q;
        static const char16_t kInity[] = u"inity";
        int matched = 0;
        while (matched < 5 && lower(peek(&t, &q)) == kInity[matched]) {
            ++t;
            ++matched;
        }
        if (matched == 5) q = t;
        fixed = negative ? kMinusInf : kInf;
        fixedLength = negative ? 4 : 3;
    }
    if (!isValueEnd(peek(&q))) return errorCode ? fail(errorCode) : fail(ErrorJsonAfterValue);
    char16_t* valueEnd = q;
    if (fixed) {
        // With a fixed text nothing in the buffer needs keeping, and tokenText is set after the
        // last possible refill.
        tokenText = nullptr;
        skipWhite(&q);
        tokenText = const_cast<char16_t*>(fixed);
        tokenLength = fixedLength;
    } else {
        tokenLength = int(valueEnd - tokenText);
        skipWhite(&q, &valueEnd);
    }
    // The zero that ends the value may fall on the separator itself: in [12,3] it replaces the
    // comma after 12. The character is therefore fetched first and handed to the next scan in
    // pendingChar, with the position moved past it.
    char16_t next = *q;
    if (!fixed) *valueEnd = 0;
    if (next) {
        pendingChar = next;
        ++q;
    }
    *p = q;
    return TokenText;
}

void JsonReader::readString(char16_t** pp) {
    // r reads and w writes; both stay in registers except around the calls
    // that may refill the buffer and move them.
    char16_t* r = *pp;
    tokenText = r;
    // The common string has no escape: scan it without writing.
    r = plainRun(r, dataEnd);
    // w falls behind r at the first escape. No escape yields more units than it takes up, so
    // writing cannot overtake reading.
    char16_t* w = r;
    for (;;) {
        char16_t c = *r;
        if (c == u'"') break;
        if (c == 0) {
            // At dataEnd with input left, the string goes on in the next read, and both positions
            // move with the text.
            if (r != dataEnd || endOfInput) break;
            char16_t *rr = r, *ww = w;
            bool more = refill(&rr, &ww);
            r = rr;
            w = ww;
            if (!more) break;
        } else if (c == u'\n' || c == u'\r') {
            char16_t *rr = r, *ww = w;
            passLineBreak(&rr, &ww);
            r = rr;
            w = ww;
            *w++ = u'\n';
        } else {
            // A backslash.
            char16_t *rr = r + 1, *ww = w;
            // The character after the backslash may not be in the buffer yet; peek fetches it and
            // moves w along.
            char16_t e = peek(&rr, &ww);
            r = rr;
            w = ww;
            if (e == 0) break;
            switch (e) {
            case u'"':
            case u'/':
            case u'\\':
                *w++ = e;
                ++r;
                break;
            case u'b': *w++ = 8; ++r; break;
            case u'f': *w++ = 12; ++r; break;
            case u'n': *w++ = 10; ++r; break;
            case u'r': *w++ = 13; ++r; break;
            case u't': *w++ = 9; ++r; break;
            case u'u': {
                unsigned value = 0;
                int i = 0;
                for (; i < 4; ++i) {
                    ++r;
                    char16_t d = *r;
                    if (d == 0) {
                        rr = r;
                        ww = w;
                        d = peek(&rr, &ww);
                        r = rr;
                        w = ww;
                        if (d == 0) break;
                    }
                    value = (value << 4) + hexDigit(d);
                }
                if (i < 4) goto done;  // cut off at the end of the text
                ++r;
                value &= 0xFFFF;
                *w++ = value ? char16_t(value) : u' ';
                break;
            }
            case u'\n':
            case u'\r':
                // An escaped line break yields nothing but is still a line.
                passLineBreak(&rr, &ww);
                r = rr;
                w = ww;
                break;
            default:
                // An unknown escape yields nothing.
                ++r;
                break;
            }
        }
        char16_t* stop = plainRun(r, dataEnd);
        std::size_t n = std::size_t(stop - r);
        // Closes the gap that escapes have left: in a\nb the escape shrinks from two units to one,
        // so b moves down by one. Source and target can overlap, hence memmove.
        if (w != r) std::memmove(w, r, n * 2);
        w += n;
        r = stop;
    }
done:
    // Must be read before the zero is written: without escapes w equals r, and the zero lands on
    // the closing quote.
    bool closed = *r == u'"';
    *w = 0;
    tokenLength = int(w - tokenText);
    if (closed) ++r;
    *pp = r;
}

JSON_HOT_INLINE int JsonReader::otherValue(char16_t** p, char16_t c) {
    switch (c) {
    case u't':
        return readWord(p, kTrue, 4, ErrorJsonTrue);
    case u'f':
        return readWord(p, kFalse, 5, ErrorJsonFalse);
    case u'n': {
        // "nan" is a NaN, not a broken null. The value starts at the
        // consumed character, which a refill must keep.
        tokenText = *p - 1;
        char16_t a = peek(p);
        if (a == u'a' || a == u'A') return readBareValue(p);
        tokenText = nullptr;
        return readWord(p, kNull, 4, ErrorJsonNull);
    }
    // Numbers, NaN with a capital N and infinities, but also characters that start no value, which
    // readBareValue turns into an error.
    default:
        tokenText = *p - 1;
        return readBareValue(p);
    }
}

JSON_HOT_INLINE int JsonReader::scan(char16_t** p) {
    char16_t c;
    tokenText = nullptr;
    // Either the character a bare value looked ahead to, or the bracket a comma left behind. The
    // position is already past it.
    if (pendingChar != -1) {
        c = char16_t(pendingChar);
        pendingChar = -1;
    } else {
        c = peek(p);
        // Zero also comes back after a failed read; next() then finds errorCode set and reports
        // the error.
        if (!c) return TokenEndOfDocument;
        ++*p;
    }
    switch (c) {
    case u'{':
        return readMemberName(p);
    case u'[':
        skipWhite(p);
        // The empty name marks the entry as an item for pop.
        if (!push(kEmpty, 0)) return fail(ErrorNoMemory);
        tokenText = itemName;
        tokenLength = itemNameLength;
        return TokenStart;
    // A comma both ends one element and starts the next, which takes two tokens. In {"a":1,"b":2}
    // it returns the end of a and leaves a '{' pending, so the next scan reads "b" as a member
    // name; in an array a '[' starts the next item.
    case u',': {
        skipWhite(p);
        PopKind kind = pop();
        if (kind == PopMember) pendingChar = u'{';
        else if (kind == PopItem) pendingChar = u'[';
        return TokenEnd;
    }
    case u'}':
    case u']':
        // White space goes first, since pop points tokenText at a name outside the buffer.
        skipWhite(p);
        pop();
        return TokenEnd;
    case u'"':
        readString(p);
        skipWhite(p);
        return TokenText;
    default:
        return otherValue(p, c);
    }
}

// otherValue is inlined and defined in this unit only; this gives other units a function they can
// call.
int JsonReader::readOtherValue(char16_t** p, char16_t c) { return otherValue(p, c); }

int JsonReader::next() {
    // An error or the end of the document is final: further calls repeat it without reading.
    if (token == TokenError || token == TokenEndOfDocument) return token;
    if (emptyObjectPending) {
        emptyObjectPending = 0;
        tokenText = const_cast<char16_t*>(kEmpty);
        tokenLength = 0;
        return token = TokenEnd;
    }
    // The first call opens the input and picks the encoding. Leading white space is skipped only
    // here, as the scanners skip what follows their own token.
    if (token == TokenNone) {
        if (!startDocument(guessJsonEncoding)) return fail(errorCode ? errorCode : int(ErrorEmptyInput));
        tokenText = nullptr;
        char16_t* p = cursor;
        skipWhite(&p);
        cursor = p;
    }
    // The scanners work on a local position: a refill moves the positions
    // it is given, and cursor is stored back once the token is read.
    char16_t* p = cursor;
    int t = scan(&p);
    cursor = p;
    if (t == TokenError) return t;
    // A read can fail after a complete token, while the white space behind it is skipped; the
    // error then replaces the token.
    if (errorCode) return fail(errorCode);
    return token = t;
}
