/*
 * Turns a tree node into JSON text in two passes over the same code: the first, with no place to
 * store, only counts units, the second fills a buffer of that size. Both passes must therefore
 * take the same branches, or the second would write past the counted size. The buffer belongs to
 * the writer and is reused while it is large enough.
 */
#include "text/json_writer.h"

#include <cstdlib>

namespace {

// Counts always; stores only when it has somewhere to store.
struct Sink {
    char16_t* out;
    int n = 0;
    void put(char16_t c) {
        if (out) out[n] = c;
        ++n;
    }
    void put(const char* ascii) {
        while (*ascii) put(char16_t(*ascii++));
    }
    // A JSON string's inside.
    void escaped(const char16_t* s) {
        static const char hex[] = "0123456789ABCDEF";
        if (!s) return;
        for (; *s; ++s) {
            const char16_t c = *s;
            switch (c) {
            case u'"': put("\\\""); break;
            case u'\\': put("\\\\"); break;
            case u'\b': put("\\b"); break;
            case u'\f': put("\\f"); break;
            case u'\n': put("\\n"); break;
            case u'\r': put("\\r"); break;
            case u'\t': put("\\t"); break;
            default:
                if (c < 0x20) {
                    put("\\u00");
                    put(char16_t(hex[c >> 4]));
                    put(char16_t(hex[c & 15]));
                } else {
                    put(c);
                }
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

void writeJson(const DomNodeData* node, Sink& sink, const char16_t* itemName) {
    if (isEmptyName(node->name)) {
        // The reader's element for an empty object: its parent wrote "{".
        sink.put(u'}');
        return;
    }
    // The first child alone decides: an item name there makes this node an array.
    const bool isArray = node->childCount > 0 && sameName(node->children[0]->name, itemName);
    // The top record (no name) writes its members without brackets of its own.
    const bool isTop = !node->name;
    if (!isTop && !sameName(node->name, itemName)) {
        sink.put(u'"');
        sink.escaped(node->name);
        sink.put("\":");
    }
    char16_t opened = 0;
    const int entries = node->childCount + node->textCount;
    for (int k = 0; k < entries; ++k) {
        const int entry = node->order[k];
        // An entry holds the kind in its two lowest bits and the index above them: 13 is index 3,
        // kind 1.
        const int index = entry >> 2;
        if ((entry & 3) == DomNodeData::KindText) {
            sink.put(u'"');
            sink.escaped(node->texts[index]);
            sink.put(u'"');
            continue;
        }
        if (k == 0) {
            if (!isTop) {
                opened = isArray ? u'[' : u'{';
                sink.put(opened);
            }
        } else {
            sink.put(u',');
        }
        writeJson(node->children[index], sink, itemName);
    }
    // An only child with the empty name has already written the "}", so an empty object x comes
    // out as "x":{} and not with two closing braces.
    const bool singleEmptyChild = entries == 1 && node->childCount == 1 && isEmptyName(node->children[0]->name);
    if (opened && !singleEmptyChild) sink.put(opened == u'[' ? u']' : u'}');
}

}  // namespace

JsonWriter::JsonWriter() : itemName_(u"a") {}

JsonWriter::JsonWriter(const char16_t* itemName) : itemName_(itemName) {}

JsonWriter::~JsonWriter() { std::free(buffer_); }

int JsonWriter::writeNode(const DomNodeData* node, char16_t* out) const {
    if (!node) return 0;
    Sink sink{out};
    writeJson(node, sink, itemName_);
    return sink.n;
}

const char16_t* JsonWriter::createJsonString(const DomNode& node, int* length) {
    const DomNodeData* d = node.data();
    if (!d) {
        lastLength_ = 0;
        if (length) *length = 0;
        return nullptr;
    }
    const int count = writeNode(d, nullptr);
    // Three units more than the text: both braces and the zero. For "x":"1", 7 units, that makes
    // 10, with the closing brace at 8 and the zero at 9.
    if (count + 3 > capacity_) {
        std::free(buffer_);
        buffer_ = static_cast<char16_t*>(std::malloc(size_t(count + 3) * sizeof(char16_t)));
        if (!buffer_) {
            // buffer_ is null now; -1 makes the next call allocate again instead of writing to it.
            capacity_ = -1;
            lastLength_ = 0;
            if (length) *length = 0;
            return nullptr;
        }
        capacity_ = count + 3;
    }
    buffer_[0] = u'{';
    writeNode(d, buffer_ + 1);
    buffer_[count + 1] = u'}';
    buffer_[count + 2] = 0;
    lastLength_ = count + 3;
    if (length) *length = lastLength_;
    return buffer_;
}
