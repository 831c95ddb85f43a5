/*
 * Hands out a memory block piece by piece, advancing cur until it meets end, then returns 0.
 */
#include "readers/memory_byte_source.h"

#include <cstring>

int MemoryByteSource::read(char* destination, int maxBytes) {
    if (!cur || !end || cur >= end || maxBytes <= 0) return 0;
    const long long left = end - cur;
    const int n = left < maxBytes ? int(left) : maxBytes;
    std::memcpy(destination, cur, size_t(n));
    cur += n;
    return n;
}
