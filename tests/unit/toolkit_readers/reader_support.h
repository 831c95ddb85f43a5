/*
 * Feeds a reader its bytes in awkward portions and turns the tokens it returns into one line of
 * text, so that a test can compare a whole parse with a single string. The reader pulls bytes from
 * its ByteSource while next() runs; traceOf() calls next() until the end or an error and copies
 * the public token fields into the trace before it calls again. One ChunkedSource serves one pass,
 * because its position and turn only move forward.
 */
#pragma once
// Byte sources and token traces shared by the reader tests.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "readers/byte_source.h"
#include "readers/memory_byte_source.h"
#include "readers/streaming_reader.h"

// Hands out its bytes in chunks whose sizes cycle through a list, so that
// every kind of read boundary occurs; fails with -1 at failAt when set.
class ChunkedSource : public ByteSource {
public:
    ChunkedSource(QByteArray bytes, std::vector<int> sizes, long long failAt = -1)
        : data(std::move(bytes)), chunks(std::move(sizes)), failPos(failAt) {}
    int read(char* destination, int maxBytes) override {
        if (failPos >= 0 && pos >= failPos) return -1;
        // An empty list gives as many bytes as asked for. With {1, 3} the reads give 1, 3, 1, 3
        // bytes, unless the caller's limit or the remaining data is smaller.
        long long n = chunks.empty() ? maxBytes : chunks[turn++ % chunks.size()];
        if (n > maxBytes) n = maxBytes;
        if (n > data.size() - pos) n = data.size() - pos;
        // A read that would cross failPos is cut short, so the bytes before it still arrive and
        // the next call returns -1.
        if (failPos >= 0 && pos + n > failPos) n = failPos - pos;
        if (n <= 0) return 0;
        memcpy(destination, data.constData() + pos, size_t(n));
        pos += n;
        return int(n);
    }
    QByteArray data;
    std::vector<int> chunks;
    long long failPos;
    long long pos = 0;
    size_t turn = 0;
};

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

inline QString u16(const char16_t* s, int n) { return QString::fromUtf16(s, n); }

inline QString visible(QString s) {
    s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    s.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    s.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return s;
}

// One line per token: "S:name[a=1,b=2]", "E:name", "T:text" ("B:" when
// blank), "R:contents", "D:name[...]", "X" (end), "!code" (error).
inline QString traceOf(StreamingReader& reader, int maxTokens = 100000) {
    QStringList out;
    // The limit ends the loop for a reader that reaches neither 6 nor 8.
    for (int i = 0; i < maxTokens; ++i) {
        const int t = reader.next();
        QString item;
        switch (t) {
        case 1:
        case 5: {
            item = QString(t == 1 ? "S:" : "D:") + QString::fromUtf16(reader.tokenText);
            if (reader.attributeCount) {
                QStringList attrs;
                for (int k = 0; k < reader.attributeCount; ++k) {
                    const auto& a = reader.attributes[k];
                    // Values and names carry a length and also a zero behind the last character;
                    // some tests rely on that zero alone.
                    EXPECT_EQ(a.value[a.valueLength], 0) << "attribute value not finished";
                    EXPECT_EQ(a.name[a.nameLength], 0) << "attribute name not finished";
                    attrs << u16(a.name, a.nameLength) + "=" + u16(a.value, a.valueLength);
                }
                item += "[" + attrs.join(",") + "]";
            }
            break;
        }
        case 2:
            item = "E:" + QString::fromUtf16(reader.tokenText);
            break;
        case 3:
        case 4:
            EXPECT_EQ(reader.tokenText[reader.tokenLength], 0) << "text not finished";
            item = QString(t == 4 ? "R:" : reader.textIsBlank ? "B:" : "T:") +
                   u16(reader.tokenText, reader.tokenLength);
            break;
        case 6:
            item = "X";
            break;
        case 8:
            item = "!" + QString::number(reader.errorCode);
            break;
        default:
            item = "?" + QString::number(t);
        }
        out << visible(item);
        if (t == 6 || t == 8) break;
    }
    return out.join(" ");
}
