/*
 * Buffers a source's opening bytes for replay; skipByteOrderMark belongs between fillFrom and
 * read, since it tests the bytes at cur.
 */
#include "readers/peek_buffer_source.h"

#include <cstring>

int PeekBufferSource::fillFrom(ByteSource* source) {
    cur = end = 0;
    while (end < capacity) {
        const int n = source->read(reinterpret_cast<char*>(block) + end, capacity - end);
        // Bytes gathered before the failure stay counted in end, so they remain readable.
        if (n < 0) return n;
        if (n == 0) break;
        end += n > capacity - end ? capacity - end : n;
    }
    return end;
}

int PeekBufferSource::read(char* destination, int maxBytes) {
    int n = end - cur;
    if (n > maxBytes) n = maxBytes;
    if (n <= 0) return 0;
    std::memcpy(destination, block + cur, size_t(n));
    cur += n;
    return n;
}

void PeekBufferSource::skipByteOrderMark() {
    const unsigned char* b = block + cur;
    const int n = end - cur;
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        cur += 2;
    } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        // FF FE 00 00 marks UTF-32 but begins like the UTF-16 mark FF FE, so four bytes are
        // checked before passing two.
        cur += (n >= 4 && b[2] == 0 && b[3] == 0) ? 4 : 2;
    } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        cur += 3;
    } else if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) {
        cur += 4;
    }
}
