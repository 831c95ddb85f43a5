/*
 * Hands out cell storage by moving a fill mark through a chain of blocks. alloc() looks from the
 * current block onwards and adds a block when none has room. reset() rewinds the marks for the
 * next row, and deepReset() frees the blocks.
 */
#include "row_buffer.h"

#include <cstdlib>

RowBuffer::RowBuffer(int capacity) : startCapacity(capacity > 64 ? size_t(capacity) : 64) {}

RowBuffer::~RowBuffer() { deepReset(0); }

char* RowBuffer::alloc(int bytes) {
    if (bytes < 0) return nullptr;
    // Rounding up to a multiple of 8 keeps the next cell aligned: 13 bytes take 16.
    size_t need = (size_t(bytes) + 7) & ~size_t(7);
    while (current < blocks.size()) {
        Block& b = blocks[current];
        if (b.size - b.used >= need) {
            char* p = b.data + b.used;
            b.used += need;
            return p;
        }
        // The space left in a skipped block stays unused until reset().
        ++current;
    }
    // A new block, at least twice the last one, so rows of any size fit
    // without moving the cells already handed out.
    size_t size = blocks.empty() ? startCapacity : blocks.back().size * 2;
    if (size < need) size = need;
    char* data = static_cast<char*>(std::malloc(size));
    if (!data) return nullptr;
    blocks.push_back(Block{data, size, need});
    current = blocks.size() - 1;
    return data;
}

void RowBuffer::reset() {
    for (Block& b : blocks) b.used = 0;
    current = 0;
}

void RowBuffer::deepReset(int keep) {
    (void)keep;
    for (Block& b : blocks) std::free(b.data);
    blocks.clear();
    current = 0;
}

size_t RowBuffer::allocatedBytes() const {
    size_t n = 0;
    for (const Block& b : blocks) n += b.size;
    return n;
}
