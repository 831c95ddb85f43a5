#pragma once
#include "action_item.h"
#include <new>

// A new action built as the factory builds them: the empty element and no
// global parameters, so every parameter takes its default. Null when memory
// runs out.
template <class T>
ActionItem* makeAction() {
    return new (std::nothrow) T(XMLNode::emptyNode(), nullptr);
}
