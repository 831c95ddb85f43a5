#pragma once
// The host's cell format. A text cell is a length prefix of L (UTF-16 units
// + 1) in 7-bit groups, least significant first, the last byte with bit 7
// set, then the L units little-endian, the last one zero. 0x80 alone is the
// missing value. Integer cells hold a 32-bit value and double cells an
// 8-byte double, all bits set meaning missing.
#include <QString>
#include <cstdint>
#include <cstring>

namespace cell {

constexpr uint32_t kMissingInt = 0xFFFFFFFFu;
// The four-byte prefix holds L up to 2^28 - 1: a text has fewer units.
constexpr uint32_t kMaxL = (1u << 28) - 1;
constexpr uint32_t kMaxTextUnits = kMaxL - 1;

// Bytes of the prefix for L; the writer's threshold is 127 at every step.
inline int prefixLength(uint32_t L) {
    if (L < 127) return 1;
    uint32_t q = L / 128;
    if (q < 127) return 2;
    uint32_t r = q / 128;
    if (r < 127) return 3;
    return 4;
}

// The bytes a writer puts where a prefix would go when L is past kMaxL:
// four bytes without bit 7, which no valid prefix has, so the cell is never
// read as a shorter text.
constexpr unsigned char kTooLongByte = 0x7F;

// Writes the prefix of L at p; returns the bytes written.
inline int writePrefix(unsigned char* p, uint32_t L) {
    if (L > kMaxL) { p[0] = p[1] = p[2] = p[3] = kTooLongByte; return 4; }
    if (L < 127) { p[0] = static_cast<unsigned char>(L + 128); return 1; }
    p[0] = L % 128; uint32_t q = L / 128;
    if (q < 127) { p[1] = static_cast<unsigned char>(q + 128); return 2; }
    p[1] = q % 128; uint32_t r = q / 128;
    if (r < 127) { p[2] = static_cast<unsigned char>(r + 128); return 3; }
    p[2] = r % 128; p[3] = static_cast<unsigned char>(r / 128 + 128);
    return 4;
}

// Reads a prefix; returns L and sets *used to the prefix bytes. Four bytes
// without an end byte are no prefix: L is 0 (see isInvalidText).
inline uint32_t readPrefix(const unsigned char* p, int* used) {
    uint32_t L = 0, mul = 1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] & 0x80) { L += (p[i] - 128u) * mul; if (used) *used = i + 1; return L; }
        L += p[i] * mul; mul *= 128;
    }
    if (used) *used = 4;
    return 0;
}

// A text cell whose prefix does not end within four bytes: what the writers
// leave for a text longer than the format carries.
inline bool isInvalidText(const char* c) {
    if (!c) return false;
    for (int i = 0; i < 4; ++i)
        if (static_cast<unsigned char>(c[i]) & 0x80) return false;
    return true;
}

// Writes a whole text cell (prefix, units, final zero) at p; returns bytes.
// A text of more than kMaxTextUnits units gets the four bytes of an invalid
// prefix and nothing else: the host refuses such a cell rather than cut it.
inline int writeText(char* p, const char16_t* s, uint32_t units) {
    if (units > kMaxTextUnits) return writePrefix(reinterpret_cast<unsigned char*>(p), kMaxL + 1);
    int n = writePrefix(reinterpret_cast<unsigned char*>(p), units + 1);
    std::memcpy(p + n, s, units * 2);
    p[n + units * 2] = 0; p[n + units * 2 + 1] = 0;
    return n + int(units + 1) * 2;
}

inline bool isMissingText(const char* c) { return !c || static_cast<unsigned char>(c[0]) == 0x80; }

// Reads a text cell; the missing value gives a null QString.
inline QString readText(const char* c) {
    if (isMissingText(c)) return QString();
    int used = 0;
    uint32_t L = readPrefix(reinterpret_cast<const unsigned char*>(c), &used);
    if (L <= 1) return QString(QLatin1String(""));
    QString s(int(L - 1), Qt::Uninitialized);
    std::memcpy(s.data(), c + used, (L - 1) * 2);
    return s;
}

inline bool isMissingInt(const char* c) {
    if (!c) return true;
    uint32_t v; std::memcpy(&v, c, 4); return v == kMissingInt;
}
inline uint32_t readInt(const char* c) { uint32_t v; std::memcpy(&v, c, 4); return v; }
inline bool isMissingDouble(const char* c) {
    if (!c) return true;
    uint64_t v; std::memcpy(&v, c, 8); return v == ~uint64_t(0);
}
inline double readDouble(const char* c) { double v; std::memcpy(&v, c, 8); return v; }

// Shared constant cells.
extern const char kMissingCell[1];
extern const char kEmptyCell[3];
// The cell of a text too long for the format (an invalid prefix).
extern const char kTooLongCell[4];

}  // namespace cell
