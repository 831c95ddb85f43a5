#pragma once
// Memory of a parsed tree: blocks of a fixed size, reused from parse to
// parse, so that building a tree of many megabytes asks the system for no
// memory once the blocks exist.
#include <cstddef>
#include <cstdint>

class DomPool {
public:
    explicit DomPool(int blockBytes);
    ~DomPool();
    DomPool(const DomPool&) = delete;
    DomPool& operator=(const DomPool&) = delete;

    // n bytes, 8-byte aligned; null for n below 1 or when no memory is left.
    void* allocate(std::int64_t n) {
        if (n < 1) return nullptr;
        std::size_t want = (std::size_t(n) + 7) & ~std::size_t(7);
        if (want <= left) {
            char* p = pos;
            pos += want;
            left -= want;
            return p;
        }
        return allocateSlow(want);
    }
    // Every block becomes free for reuse; oversized blocks are freed.
    void recycle();

    int blockBytes() const { return blockSize; }
    // Memory held by what was handed out since the last recycle: the blocks
    // up to the current one (their unused tails included) and the
    // oversized blocks.
    std::int64_t bytesInUse() const;

private:
    void* allocateSlow(std::size_t n);
    void freeOversized();

    int blockSize;
    char* firstBlock = nullptr;   // chain of all blocks through their first 8 bytes
    char* currentBlock = nullptr; // the blocks after it are free for reuse
    char* pos = nullptr;
    std::size_t left = 0;
    char* oversized = nullptr;    // chain of single-request blocks
    std::int64_t oversizedBytes = 0;
};
