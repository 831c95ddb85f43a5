#pragma once
// Bytes of the cells an action builds for its current row. Grows by chaining
// blocks, so a cell never moves while the row is being built.
#include <cstddef>
#include <vector>

class RowBuffer {
public:
    explicit RowBuffer(int capacity = 4096);
    ~RowBuffer();
    RowBuffer(const RowBuffer&) = delete;
    RowBuffer& operator=(const RowBuffer&) = delete;

    // Storage for a cell of the current row, 8-byte aligned.
    char* alloc(int bytes);
    // Starts a new row: earlier cells become invalid; memory is kept.
    void reset();
    // Frees the memory (the argument is the capacity to keep, 0 for none).
    void deepReset(int keep = 0);
    size_t allocatedBytes() const;

private:
    struct Block { char* data; size_t size; size_t used; };
    std::vector<Block> blocks;
    size_t current = 0;
    size_t startCapacity;
};
