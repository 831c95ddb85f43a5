/*
 * Turns a JSON text into something a test can compare: a flat list of token strings or a tree.
 * JsonSetup ties the bytes, the source and the reader together, and point() has to run before each
 * document because it moves the source and resets the reader. tokensOf then pulls tokens until the
 * end or an error, while JsonTree::parse gives the same reader to a DomDocument.
 */
#pragma once
// Readers and documents over literal answers, as the service clients set
// them up: a memory source, guessing off, UTF-8.
#include "tree/dom_document.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

// A length of -1 reads up to the closing zero.
inline std::string utf8(const char16_t* s, int n = -1) {
    if (!s) return "<null>";
    return QString::fromUtf16(s, n).toStdString();
}

struct JsonSetup {
    explicit JsonSetup(int bufferBytes = 0x100000) : reader(&source, bufferBytes) {
        reader.setAutoDetectEncoding(false);
        reader.setEncoding(3);
    }
    void point(const QByteArray& b) {
        // The source holds bare pointers, so the array is kept as a member to keep its data alive
        // while the reader runs.
        bytes = b;
        source.cur = bytes.constData();
        source.end = bytes.constData() + bytes.size();
        reader.reset();
    }
    QByteArray bytes;
    MemoryByteSource source;
    JsonReader reader;
};

// The token sequence of a JSON text: "S:name", "E:name", "T:text", "D" for
// the end of the document, "X:code" for an error.
inline std::vector<std::string> tokensOf(JsonSetup& js, const QByteArray& json) {
    js.point(json);
    std::vector<std::string> out;
    // A reader that never ends is stopped after 100000 calls, and the list then closes with "<no
    // end>".
    for (int guard = 0; guard < 100000; ++guard) {
        int t = js.reader.next();
        switch (t) {
        // A null item name has no usable length, so -1 is passed and utf8() deals with the null.
        case 1: out.push_back("S:" + utf8(js.reader.tokenText, js.reader.tokenText ? js.reader.tokenLength : -1)); break;
        case 2: out.push_back("E:" + utf8(js.reader.tokenText)); break;
        case 3: out.push_back("T:" + utf8(js.reader.tokenText, js.reader.tokenLength)); break;
        case 6: out.push_back("D"); return out;
        case 8: out.push_back("X:" + std::to_string(js.reader.errorCode)); return out;
        default: out.push_back("?" + std::to_string(t)); break;
        }
    }
    out.push_back("<no end>");
    return out;
}

inline std::vector<std::string> tokensOf(const QByteArray& json, int bufferBytes = 0x100000) {
    JsonSetup js(bufferBytes);
    return tokensOf(js, json);
}

struct JsonTree : JsonSetup {
    explicit JsonTree(int bufferBytes = 0x100000) : JsonSetup(bufferBytes) {}
    DomNode parse(const QByteArray& json) {
        point(json);
        doc.parse(&root, &reader, &result);
        return root;
    }
    DomDocument doc;
    DomParseResult result;
    DomNode root;
};
