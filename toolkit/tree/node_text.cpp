/*
 * The QString holds its own copy, independent of the tree's memory.
 */
#include "tree/node_text.h"

QString nodeText(const DomNode& node, int index) {
    const char16_t* t = node.text(index);
    return t ? QString::fromUtf16(t) : QString();
}
