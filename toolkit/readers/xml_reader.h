#pragma once
// The XML pull reader: tags, attributes, declarations, raw sections
// (CDATA, comments, document types and the like) and texts with their
// entity and character references decoded in place.
#include "readers/streaming_reader.h"

class XmlReader : public StreamingReader {
public:
    XmlReader(ByteSource* source, int bufferBytes);
    ~XmlReader() override;

    int reset() override;
    int next() override;
    // UTF-16 units from the start of the current line to the cursor.
    int column() override;

    // For a raw section (token 4): the opener and closer that framed it,
    // such as u"<![CDATA[" and u"]]>".
    const char16_t* rawOpener = nullptr;
    const char16_t* rawCloser = nullptr;

    int32_t attributeCapacity = 20;
    int32_t pendingChar = -1;   // the character at which the last text stopped

private:
    int readText();
    int readEndTag();
    int readTag(int kind);
    int readRaw(int opener);
    bool readName(char16_t** p, char16_t* c, char16_t** nameEnd);
    char16_t skipSpace(char16_t** p, char16_t** q = nullptr);
    int readValue(char16_t** p, char16_t delimiter, char16_t** written);
    bool addAttribute();
    bool matches(char16_t** p, const char16_t* text);
};
