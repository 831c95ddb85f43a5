#pragma once
// Bytes served from a block the holder owns (as a rule curl's answer). The
// holder points cur and end at the bytes before each parse and keeps them
// alive while a reader pulls; there is no other way to rewind.
#include "readers/byte_source.h"

class MemoryByteSource : public ByteSource {
public:
    MemoryByteSource() = default;
    MemoryByteSource(const char* begin, const char* finish) : cur(begin), end(finish) {}

    int read(char* destination, int maxBytes) override;

    const char* cur = nullptr;  // next byte to deliver
    const char* end = nullptr;  // one past the last byte
};
