/*
 * Small requests are cut from a chain of equal blocks by advancing one pointer; a request too
 * large for a block gets a malloc of its own on a second chain. recycle() rewinds to the first
 * block and keeps the chain, so the next parse walks the same blocks, and whatever was handed out
 * before is no longer valid.
 */
#include "tree/dom_pool.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kLinkBytes = 8;

char*& nextOf(char* block) { return *reinterpret_cast<char**>(block); }
}  // namespace

DomPool::DomPool(int blockBytes) : blockSize(blockBytes < 4096 ? 4096 : blockBytes) {}

DomPool::~DomPool() {
    freeOversized();
    for (char* b = firstBlock; b;) {
        char* next = nextOf(b);
        std::free(b);
        b = next;
    }
}

void DomPool::freeOversized() {
    for (char* b = oversized; b;) {
        char* next = nextOf(b);
        std::free(b);
        b = next;
    }
    oversized = nullptr;
    oversizedBytes = 0;
}

std::int64_t DomPool::bytesInUse() const {
    std::int64_t bytes = oversizedBytes;
    if (!currentBlock) return bytes;
    // With 4096-byte blocks, the third current and 104 bytes taken from it, this gives 2 * 4096 +
    // 8 + 104 = 8304.
    for (char* b = firstBlock; b != currentBlock; b = nextOf(b)) bytes += blockSize;
    return bytes + (pos - currentBlock);
}

void DomPool::recycle() {
    freeOversized();
    currentBlock = firstBlock;
    if (currentBlock) {
        pos = currentBlock + kLinkBytes;
        left = std::size_t(blockSize) - kLinkBytes;
    } else {
        pos = nullptr;
        left = 0;
    }
}

void* DomPool::allocateSlow(std::size_t n) {
    // A 4096-byte block serves at most 4088. A larger request leaves pos and left alone, so small
    // ones go on filling the current block.
    if (n + kLinkBytes > std::size_t(blockSize)) {
        char* b = static_cast<char*>(std::malloc(n + kLinkBytes));
        if (!b) return nullptr;
        nextOf(b) = oversized;
        oversized = b;
        oversizedBytes += std::int64_t(n + kLinkBytes);
        return b + kLinkBytes;
    }
    char* next = currentBlock ? nextOf(currentBlock) : firstBlock;
    if (!next) {
        next = static_cast<char*>(std::malloc(std::size_t(blockSize)));
        if (!next) return nullptr;
        nextOf(next) = nullptr;
        if (currentBlock)
            nextOf(currentBlock) = next;
        else
            firstBlock = next;
    }
    currentBlock = next;
    pos = next + kLinkBytes + n;
    left = std::size_t(blockSize) - kLinkBytes - n;
    return next + kLinkBytes;
}
