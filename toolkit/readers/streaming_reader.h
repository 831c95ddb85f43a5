#pragma once
// The pull reader under XmlReader and JsonReader: it owns the UTF-16 text
// buffer, the decoding of the input, the refilling of the buffer, line
// counting and the sticky token state. A consumer calls next() again and
// again; after each token it reads tokenText / tokenLength, the attributes,
// textIsBlank, and after an error errorCode, line and column().
//
// Texts are decoded in place and handed out as pointers into the buffer;
// they stay valid until the next call of next().
#include <cstdint>

#include "readers/byte_source.h"
#include "readers/bytes_to_wide_source.h"

class StreamingReader {
public:
    // Token codes returned by next().
    enum Token {
        TokenNone = 0,
        TokenStart = 1,        // start of an element: tokenText is its name; attributes
        TokenEnd = 2,          // end of an element: tokenText is its name
        TokenText = 3,         // tokenText / tokenLength; textIsBlank
        TokenRaw = 4,          // comment, CDATA, document type...: contents undecoded
        TokenDeclaration = 5,  // processing instruction: name and attributes
        TokenEndOfDocument = 6,
        TokenError = 8         // errorCode is set
    };

    // Error codes shared by the readers and the document tree.
    enum ErrorCode {
        ErrorNone = 0,
        ErrorEmptyInput = 3,          // the first read gave no byte
        ErrorBadReference = 9,        // malformed character or unknown entity reference
        ErrorBadNameChar = 11,        // a character that may not stand in a name
        ErrorEndTagNotClosed = 12,
        ErrorStartTagNotClosed = 13,
        ErrorDeclarationNotClosed = 14,
        ErrorMissingEquals = 15,      // attribute name without "="
        ErrorUnquotedValue = 16,      // attribute value without a quote
        ErrorNoMemory = 19,
        ErrorReadFailure = 20,
        ErrorJsonMemberColon = 23,    // member name not followed by ":"
        ErrorJsonAfterValue = 24,     // bad character after a value
        ErrorJsonTrue = 25,
        ErrorJsonFalse = 26,
        ErrorJsonNull = 27
    };

    // Encoding numbers (see encoding_guess.h).
    enum Encoding { EncodingUtf32 = 1, EncodingUtf16 = 2, EncodingUtf8 = 3, EncodingSystem = 4 };

    // One attribute of the last start tag or declaration; both texts are
    // zero-terminated in the buffer.
    struct Attribute {
        char16_t* name;
        char16_t* value;
        int32_t valueLength;
        int32_t nameLength;
    };

    StreamingReader(ByteSource* source, int bufferBytes);
    StreamingReader(const StreamingReader&) = delete;
    StreamingReader& operator=(const StreamingReader&) = delete;

    // Virtual slots in this order.
    virtual ~StreamingReader();
    // Readies the reader for a new document from the current position of
    // its byte source. The buffer and the encoding stay. Returns 0.
    virtual int reset();
    // Frees the text buffer; the next document allocates it again. The
    // reader is left as after reset().
    virtual void freeBuffers();
    virtual int next() = 0;
    virtual int column();
    // 1, 2, 3 or 4: accepted, returns false. Any other number: true, and
    // nothing changes but the number that encoding() reports.
    virtual bool setEncoding(int number);
    virtual int encoding();

    void setAutoDetectEncoding(bool on) { autoDetectEncoding = on; }
    ByteSource* source() const { return byteSource; }

    // The current token, for consumers such as the document builder.
    int currentToken() const { return token; }
    const char16_t* text() const { return tokenText; }
    int textLength() const { return tokenLength; }
    bool isBlank() const { return textIsBlank != 0; }
    int attributesCount() const { return attributeCount; }
    const Attribute& attribute(int i) const { return attributes[i]; }
    int error() const { return errorCode; }
    int64_t lineNumber() const { return line; }

    // Fields (the consumer reads the token fields directly as well).
    ByteSource* currentSource;   // byteSource for encoding 2, else &decoder
    ByteSource* byteSource;      // given at construction, not owned
    Attribute* attributes = nullptr;
    int32_t bufferBytes;         // size of buffer in bytes, at least 1024
    int32_t attributeCount = 0;
    int32_t token = 0;           // last token; 0 before the first of a document
    int32_t tokenLength = 0;     // length of a text token in UTF-16 units
    int64_t line = 1;
    uint8_t pendingEnd = 0;      // an end token is owed (after <a/>)
    uint8_t textIsBlank = 0;
    int32_t errorCode = 0;
    char16_t* tokenText = nullptr;  // name or text of the last token; a refill keeps the text from here on
    uint8_t autoDetectEncoding = 1;
    int32_t encodingInUse = 2;
    int32_t requestedEncoding = 2;
    BytesToWideSource decoder;
    char16_t* buffer = nullptr;  // decoded text, bufferBytes bytes
    char16_t* cursor = nullptr;  // current position, saved at each return of next()
    char16_t* dataEnd = nullptr; // end of the decoded text; the unit at dataEnd is always zero
    uint8_t endOfInput = 0;      // the source has returned 0

protected:
    // --- Services for the scanners of derived readers. ---
    //
    // The buffer always holds a zero unit at dataEnd. A scanner stops at
    // every zero unit it meets; when the zero lies at dataEnd it calls
    // refill() with its position there. A zero before dataEnd is a zero in
    // the text: the end of the document for every scanner.

    // Starts a document (the first next() after construction or reset):
    // allocates the buffer, peeks at up to 512 bytes, sets the guessed
    // encoding when guessing is on (guess may be null), skips a byte-order
    // mark and fills the buffer once. cursor, tokenText and the line state
    // are at the start of the text. Returns false after setting the error
    // (3 empty input, 19 no memory, 20 read failure).
    bool startDocument(int (*guess)(const unsigned char* bytes, int count));

    // p points at dataEnd. Keeps the text from tokenText to dataEnd
    // (nothing when tokenText is null or outside the buffer), moving it to
    // the start of the buffer or doubling the buffer when that text fills
    // more than half of it, then reads more text after it. Every given
    // position, tokenText and every attribute's name and value move with
    // the text; positions must lie between tokenText and dataEnd (they go
    // to the start of the buffer when nothing is kept). Returns true when
    // there is new text at *p; false at the end of the input or on an
    // error (errorCode 19 or 20 is then set: check it).
    bool refill(char16_t** p, char16_t** q = nullptr, char16_t** r = nullptr, char16_t** s = nullptr);

    // The unit at *p, refilling when *p has reached dataEnd; 0 at the end.
    char16_t peek(char16_t** p, char16_t** q = nullptr, char16_t** r = nullptr, char16_t** s = nullptr) {
        char16_t c = **p;
        if (c == 0 && *p == dataEnd && !endOfInput) c = peekRefilling(p, q, r, s);
        return c;
    }
    // The refill of peek. The positions go to refill as copies, so that
    // the callers' own positions never have their address taken and stay
    // in registers.
    char16_t peekRefilling(char16_t** p, char16_t** q, char16_t** r, char16_t** s) {
        char16_t *a = *p, *b = q ? *q : nullptr, *c = r ? *r : nullptr, *d = s ? *s : nullptr;
        const bool more = refill(&a, q ? &b : nullptr, r ? &c : nullptr, s ? &d : nullptr);
        *p = a;
        if (q) *q = b;
        if (r) *r = c;
        if (s) *s = d;
        return more ? *a : char16_t(0);
    }

    // *p is at a line feed or carriage return: passes it and a directly
    // following partner (CR after LF, LF after CR), counts one line and
    // notes the line start. The other positions move with a refill.
    void passLineBreak(char16_t** p, char16_t** q = nullptr, char16_t** r = nullptr) {
        const char16_t partner = **p == u'\n' ? u'\r' : u'\n';
        ++*p;
        ++line;
        const char16_t c = **p;
        if (c == partner)
            ++*p;
        else if (c == 0 && *p == dataEnd && !endOfInput && peekRefilling(p, q, r, nullptr) == partner)
            ++*p;
        lineStartOffset = offsetOf(*p);
    }

    // Ends the document with an error: sets errorCode (unless an error is
    // already set) and token 8; returns 8.
    int fail(int code);

    // Absolute position (in units of decoded text since the start of the
    // document) of a buffer position, and that of the last line start.
    int64_t offsetOf(const char16_t* p) const { return bufferOffset + (p - buffer); }
    int64_t lineStartOffset = 0;
    int64_t bufferOffset = 0;   // absolute position of buffer[0]

private:
    int readInto(ByteSource* from, char16_t* at, int maxUnits);
    bool grow();
    uint8_t heldByte = 0;       // odd byte of a UTF-16 unit split across reads
    uint8_t hasHeldByte = 0;
};
