/*
 * Turns a text into a sealed byte array and back, using a 16-round block cipher over compressed
 * text. Half of each key comes from the configuration, the other half from the clock and the
 * rolling word, and that second half is written into the header so that opening can rebuild the
 * key. encryptSecret and decryptSecret fetch the configured words through secretBoxKeys and leave
 * the block work to the WithKeys variants. The rolling word is atomic; the clock override and the
 * last reported key problem are each guarded by a mutex.
 */
#include "secrets/secret_box.h"

#include "main_ui.h"
#include "contract/plugin_config.h"

#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

uint32_t realMillisecond() {
    using namespace std::chrono;
    // Only the part below a second is kept: 1700000000123 ms gives 123.
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return uint32_t(ms % 1000);
}

std::mutex clockLock;
std::function<uint32_t()> clockOverride;

uint32_t millisecond() {
    // The override runs while clockLock is held, so it must not call setSecretBoxClock, which
    // takes the same lock.
    std::lock_guard<std::mutex> l(clockLock);
    return clockOverride ? clockOverride() : realMillisecond();
}

// Set when the library is loaded, and again after every seal. Two seals at
// the same moment may share a value; both still open, B travels in the header.
std::atomic<uint32_t> rollingWord{realMillisecond()};

// ---- NOEKEON, 16 rounds, direct-key mode

constexpr int kRounds = 16;
// Encryption spends entries 0 to 15 on its rounds and entry 16 before the closing theta;
// decryption walks them from 16 down to 0.
constexpr uint32_t kRoundConstants[kRounds + 1] = {0x80, 0x1B, 0x36, 0x6C, 0xD8, 0xAB, 0x4D, 0x9A, 0x2F,
                                                   0x5E, 0xBC, 0x63, 0xC6, 0x97, 0x35, 0x6A, 0xD4};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Each half XORs the same t into two words, which leaves the XOR of those two unchanged. That
// makes theta with a zero key its own inverse, and lets decryption undo a keyed theta by running
// it with a transformed key.
void theta(const uint32_t k[4], uint32_t a[4]) {
    uint32_t t = a[0] ^ a[2];
    t ^= rotr(t, 8) ^ rotl(t, 8);
    a[1] ^= t;
    a[3] ^= t;
    a[0] ^= k[0];
    a[1] ^= k[1];
    a[2] ^= k[2];
    a[3] ^= k[3];
    t = a[1] ^ a[3];
    t ^= rotr(t, 8) ^ rotl(t, 8);
    a[0] ^= t;
    a[2] ^= t;
}

void pi1(uint32_t a[4]) {
    a[1] = rotl(a[1], 1);
    a[2] = rotl(a[2], 5);
    a[3] = rotl(a[3], 2);
}

// Exact inverse of pi1, so the pi1, gamma, pi2 sequence undoes itself.
void pi2(uint32_t a[4]) {
    a[1] = rotr(a[1], 1);
    a[2] = rotr(a[2], 5);
    a[3] = rotr(a[3], 2);
}

// Its own inverse, so both directions share it; this depends on the order of the steps and on the
// swap of words 0 and 3 in the middle.
void gamma(uint32_t a[4]) {
    a[1] ^= ~a[3] & ~a[2];
    a[0] ^= a[2] & a[1];
    const uint32_t t = a[3];
    a[3] = a[0];
    a[0] = t;
    a[2] ^= a[0] ^ a[1] ^ a[3];
    a[1] ^= ~a[3] & ~a[2];
    a[0] ^= a[2] & a[1];
}

// One round serves both directions: encryption passes its constant as c1, before theta, and
// decryption as c2, after theta. The other one is 0 and changes nothing.
void noekeonRound(const uint32_t k[4], uint32_t a[4], uint32_t c1, uint32_t c2) {
    a[0] ^= c1;
    theta(k, a);
    a[0] ^= c2;
    pi1(a);
    gamma(a);
    pi2(a);
}

// Cipher words use this byte order and header words the opposite one: bytes 01 02 03 04 give
// 0x01020304 here and 0x04030201 in readLE. Changing either makes stored values unreadable.
uint32_t readBE(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void writeBE(unsigned char* p, uint32_t v) {
    p[0] = uchar(v >> 24);
    p[1] = uchar(v >> 16);
    p[2] = uchar(v >> 8);
    p[3] = uchar(v);
}
uint32_t readLE(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void writeLE(unsigned char* p, uint32_t v) {
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
    p[2] = uchar(v >> 16);
    p[3] = uchar(v >> 24);
}

// ---- key settings

bool parseKeyWord(const QString& text, uint32_t* word) {
    // The pattern is needed because toUInt in base 16 would also take shorter words and a "0x"
    // prefix.
    static const QRegularExpression hex8(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    const QString t = text.trimmed();
    if (!hex8.match(t).hasMatch()) return false;
    bool ok = false;
    *word = t.toUInt(&ok, 16);
    return ok;
}

// The last key problem logged: each problem is reported once, not once per
// secret, and a corrected configuration that breaks again is reported again.
std::mutex keyProblemLock;
QString lastKeyProblem;

void reportKeyProblem(const QString& message) {
    std::lock_guard<std::mutex> l(keyProblemLock);
    if (message == lastKeyProblem) return;
    lastKeyProblem = message;
    MainUI::addLog(LOG_ERROR, message);
}

void clearKeyProblem() {
    std::lock_guard<std::mutex> l(keyProblemLock);
    lastKeyProblem.clear();
}

// A sealed secret never claims to unpack to more than this: deflate cannot
// expand one byte to more than 1032, and no secret comes near 16 MiB.
constexpr qint64 kMaxExpansion = 1032;
constexpr qint64 kMaxSecretBytes = 16 * 1024 * 1024;

}  // namespace

void noekeonEncryptBlock(const uint32_t key[4], uint32_t a[4]) {
    for (int i = 0; i < kRounds; ++i) noekeonRound(key, a, kRoundConstants[i], 0);
    a[0] ^= kRoundConstants[kRounds];
    theta(key, a);
}

void noekeonDecryptBlock(const uint32_t key[4], uint32_t a[4]) {
    // Decryption transforms its working key: every block takes a fresh copy.
    static const uint32_t nullVector[4] = {0, 0, 0, 0};
    uint32_t k[4] = {key[0], key[1], key[2], key[3]};
    // Theta with a zero key turns the encryption key into the one that undoes its theta.
    theta(nullVector, k);
    // The first pass undoes the closing theta and constant 16, then the last round's pi1, gamma
    // and pi2. Each further pass peels off one more round, which leaves the theta and constant of
    // round 0 for after the loop.
    for (int i = kRounds; i > 0; --i) noekeonRound(k, a, 0, kRoundConstants[i]);
    theta(k, a);
    a[0] ^= kRoundConstants[0];
}

bool secretBoxKeys(uint32_t* key1, uint32_t* key2) {
    const QString names[2] = {QStringLiteral("secretBox/key1"), QStringLiteral("secretBox/key2")};
    uint32_t* words[2] = {key1, key2};
    for (int i = 0; i < 2; ++i) {
        const QString v = PluginConfig::value(names[i]);
        // Stops at the first bad setting, so a problem with key2 is reported only once key1 is
        // good; *key1 may already be written by then.
        if (!parseKeyWord(v, words[i])) {
            const QString what = v.isEmpty() ? QStringLiteral("is missing from") : QStringLiteral("is not 8 hexadecimal digits in");
            reportKeyProblem(QStringLiteral("ERROR: the setting '%1' %2 the plug-in configuration %3: "
                                            "stored secrets can be neither sealed nor opened\n")
                                 .arg(names[i], what, PluginConfig::filePath()));
            return false;
        }
    }
    clearKeyProblem();
    return true;
}

QByteArray encryptSecretWithKeys(const QString& text, uint32_t key1, uint32_t key2) {
    if (text.isEmpty()) return QByteArray();
    // The clock is read twice per seal, here for word A and below for the next rolling word, so a
    // test clock that advances must allow for both.
    const uint32_t a = millisecond();
    const uint32_t b = rollingWord.load(std::memory_order_relaxed);
    const uint32_t key[4] = {a, key1, b, key2};

    QByteArray payload = qCompress(text.toUtf8(), 9);
    // The outer remainder keeps a payload that already fills its blocks from growing: 13 bytes get
    // 3 zeros, 32 get none.
    const int pad = (16 - payload.size() % 16) % 16;
    payload.append(QByteArray(pad, '\0'));

    const int total = 12 + payload.size();
    QByteArray out(total, Qt::Uninitialized);
    unsigned char* o = reinterpret_cast<unsigned char*>(out.data());
    writeLE(o, uint32_t(total));
    writeLE(o + 4, a);
    writeLE(o + 8, b);

    // b was loaded before this store, so the new value first shows up in the next seal.
    rollingWord.store(millisecond(), std::memory_order_relaxed);

    const unsigned char* p = reinterpret_cast<const unsigned char*>(payload.constData());
    for (int off = 0; off < payload.size(); off += 16) {
        uint32_t w[4] = {readBE(p + off), readBE(p + off + 4), readBE(p + off + 8), readBE(p + off + 12)};
        noekeonEncryptBlock(key, w);
        for (int j = 0; j < 4; ++j) writeBE(o + 12 + off + 4 * j, w[j]);
    }
    return out;
}

int decryptSecretWithKeys(const unsigned char* data, int length, QString* out, uint32_t key1, uint32_t key2) {
    if (!data || length < 4) {
        if (out) *out = QString();
        return kSecretOpened;
    }
    const int32_t total = int32_t(readLE(data));
    // 28 is the 12-byte header plus one block. The signed comparison also rejects totals of 2^31
    // and above, and bytes beyond total are ignored.
    if (total < 28 || length < total) return kSecretBadLength;
    const uint32_t key[4] = {readLE(data + 4), key1, readLE(data + 8), key2};

    const int n = total - 12;
    unsigned char* plain = static_cast<unsigned char*>(std::malloc(size_t(n)));
    if (!plain) return kSecretNoMemory;
    const int whole = n / 16 * 16;
    for (int off = 0; off < whole; off += 16) {
        const unsigned char* c = data + 12 + off;
        uint32_t w[4] = {readBE(c), readBE(c + 4), readBE(c + 8), readBE(c + 12)};
        noekeonDecryptBlock(key, w);
        for (int j = 0; j < 4; ++j) writeBE(plain + off + 4 * j, w[j]);
    }
    // Never produced by sealing: a tail short of a block stays as it is.
    std::memcpy(plain + whole, data + 12 + whole, size_t(n - whole));

    // Noise claims any length; qUncompress would try to allocate it.
    const qint64 claimed = readBE(plain);
    // With one block, n is 16 and the limit is 1032 * 12 = 12384 bytes.
    if (claimed > kMaxSecretBytes || claimed > kMaxExpansion * qint64(n - 4)) {
        std::free(plain);
        return kSecretNotUncompressed;
    }
    const QByteArray unpacked = qUncompress(plain, n);
    std::free(plain);
    if (unpacked.isEmpty()) return kSecretNotUncompressed;
    // The text ends at the first zero byte, if there is one.
    const int zero = unpacked.indexOf('\0');
    if (out) *out = QString::fromUtf8(unpacked.constData(), zero < 0 ? unpacked.size() : zero);
    return kSecretOpened;
}

QByteArray encryptSecret(QString text) {
    // Tested before the keys are read, so an empty text logs no key problem.
    if (text.isEmpty()) return QByteArray();
    uint32_t k1 = 0, k2 = 0;
    if (!secretBoxKeys(&k1, &k2)) return QByteArray();
    return encryptSecretWithKeys(text, k1, k2);
}

int decryptSecret(const unsigned char* data, int length, QString* out) {
    if (!data || length < 4) {
        if (out) *out = QString();
        return kSecretOpened;
    }
    uint32_t k1 = 0, k2 = 0;
    if (!secretBoxKeys(&k1, &k2)) return kSecretNotUncompressed;
    return decryptSecretWithKeys(data, length, out, k1, k2);
}

uint32_t secretBoxRollingWord() { return rollingWord.load(std::memory_order_relaxed); }

void setSecretBoxRollingWord(uint32_t word) { rollingWord.store(word, std::memory_order_relaxed); }

void setSecretBoxClock(std::function<uint32_t()> clock) {
    std::lock_guard<std::mutex> l(clockLock);
    clockOverride = std::move(clock);
}
