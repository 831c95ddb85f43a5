// Byte sources and the UTF-16 decoder.
#include <QString>

#include <gtest/gtest.h>

#include <vector>

#include "readers/bytes_to_wide_source.h"
#include "readers/memory_byte_source.h"
#include "readers/peek_buffer_source.h"
#include "reader_support.h"

namespace {

// Everything the decoder hands out, read with reads of maxBytes each.
std::u16string decodeAll(ByteSource* from, int mode, int maxBytes) {
    BytesToWideSource decoder(from);
    decoder.setDecodeMode(mode);
    std::u16string out;
    // The buffer is made of char16_t so that the units are aligned, with one spare unit for odd or
    // very small values of maxBytes.
    std::vector<char16_t> chunk(size_t(maxBytes / 2 + 1));
    for (int guard = 0; guard < 100000000; ++guard) {
        const int n = decoder.read(reinterpret_cast<char*>(chunk.data()), maxBytes);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, maxBytes);
        EXPECT_EQ(n % 2, 0);
        // EXPECT_GE does not leave the function, so a negative result has to end the loop here
        // too; otherwise it would become a huge length in append.
        if (n <= 0) break;
        out.append(chunk.data(), size_t(n / 2));
    }
    return out;
}

// The modes used in these tests are 1 for UTF-32, 3 for UTF-8 and 4 for code page 1252. The source
// only points into bytes, which therefore has to outlive the call.
std::u16string decodeBytes(const QByteArray& bytes, int mode, int maxBytes = 1024) {
    MemoryByteSource src(bytes.constData(), bytes.constData() + bytes.size());
    return decodeAll(&src, mode, maxBytes);
}

}  // namespace

TEST(MemoryByteSource, CopiesAtMostTheRequestAndEndsWithZero) {
    const QByteArray bytes("abcdefg");
    MemoryByteSource src(bytes.constData(), bytes.constData() + bytes.size());
    char buf[8] = {};
    EXPECT_EQ(src.read(buf, 3), 3);
    EXPECT_EQ(QByteArray(buf, 3), "abc");
    EXPECT_EQ(src.read(buf, 100), 4);
    EXPECT_EQ(QByteArray(buf, 4), "defg");
    EXPECT_EQ(src.read(buf, 100), 0);
    // A source built without a range is at its end from the start.
    MemoryByteSource empty;
    EXPECT_EQ(empty.read(buf, 8), 0);
    // The defaults of a plain source do nothing.
    EXPECT_EQ(src.source(), nullptr);
}

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    int mode;
    std::u16string expected;
};

// The decoder is lenient and gives a unit where a strict one would refuse. C3 41 becomes (3 << 6)
// | 1 = U+00C1, and bytes that cannot open a sequence pass as the character of the same number. F4
// BF BF BF works out as 0x13FFFF, which is above 0x10FFFF and so becomes U+FFFD. An unfinished
// sequence or UTF-32 unit at the end of the input gives nothing.
TEST(BytesToWideSource, DecodesEachModeByItsRules) {
    const std::vector<DecodeCase> cases = {
        {"ascii", "plain", 3, u"plain"},
        {"two-byte", "caf\xC3\xA9", 3, u"caf\u00E9"},
        {"three-byte", "\xE2\x82\xAC", 3, u"\u20AC"},
        // The second byte is taken without a continuation test.
        {"C3 41", "\xC3\x41", 3, u"\u00C1"},
        {"lone E9 at the end is dropped", "ab\xE9", 3, u"ab"},
        {"stray continuation", "\x80", 3, u"\u0080"},
        {"byte that opens nothing", "\xF8\xFF", 3, u"\u00F8\u00FF"},
        {"four-byte to a pair", "\xF0\x9F\x98\x80", 3, u"\xD83D\xDE00"},
        {"beyond the last character", "\xF4\xBF\xBF\xBF", 3, u"\uFFFD"},
        {"utf-32", QByteArray("A\0\0\0\xAC\x20\0\0\x00\xF6\x01\0", 12), 1, u"A\u20AC\xD83D\xDE00"},
        {"utf-32 partial unit waits", QByteArray("A\0\0\0B\0", 6), 1, u"A"},
        {"code page 1252", "\x80\x9F\xE9\x81", 4, u"\u20AC\u0178\u00E9\u0081"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeBytes(c.bytes, c.mode), c.expected) << c.name;
}

// A read ends right behind a zero even if there is room for more: "ab\0cd" gives 6 bytes and then
// 4. A caller must not take such a short read for the end, which is only marked by 0.
TEST(BytesToWideSource, ZeroStopsTheReadAndTheRestComesNext) {
    for (int mode : {3, 4}) {
        const QByteArray bytes("ab\0cd", 5);
        MemoryByteSource src(bytes.constData(), bytes.constData() + bytes.size());
        BytesToWideSource decoder(&src);
        decoder.setDecodeMode(mode);
        char16_t out[16];
        int n = decoder.read(reinterpret_cast<char*>(out), 32);
        ASSERT_EQ(n, 6) << mode;
        EXPECT_EQ(std::u16string(out, 3), std::u16string(u"ab\0", 3));
        n = decoder.read(reinterpret_cast<char*>(out), 32);
        ASSERT_EQ(n, 4);
        EXPECT_EQ(std::u16string(out, 2), u"cd");
        EXPECT_EQ(decoder.read(reinterpret_cast<char*>(out), 32), 0);
    }
    const QByteArray utf32("A\0\0\0\0\0\0\0B\0\0\0", 12);
    // For UTF-32 only the joined text is checked, not where the single reads stop.
    EXPECT_EQ(decodeBytes(utf32, 1), std::u16string(u"A\0B", 3));
}

TEST(BytesToWideSource, SequenceSplitAcrossReadsIsDecodedOnceWhole) {
    // Every split of a three-byte sequence over two reads of the source.
    const QByteArray bytes("x\xE2\x82\xACy");
    // With first = 2 the first read ends behind E2, with first = 3 behind 82. The decoder has to
    // keep those bytes and join them to the next read without giving them out twice.
    for (int first = 1; first < bytes.size(); ++first) {
        ChunkedSource src(bytes, {first, 100});
        EXPECT_EQ(decodeAll(&src, 3, 1024), u"x\u20ACy") << first;
    }
    ChunkedSource bytewise(QByteArray("\xF0\x9F\x98\x80!"), {1});
    EXPECT_EQ(decodeAll(&bytewise, 3, 1024), u"\xD83D\xDE00!");
}

TEST(BytesToWideSource, LargeTextThroughSmallReadsEqualsQtDecoding) {
    // Characters of one to four bytes, in a rhythm that puts sequence
    // boundaries at every offset of the chunks below.
    QString piece = QString::fromUtf16(u"a\u00E9\u20AC\xD83D\xDE00z\u0416\u4E2D\xD834\xDD1E");
    QByteArray bytes;
    while (bytes.size() < 5 * 1024 * 1024) bytes += piece.toUtf8();
    const QString expected = QString::fromUtf8(bytes);
    const std::vector<std::vector<int>> chunkings = {{}, {1, 2, 3, 5, 7, 11, 13}, {1023, 1}, {3}};
    for (const auto& chunks : chunkings) {
        ChunkedSource src(bytes, chunks);
        const std::u16string got = decodeAll(&src, 3, 1024);
        // The lengths are compared first, so a lost or doubled character shows up as a plain
        // number.
        ASSERT_EQ(got.size(), size_t(expected.size())) << chunks.size();
        EXPECT_TRUE(QString::fromUtf16(got.data(), int(got.size())) == expected) << chunks.size();
    }
}

// A result of 0 means the end to the caller, so the decoder must not return it just because a
// character is unfinished or does not fit into the request.
TEST(BytesToWideSource, NeverReturnsZeroWhileBytesRemain) {
    // A request smaller than the pending sequence: the request is clamped,
    // the pair goes out one unit a read, nothing is lost.
    const QByteArray bytes("A\xF0\x9F\x98\x80" "B");
    ChunkedSource src(bytes, {4, 100});
    BytesToWideSource decoder(&src);
    char16_t out[8];
    ASSERT_EQ(decoder.read(reinterpret_cast<char*>(out), 1024), 2);
    EXPECT_EQ(out[0], u'A');  // three bytes of the sequence wait
    std::u16string rest;
    for (int i = 0; i < 10; ++i) {
        // Two bytes hold a single unit, so D83D, DE00 and B each need a read of their own, and the
        // fourth read returns 0.
        const int n = decoder.read(reinterpret_cast<char*>(out), 2);
        if (n == 0) break;
        ASSERT_EQ(n, 2);
        rest += out[0];
    }
    EXPECT_EQ(rest, u"\xD83D\xDE00" u"B");

    // A source that trickles one byte a read still gives whole characters.
    ChunkedSource trickle(QByteArray("\xE4\xB8\xAD\xE6\x96\x87"), {1});
    for (int maxBytes : {2, 4, 1024}) {
        // decodeAll has run the source to its end, so it is rewound for the next request size.
        trickle.pos = 0;
        EXPECT_EQ(decodeAll(&trickle, 3, maxBytes), u"\u4E2D\u6587") << maxBytes;
    }
}

// A failure of the source comes out as -1, which keeps it apart from the end of the input, 0.
TEST(BytesToWideSource, SourceFailureAndResetAndResize) {
    ChunkedSource failing(QByteArray("abc"), {}, 0);
    BytesToWideSource decoder(&failing);
    char16_t out[8];
    EXPECT_EQ(decoder.read(reinterpret_cast<char*>(out), 16), -1);

    // reset() forgets a pending sequence; setSource/source swap the input.
    const QByteArray a("x\xE2\x82"), b("yz");
    MemoryByteSource first(a.constData(), a.constData() + a.size());
    MemoryByteSource second(b.constData(), b.constData() + b.size());
    BytesToWideSource d2(&first);
    // Only the x goes out; E2 82 stay pending. Without the reset they would run into the bytes of
    // the second source.
    EXPECT_EQ(d2.read(reinterpret_cast<char*>(out), 16), 2);
    d2.reset();
    d2.setSource(&second);
    EXPECT_EQ(d2.source(), &second);
    EXPECT_EQ(d2.read(reinterpret_cast<char*>(out), 16), 4);
    EXPECT_EQ(std::u16string(out, 2), u"yz");

    // A resize keeps the pending bytes.
    const QByteArray c("q\xE2\x82\xAC");
    ChunkedSource split(c, {3, 100});
    BytesToWideSource d3(&split);
    EXPECT_EQ(d3.read(reinterpret_cast<char*>(out), 16), 2);
    // E2 82 are waiting at this point. If the resize dropped them, the AC that follows could not
    // complete the euro sign.
    d3.setBufferSize(4096);
    EXPECT_EQ(d3.read(reinterpret_cast<char*>(out), 16), 2);
    EXPECT_EQ(out[0], u'\u20AC');
}

// The count skipped is the expected read position after the mark.
struct MarkCase {
    QByteArray bytes;
    int skipped;
};

// The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer one has to win: 4
// bytes are skipped there, but 2 when a "<" follows. The first two bytes of a UTF-8 mark alone are
// not a mark and stay in place.
TEST(PeekBufferSource, SkipsEveryByteOrderMark) {
    const std::vector<MarkCase> cases = {
        {QByteArray("\xFE\xFF<\0", 4), 2},
        {QByteArray("\xFF\xFE<\0", 4), 2},
        {QByteArray("\xFF\xFE\0\0<\0\0\0", 8), 4},
        {QByteArray("\xEF\xBB\xBF<a/>"), 3},
        {QByteArray("\0\0\xFE\xFF", 4), 4},
        {QByteArray("<a/>"), 0},
        {QByteArray("\xEF\xBB"), 0},
    };
    for (const auto& c : cases) {
        MemoryByteSource src(c.bytes.constData(), c.bytes.constData() + c.bytes.size());
        PeekBufferSource peek;
        ASSERT_EQ(peek.fillFrom(&src), c.bytes.size());
        peek.skipByteOrderMark();
        EXPECT_EQ(peek.cur, c.skipped) << c.bytes.toHex().constData();
    }
}

// At 7 bytes a read, 73 reads give 511 bytes, so the last request has to be cut to a single byte.
// The source position of 512 shows that nothing beyond the peeked part was taken.
TEST(PeekBufferSource, PeeksAtMost512BytesOverShortReads) {
    QByteArray bytes(2000, 'x');
    ChunkedSource src(bytes, {7});
    PeekBufferSource peek;
    EXPECT_EQ(peek.fillFrom(&src), 512);
    EXPECT_EQ(src.pos, 512);
    char out[600];
    EXPECT_EQ(peek.read(out, 100), 100);
    EXPECT_EQ(peek.read(out, 600), 412);
    // Once the peeked bytes are used up read() returns 0, although the source still has data: it
    // does not go back to the source itself.
    EXPECT_EQ(peek.read(out, 600), 0);
}
