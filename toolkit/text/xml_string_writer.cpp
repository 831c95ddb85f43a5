/*
 * Writes a tree node as XML in two passes over the same recursion: one with nowhere to store
 * counts the units, the other fills the buffer. Both must be given the same level, or size and
 * text would differ. The level steers the layout: from 0 up each element starts its own line, one
 * tab deeper than its named parent, and at -1 no line break or tab is added.
 */
#include "text/xml_string_writer.h"

#include <cstdlib>

// Counts always; stores only when it has somewhere to store.
struct XmlStringWriter::Sink {
    char16_t* out;
    int n = 0;
    void put(char16_t c) {
        if (out) out[n] = c;
        ++n;
    }
    void put(const char16_t* s) {
        if (s)
            while (*s) put(*s++);
    }
    void tabs(int count) {
        for (int i = 0; i < count; ++i) put(u'\t');
    }
    void escaped(const EntityEscaper& e, const char16_t* s) {
        // n grows by length(), so length() and escape() must agree on the size.
        if (out)
            e.escape(out + n, s);  // writes its zero where the next unit goes
        n += e.length(s);
    }
};

XmlStringWriter::XmlStringWriter() = default;

XmlStringWriter::~XmlStringWriter() { std::free(buffer_); }

// level >= 0: indented at that depth; -1: no layout; -2: this element on one
// line, indented at `indent`.
void XmlStringWriter::writeElement(const DomNodeData* node, Sink& sink, int level) const {
    const int entries = node->childCount + node->textCount;
    int indent = level;
    // indent keeps the old level, so the line still starts with its tabs, while the text and the
    // end tag follow without layout.
    if (level >= 0 && node->childCount == 0 && node->textCount == 1) level = -2;
    const bool named = node->name != nullptr;

    if (named) {
        sink.tabs(indent > 0 ? indent : 0);
        sink.put(u'<');
        sink.put(node->name);
        for (int a = 0; a < node->attributeCount; ++a) {
            const DomAttribute& attr = node->attributes[a];
            if (!attr.name || !*attr.name) continue;
            sink.put(u' ');
            sink.put(attr.name);
            // A null value leaves the bare name; an empty one gives name="".
            if (attr.value) {
                sink.put(u"=\"");
                sink.escaped(attributeEscaper_, attr.value);
                sink.put(u'"');
            }
        }
        if (entries > 0) {
            sink.put(u'>');
            if (level >= 0) sink.put(u'\n');
        }
    }

    // A node without a name writes no tag, so its children stay on its own level. -1 is passed on
    // unchanged, as -1 + 1 would switch the layout on.
    const int contentLevel = level == -1 ? -1 : (named ? level + 1 : level);
    for (int k = 0; k < entries; ++k) {
        const int entry = node->order[k];
        const int index = entry >> 2;
        if ((entry & 3) == DomNodeData::KindChild) {
            writeElement(node->children[index], sink, contentLevel);
            continue;
        }
        const char16_t* text = node->texts[index];
        if (!text || !*text) continue;
        if (level < 0) {
            sink.escaped(textEscaper_, text);
        } else {
            sink.tabs(level + 1);
            sink.escaped(textEscaper_, text);
            sink.put(u'\n');
        }
    }

    if (named) {
        if (entries == 0) {
            sink.put(u"/>");
        } else {
            if (level >= 0) sink.tabs(level);
            sink.put(u"</");
            sink.put(node->name);
            sink.put(u'>');
        }
        // Level -2 gets its line break here too, as only its content went without layout.
        if (level != -1) sink.put(u'\n');
    }
}

const char16_t* XmlStringWriter::createXmlString(const DomNode& node, int format, int* length) {
    const DomNodeData* d = node.data();
    if (!d) {
        lastLength_ = 0;
        if (length) *length = 0;
        return nullptr;
    }
    const int level = format > 0 ? 0 : -1;
    Sink counter{nullptr};
    writeElement(d, counter, level);
    const int count = counter.n;
    // capacity_ leaves out the finishing zero, hence the count + 1 below. Starting at -1, it makes
    // even a count of 0 allocate.
    if (count > capacity_) {
        std::free(buffer_);
        buffer_ = static_cast<char16_t*>(std::malloc(size_t(count + 1) * sizeof(char16_t)));
        if (!buffer_) {
            capacity_ = -1;
            lastLength_ = 0;
            if (length) *length = 0;
            return nullptr;
        }
        capacity_ = count;
    }
    Sink sink{buffer_};
    writeElement(d, sink, level);
    buffer_[count] = 0;
    lastLength_ = count;
    if (length) *length = count;
    return buffer_;
}
