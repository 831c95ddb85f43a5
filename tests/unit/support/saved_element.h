#pragma once
// An action's element as text and back: the element a save writes, and a
// node parsed from such a text (a parse error fails the test).
#include "wide_stream.h"
#include "xml_node.h"

#include <QString>
#include <gtest/gtest.h>

inline XMLNode parse(const QString& text) {
    QString error;
    XMLNode n = XMLNode::parseString(text, &error);
    EXPECT_FALSE(n.isEmpty()) << error.toStdString() << " in " << text.toStdString();
    return n;
}

// The element the action's own save writes, under its own name.
template <class A>
QString saved(A& a) {
    WideStream out;
    a.saveParameters(out, QString::fromUtf8(a.getName()));
    return out.str();
}
