/*
 * Checks the block cipher against known vectors, then the sealed format built on it, and last the
 * lookup of its keys in the configuration. A sealed value starts with three little-endian words
 * (total length, clock millisecond, rolling word), followed by encrypted blocks that hold the
 * compressed text. The middle tests pass the keys in directly, while the ConfiguredBox tests let
 * the code read them from a file. The clock and the rolling word are shared by all seals, so tests
 * that compare bytes must set both first.
 */
#include "secrets/secret_box.h"

#include "main_ui.h"
#include "contract/plugin_config.h"
#include "plugin_config_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kKey1 = 0x1234ABCD;
constexpr uint32_t kKey2 = 0x0F1E2D3C;

const unsigned char* bytesOf(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// Puts a header word together from its lowest byte upwards: 1C 00 00 00 reads as 28. The bytes are
// read as unsigned, because a signed char of 0x80 or more would spread its sign into the higher
// bits.
uint32_t le32(const QByteArray& b, int at) {
    const unsigned char* p = bytesOf(b) + at;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Overwrites four existing bytes, lowest first, so the array must already reach to at + 4. Writing
// through the index detaches a shared QByteArray, which is why changing a copy leaves the original
// as it was.
void putLe32(QByteArray& b, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(uchar(v >> (8 * i)));
}

// A fixed clock for the tests that need repeatable bytes.
struct FixedClock {
    // The replaced clock holds for every seal until the destructor runs, not just for this object.
    // The value is captured by copy, so the lambda does not depend on the parameter's lifetime.
    explicit FixedClock(uint32_t ms) {
        setSecretBoxClock([ms] { return ms; });
    }
    // Restores the default clock even when a failed ASSERT leaves the test early, so later tests
    // do not inherit the frozen time.
    ~FixedClock() { setSecretBoxClock(nullptr); }
};

// The vectors are chained: the third uses the first ciphertext as its key and the second
// ciphertext as its plaintext.
TEST(Noekeon, PublishedDirectKeyVectors) {
    struct Vector {
        uint32_t key[4];
        uint32_t plain[4];
        uint32_t cipher[4];
    } vectors[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0xb1656851, 0x699e29fa, 0x24b70148, 0x503d2dfc}},
        {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
         {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
         {0x2a78421b, 0x87c7d092, 0x4f26113f, 0x1d1349b2}},
        {{0xb1656851, 0x699e29fa, 0x24b70148, 0x503d2dfc},
         {0x2a78421b, 0x87c7d092, 0x4f26113f, 0x1d1349b2},
         {0xe2f687e0, 0x7b75660f, 0xfc372233, 0xbc47532c}},
    };
    for (const auto& v : vectors) {
        uint32_t block[4];
        // Both cipher calls work in place, so the plaintext is copied and the table stays intact.
        // The same block is then decrypted, which checks the inverse on the ciphertext just
        // produced.
        std::memcpy(block, v.plain, sizeof block);
        noekeonEncryptBlock(v.key, block);
        EXPECT_EQ(0, std::memcmp(block, v.cipher, sizeof block)) << std::hex << block[0] << " " << block[1];
        noekeonDecryptBlock(v.key, block);
        EXPECT_EQ(0, std::memcmp(block, v.plain, sizeof block));
    }
}

TEST(SecretBox, SealsAndOpensTexts) {
    const QString texts[] = {
        QStringLiteral("p"),
        QStringLiteral("s3cr\u00e9t p\u00e4ss \u20ac"),
        QStringLiteral("line one\nline two\t'quoted' <x>"),
        QString(20000, QLatin1Char('a')),  // compresses far below its length
        QString::fromUtf16(u"\U0001F511 key"),
    };
    for (const QString& t : texts) {
        const QByteArray sealed = encryptSecretWithKeys(t, kKey1, kKey2);
        // The smallest sealed value is the 12-byte header and one block of 16 bytes, 28 in all.
        // Even the one-letter text needs that much.
        ASSERT_GE(sealed.size(), 28);
        EXPECT_EQ((sealed.size() - 12) % 16, 0);
        // The first word counts the whole value, header included. The second is a millisecond
        // within a second, hence below 1000.
        EXPECT_EQ(le32(sealed, 0), uint32_t(sealed.size()));
        EXPECT_LT(le32(sealed, 4), 1000u);
        // A run of a few bytes turns up in random bytes by chance; eight do not.
        if (t.left(8).toUtf8().size() >= 8) EXPECT_FALSE(sealed.contains(t.left(8).toUtf8())) << "the text shows through";
        QString out = QStringLiteral("unchanged");
        EXPECT_EQ(decryptSecretWithKeys(bytesOf(sealed), sealed.size(), &out, kKey1, kKey2), kSecretOpened);
        EXPECT_EQ(out, t);
    }
    // An empty text gives no bytes at all, not a header with an empty payload.
    EXPECT_TRUE(encryptSecretWithKeys(QString(), kKey1, kKey2).isEmpty());
}

TEST(SecretBox, SameMillisecondAndRollingWordGiveSameBytes) {
    FixedClock clock(417);
    // With the clock at 417 and the rolling word at 99, nothing that varies is left in the seal,
    // so its bytes can be compared.
    setSecretBoxRollingWord(99);
    const QByteArray first = encryptSecretWithKeys(QStringLiteral("hunter2"), kKey1, kKey2);
    EXPECT_EQ(le32(first, 4), 417u);
    EXPECT_EQ(le32(first, 8), 99u);
    // The seal moved the rolling word to the clock's millisecond.
    EXPECT_EQ(secretBoxRollingWord(), 417u);
    // This seal finds 417 as the rolling word where the first found 99. That word is part of the
    // block key as well as of the header, so the same text gives other bytes.
    const QByteArray rolled = encryptSecretWithKeys(QStringLiteral("hunter2"), kKey1, kKey2);
    EXPECT_NE(rolled, first);
    // Setting the word back to 99 restores the state of the first seal, and the bytes must match
    // it exactly.
    setSecretBoxRollingWord(99);
    EXPECT_EQ(encryptSecretWithKeys(QStringLiteral("hunter2"), kKey1, kKey2), first);

    QString a, b;
    // Both values open although the shared rolling word has moved on, because the words needed for
    // the key are read from each value's own header.
    EXPECT_EQ(decryptSecretWithKeys(bytesOf(first), first.size(), &a, kKey1, kKey2), kSecretOpened);
    EXPECT_EQ(decryptSecretWithKeys(bytesOf(rolled), rolled.size(), &b, kKey1, kKey2), kSecretOpened);
    EXPECT_EQ(a, QStringLiteral("hunter2"));
    EXPECT_EQ(b, a);
}

TEST(SecretBox, RejectsWhatIsNotASealedValue) {
    FixedClock clock(5);
    setSecretBoxRollingWord(7);
    const QByteArray good = encryptSecretWithKeys(QStringLiteral("topsecret"), kKey1, kKey2);

    // Each variant starts as a copy of the good value and changes one thing. 27 is one less than
    // the smallest possible length of 28.
    QByteArray claims27 = good;
    putLe32(claims27, 0, 27);
    QByteArray claimsMore = good;
    // Claims one whole block more than there is, so the length still has a valid form and only the
    // comparison with the real size can refuse it.
    putLe32(claimsMore, 0, uint32_t(good.size() + 16));
    QByteArray negative = good;
    // The top bit makes the word negative when it is taken as a signed int; it must not pass as a
    // small length.
    putLe32(negative, 0, 0x80000000u);
    QByteArray flipped = good;
    // Byte 20 lies in the first cipher block, which covers bytes 12 to 27. The header stays
    // intact, so the length check passes and the damage shows only when the decrypted bytes are
    // unpacked.
    flipped[20] = char(flipped[20] ^ 0x01);

    const struct {
        const char* what;
        QByteArray bytes;
        int length;
        uint32_t k1, k2;
        int expected;
    } cases[] = {
        {"first word 27", claims27, claims27.size(), kKey1, kKey2, kSecretBadLength},
        {"first word beyond the bytes", claimsMore, claimsMore.size(), kKey1, kKey2, kSecretBadLength},
        {"negative first word", negative, negative.size(), kKey1, kKey2, kSecretBadLength},
        {"cut short", good, good.size() - 1, kKey1, kKey2, kSecretBadLength},
        {"other first key word", good, good.size(), kKey1 ^ 1, kKey2, kSecretNotUncompressed},
        {"other second key word", good, good.size(), kKey1, kKey2 + 7, kSecretNotUncompressed},
        {"a bit flipped", flipped, flipped.size(), kKey1, kKey2, kSecretNotUncompressed},
    };
    // There is no separate check value for a wrong key: decryption yields noise, and the failure
    // to uncompress it is what reports the mismatch. In each of these failures the output text
    // must stay untouched.
    for (const auto& c : cases) {
        QString out = QStringLiteral("as it was");
        EXPECT_EQ(decryptSecretWithKeys(bytesOf(c.bytes), c.length, &out, c.k1, c.k2), c.expected) << c.what;
        EXPECT_EQ(out, QStringLiteral("as it was")) << c.what;
    }

    // Fewer than four bytes, or none: success with a null text.
    QString out = QStringLiteral("x");
    // Three bytes cannot hold the length word, so this counts as an empty value and not as a bad
    // length. The output is overwritten with a null text, unlike in the failures above.
    EXPECT_EQ(decryptSecretWithKeys(bytesOf(good), 3, &out, kKey1, kKey2), kSecretOpened);
    EXPECT_TRUE(out.isNull());
    out = QStringLiteral("x");
    EXPECT_EQ(decryptSecretWithKeys(nullptr, 40, &out, kKey1, kKey2), kSecretOpened);
    EXPECT_TRUE(out.isNull());
}

// Seals a payload of our own making, as noise or a hostile file would hold.
QByteArray sealRawPayload(QByteArray payload, uint32_t a, uint32_t b) {
    // Fills up to a whole block with zeros: 17 bytes get 15 more, and 32 get none because of the
    // outer remainder.
    payload.append(QByteArray((16 - payload.size() % 16) % 16, '\0'));
    QByteArray out(12, '\0');
    putLe32(out, 0, uint32_t(12 + payload.size()));
    putLe32(out, 4, a);
    putLe32(out, 8, b);
    // The key alternates header words and configured words, in the order second header word, first
    // key, third header word, second key. Opening depends on the same order.
    const uint32_t key[4] = {a, kKey1, b, kKey2};
    const unsigned char* p = bytesOf(payload);
    for (int off = 0; off < payload.size(); off += 16) {
        uint32_t w[4];
        for (int j = 0; j < 4; ++j) {
            const unsigned char* q = p + off + 4 * j;
            // Payload words are read with the highest byte first, unlike the little-endian header,
            // and are written back the same way below.
            w[j] = (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3];
        }
        noekeonEncryptBlock(key, w);
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) out.append(char(uchar(w[j] >> (24 - 8 * k))));
    }
    return out;
}

TEST(SecretBox, AnOverstatedLengthIsNotUnpacked) {
    // A valid stream behind a claim of 1.8 GB: unpacking it would first
    // reserve the claimed size.
    QByteArray packed = qCompress(QByteArray("hello"), 9);
    // qCompress puts the unpacked length in the first four bytes, highest first. For "hello" that
    // is 00 00 00 05; changing the first byte to 0x70 claims 0x70000005 bytes while the packed
    // data stays valid.
    QByteArray bogus = packed;
    bogus[0] = char(0x70);
    const QByteArray hostile = sealRawPayload(bogus, 1, 2);
    QString out = QStringLiteral("as it was");
    EXPECT_EQ(decryptSecretWithKeys(bytesOf(hostile), hostile.size(), &out, kKey1, kKey2), kSecretNotUncompressed);
    EXPECT_EQ(out, QStringLiteral("as it was"));

    // The same stream with its true length opens, and so does a text that
    // stops at a zero byte.
    const QByteArray honest = sealRawPayload(qCompress(QByteArray("hello\0tail", 10), 9), 1, 2);
    // The payload is ten bytes long, given explicitly because of the zero inside it. It unpacks in
    // full, but the text ends at the zero.
    EXPECT_EQ(decryptSecretWithKeys(bytesOf(honest), honest.size(), &out, kKey1, kKey2), kSecretOpened);
    EXPECT_EQ(out, QStringLiteral("hello"));
}

// Points the plug-in configuration at a file of the test's own.
class ConfiguredBox : public ::testing::Test {
protected:
    void useConfig(const QByteArray& text) { config.write(text); }
    void TearDown() override { MainUI::setLogSink(nullptr); }
    PluginConfigFile config;
};

TEST_F(ConfiguredBox, KeysComeFromTheConfiguration) {
    // The two keys are written in upper and in lower case, and both must read as the same numbers
    // as the constants.
    useConfig("[secretBox]\nkey1=1234ABCD\nkey2=0f1e2d3c\n");
    uint32_t k1 = 0, k2 = 0;
    ASSERT_TRUE(secretBoxKeys(&k1, &k2));
    EXPECT_EQ(k1, kKey1);
    EXPECT_EQ(k2, kKey2);

    const QByteArray sealed = encryptSecret(QStringLiteral("from the ini"));
    QString out;
    // Opening with the constants shows that encryptSecret really used the configured keys; the
    // round trip below alone could not show that.
    EXPECT_EQ(decryptSecretWithKeys(bytesOf(sealed), sealed.size(), &out, kKey1, kKey2), kSecretOpened);
    EXPECT_EQ(out, QStringLiteral("from the ini"));
    out.clear();
    EXPECT_EQ(decryptSecret(bytesOf(sealed), sealed.size(), &out), kSecretOpened);
    EXPECT_EQ(out, QStringLiteral("from the ini"));
    EXPECT_TRUE(encryptSecret(QString()).isEmpty());
}

TEST_F(ConfiguredBox, MissingOrMalformedKeysFailAndSayWhy) {
    QStringList log;
    // The sink refers to a local list. TearDown removes it after the test body, so nothing may log
    // between the end of the body and that call.
    MainUI::setLogSink([&log](LogLevel l, const QString& t) { log << QString::number(int(l)) + ":" + t; });
    const QByteArray sealed = encryptSecretWithKeys(QStringLiteral("x"), kKey1, kKey2);
    const struct {
        QByteArray ini;
        const char* message;
    } configs[] = {
        {"[secretBox]\nkey1=\nkey2=0f1e2d3c\n", "1:ERROR: the setting 'secretBox/key1' is missing from"},
        {"[secretBox]\nkey1=1234ABCD\n", "1:ERROR: the setting 'secretBox/key2' is missing from"},
        {"[secretBox]\nkey1=0x1234AB\nkey2=0f1e2d3c\n", "1:ERROR: the setting 'secretBox/key1' is not 8 hexadecimal digits"},
        {"[secretBox]\nkey1=1234ABCD\nkey2=0f1e2d3c0\n", "1:ERROR: the setting 'secretBox/key2' is not 8 hexadecimal digits"},
        {"[other]\nkey=1\n", "1:ERROR: the setting 'secretBox/key1' is missing from"},
    };
    for (const auto& c : configs) {
        useConfig(c.ini);
        log.clear();
        // Each pass needs the keys three times, so six lookups fail in all and a single message
        // may come out. The value was sealed with good keys, so the refusal to open it comes from
        // the settings alone.
        for (int twice = 0; twice < 2; ++twice) {
            uint32_t k1 = 0, k2 = 0;
            EXPECT_FALSE(secretBoxKeys(&k1, &k2)) << c.ini.constData();
            EXPECT_TRUE(encryptSecret(QStringLiteral("no key, no seal")).isEmpty()) << c.ini.constData();
            QString out = QStringLiteral("as it was");
            EXPECT_EQ(decryptSecret(bytesOf(sealed), sealed.size(), &out), kSecretNotUncompressed) << c.ini.constData();
            EXPECT_EQ(out, QStringLiteral("as it was"));
        }
        // One clear message for the problem, not one per secret.
        ASSERT_EQ(log.size(), 1) << c.ini.constData();
        EXPECT_TRUE(log[0].startsWith(QLatin1String(c.message))) << log[0].toStdString();
    }
    // Repaired, then broken the same way again: said again.
    useConfig("[secretBox]\nkey1=1234ABCD\nkey2=0f1e2d3c\n");
    // A successful lookup must clear the memory of the last complaint. The broken file used next
    // is the last one of the table, so without that reset its message would count as already given
    // and the log would stay empty.
    uint32_t k1 = 0, k2 = 0;
    EXPECT_TRUE(secretBoxKeys(&k1, &k2));
    useConfig(configs[4].ini);
    log.clear();
    EXPECT_FALSE(secretBoxKeys(&k1, &k2));
    EXPECT_EQ(log.size(), 1);
}

}  // namespace
