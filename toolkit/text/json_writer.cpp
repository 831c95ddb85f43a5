#include "text/json_writer.h"

#include "tree/walk_stack.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

// Units of the escape of each character below U+0020: "\b", "\t", "\n",
// "\f" and "\r" take 2, the others "\u00XX".
constexpr unsigned char kControlUnits[0x20] = {6, 6, 6, 6, 6, 6, 6, 6, 2, 2, 2, 6, 2, 2, 6, 6,
                                               6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};

// The measuring pass: counts in 64 bits, so that a text too long for the
// buffer is refused rather than wrapped.
struct Counter {
    std::int64_t n = 0;
    void put(char16_t) { ++n; }
    template <std::size_t N> void put(const char (&)[N]) { n += std::int64_t(N - 1); }
    void escaped(const char16_t* s) {
        if (!s) return;
        for (; *s; ++s) {
            const char16_t c = *s;
            n += c >= 0x20 ? (c == u'"' || c == u'\\' ? 2 : 1) : kControlUnits[c];
        }
    }
};

// The writing pass, into room the measuring pass has counted.
struct Writer {
    char16_t* p;
    void put(char16_t c) { *p++ = c; }
    template <std::size_t N> void put(const char (&ascii)[N]) {
        for (std::size_t i = 0; i + 1 < N; ++i) *p++ = char16_t(ascii[i]);
    }
    // A JSON string's inside.
    void escaped(const char16_t* s) {
        static const char hex[] = "0123456789ABCDEF";
        if (!s) return;
        for (; *s; ++s) {
            const char16_t c = *s;
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *p++ = c;
                continue;
            }
            switch (c) {
            case u'"': put("\\\""); break;
            case u'\\': put("\\\\"); break;
            case u'\b': put("\\b"); break;
            case u'\f': put("\\f"); break;
            case u'\n': put("\\n"); break;
            case u'\r': put("\\r"); break;
            case u'\t': put("\\t"); break;
            default:
                put("\\u00");
                put(char16_t(hex[c >> 4]));
                put(char16_t(hex[c & 15]));
            }
        }
    }
};

bool sameName(const char16_t* a, const char16_t* b) {
    // Null compares as an empty name here, while isEmptyName() tells the two apart.
    if (!a) a = u"";
    if (!b) b = u"";
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

bool isEmptyName(const char16_t* name) { return name && !*name; }

// One open element of the walk: its content is written up to `next`.
struct Frame {
    const DomNodeData* node;
    std::int32_t next;
    char16_t opened;  // the bracket written before its first child, 0 if none
};

// What comes before a node's content: its member name unless it is an array
// item or the top record (which writes its members without brackets of its
// own). The reader's element for an empty object is whole with its "}" (its
// parent wrote the "{"): false, nothing to walk.
template <typename Sink> inline bool begin(const DomNodeData* node, Sink& sink, const char16_t* itemName) {
    if (isEmptyName(node->name)) {
        sink.put(u'}');
        return false;
    }
    if (node->name && !sameName(node->name, itemName)) {
        sink.put(u'"');
        sink.escaped(node->name);
        sink.put("\":");
    }
    return true;
}

// The node and its subtree, depth first with a stack of its own: a tree may
// nest deeper than the call stack reaches. False when the stack finds no
// memory.
template <typename Sink> bool writeJson(const DomNodeData* root, Sink& sink, const char16_t* itemName) {
    if (!begin(root, sink, itemName)) return true;
    WalkStack<Frame> stack;
    stack.push(Frame{root, 0, 0});
    while (!stack.empty()) {
        Frame& f = stack.top();
        const DomNodeData* node = f.node;
        const std::int32_t entries = node->childCount + node->textCount;
        const DomNodeData* inner = nullptr;
        while (f.next < entries) {
            const std::int32_t k = f.next++;
            const std::int32_t entry = node->order[k];
            const std::int32_t index = entry >> 2;
            if ((entry & 3) == DomNodeData::KindText) {
                sink.put(u'"');
                sink.escaped(node->texts[index]);
                sink.put(u'"');
                continue;
            }
            const DomNodeData* child = node->children[index];
            if (k == 0) {
                // Children named by the item name make an array.
                if (node->name) {
                    f.opened = sameName(child->name, itemName) ? u'[' : u'{';
                    sink.put(f.opened);
                }
            } else {
                sink.put(u',');
            }
            if (begin(child, sink, itemName)) {
                inner = child;
                break;
            }
        }
        if (inner) {
            if (!stack.push(Frame{inner, 0, 0})) return false;
            continue;
        }
        const bool singleEmptyChild = entries == 1 && node->childCount == 1 && isEmptyName(node->children[0]->name);
        if (f.opened && !singleEmptyChild) sink.put(f.opened == u'[' ? u']' : u'}');
        stack.pop();
    }
    return true;
}

// The node's units, or -1 when they would not fit in the buffer's count
// (with the brackets and zero around them) or the walk found no memory.
std::int64_t measured(const DomNodeData* node, const char16_t* itemName) {
    Counter counter;
    if (!writeJson(node, counter, itemName)) return -1;
    return counter.n <= INT_MAX - 3 ? counter.n : -1;
}

}  // namespace

JsonWriter::JsonWriter() : itemName_(u"a") {}

JsonWriter::JsonWriter(const char16_t* itemName) : itemName_(itemName) {}

JsonWriter::~JsonWriter() { std::free(buffer_); }

int JsonWriter::writeNode(const DomNodeData* node, char16_t* out) const {
    if (!node) return 0;
    if (!out) return int(measured(node, itemName_));
    // The caller has measured the room.
    Writer writer{out};
    return writeJson(node, writer, itemName_) ? int(writer.p - out) : -1;
}

const char16_t* JsonWriter::createJsonString(const DomNode& node, int* length) {
    const DomNodeData* d = node.data();
    const std::int64_t measuredCount = d ? measured(d, itemName_) : -1;
    Writer writer{nullptr};
    if (measuredCount >= 0) {
        const int count = int(measuredCount);
        if (count + 3 > capacity_) {
            std::free(buffer_);
            buffer_ = static_cast<char16_t*>(std::malloc(std::size_t(count + 3) * sizeof(char16_t)));
            capacity_ = buffer_ ? count + 3 : -1;
        }
        if (buffer_) {
            buffer_[0] = u'{';
            writer.p = buffer_ + 1;
            if (writeJson(d, writer, itemName_)) {
                buffer_[count + 1] = u'}';
                buffer_[count + 2] = 0;
                lastLength_ = count + 3;
                if (length) *length = lastLength_;
                return buffer_;
            }
        }
    }
    lastLength_ = 0;
    if (length) *length = 0;
    return nullptr;
}
