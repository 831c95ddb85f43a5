#include "text/xml_string_writer.h"

#include "tree/walk_stack.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

// The measuring pass: counts in 64 bits, so that a text too long for the
// buffer (tabs grow with the square of the depth) is refused rather than
// wrapped.
struct Counter {
    std::int64_t n = 0;
    void put(char16_t) { ++n; }
    void put(const char16_t* s) {
        if (s)
            while (*s++) ++n;
    }
    void tabs(int count) { n += count; }
    void escaped(const EntityEscaper& e, const char16_t* s) { n += e.length(s); }
};

// The writing pass, into room the measuring pass has counted.
struct Writer {
    char16_t* p;
    void put(char16_t c) { *p++ = c; }
    void put(const char16_t* s) {
        if (s)
            while (*s) *p++ = *s++;
    }
    void tabs(int count) {
        for (int i = 0; i < count; ++i) *p++ = u'\t';
    }
    void escaped(const EntityEscaper& e, const char16_t* s) {
        e.escape(p, s);  // writes its zero where the next unit goes
        p += e.length(s);
    }
};

// One open element of the walk: its content is written up to `next`.
// level >= 0: indented at that depth; -1: no layout; -2: this element on
// one line.
struct Frame {
    const DomNodeData* node;
    std::int32_t next;
    std::int32_t level;
};

}  // namespace

struct XmlStringWriter::Walk {
    // The start tag at `level`; returns the level the element's content and
    // end tag go by.
    template <typename Sink>
    static int begin(const XmlStringWriter& w, const DomNodeData* node, Sink& sink, int level) {
        const int indent = level;
        // An element whose whole content is one text stays on one line.
        if (level >= 0 && node->childCount == 0 && node->textCount == 1) level = -2;
        if (!node->name) return level;
        sink.tabs(indent > 0 ? indent : 0);
        sink.put(u'<');
        sink.put(node->name);
        for (int a = 0; a < node->attributeCount; ++a) {
            const DomAttribute& attr = node->attributes[a];
            if (!attr.name || !*attr.name) continue;
            sink.put(u' ');
            sink.put(attr.name);
            if (attr.value) {
                sink.put(u"=\"");
                sink.escaped(w.attributeEscaper_, attr.value);
                sink.put(u'"');
            }
        }
        if (node->childCount + node->textCount > 0) {
            sink.put(u'>');
            if (level >= 0) sink.put(u'\n');
        }
        return level;
    }

    template <typename Sink> static void end(const DomNodeData* node, Sink& sink, int level) {
        if (!node->name) return;
        if (node->childCount + node->textCount == 0) {
            sink.put(u"/>");
        } else {
            if (level >= 0) sink.tabs(level);
            sink.put(u"</");
            sink.put(node->name);
            sink.put(u'>');
        }
        if (level != -1) sink.put(u'\n');
    }

    // The node and its subtree, depth first with a stack of its own: a tree
    // may nest deeper than the call stack reaches. False when the stack
    // finds no memory.
    template <typename Sink> static bool write(const XmlStringWriter& w, const DomNodeData* root, Sink& sink, int level) {
        WalkStack<Frame> stack;
        stack.push(Frame{root, 0, begin(w, root, sink, level)});
        while (!stack.empty()) {
            Frame& f = stack.top();
            const DomNodeData* node = f.node;
            const std::int32_t entries = node->childCount + node->textCount;
            const DomNodeData* inner = nullptr;
            while (f.next < entries) {
                const std::int32_t entry = node->order[f.next++];
                const std::int32_t index = entry >> 2;
                if ((entry & 3) == DomNodeData::KindChild) {
                    inner = node->children[index];
                    break;
                }
                const char16_t* text = node->texts[index];
                if (!text || !*text) continue;
                if (f.level < 0) {
                    sink.escaped(w.textEscaper_, text);
                } else {
                    sink.tabs(f.level + 1);
                    sink.escaped(w.textEscaper_, text);
                    sink.put(u'\n');
                }
            }
            if (inner) {
                // The top record adds no level; one-line elements lay out nothing.
                const int contentLevel = f.level == -1 ? -1 : (node->name ? f.level + 1 : f.level);
                if (!stack.push(Frame{inner, 0, begin(w, inner, sink, contentLevel)})) return false;
                continue;
            }
            end(node, sink, f.level);
            stack.pop();
        }
        return true;
    }
};

XmlStringWriter::XmlStringWriter() = default;

XmlStringWriter::~XmlStringWriter() { std::free(buffer_); }

const char16_t* XmlStringWriter::createXmlString(const DomNode& node, int format, int* length) {
    const DomNodeData* d = node.data();
    const int level = format > 0 ? 0 : -1;
    Counter counter;
    if (d && Walk::write(*this, d, counter, level) && counter.n < INT_MAX) {
        const int count = int(counter.n);
        if (count > capacity_) {
            std::free(buffer_);
            buffer_ = static_cast<char16_t*>(std::malloc(std::size_t(count + 1) * sizeof(char16_t)));
            capacity_ = buffer_ ? count : -1;
        }
        Writer writer{buffer_};
        if (buffer_ && Walk::write(*this, d, writer, level)) {
            buffer_[count] = 0;
            lastLength_ = count;
            if (length) *length = count;
            return buffer_;
        }
    }
    lastLength_ = 0;
    if (length) *length = 0;
    return nullptr;
}
