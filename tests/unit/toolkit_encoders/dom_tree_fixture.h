/*
 * Keeps the parts of each element in vectors and points a DomNodeData at them. A call finds the
 * Node that owns the given data, extends its vectors and runs sync to copy sizes and addresses
 * over. Nodes and strings sit in deques, whose elements stay in place when more are added at the
 * end, so the pointers handed out hold as long as the fixture lives.
 */
#pragma once
// Builds small document trees by hand, in the layout DomDocument gives
// them, so writer tests state their tree exactly.
#include "tree/dom_node.h"
#include "tree/dom_node_data.h"

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

class DomTreeFixture {
public:
    // A new element under parent (null: a top-level element). A null name
    // makes the top record.
    DomNodeData* element(DomNodeData* parent, const char16_t* name) {
        Node& n = nodes.emplace_back();
        n.data.parent = parent;
        n.data.name = name ? keep(name) : nullptr;
        if (parent) {
            Node& p = owner(parent);
            // An order entry is the index in its own list shifted left by two, with the kind in
            // the low bits: the second child gives 1 << 2 | KindChild. The index is taken before
            // the child is added.
            p.order.push_back(int(p.children.size()) << 2 | DomNodeData::KindChild);
            p.children.push_back(&n.data);
        }
        sync(n);
        if (parent) sync(owner(parent));
        return &n.data;
    }
    void text(DomNodeData* node, const char16_t* value) {
        Node& n = owner(node);
        n.order.push_back(int(n.texts.size()) << 2 | DomNodeData::KindText);
        n.texts.push_back(keep(value));
        sync(n);
    }
    void attribute(DomNodeData* node, const char16_t* name, const char16_t* value) {
        Node& n = owner(node);
        // Attributes get no order entry, and a null name or value stays null.
        n.attributes.push_back({name ? keep(name) : nullptr, value ? keep(value) : nullptr});
        sync(n);
    }
    // Shorthand: an element holding one text.
    DomNodeData* leaf(DomNodeData* parent, const char16_t* name, const char16_t* value) {
        DomNodeData* e = element(parent, name);
        text(e, value);
        return e;
    }

private:
    struct Node {
        DomNodeData data{};
        std::vector<DomNodeData*> children;
        std::vector<char16_t*> texts;
        std::vector<DomAttribute> attributes;
        std::vector<std::int32_t> order;
    };
    Node& owner(DomNodeData* d) {
        for (Node& n : nodes)
            if (&n.data == d) return n;
        // Reached when the data belongs to another fixture or was made by hand.
        throw std::logic_error("not a node of this tree");
    }
    // Has to follow each change, since a growing vector may move its storage and leave the old
    // addresses dangling.
    void sync(Node& n) {
        n.data.childCount = std::int32_t(n.children.size());
        n.data.textCount = std::int32_t(n.texts.size());
        n.data.attributeCount = std::int32_t(n.attributes.size());
        n.data.children = n.children.data();
        n.data.texts = n.texts.data();
        n.data.attributes = n.attributes.data();
        n.data.order = n.order.data();
    }
    char16_t* keep(const char16_t* s) {
        strings.emplace_back(s);
        // A short string may keep its characters inside the string object itself, so this address
        // relies on the deque not moving it.
        return &strings.back()[0];
    }
    std::deque<Node> nodes;
    std::deque<std::u16string> strings;
};
