#pragma once
// Writes a node of a parsed tree and its subtree as XML text: on one line,
// or indented with tabs (an element whose whole content is one text stays
// on one line). Attribute values and texts are entity-escaped. Any depth the
// tree holds is written: the walk keeps its own stack.
#include "tree/dom_node.h"
#include "text/entity_escaper.h"

class XmlStringWriter {
public:
    XmlStringWriter();
    ~XmlStringWriter();
    XmlStringWriter(const XmlStringWriter&) = delete;
    XmlStringWriter& operator=(const XmlStringWriter&) = delete;

    // The node as XML in the writer's buffer, finished with a zero; indented
    // when format > 0. Null (and 0) for the empty node, and for a text too
    // long for an int count or when memory runs out. *length (and
    // lastLength()) leaves the finishing zero out. Valid until the next call.
    const char16_t* createXmlString(const DomNode& node, int format, int* length = nullptr);
    int lastLength() const { return lastLength_; }

private:
    struct Walk;

    char16_t* buffer_ = nullptr;
    int capacity_ = -1;
    int lastLength_ = 0;
    EntityEscaper attributeEscaper_{1};
    EntityEscaper textEscaper_{2};
};
