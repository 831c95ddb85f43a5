// Arbitrary bytes through the decoders and the XML reader. The first two
// bytes choose the settings: encoding guessing or a fixed encoding, the
// buffer size, and the size of the chunks in which the source hands out
// its bytes (so that refills fall everywhere).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "readers/bytes_to_wide_source.h"
#include "readers/encoding_guess.h"
#include "readers/memory_byte_source.h"
#include "readers/xml_reader.h"

#include "fuzz_support.h"

namespace {

using fuzz::ChunkSource;
using fuzz::check;

void readAll(XmlReader& reader) {
    const char16_t* lo = nullptr;
    for (int i = 0; i < (1 << 20); ++i) {
        const int t = reader.next();
        lo = reader.buffer;
        const char16_t* hi = reader.buffer + reader.bufferBytes / 2;
        switch (t) {
        case 1:
        case 5:
            for (int k = 0; k < reader.attributeCount; ++k) {
                const auto& a = reader.attributes[k];
                check(a.value >= lo && a.value + a.valueLength < hi && a.value[a.valueLength] == 0);
                check(a.name >= lo && a.name + a.nameLength < hi && a.name[a.nameLength] == 0);
            }
            [[fallthrough]];
        case 2:
            check(reader.tokenText >= lo && reader.tokenText < hi);
            break;
        case 3:
        case 4:
            check(reader.tokenLength >= 0);
            check(reader.tokenText >= lo && reader.tokenText + reader.tokenLength < hi);
            check(reader.tokenText[reader.tokenLength] == 0);
            break;
        case 6:
            check(reader.next() == 6);
            return;
        case 8:
            check(reader.errorCode != 0 && reader.next() == 8);
            return;
        default:
            std::abort();
        }
        (void)reader.column();
    }
    std::abort();  // the reader must end every document
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const int chunk = data[1] == 0 ? 0 : data[1];
    data += 2;
    size -= 2;

    // The reader, with guessing or with each encoding.
    {
        ChunkSource src(data, size, chunk);
        XmlReader reader(&src, (mode & 0x10) ? 1024 : 4096);
        if (mode & 0x08) {
            reader.setAutoDetectEncoding(false);
            reader.setEncoding(1 + (mode & 3));
        }
        readAll(reader);
        // The same reader again over the same bytes, after a reset.
        src.pos = 0;
        reader.reset();
        readAll(reader);
    }

    // The decoder alone with requests of changing sizes.
    {
        ChunkSource src(data, size, chunk);
        BytesToWideSource decoder(&src);
        decoder.setDecodeMode((mode & 0x20) ? 1 : (mode & 0x40) ? 4 : 3);
        std::vector<char16_t> out(600);
        size_t units = 0;
        for (int i = 0;; ++i) {
            const int maxBytes = 2 + ((i * 37 + mode) % 1000);
            const int n = decoder.read(reinterpret_cast<char*>(out.data()), maxBytes);
            check(n >= 0 && n <= maxBytes && n % 2 == 0);
            if (n == 0) break;
            units += size_t(n / 2);
            check(units <= 2 * size + 2);
        }
    }

    char16_t name[201];
    guessEncodingName(data, int(size > 512 ? 512 : size), name);
    (void)guessJsonEncoding(data, int(size));
    return 0;
}
