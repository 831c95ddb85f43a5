// Prints, as JSON, the tree that a service client's JsonReader and
// DomDocument make of a file, so that other tools can compare it:
//
//   json_dump FILE [--buffer BYTES] [--unwrap]
//
// Output: {"error":CODE,"root":NODE} where NODE is null for the empty node,
// else [NAME, [CONTENT...]] with NAME a string (null for the top record)
// and each CONTENT entry a string (a text) or a NODE (a child element), in
// document order. Every unit outside printable ASCII is written as a \u
// escape of its UTF-16 unit, so unpaired surrogates survive.
#include "tree/dom_document.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void putString(std::string& out, const char16_t* s) {
    if (!s) {
        out += "null";
        return;
    }
    out += '"';
    for (; *s; ++s) {
        char16_t c = *s;
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        }
    }
    out += '"';
}

// Written with an explicit stack: trees may nest deeper than the C stack.
void putNode(std::string& out, DomNodeData* root) {
    struct Level {
        DomNodeData* node;
        int next;
    };
    std::vector<Level> stack;
    out += '[';
    putString(out, root->name);
    out += ",[";
    stack.push_back({root, 0});
    while (!stack.empty()) {
        Level& top = stack.back();
        DomNodeData* d = top.node;
        int content = d->childCount + d->textCount;
        if (top.next == content) {
            out += "]]";
            stack.pop_back();
            continue;
        }
        if (top.next) out += ',';
        int entry = d->order[top.next++];
        if ((entry & 3) == DomNodeData::KindText) {
            putString(out, d->texts[entry >> 2]);
        } else {
            DomNodeData* child = d->children[entry >> 2];
            out += '[';
            putString(out, child->name);
            out += ",[";
            stack.push_back({child, 0});
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: json_dump FILE [--buffer BYTES] [--unwrap]\n");
        return 2;
    }
    int bufferBytes = 0x100000;
    bool unwrap = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--buffer") && i + 1 < argc)
            bufferBytes = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--unwrap"))
            unwrap = true;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "json_dump: cannot open %s\n", argv[1]);
        return 2;
    }
    std::string bytes;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    std::fclose(f);

    MemoryByteSource source(bytes.data(), bytes.data() + bytes.size());
    JsonReader reader(&source, bufferBytes);
    reader.setAutoDetectEncoding(false);
    reader.setEncoding(3);
    reader.reset();
    DomDocument doc;
    doc.singleRootUnwrap = unwrap;
    DomNode root;
    DomParseResult result;
    doc.parse(&root, &reader, &result);

    std::string out = "{\"error\":" + std::to_string(result.errorCode) + ",\"root\":";
    if (root.isEmpty())
        out += "null";
    else
        putNode(out, root.data());
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
