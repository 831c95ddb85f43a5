// Arbitrary text and a secret through the masking of logged texts, as every
// client uses it on service answers. The first byte gives the secret's
// length, the secret's bytes follow, then the text (both read as UTF-8).
// The masked text never holds the secret as written, nor its %-encoding,
// and a text that holds neither a secret nor a named value stays as it is.
#include <cstddef>
#include <cstdint>

#include <QString>
#include <QStringList>

#include "secrets/secret_mask.h"
#include "text/text_encoders.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t secretBytes = data[0] % 24;
    if (size < 1 + secretBytes) return 0;
    const QString secret = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(secretBytes));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1 + secretBytes),
                                           int(size - 1 - secretBytes));

    const QString masked = maskLogText(text, {secret});
    // "***" put beside other text could only spell a secret that holds '*'.
    if (!secret.isEmpty() && !secret.contains(QLatin1Char('*'))) {
        fuzz::check(!masked.contains(secret));
        fuzz::check(!masked.contains(percentEncode(secret)));
    }
    fuzz::check(maskSecrets(text, {}) == text);
    return 0;
}
