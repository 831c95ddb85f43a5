#pragma once
// The box that seals stored secrets (passwords, client secrets, tokens) in
// graph files: the UTF-8 text compressed by qCompress at level 9, padded
// with zero bytes to whole 16-byte blocks and enciphered block by block with
// NOEKEON (16 rounds, direct-key mode). Layout of a sealed value:
//   0  T, the total length 12 + n, 32-bit little-endian
//   4  word A: the millisecond of the time of sealing, little-endian
//   8  word B: the rolling word at the time of sealing, little-endian
//   12 n bytes of enciphered blocks (block words read most significant first)
// The key is (A, key1, B, key2); key1 and key2 are the settings
// "secretBox/key1" and "secretBox/key2" of the plug-in configuration.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

// decryptSecret results.
enum SecretBoxResult { kSecretOpened = 0, kSecretBadLength = 2, kSecretNoMemory = 3, kSecretNotUncompressed = 4 };

// The sealed value, or an empty array for an empty text. Also empty when
// the key settings are missing or malformed (logged once per process).
QByteArray encryptSecret(QString text);
// Opens a sealed value into *out. A null pointer or fewer than 4 bytes give
// kSecretOpened with a null text. On any other result *out is untouched;
// without key settings the result is kSecretNotUncompressed.
int decryptSecret(const unsigned char* data, int length, QString* out);

// The two program key words, read from the plug-in configuration (8
// hexadecimal digits each). False when either is missing or malformed,
// logged at level 1 once for as long as the same problem lasts.
bool secretBoxKeys(uint32_t* key1, uint32_t* key2);
// Sealing and opening with explicit key words (what the two above use).
QByteArray encryptSecretWithKeys(const QString& text, uint32_t key1, uint32_t key2);
int decryptSecretWithKeys(const unsigned char* data, int length, QString* out, uint32_t key1, uint32_t key2);

// The process-wide rolling word that goes into word B and changes after
// every seal. Read and set for tests.
uint32_t secretBoxRollingWord();
void setSecretBoxRollingWord(uint32_t word);
// Replaces the clock that gives the millisecond of the current time (0 to
// 999); an empty function restores the real clock. For tests.
void setSecretBoxClock(std::function<uint32_t()> clock);

// The bare cipher on one 16-byte block; key and block as four words each.
void noekeonEncryptBlock(const uint32_t key[4], uint32_t block[4]);
void noekeonDecryptBlock(const uint32_t key[4], uint32_t block[4]);
