#pragma once
// The stack of a walk over a parsed tree. Trees may nest as deep as an
// answer does (hundreds of thousands of levels), far beyond what the call
// stack takes, so walks keep one frame per open element here instead of
// recursing. The first frames live inside the object, so shallow walks, the
// usual case, never allocate.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename Frame, int InlineFrames = 32>
class WalkStack {
    static_assert(std::is_trivially_copyable<Frame>::value, "frames are moved with memcpy");

public:
    WalkStack() = default;
    ~WalkStack() {
        if (frames_ != inline_) std::free(frames_);
    }
    WalkStack(const WalkStack&) = delete;
    WalkStack& operator=(const WalkStack&) = delete;

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // The innermost frame; valid until the next push.
    Frame& top() { return frames_[size_ - 1]; }
    void pop() { --size_; }
    void clear() { size_ = 0; }
    // False when no memory is left for one more frame; the stack is unchanged.
    bool push(const Frame& f) {
        if (size_ == capacity_ && !grow()) return false;
        frames_[size_++] = f;
        return true;
    }

private:
    bool grow() {
        const std::size_t wanted = capacity_ * 2;
        Frame* bigger = static_cast<Frame*>(std::malloc(wanted * sizeof(Frame)));
        if (!bigger) return false;
        std::memcpy(static_cast<void*>(bigger), frames_, size_ * sizeof(Frame));
        if (frames_ != inline_) std::free(frames_);
        frames_ = bigger;
        capacity_ = wanted;
        return true;
    }

    Frame inline_[InlineFrames];
    Frame* frames_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = InlineFrames;
};
