#pragma once
// Stand-ins for the Windows text services that the readers use.
#include <cstdint>

namespace platform {

// Test flags of IsTextUnicode (the values Windows gives them).
enum : int {
    IS_TEXT_UNICODE_ASCII16 = 0x0001,
    IS_TEXT_UNICODE_STATISTICS = 0x0002,
    IS_TEXT_UNICODE_CONTROLS = 0x0004,
    IS_TEXT_UNICODE_SIGNATURE = 0x0008,
    IS_TEXT_UNICODE_REVERSE_ASCII16 = 0x0010,
    IS_TEXT_UNICODE_REVERSE_STATISTICS = 0x0020,
    IS_TEXT_UNICODE_REVERSE_CONTROLS = 0x0040,
    IS_TEXT_UNICODE_REVERSE_SIGNATURE = 0x0080,
    IS_TEXT_UNICODE_ILLEGAL_CHARS = 0x0100,
    IS_TEXT_UNICODE_ODD_LENGTH = 0x0200,
    IS_TEXT_UNICODE_NULL_BYTES = 0x1000,
    IS_TEXT_UNICODE_UNICODE_MASK = 0x000F,
    IS_TEXT_UNICODE_REVERSE_MASK = 0x00F0,
    IS_TEXT_UNICODE_NOT_UNICODE_MASK = 0x0F00,
    IS_TEXT_UNICODE_NOT_ASCII_MASK = 0xF000
};

// Whether the bytes look like UTF-16 little-endian text. result, when not
// null, names the tests to run on entry (0: all) and receives the tests that
// passed. Without result every test runs.
bool IsTextUnicode(const void* bytes, int size, int* result);

// The system code page: a fixed Windows-1252 table, whatever the locale.
int systemCodePage();
char16_t codePageToUnicode(unsigned char byte);
// The full table, 256 entries.
const char16_t* codePageTable();

}  // namespace platform
