#include "readers/bytes_to_wide_source.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "readers/memory_byte_source.h"
#include "text_encoding.h"

#include <typeinfo>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Sequences need up to 4 raw bytes; a smaller buffer could never decode one.
constexpr int kMinRawBytes = 8;

// A code point as one or two units. Returns the units written (1 or 2);
// when only one unit of room is left, the second goes to *held.
inline char16_t* putCodePoint(unsigned cp, char16_t* o, char16_t* oe, char16_t* held) {
    if (cp < 0x10000) {
        *o++ = char16_t(cp);
        return o;
    }
    if (cp > 0x10FFFF) {  // no such character: the pair formula would give garbage
        *o++ = 0xFFFD;
        return o;
    }
    const char16_t hi = char16_t(0xD800 + ((cp - 0x10000) >> 10));
    const char16_t lo = char16_t(0xDC00 + (cp & 0x3FF));
    *o++ = hi;
    if (o < oe)
        *o++ = lo;
    else
        *held = lo;
    return o;
}

// Widens the bytes from s on while they are ASCII and not zero, writing at
// most up to oe; returns where it stopped: at the first other byte, or
// within sixteen bytes of either end, where the caller goes on one byte at
// a time. Whole blocks are written: units past the ones it reports lie in
// the caller's room and are overwritten by what follows.
inline const unsigned char* widenAscii(const unsigned char* s, const unsigned char* e, char16_t** out,
                                       char16_t* oe) {
    char16_t* o = *out;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    while (e - s >= 16 && oe - o >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
        // Bit 7 set, or a zero byte: the plain run ends in this block.
        const unsigned stop = unsigned(_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero))));
        if (stop) {
            const int k = __builtin_ctz(stop);
            s += k;
            o += k;
            break;
        }
        s += 16;
        o += 16;
    }
#else
    while (e - s >= 8 && oe - o >= 8) {
        uint64_t w;
        std::memcpy(&w, s, 8);
        for (int k = 0; k < 8; ++k) o[k] = char16_t(s[k]);
        // Some byte has bit 7 set or is zero: find the first.
        const uint64_t high = 0x8080808080808080ull;
        if ((w & high) || ((w - 0x0101010101010101ull) & ~w & high)) {
            int k = 0;
            while (s[k] < 0x80 && s[k] != 0) ++k;
            s += k;
            o += k;
            break;
        }
        s += 8;
        o += 8;
    }
#endif
    *out = o;
    return s;
}

}  // namespace

BytesToWideSource::~BytesToWideSource() { std::free(buffer); }

void BytesToWideSource::freeBuffer() {
    std::free(buffer);
    buffer = nullptr;
    bufferBytes = 0;
    pending = 0;
    heldUnit = 0;
}

void BytesToWideSource::reset() {
    pending = 0;
    heldUnit = 0;
}

void BytesToWideSource::setBufferSize(int bytes) {
    int size = bytes / 2;
    if (size < kMinRawBytes) size = kMinRawBytes;
    if (size < pending) size = pending;
    if (size == bufferBytes && buffer) return;
    void* grown = std::realloc(buffer, size_t(size));
    if (!grown) return;  // keep the old block; read() works within it
    buffer = static_cast<unsigned char*>(grown);
    bufferBytes = size;
}

int BytesToWideSource::decode(const unsigned char* from, int count, char16_t* out, int maxUnits, int* consumed) {
    const unsigned char* s = from;
    const unsigned char* const e = from + count;
    char16_t* o = out;
    char16_t* const oe = out + maxUnits;
    switch (decodeMode) {
    case 1:  // UTF-32 little-endian; trailing bytes of a partial unit wait
        while (e - s >= 4 && o < oe) {
            const unsigned cp = unsigned(s[0]) | (unsigned(s[1]) << 8) | (unsigned(s[2]) << 16) |
                                (unsigned(s[3]) << 24);
            s += 4;
            o = putCodePoint(cp, o, oe, &heldUnit);
            if (cp == 0) break;
            if (heldUnit) break;
        }
        break;
    case 4: {  // the system code page: one byte, one unit
        const char16_t* table = platform::codePageTable();
        while (s < e && o < oe) {
            const unsigned char c = *s++;
            *o++ = table[c];
            if (c == 0) break;
        }
        break;
    }
    default:  // UTF-8, lenient
        while (s < e && o < oe) {
            // Runs of ASCII are the common case: widened sixteen bytes at a
            // time up to the first byte with bit 7 set or zero.
            s = widenAscii(s, e, &o, oe);
            if (s >= e || o >= oe) break;
            unsigned c = *s;
            if (c < 0x80) {
                *o++ = char16_t(c);
                ++s;
                if (c == 0) break;
                continue;
            }
            int len;
            if (c < 0xC0 || c >= 0xF5) {
                // A stray continuation byte or a byte that opens nothing
                // stands for the character of the same number.
                *o++ = char16_t(c);
                ++s;
                continue;
            }
            len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (e - s < len) break;  // the rest of the sequence comes with a later read
            unsigned cp;
            if (len == 2)
                cp = ((c & 0x1F) << 6) | (s[1] & 0x3F);
            else if (len == 3)
                cp = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
            else
                cp = ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
            s += len;
            o = putCodePoint(cp, o, oe, &heldUnit);
            if (cp == 0 || heldUnit) break;
        }
        break;
    }
    *consumed = int(s - from);
    return int(o - out);
}

int BytesToWideSource::read(char* destination, int maxBytes) {
    if (maxBytes < 2) return 0;
    char16_t* out = reinterpret_cast<char16_t*>(destination);
    const int maxUnits = maxBytes / 2;
    int written = 0;
    if (heldUnit) {
        out[written++] = heldUnit;
        heldUnit = 0;
        if (written == maxUnits) return 2 * written;
    }
    if (!buffer) {
        setBufferSize(maxBytes);
        if (!buffer) return -1;
    }
    // Raw bytes to hold: half the request, but never so few that a pending
    // sequence could not be completed, and never more than the buffer.
    int limit = maxBytes / 2;
    if (limit < 4) limit = 4;
    if (limit > bufferBytes) limit = bufferBytes;
    for (;;) {
        int got = 0;
        const int want = limit - pending;
        if (pending == 0 && want > 0 && sourcePtr && typeid(*sourcePtr) == typeid(MemoryByteSource)) {
            // Bytes in memory are decoded where they lie. The source moves
            // on as if they had been copied, and what is left undecoded is
            // kept as pending, exactly as after a copy.
            auto* memory = static_cast<MemoryByteSource*>(sourcePtr);
            if (!memory->cur || !memory->end || memory->cur >= memory->end) return 2 * written;
            const long long left = memory->end - memory->cur;
            got = left < want ? int(left) : want;
            const auto* from = reinterpret_cast<const unsigned char*>(memory->cur);
            memory->cur += got;
            int consumed = 0;
            written += decode(from, got, out + written, maxUnits - written, &consumed);
            pending = got - consumed;
            if (pending > 0) std::memcpy(buffer, from + consumed, size_t(pending));
            if (written > 0) return 2 * written;
            continue;
        }
        if (want > 0 && sourcePtr) {
            got = sourcePtr->read(reinterpret_cast<char*>(buffer) + pending, want);
            if (got < 0) return -1;
            if (got > want) got = want;
            pending += got;
        }
        if (pending == 0) return 2 * written;
        int consumed = 0;
        written += decode(buffer, pending, out + written, maxUnits - written, &consumed);
        if (consumed > 0) {
            pending -= consumed;
            if (pending > 0) std::memmove(buffer, buffer + consumed, size_t(pending));
        }
        if (written > 0) return 2 * written;
        // Nothing decoded: an incomplete sequence waits for more bytes.
        if (got == 0) return 0;
    }
}
