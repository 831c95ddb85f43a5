/*
 * Pins the byte layout of row cells: a text cell is a length prefix, the UTF-16 units and a zero
 * unit, while number cells are raw values with one pattern kept for missing. The prefix holds L,
 * the number of units plus one, which leaves 0 for a missing text and makes 1 the empty one. Texts
 * are laid into a RowBuffer and read back through their prefix, so cells must keep their address
 * while that buffer grows.
 */
#include "cell_format.h"
#include "host_util.h"
#include "row_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Returns just the bytes writePrefix reports as used, so comparing with the expected bytes checks
// the length of the prefix too.
std::vector<unsigned char> prefixOf(uint32_t L) {
    unsigned char p[4] = {};
    int n = cell::writePrefix(p, L);
    return std::vector<unsigned char>(p, p + n);
}

struct PrefixCase {
    uint32_t L;
    std::vector<unsigned char> bytes;
};

// Seven bits go into each byte, lowest first, and the high bit marks the last byte. One of the
// first three bytes can end the prefix only if less than 127 is left: 126 becomes 0xFE, but 127
// becomes 0x7F and then 0x80 for the nothing that remains. 16256 is 127 * 128, so it writes 0x00,
// leaves 127 and takes three bytes. The fourth byte holds all that is left, up to 0xFF.
TEST(TextCellPrefix, WriterUsesThresholdOf127AtEveryStep) {
    const PrefixCase cases[] = {
        {0, {0x80}},
        {1, {0x81}},
        {126, {0xFE}},
        {127, {0x7F, 0x80}},
        {128, {0x00, 0x81}},
        {129, {0x01, 0x81}},
        {127 * 128 - 1, {0x7F, 0xFE}},
        {16255, {0x7F, 0xFE}},
        {16256, {0x00, 0x7F, 0x80}},
        {(1u << 21) - 1, {0x7F, 0x7F, 0x7F, 0x80}},
        {268435455, {0x7F, 0x7F, 0x7F, 0xFF}},
    };
    for (const PrefixCase& c : cases) {
        EXPECT_EQ(prefixOf(c.L), c.bytes) << "L=" << c.L;
        EXPECT_EQ(cell::prefixLength(c.L), int(c.bytes.size())) << "L=" << c.L;
        int used = 0;
        EXPECT_EQ(cell::readPrefix(c.bytes.data(), &used), c.L) << "L=" << c.L;
        EXPECT_EQ(used, int(c.bytes.size()));
    }
}

TEST(TextCell, RoundTripsTextsAroundPrefixBoundaries) {
    RowBuffer buf(64);
    // 126 units make L 127, the first to need two prefix bytes; 16255 units make L 16256, the
    // first to need three.
    for (int units : {0, 1, 125, 126, 127, 128, 16254, 16255, 16256, 70000}) {
        QString s(units, QChar(u'\u00e9'));
        char* c = bytesFromQString(&buf, s);
        int used = 0;
        uint32_t L = cell::readPrefix(reinterpret_cast<unsigned char*>(c), &used);
        EXPECT_EQ(L, uint32_t(units + 1));
        // The final zero unit is part of the cell.
        EXPECT_EQ(c[used + units * 2], 0);
        EXPECT_EQ(c[used + units * 2 + 1], 0);
        EXPECT_EQ(cell::readText(c), s) << units;
    }
}

// A text past the bound (L over 2^28 - 1) cannot be written: its cell is an
// invalid prefix, which no reader takes for a shorter text, and which the
// host finds. Every valid prefix, the four-byte ones included, is not.
TEST(TextCell, ATextTooLongForThePrefixIsMarkedNotCut) {
    const uint32_t tooLong[] = {cell::kMaxTextUnits + 1, 1u << 28, (1u << 30) + 5};
    for (uint32_t units : tooLong) {
        char c[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        const char16_t text[1] = {u'x'};  // nothing is copied from it
        EXPECT_EQ(cell::writeText(c, text, units), 4) << units;
        EXPECT_TRUE(cell::isInvalidText(c)) << units;
        EXPECT_EQ(c[4], 1) << units;
        int used = 0;
        // An invalid prefix reads as 0, just like a missing text, so only isInvalidText and
        // isMissingText tell the two apart.
        EXPECT_EQ(cell::readPrefix(reinterpret_cast<unsigned char*>(c), &used), 0u);
        EXPECT_FALSE(cell::isMissingText(c));
    }
    EXPECT_TRUE(cell::isInvalidText(cell::kTooLongCell));
    for (uint32_t L : {0u, 1u, 127u, 16256u, (1u << 21) - 1, cell::kMaxL}) {
        unsigned char p[4] = {};
        cell::writePrefix(p, L);
        EXPECT_FALSE(cell::isInvalidText(reinterpret_cast<char*>(p))) << L;
    }
    // The longest text keeps its four-byte prefix.
    unsigned char p[4] = {};
    EXPECT_EQ(cell::writePrefix(p, cell::kMaxTextUnits + 1), 4);
    EXPECT_EQ(p[3], 0xFF);
}

TEST(TextCell, MissingAndEmptyAreDistinct) {
    RowBuffer buf;
    char* missing = bytesFromQString(&buf, QString());
    char* empty = bytesFromQString(&buf, QString(""));
    EXPECT_EQ(static_cast<unsigned char>(missing[0]), 0x80);
    EXPECT_TRUE(cell::readText(missing).isNull());
    EXPECT_EQ(static_cast<unsigned char>(empty[0]), 0x81);
    EXPECT_FALSE(cell::readText(empty).isNull());
    EXPECT_TRUE(cell::readText(empty).isEmpty());
    const char emptyBytes[] = {char(0x81), 0, 0};
    EXPECT_FALSE(cell::readText(emptyBytes).isNull());
}

TEST(NumberCells, AllBitsSetIsMissing) {
    uint32_t i = 0xFFFFFFFFu, j = 7;
    double d;
    // The pattern is copied in as bits because as a double it is a NaN, which compares equal to
    // nothing, itself included.
    uint64_t bits = ~uint64_t(0);
    std::memcpy(&d, &bits, 8);
    double e = 2.5;
    EXPECT_TRUE(cell::isMissingInt(reinterpret_cast<char*>(&i)));
    EXPECT_FALSE(cell::isMissingInt(reinterpret_cast<char*>(&j)));
    EXPECT_EQ(cell::readInt(reinterpret_cast<char*>(&j)), 7u);
    EXPECT_TRUE(cell::isMissingDouble(reinterpret_cast<char*>(&d)));
    EXPECT_FALSE(cell::isMissingDouble(reinterpret_cast<char*>(&e)));
    EXPECT_EQ(cell::readDouble(reinterpret_cast<char*>(&e)), 2.5);
}

TEST(RowBuffer, CellsStayWhereTheyAreWhileTheBufferGrows) {
    RowBuffer buf(128);
    std::vector<std::pair<char*, int>> cells;
    // Many megabytes in one row: earlier cells must not move.
    for (int k = 0; k < 4000; ++k) {
        // Sizes jump about between 1 and 5000, for example 38 for k = 1 and 33 for k = 136, and
        // add up to about ten million bytes, past the 8 MiB checked below.
        int size = 1 + (k * 37) % 5000;
        char* p = buf.alloc(size);
        ASSERT_NE(p, nullptr);
        std::memset(p, k & 0x7F, size_t(size));
        cells.emplace_back(p, size);
    }
    EXPECT_GT(buf.allocatedBytes(), size_t(8) << 20);
    for (size_t k = 0; k < cells.size(); ++k)
        for (int b = 0; b < cells[k].second; b += 97) ASSERT_EQ(cells[k].first[b], char(k & 0x7F)) << k;
    buf.reset();
    EXPECT_NE(buf.alloc(16), nullptr);
    buf.deepReset(0);
    EXPECT_EQ(buf.allocatedBytes(), 0u);
}

}  // namespace
