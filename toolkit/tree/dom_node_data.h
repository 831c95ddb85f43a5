#pragma once
// One element of a parsed tree, in its document's pool. Every text and name
// lies in the pool as a 32-bit count of its UTF-16 units, the units and a
// zero unit; the pointers point at the first unit.
#include <cstdint>

struct DomAttribute {
    const char16_t* name;
    const char16_t* value;
};

struct DomNodeData {
    // Low 2 bits of an `order` entry; the index into children or texts
    // stands above them.
    enum { KindChild = 0, KindText = 1 };

    const char16_t* name;       // null for the top record
    std::int32_t childCount;
    std::int32_t textCount;
    std::int32_t attributeCount;
    DomNodeData* parent;        // null for the top record
    DomNodeData** children;
    char16_t** texts;           // writable: a text can become a cell in place
    DomAttribute* attributes;
    const std::int32_t* order;  // content in document order: childCount + textCount entries
};
