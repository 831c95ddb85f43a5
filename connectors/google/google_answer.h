#pragma once
// The parsed answer of a Google request: curl's output, the JSON reader
// over it and the document tree the report actions hand out cells from.
// Cells made from the tree stay valid until the next parse or clear.
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "tree/dom_document.h"

#include <QByteArray>
#include <QString>

class GoogleAnswer {
public:
    // The reader's buffer and the pool's block, in bytes.
    explicit GoogleAnswer(int readerBytes = 0x100000, int poolBytes = 0x100000);
    GoogleAnswer(const GoogleAnswer&) = delete;
    GoogleAnswer& operator=(const GoogleAnswer&) = delete;

    // Parses the bytes (kept) into the tree; false when they are not one
    // JSON value with at least one member or item. The root is the
    // top-level node: its children are the answer's members, so a
    // one-member answer ({"error":{...}}, {"results":[...]}) reads like any
    // other.
    bool parse(const QByteArray& bytes);
    // The "error" member of a Google error answer, or the empty node.
    DomNode errorObject() const;
    // Drops the tree, the bytes and the reader's buffers.
    void clear();

    // The bytes of the last parse.
    const QByteArray& parsedBytes() const { return bytes; }

    // The name array items get in the tree (the reader's default, "a",
    // unless set); a JsonWriter given the same name writes them back as
    // arrays.
    void setArrayItemName(const char16_t* name) { reader.setArrayItemName(name); }
    const char16_t* arrayItemName() const { return reader.arrayItemName(); }

    DomNode root;
    int errorCode = 0;  // of the last parse: 0, or the reader's or tree's error

private:
    QByteArray bytes;
    MemoryByteSource source;
    JsonReader reader;
    DomDocument document;
};
