#pragma once
// Stores whole rows as memory images and restores them: the batch writers
// keep input rows until the service has answered for them.
#include "meta_info.h"
#include <QVector>

class OneRow;

class BufferWriter {
public:
    // Takes the column layout of the rows that follow.
    void init(const OneRow* layout);
    // Bytes the image of this row needs.
    int memRowSize(const OneRow* row) const;
    // Writes the image at dest (memRowSize bytes); returns the byte after it.
    char* writeInBufferDefault(const OneRow* row, char* dest) const;
    // Points the cells of the given array into the image at src.
    const char* readFromBuffer(const char* src, char** cells) const;
    void close();
    int columnCount() const { return static_cast<int>(metas.size()); }
private:
    QVector<MetaInfo> metas;
};
