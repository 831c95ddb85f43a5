// The fast paths of the readers against their plain ones, on arbitrary
// bytes: a JsonReader parsed straight into a DomDocument against the same
// reader read token by token (a derived reader takes the token path), and
// the decoder reading a MemoryByteSource in place against the same bytes
// copied out of a plain source. Both must agree on everything a caller sees:
// the tree, the codes, the line, where the reader and the source stand.
// The first two bytes choose the settings as in json_reader_fuzz; the third
// chooses the source (in memory or in chunks of a given size) and the
// decoder's read size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readers/bytes_to_wide_source.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "tree/dom_document.h"

#include "fuzz_support.h"

namespace {

using fuzz::ChunkSource;
using fuzz::check;

// Reads like JsonReader, but DomDocument builds its trees from its tokens.
class TokenJsonReader : public JsonReader {
public:
    using JsonReader::JsonReader;
};

// Either source over the same bytes; the memory one is read in place.
struct Source {
    Source(const uint8_t* data, size_t size, int chunk)
        : memory(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size),
          chunks(data, size, chunk), inMemory(chunk == 0) {}
    ByteSource* get() { return inMemory ? static_cast<ByteSource*>(&memory) : &chunks; }
    size_t position() const {
        return inMemory ? size_t(memory.cur - reinterpret_cast<const char*>(chunks.data)) : chunks.pos;
    }
    MemoryByteSource memory;
    ChunkSource chunks;
    bool inMemory;
};

// The tree as text: names, attributes, texts and the order of the content.
std::u16string shapeOf(DomNode root) {
    std::u16string s;
    if (root.isEmpty()) return u"(empty)";
    std::vector<const DomNodeData*> stack{root.data()};
    while (!stack.empty()) {
        const DomNodeData* d = stack.back();
        stack.pop_back();
        s += d->name ? std::u16string(d->name) : u"(top)";
        s += u'{';
        for (int i = 0; i < d->childCount + d->textCount; ++i) {
            const int entry = d->order[i];
            if ((entry & 3) == DomNodeData::KindText) {
                const char16_t* t = d->texts[entry >> 2];
                uint32_t count;
                std::memcpy(&count, reinterpret_cast<const char*>(t) - 4, 4);
                s += u'"' + std::u16string(t, count) + u'"';
            } else {
                s += u'#';
            }
        }
        for (int i = d->childCount - 1; i >= 0; --i) {
            check(d->children[i]->parent == d);
            stack.push_back(d->children[i]);
        }
        s += u'}';
        if (s.size() > (1u << 21)) break;
    }
    return s;
}

template <class Reader>
void configure(Reader& reader, uint8_t mode) {
    reader.setAutoDetectEncoding((mode & 0x02) != 0);
    if (!(mode & 0x02)) reader.setEncoding(3);
    if (mode & 0x04) reader.setArrayItemName(u"\u00ff");
}

void compareTrees(const uint8_t* data, size_t size, uint8_t mode, int chunk) {
    const int bufferBytes = (mode & 0x01) ? 1024 : 4096;
    Source fastSource(data, size, chunk), plainSource(data, size, chunk);
    JsonReader fast(fastSource.get(), bufferBytes);
    TokenJsonReader plain(plainSource.get(), bufferBytes);
    configure(fast, mode);
    configure(plain, mode);
    DomDocument fastDoc, plainDoc;
    fastDoc.singleRootUnwrap = plainDoc.singleRootUnwrap = (mode & 0x08) == 0;
    // Small blocks: the trees here are small, and blocks of a megabyte
    // would make every run slow.
    fastDoc.poolBlockBytes = plainDoc.poolBlockBytes = (mode & 0x10) ? 4096 : 65536;
    // Two documents in a row from the same source, as a client reads them.
    for (int round = 0; round < 2; ++round) {
        DomNode a, b;
        DomParseResult ra, rb;
        fast.reset();
        plain.reset();
        fastDoc.parse(&a, &fast, &ra);
        plainDoc.parse(&b, &plain, &rb);
        check(ra.errorCode == rb.errorCode && ra.line == rb.line && ra.column == rb.column);
        check(a.isEmpty() == b.isEmpty() && (a.name() == nullptr) == (b.name() == nullptr));
        check(shapeOf(a) == shapeOf(b));
        check(fast.token == plain.token && fast.line == plain.line && fast.errorCode == plain.errorCode);
        check(fast.bufferBytes == plain.bufferBytes);
        check(fastSource.position() == plainSource.position());
        // A parse that stopped early leaves both readers at the same token.
        for (int i = 0; i < 32; ++i) {
            const int ta = fast.next(), tb = plain.next();
            check(ta == tb && fast.line == plain.line);
            if (ta >= 1 && ta <= 3) {
                check(fast.tokenLength == plain.tokenLength);
                check(std::memcmp(fast.tokenText, plain.tokenText, size_t(fast.tokenLength) * 2) == 0);
            }
            if (ta == 6 || ta == 8) break;
        }
    }
}

void compareDecoders(const uint8_t* data, size_t size, int decodeMode, int maxBytes) {
    MemoryByteSource memory(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    ChunkSource copied(data, size, 0);
    BytesToWideSource inPlace(&memory), plain(&copied);
    inPlace.setDecodeMode(decodeMode);
    plain.setDecodeMode(decodeMode);
    std::vector<char> a(static_cast<size_t>(maxBytes)), b(static_cast<size_t>(maxBytes));
    for (size_t guard = 0; guard <= 2 * size + 2; ++guard) {
        const int na = inPlace.read(a.data(), maxBytes), nb = plain.read(b.data(), maxBytes);
        check(na == nb);
        check(size_t(memory.cur - reinterpret_cast<const char*>(data)) == copied.pos);
        if (na <= 0) return;
        check(std::memcmp(a.data(), b.data(), size_t(na)) == 0);
    }
    std::abort();  // every read makes progress or ends
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const int chunk = data[1];
    const uint8_t choice = data[2];
    data += 3;
    size -= 3;
    compareTrees(data, size, mode, (choice & 0x01) ? 0 : chunk);
    compareDecoders(data, size, (choice & 0x06) == 0x02 ? 1 : (choice & 0x06) == 0x04 ? 4 : 3,
                    (choice >> 3) == 31 ? 4096 : 2 + 2 * (choice >> 3));
    return 0;
}
