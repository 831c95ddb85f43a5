#pragma once
// A source of raw bytes that the readers pull from. Converting sources
// (BytesToWideSource) read from another source and hand out UTF-16.

class ByteSource {
public:
    virtual ~ByteSource();
    // Copies up to maxBytes bytes into destination. Returns the number
    // copied, 0 at the end of the data, a negative number on failure.
    virtual int read(char* destination, int maxBytes) = 0;
    // Tells a converting source how many bytes its reader asks for at most.
    virtual void setBufferSize(int bytes);
    // Replaces the source that a converting source reads from.
    virtual void setSource(ByteSource* source);
    virtual ByteSource* source();
    // Forgets a conversion in progress.
    virtual void reset();
};
