/*
 * Adds to StreamingReader an attribute array allocated up front and a column counted from the
 * offset where the line started.
 */
#include "xml_reader.h"

#include <cstdlib>

XmlReader::XmlReader(ByteSource* source, int bytes) : StreamingReader(source, bytes) {
    attributes = static_cast<Attribute*>(std::malloc(sizeof(Attribute) * 20));
    // A capacity of 0 records a failed allocation.
    attributeCapacity = attributes ? 20 : 0;
}

XmlReader::~XmlReader() = default;

int XmlReader::reset() {
    StreamingReader::reset();
    pendingChar = -1;
    return 0;
}

int XmlReader::next() { return fail(ErrorReadFailure); }

int XmlReader::column() { return int(offsetOf(cursor) - lineStartOffset); }
