#include "text_encoding.h"

namespace platform {

namespace {

// Windows-1252. The five bytes that the code page leaves undefined (81, 8D,
// 8F, 90, 9D) map to the control character of the same number, as the
// Windows conversion does.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct Table {
    char16_t units[256];
    Table() {
        for (int i = 0; i < 256; ++i) units[i] = char16_t(i);
        for (int i = 0; i < 32; ++i) units[0x80 + i] = kCp1252High[i];
    }
};

const Table& table() {
    static const Table t;
    return t;
}

}  // namespace

int systemCodePage() { return 1252; }

char16_t codePageToUnicode(unsigned char byte) { return table().units[byte]; }

const char16_t* codePageTable() { return table().units; }

bool IsTextUnicode(const void* bytes, int size, int* result) {
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    int wanted = (result && *result) ? *result : 0xFFFF;
    int found = 0;
    if (!b || size < 2) {
        if (result) *result = 0;
        return false;
    }
    const int units = size / 2;
    if (size & 1) found |= IS_TEXT_UNICODE_ODD_LENGTH;

    const unsigned first = b[0] | (b[1] << 8);
    if (first == 0xFEFF) found |= IS_TEXT_UNICODE_SIGNATURE;
    if (first == 0xFFFE) found |= IS_TEXT_UNICODE_REVERSE_SIGNATURE;

    int highZero = 0, lowZero = 0, controls = 0, reverseControls = 0, illegal = 0, nullUnits = 0;
    for (int i = 0; i < units; ++i) {
        const unsigned lo = b[2 * i], hi = b[2 * i + 1];
        const unsigned u = lo | (hi << 8);
        if (hi == 0 && lo != 0) ++highZero;
        if (lo == 0 && hi != 0) ++lowZero;
        if (u == 0) ++nullUnits;
        if (u == 0x000D || u == 0x000A || u == 0x0009 || u == 0x0020) ++controls;
        if (u == 0x0D00 || u == 0x0A00 || u == 0x0900 || u == 0x2000) ++reverseControls;
        if (u == 0xFFFF || (u == 0xFFFE && i > 0)) ++illegal;
    }
    const int nonNull = units - nullUnits;
    // Every unit of Latin-1 text has a zero high byte.
    if (nonNull > 0 && highZero == nonNull) found |= IS_TEXT_UNICODE_ASCII16;
    if (nonNull > 0 && lowZero == nonNull) found |= IS_TEXT_UNICODE_REVERSE_ASCII16;
    // Mostly zero high bytes: text of some Latin script in UTF-16.
    if (highZero * 4 > nonNull * 3 && highZero > 3 * lowZero) found |= IS_TEXT_UNICODE_STATISTICS;
    if (lowZero * 4 > nonNull * 3 && lowZero > 3 * highZero) found |= IS_TEXT_UNICODE_REVERSE_STATISTICS;
    if (controls) found |= IS_TEXT_UNICODE_CONTROLS;
    if (reverseControls) found |= IS_TEXT_UNICODE_REVERSE_CONTROLS;
    if (illegal) found |= IS_TEXT_UNICODE_ILLEGAL_CHARS;
    // Bytes of zero in what would be one-byte text.
    for (int i = 0; i < size; ++i) {
        if (b[i] == 0) {
            found |= IS_TEXT_UNICODE_NULL_BYTES;
            break;
        }
    }
    found &= wanted;
    if (result) *result = found;

    if (found & IS_TEXT_UNICODE_SIGNATURE) return true;
    if (found & (IS_TEXT_UNICODE_REVERSE_MASK | IS_TEXT_UNICODE_NOT_UNICODE_MASK)) return false;
    // Statistics alone (without a zero byte) is how one-byte text gets
    // mistaken for Unicode; require both signs.
    if ((found & IS_TEXT_UNICODE_ASCII16) && (found & IS_TEXT_UNICODE_NULL_BYTES)) return true;
    return (found & IS_TEXT_UNICODE_STATISTICS) && (found & IS_TEXT_UNICODE_NULL_BYTES) &&
           (found & IS_TEXT_UNICODE_CONTROLS);
}

}  // namespace platform
