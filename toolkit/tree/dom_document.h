#pragma once
// A parsed answer: DomDocument::parse reads a StreamingReader to the end of
// its document and builds the tree in a pool that the next parse reuses.
#include "tree/dom_node.h"
#include "tree/dom_parse_result.h"

#include <cstdint>

class DomPool;
class JsonReader;
class StreamingReader;

class DomDocument {
public:
    DomDocument();
    ~DomDocument();
    DomDocument(const DomDocument&) = delete;
    DomDocument& operator=(const DomDocument&) = delete;

    // Reads the reader (already pointed at its bytes and reset) to the end
    // of its document and stores the root in *out: the only top-level
    // element when singleRootUnwrap is on and the top holds one element and
    // no text, else the top record; the empty node when nothing was built.
    // Reports in *result, or in ownResult when result is null.
    DomNode* parse(DomNode* out, StreamingReader* reader, DomParseResult* result = nullptr);
    // Gives back the pool and the work arrays; the next parse makes them
    // again. Every handle into the tree becomes invalid.
    void clear();
    // Bytes of memory the last parse's tree holds (0 before the first).
    std::int64_t treeBytes() const;

    bool singleRootUnwrap = true;
    // On: texts lose the white space at both ends and blank texts are
    // dropped. Off: texts are kept as read, and a blank text is dropped only
    // beside child elements (the layout between tags), so a value of blanks
    // alone survives.
    bool trimTexts = true;
    std::int32_t poolBlockBytes = 0x100000;
    StreamingReader* reader = nullptr;
    DomParseResult* result = nullptr;
    DomParseResult ownResult;

private:
    // What an open element stands for in a JSON document: the reader's
    // open member or item (the top record is neither).
    enum FrameKind : std::int32_t { FrameTop, FrameMember, FrameItem };
    struct Frame {
        DomNodeData* node;
        std::int32_t childStart;
        std::int32_t textStart;
        std::int32_t orderStart;
        std::int32_t kind;
    };
    template <typename T> struct WorkArray {
        T* items = nullptr;
        std::int32_t count = 0;
        std::int32_t capacity = 0;
        bool reserve(std::int32_t initial);
        bool push(const T& v) { return count < capacity ? (items[count++] = v, true) : grow(v); }
        bool grow(const T& v);
        void release();
    };

    void build(DomNodeData* top);
    void buildJson(DomNodeData* top, JsonReader* json);
    bool open(DomNodeData* node, std::int32_t kind);
    bool addText(const char16_t* text, int length);
    DomNodeData* newElement(const char16_t* name, int length, DomNodeData* parent);
    bool finish(const Frame& f);
    void dropLayoutTexts(const Frame& f);
    char16_t* copyText(const char16_t* text, int length);
    void failNoMemory();

    DomPool* pool = nullptr;
    WorkArray<DomNodeData*> children;
    WorkArray<char16_t*> texts;
    WorkArray<std::int32_t> order;
    WorkArray<Frame> frames;
};
