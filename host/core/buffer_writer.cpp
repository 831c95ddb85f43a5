#include "buffer_writer.h"

#include "cell_format.h"
#include "one_row.h"

#include <cstring>

// Image of a row: for each column, in order, the cell's bytes. Integer cells
// take 4 bytes, double cells 8, text cells their prefix and units with the
// final zero; a null cell pointer is stored as the missing value.

static int textCellSize(const char* c) {
    if (cell::isMissingText(c)) return 1;
    int used = 0;
    uint32_t L = cell::readPrefix(reinterpret_cast<const unsigned char*>(c), &used);
    return used + int(L ? L : 1) * 2;
}

void BufferWriter::init(const OneRow* layout) { metas = layout ? layout->getMetaDataDeep() : QVector<MetaInfo>(); }

int BufferWriter::memRowSize(const OneRow* row) const {
    int n = 0;
    for (int i = 0; i < metas.size(); ++i) {
        const char* c = row->col(i);
        if (metas[i].isInteger()) n += 4;
        else if (metas[i].isDouble()) n += 8;
        else n += textCellSize(c);
    }
    return n;
}

char* BufferWriter::writeInBufferDefault(const OneRow* row, char* dest) const {
    for (int i = 0; i < metas.size(); ++i) {
        const char* c = row->col(i);
        if (metas[i].isInteger()) {
            uint32_t v = c ? cell::readInt(c) : cell::kMissingInt;
            std::memcpy(dest, &v, 4);
            dest += 4;
        } else if (metas[i].isDouble()) {
            uint64_t v = ~uint64_t(0);
            if (c) std::memcpy(&v, c, 8);
            std::memcpy(dest, &v, 8);
            dest += 8;
        } else if (cell::isMissingText(c)) {
            *dest++ = char(0x80);
        } else {
            // Only the prefix and the L - 1 units belong to the cell: a
            // writer need not store the final zero (the empty text may be
            // the lone byte 0x81), so the image gets its own.
            int used = 0;
            const uint32_t L = cell::readPrefix(reinterpret_cast<const unsigned char*>(c), &used);
            const size_t units = L ? L - 1 : 0;
            std::memcpy(dest, c, size_t(used) + units * 2);
            dest += used + units * 2;
            *dest++ = 0;
            *dest++ = 0;
        }
    }
    return dest;
}

const char* BufferWriter::readFromBuffer(const char* src, char** cells) const {
    for (int i = 0; i < metas.size(); ++i) {
        cells[i] = const_cast<char*>(src);
        if (metas[i].isInteger()) src += 4;
        else if (metas[i].isDouble()) src += 8;
        else src += textCellSize(src);
    }
    return src;
}

void BufferWriter::close() { metas.clear(); }
