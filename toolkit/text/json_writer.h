#pragma once
// Writes a node of a tree read from JSON back as JSON text. Elements named
// by the reader's array-item name are array items, any other element a
// member; every text comes out as a string. Texts and member names are
// escaped (backslash, double quote, every character below U+0020), so a
// multi-line value stays valid JSON. Any depth the tree holds is written:
// the walk keeps its own stack.
#include "tree/dom_node.h"

class JsonWriter {
public:
    JsonWriter();
    // The name is kept as a pointer: the caller keeps it alive (as a rule the
    // reader's own copy, see JsonReader::arrayItemName).
    explicit JsonWriter(const char16_t* itemName);
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // "{", the node, "}" and a zero in the writer's buffer; null (and 0) for
    // the empty node, and for a text too long for an int count or when
    // memory runs out. *length (and lastLength()) counts the units written,
    // the finishing zero included. Valid until the next call.
    const char16_t* createJsonString(const DomNode& node, int* length = nullptr);
    // Units of the node's text; with a null out it only counts. -1 when the
    // text is too long for an int count or memory runs out.
    int writeNode(const DomNodeData* node, char16_t* out) const;

    int lastLength() const { return lastLength_; }
    const char16_t* itemName() const { return itemName_; }

private:
    int lastLength_ = 0;
    const char16_t* itemName_;
    char16_t* buffer_ = nullptr;
    int capacity_ = -1;
};
