#pragma once
// What the fuzz programs share: a source that hands out its bytes in chunks
// of a chosen size (so refills fall everywhere), and a check that stops the
// run where an invariant breaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "readers/byte_source.h"

namespace fuzz {

class ChunkSource : public ByteSource {
public:
    ChunkSource(const uint8_t* d, size_t n, int chunk) : data(d), size(n), step(chunk) {}
    int read(char* destination, int maxBytes) override {
        size_t n = size - pos;
        if (step > 0 && n > size_t(step)) n = size_t(step);
        if (n > size_t(maxBytes)) n = size_t(maxBytes);
        if (n) std::memcpy(destination, data + pos, n);
        pos += n;
        return int(n);
    }
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    int step;
};

inline void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace fuzz
