#include "readers/streaming_reader.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "readers/peek_buffer_source.h"

namespace {

// Room kept free at the end of the buffer for the zero unit at dataEnd.
constexpr int kSentinelUnits = 1;

// Moves a position that lies in [from, fromEnd] to the same place in a
// block starting at to; any other position goes to the start of that block.
// A position in [from, fromEnd] moves to `to`; one elsewhere in the old
// buffer [bufStart, bufEnd] no longer means anything and goes to `to`; one
// outside the buffer (a constant text of a reader) stays where it is.
inline char16_t* moved(char16_t* x, const char16_t* from, const char16_t* fromEnd, char16_t* to,
                       const char16_t* bufStart, const char16_t* bufEnd) {
    if (x && x >= from && x <= fromEnd) return to + (x - from);
    if (!x || (x >= bufStart && x <= bufEnd)) return to;
    return x;
}

}  // namespace

StreamingReader::StreamingReader(ByteSource* source, int bytes)
    : currentSource(source), byteSource(source), bufferBytes(bytes < 1024 ? 1024 : (bytes & ~1)), decoder(source) {}

StreamingReader::~StreamingReader() {
    std::free(buffer);
    std::free(attributes);
}

int StreamingReader::reset() {
    line = 1;
    token = 0;
    pendingEnd = 0;
    textIsBlank = 0;
    errorCode = 0;
    attributeCount = 0;
    endOfInput = 0;
    tokenText = nullptr;
    tokenLength = 0;
    hasHeldByte = 0;
    bufferOffset = 0;
    lineStartOffset = 0;
    cursor = dataEnd = buffer;
    if (buffer) *buffer = 0;
    return 0;
}

void StreamingReader::freeBuffers() {
    std::free(buffer);
    buffer = nullptr;
    decoder.freeBuffer();
    // The positions pointed into the freed block: start afresh.
    reset();
}

int StreamingReader::column() { return 0; }

bool StreamingReader::setEncoding(int number) {
    requestedEncoding = number;
    switch (number) {
    case 2:
        currentSource = byteSource;
        encodingInUse = 2;
        return false;
    case 1:
    case 3:
    case 4:
        decoder.setDecodeMode(number);
        currentSource = &decoder;
        encodingInUse = number;
        return false;
    default:
        return true;
    }
}

int StreamingReader::encoding() { return requestedEncoding; }

int StreamingReader::fail(int code) {
    // The first error is the one that ended the document.
    if (!errorCode) errorCode = code;
    token = TokenError;
    return TokenError;
}

int StreamingReader::readInto(ByteSource* from, char16_t* at, int maxUnits) {
    if (maxUnits <= 0) return 0;
    if (from == &decoder) {
        const int n = decoder.read(reinterpret_cast<char*>(at), maxUnits * 2);
        if (n < 0) return -1;
        return (n > maxUnits * 2 ? maxUnits * 2 : n) / 2;
    }
    // UTF-16 read as it is: a unit split across two reads is joined.
    char* dst = reinterpret_cast<char*>(at);
    const int room = maxUnits * 2;
    int total = 0;
    if (hasHeldByte) {
        dst[0] = char(heldByte);
        hasHeldByte = 0;
        total = 1;
    }
    for (;;) {
        int n = from ? from->read(dst + total, room - total) : 0;
        if (n < 0) return -1;
        if (n > room - total) n = room - total;
        total += n;
        if (n == 0 || total >= 2) break;
    }
    if (total & 1) {
        heldByte = uint8_t(dst[total - 1]);
        hasHeldByte = 1;
        --total;
    }
    return total / 2;
}

bool StreamingReader::grow() {
    if (bufferBytes > INT_MAX / 2) {
        fail(ErrorNoMemory);
        return false;
    }
    const int newBytes = bufferBytes * 2;
    char16_t* grown = static_cast<char16_t*>(std::malloc(size_t(newBytes)));
    if (!grown) {
        fail(ErrorNoMemory);
        return false;
    }
    const long long used = dataEnd - buffer;
    std::memcpy(grown, buffer, size_t(used + kSentinelUnits) * 2);
    // Everything that points into the text moves with it.
    const char16_t* bufEnd = buffer + bufferBytes / 2;
    tokenText = tokenText ? moved(tokenText, buffer, dataEnd, grown, buffer, bufEnd) : nullptr;
    cursor = moved(cursor, buffer, dataEnd, grown, buffer, bufEnd);
    for (int i = 0; i < attributeCount; ++i) {
        attributes[i].name = moved(attributes[i].name, buffer, dataEnd, grown, buffer, bufEnd);
        attributes[i].value = moved(attributes[i].value, buffer, dataEnd, grown, buffer, bufEnd);
    }
    std::free(buffer);
    buffer = grown;
    dataEnd = grown + used;
    bufferBytes = newBytes;
    decoder.setBufferSize(bufferBytes);
    if (currentSource != &decoder && currentSource) currentSource->setBufferSize(bufferBytes);
    return true;
}

bool StreamingReader::refill(char16_t** p, char16_t** q, char16_t** r, char16_t** s) {
    if (endOfInput || !buffer || errorCode) return false;
    char16_t** positions[4] = {p, q, r, s};
    char16_t* keep = (tokenText && tokenText >= buffer && tokenText <= dataEnd) ? tokenText : dataEnd;
    const long long kept = dataEnd - keep;

    // Move the kept text to the start of the buffer.
    if (keep != buffer) {
        const long long delta = keep - buffer;
        char16_t* const bufEnd = buffer + bufferBytes / 2;
        // A caller may pass &cursor itself: move each place once.
        char16_t** done[4] = {};
        int doneCount = 0;
        auto move = [&](char16_t** pos) {
            for (int i = 0; i < doneCount; ++i)
                if (done[i] == pos) return;
            *pos = moved(*pos, keep, dataEnd, buffer, buffer, bufEnd);
            done[doneCount++] = pos;
        };
        for (char16_t** pos : positions)
            if (pos) move(pos);
        if (tokenText) tokenText = moved(tokenText, keep, dataEnd, buffer, buffer, bufEnd);
        bool cursorDone = false;
        for (int i = 0; i < doneCount; ++i) cursorDone = cursorDone || done[i] == &cursor;
        if (!cursorDone) cursor = moved(cursor, keep, dataEnd, buffer, buffer, bufEnd);
        for (int i = 0; i < attributeCount; ++i) {
            attributes[i].name = moved(attributes[i].name, keep, dataEnd, buffer, buffer, bufEnd);
            attributes[i].value = moved(attributes[i].value, keep, dataEnd, buffer, buffer, bufEnd);
        }
        if (kept > 0) std::memmove(buffer, keep, size_t(kept) * 2);
        bufferOffset += delta;
        dataEnd = buffer + kept;
        *dataEnd = 0;
    }

    // One token fills more than half the buffer: double it, so that reading
    // a long token stays linear.
    const long long units = bufferBytes / 2;
    if (kept * 2 > units - kSentinelUnits) {
        const long long offs[4] = {p ? *p - buffer : 0, q ? *q - buffer : 0, r ? *r - buffer : 0, s ? *s - buffer : 0};
        if (!grow()) return false;
        for (int i = 0; i < 4; ++i)
            if (positions[i]) *positions[i] = buffer + offs[i];
    }

    const int room = int(bufferBytes / 2 - kSentinelUnits - (dataEnd - buffer));
    const int got = readInto(currentSource, dataEnd, room);
    if (got < 0) {
        *dataEnd = 0;
        fail(ErrorReadFailure);
        return false;
    }
    if (got == 0) {
        endOfInput = 1;
        *dataEnd = 0;
        return false;
    }
    dataEnd += got;
    *dataEnd = 0;
    return true;
}

bool StreamingReader::startDocument(int (*guess)(const unsigned char*, int)) {
    if (!buffer) {
        buffer = static_cast<char16_t*>(std::malloc(size_t(bufferBytes)));
        if (!buffer) {
            fail(ErrorNoMemory);
            return false;
        }
    }
    cursor = dataEnd = tokenText = buffer;
    *buffer = 0;
    bufferOffset = 0;
    lineStartOffset = 0;
    endOfInput = 0;
    hasHeldByte = 0;
    // The decoder is sized and cleared whatever the encoding, since the
    // guess below may switch to it.
    decoder.setBufferSize(bufferBytes);
    decoder.reset();
    if (currentSource && currentSource != &decoder) {
        currentSource->setBufferSize(bufferBytes);
        currentSource->reset();
    }

    PeekBufferSource peek;
    const int peeked = byteSource ? peek.fillFrom(byteSource) : 0;
    if (peeked < 0) {
        fail(ErrorReadFailure);
        return false;
    }
    if (peeked == 0) {
        fail(ErrorEmptyInput);
        return false;
    }
    if (autoDetectEncoding && guess) setEncoding(guess(peek.data(), peek.available()));
    peek.skipByteOrderMark();

    // Decode the peeked bytes; later fills read the rest from byteSource.
    while (peek.available() > 0) {
        int room = int(bufferBytes / 2 - kSentinelUnits - (dataEnd - buffer));
        if (room < 4) {
            if (!grow()) return false;
            continue;
        }
        int got;
        if (currentSource == &decoder) {
            decoder.setSource(&peek);
            got = readInto(&decoder, dataEnd, room);
            decoder.setSource(byteSource);
        } else {
            got = readInto(&peek, dataEnd, room);
        }
        if (got < 0) {
            fail(ErrorReadFailure);
            return false;
        }
        dataEnd += got;
        *dataEnd = 0;
        if (got == 0) break;  // what is left waits in the decoder for more bytes
    }
    cursor = tokenText = buffer;
    return true;
}
