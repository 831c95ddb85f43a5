#pragma once
// A handle to one element of a parsed tree. The null handle is the empty
// node: every accessor answers harmlessly on it, so lookups chain without
// checks. A handle is valid until its document parses again or is cleared.
#include "tree/dom_node_data.h"

class DomNode {
public:
    DomNode() = default;
    explicit DomNode(DomNodeData* node) : d(node) {}

    static DomNode emptyNode() { return DomNode(); }
    bool isEmpty() const { return d == nullptr; }

    // The first child from *iterator on (0 without an iterator) whose name
    // equals name without regard to case; on a match *iterator moves past
    // it. In name, "\\\\" and "\\/" stand for "\\" and "/".
    DomNode childNode(const char16_t* name, int* iterator = nullptr) const;
    DomNode childNodeAt(int index) const {
        return d && index >= 0 && index < d->childCount ? DomNode(d->children[index]) : DomNode();
    }
    int childCount() const { return d ? d->childCount : 0; }
    int textCount() const { return d ? d->textCount : 0; }
    // The index-th text, zero-terminated; null when there is none.
    const char16_t* text(int index) const {
        return d && index >= 0 && index < d->textCount ? d->texts[index] : nullptr;
    }
    // Units of the index-th text, -1 when there is none.
    int textLength(int index) const;
    // The index-th text as a host text cell, written in place over the
    // text's count word the first time and the same cell afterwards; the
    // missing cell when there is no such text. Valid until the next parse.
    char* textCell(int index) const;
    // As textCell, but the cell holds only the text's first `units` units:
    // the unit after them becomes the cell's final zero, so the rest of the
    // text is gone. A text that is a cell already gives that cell as it is.
    char* textCellCut(int index, int units) const;
    const char16_t* name() const { return d ? d->name : nullptr; }
    DomNode parentNode() const { return d && d->parent ? DomNode(d->parent) : DomNode(); }

    DomNodeData* data() const { return d; }
    bool operator==(const DomNode& o) const { return d == o.d; }
    bool operator!=(const DomNode& o) const { return d != o.d; }

private:
    DomNodeData* d = nullptr;
};

// The number of items of a list read from JSON. The reader gives an empty
// array one item without content, which counts as none.
int listItemCount(const DomNode& list);
