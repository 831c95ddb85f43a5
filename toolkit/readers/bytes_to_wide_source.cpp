#include "readers/bytes_to_wide_source.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text_encoding.h"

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

int BytesToWideSource::decode(char16_t* out, int maxUnits, int* consumed) {
    const unsigned char* s = buffer;
    const unsigned char* const e = buffer + pending;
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
            unsigned c = *s;
            if (c < 0x80) {
                if (c == 0) {
                    *o++ = 0;
                    ++s;
                    break;
                }
                // Runs of ASCII are the common case: eight bytes at a time
                // while none has bit 7 set or is zero.
                while (e - s >= 8 && oe - o >= 8) {
                    uint64_t w;
                    std::memcpy(&w, s, 8);
                    const uint64_t high = 0x8080808080808080ull;
                    if ((w & high) || ((w - 0x0101010101010101ull) & ~w & high)) break;
                    for (int k = 0; k < 8; ++k) o[k] = char16_t(s[k]);
                    s += 8;
                    o += 8;
                }
                if (s >= e || o >= oe) continue;
                c = *s;
                if (c >= 0x80 || c == 0) continue;
                do {
                    *o++ = char16_t(c);
                    ++s;
                } while (s < e && o < oe && (c = *s) < 0x80 && c != 0);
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
    *consumed = int(s - buffer);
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
        if (want > 0 && sourcePtr) {
            got = sourcePtr->read(reinterpret_cast<char*>(buffer) + pending, want);
            if (got < 0) return -1;
            if (got > want) got = want;
            pending += got;
        }
        if (pending == 0) return 2 * written;
        int consumed = 0;
        written += decode(out + written, maxUnits - written, &consumed);
        if (consumed > 0) {
            pending -= consumed;
            if (pending > 0) std::memmove(buffer, buffer + consumed, size_t(pending));
        }
        if (written > 0) return 2 * written;
        // Nothing decoded: an incomplete sequence waits for more bytes.
        if (got == 0) return 0;
    }
}
