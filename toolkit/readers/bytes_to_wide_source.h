#pragma once
// Turns the bytes of another source into UTF-16 (little-endian units, two
// bytes each) for a reader. Modes are the encoding numbers of the readers:
// 1 UTF-32 little-endian, 3 UTF-8 (lenient: malformed input is never an
// error), 4 the system code page (a fixed Windows-1252 table).
#include "readers/byte_source.h"

class BytesToWideSource : public ByteSource {
public:
    BytesToWideSource() = default;
    explicit BytesToWideSource(ByteSource* from) : sourcePtr(from) {}
    ~BytesToWideSource() override;
    BytesToWideSource(const BytesToWideSource&) = delete;
    BytesToWideSource& operator=(const BytesToWideSource&) = delete;

    // Writes at most maxBytes bytes of UTF-16 (whole units); returns the
    // count, 0 only at the end of the input (or when maxBytes < 2), -1 when
    // the source failed. A sequence split across reads of the source is
    // held over and decoded whole by a later read.
    int read(char* destination, int maxBytes) override;
    // The raw buffer holds half of what the reader asks for; pending bytes
    // survive a resize.
    void setBufferSize(int bytes) override;
    void setSource(ByteSource* from) override { sourcePtr = from; }
    ByteSource* source() override { return sourcePtr; }
    void reset() override;

    void setDecodeMode(int mode) { decodeMode = mode; }
    int mode() const { return decodeMode; }
    // Releases the raw buffer (pending bytes are dropped).
    void freeBuffer();

private:
    int decode(const unsigned char* from, int count, char16_t* out, int maxUnits, int* consumed);

    ByteSource* sourcePtr = nullptr;
    int decodeMode = 3;
    int pending = 0;          // raw bytes at the start of buffer not yet decoded
    int bufferBytes = 0;      // size of buffer
    unsigned char* buffer = nullptr;
    char16_t heldUnit = 0;    // second half of a pair that did not fit the last read
};
