#pragma once
// The JSON pull reader. JSON maps onto the element tokens of
// StreamingReader: each object member is an element named by its key (the
// empty key as "_"), each array item an element named by the array-item
// name ("a" unless a client sets another), [] one item without content, {}
// one element with the empty name, and every scalar a text (true, false and
// null as those words, numbers as written, NaN and infinities as "nan",
// "inf" and "-inf").
#include "readers/streaming_reader.h"

#include <cstdint>

class JsonReader : public StreamingReader {
public:
    JsonReader(ByteSource* source, int bufferBytes);
    ~JsonReader() override;

    int reset() override;
    int next() override;

    // Stores a copy of name (null stores none: items then have no name).
    void setArrayItemName(const char16_t* name);
    // The reader's own copy; a JsonWriter keeps this pointer.
    const char16_t* arrayItemName() const { return itemName; }

    char16_t* itemName = nullptr;      // the array-item name, owned
    std::int32_t itemNameLength = 0;
    // One entry per open member or item: a copy of the member's name, the
    // empty name for an item. Slot 0 holds the address of the block's end,
    // slots 1.. the addresses of the names, which are stored from the end
    // of the block downwards.
    char* nameStack = nullptr;
    std::int32_t nameStackBytes = 0;
    std::int32_t nameDepth = 0;
    std::int32_t pendingChar = -1;     // consumed but not yet acted on
    std::uint8_t emptyObjectPending = 0;

private:
    // The document builds JSON trees straight from the scanners below,
    // without the token protocol in between.
    friend class DomDocument;

    enum PopKind { PopNone, PopMember, PopItem };

    int scan(char16_t** p);
    int readMemberName(char16_t** p);
    int readWord(char16_t** p, const char16_t* word, int length, int error);
    int readBareValue(char16_t** p);
    // A value that is no string: true, false, null or a bare value; its
    // first character c is consumed.
    int otherValue(char16_t** p, char16_t c);
    int readOtherValue(char16_t** p, char16_t c);
    // Reads a string after its opening quote at *p, decoding it in place
    // from tokenText on; leaves *p after the closing quote.
    void readString(char16_t** p);
    // Most values are followed directly by a separator: test that inline.
    void skipWhite(char16_t** p, char16_t** q = nullptr) {
        char16_t c = **p;
        if (c > u' ' || (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r' && c != 0)) return;
        skipWhiteSlow(p, q);
    }
    void skipWhiteSlow(char16_t** p, char16_t** q);
    bool push(const char16_t* name, int length);
    bool pushGrowing(const char16_t* name, int length);
    PopKind pop();
    char16_t** nameSlots() const { return reinterpret_cast<char16_t**>(nameStack); }
};
