// Arbitrary bytes through the JSON reader and the document tree, as the
// service clients use them. The first two bytes choose the settings: the
// buffer size, the array-item name, single-root unwrapping, and the size of
// the chunks in which the source hands out its bytes (so that refills fall
// everywhere). Every token and every node of the tree is checked, every
// text is turned into a cell in place, and the same bytes are parsed again
// into the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cell_format.h"
#include "tree/dom_document.h"
#include "readers/json_reader.h"

#include "fuzz_support.h"

namespace {

using fuzz::ChunkSource;
using fuzz::check;

int unitsOf(const char16_t* s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

bool hasBackslash(const char16_t* s) {
    for (; *s; ++s)
        if (*s == u'\\') return true;
    return false;
}

void readTokens(JsonReader& reader) {
    for (int i = 0; i < (1 << 22); ++i) {
        const int t = reader.next();
        switch (t) {
        case 1:
        case 2:
        case 3:
            if (reader.tokenText) {
                check(reader.tokenLength >= 0);
                check(reader.tokenText[reader.tokenLength] == 0);
            }
            break;
        case 6:
            check(reader.next() == 6);
            return;
        case 8:
            check(reader.errorCode != 0 && reader.next() == 8);
            return;
        default:
            std::abort();
        }
    }
    std::abort();  // every document ends
}

// Walks the tree without recursion and returns its shape; checks links,
// counts and the texts' count words, and turns every text into a cell.
std::string walk(DomNode root, bool makeCells) {
    std::string shape;
    if (root.isEmpty()) return shape;
    std::vector<DomNodeData*> stack{root.data()};
    while (!stack.empty()) {
        DomNodeData* d = stack.back();
        stack.pop_back();
        DomNode n(d);
        check(d->childCount >= 0 && d->textCount >= 0);
        check(n.childCount() == d->childCount);
        if (d->name) {
            uint32_t count;
            std::memcpy(&count, reinterpret_cast<const char*>(d->name) - 4, 4);
            check(int(count) == unitsOf(d->name));
            shape.append(reinterpret_cast<const char*>(d->name), size_t(count) * 2);
        }
        shape += '{';
        std::vector<int> seenChildren(size_t(d->childCount)), seenTexts(size_t(d->textCount));
        for (int i = 0; i < d->childCount + d->textCount; ++i) {
            int entry = d->order[i];
            int index = entry >> 2;
            if ((entry & 3) == DomNodeData::KindText) {
                check(index < d->textCount && !seenTexts[size_t(index)]++);
            } else {
                check((entry & 3) == DomNodeData::KindChild);
                check(index < d->childCount && !seenChildren[size_t(index)]++);
            }
        }
        for (int i = 0; i < d->textCount; ++i) {
            const char16_t* t = n.text(i);
            check(t != nullptr);
            int len = unitsOf(t);
            check(n.textLength(i) == len);
            shape.append(reinterpret_cast<const char*>(t), size_t(len) * 2);
            shape += '|';
            if (makeCells) {
                char* c = n.textCell(i);
                int used = 0;
                check(cell::readPrefix(reinterpret_cast<const unsigned char*>(c), &used) == uint32_t(len + 1));
                check(c + used == reinterpret_cast<const char*>(t));
                check(n.textCell(i) == c);
                check(n.textLength(i) == len && unitsOf(n.text(i)) == len);
            }
        }
        check(n.text(d->textCount) == nullptr && n.text(-1) == nullptr);
        check(n.childNodeAt(d->childCount).isEmpty() && n.childNodeAt(-1).isEmpty());
        for (int i = 0; i < d->childCount; ++i) {
            DomNodeData* c = d->children[i];
            check(c && c->parent == d);
            // A wanted name reads "\\\\" and "\\/" as escapes, so only names
            // without a backslash find themselves.
            if (c->name && i < 64 && !hasBackslash(c->name)) {
                int at = 0;
                DomNode found = n.childNode(c->name, &at);
                check(!found.isEmpty() && at >= 1 && at <= i + 1);
            }
            stack.push_back(c);
        }
        shape += '}';
        if (shape.size() > (1u << 20)) shape.resize(1u << 20);
    }
    return shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const int chunk = data[1];
    data += 2;
    size -= 2;
    const int bufferBytes = (mode & 0x01) ? 1024 : 4096;

    {
        ChunkSource src(data, size, chunk);
        JsonReader reader(&src, bufferBytes);
        reader.setAutoDetectEncoding((mode & 0x02) != 0);
        if (!(mode & 0x02)) reader.setEncoding(3);
        reader.reset();
        readTokens(reader);
    }

    ChunkSource src(data, size, chunk);
    JsonReader reader(&src, bufferBytes);
    reader.setAutoDetectEncoding((mode & 0x02) != 0);
    if (!(mode & 0x02)) reader.setEncoding(3);
    if (mode & 0x04) reader.setArrayItemName(u"\u00ff");
    DomDocument doc;
    doc.singleRootUnwrap = (mode & 0x08) == 0;
    if (mode & 0x10) doc.poolBlockBytes = 4096;

    DomNode root;
    DomParseResult result;
    reader.reset();
    doc.parse(&root, &reader, &result);
    check(result.errorCode >= 0);
    // Success gives a node; no element, or a reader error, the empty node.
    if (result.errorCode == 0) check(!root.isEmpty());
    if (result.errorCode >= 2) check(root.isEmpty());
    std::string first = walk(root, true);

    // The same bytes again into the same document: the pool is recycled and
    // the tree is the same.
    src.pos = 0;
    reader.reset();
    DomParseResult again;
    doc.parse(&root, &reader, &again);
    check(again.errorCode == result.errorCode);
    check(walk(root, false) == first);
    return 0;
}
