#pragma once
// A node's text as a QString, for the few values a client reads into its own
// state (ids, cursors, messages); rows take their cells in place instead.
#include "tree/dom_node.h"

#include <QString>

// The index-th text of node; the null text when the node has none (an empty
// node, a member without a value), so callers can tell it from "".
QString nodeText(const DomNode& node, int index = 0);
