#pragma once
// The first bytes of a document, read ahead so that a reader can guess the
// encoding and skip a byte-order mark before decoding starts.
#include "readers/byte_source.h"

class PeekBufferSource : public ByteSource {
public:
    static constexpr int capacity = 512;

    // Reads up to 512 bytes from source (several reads when it hands out
    // fewer). Returns the count, or a negative number when the source failed.
    int fillFrom(ByteSource* source);
    // Copies the unread peeked bytes, at most maxBytes of them.
    int read(char* destination, int maxBytes) override;
    // Moves cur past a byte-order mark at the start.
    void skipByteOrderMark();

    const unsigned char* data() const { return block + cur; }
    int available() const { return end - cur; }

    unsigned char block[capacity];
    int cur = 0;
    int end = 0;
};
