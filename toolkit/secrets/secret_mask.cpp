#include "secrets/secret_mask.h"

#include "text/text_encoders.h"

QString maskSecrets(QString text, const QStringList& secrets) {
    static const QString stars = QStringLiteral("***");
    for (const QString& s : secrets) {
        if (s.isEmpty()) continue;
        // Longest forms first, so that a shorter one does not cut into them.
        const QString forms[] = {percentEncode(s), formUrlEncode(s), s};
        for (const QString& f : forms)
            if (!f.isEmpty()) text.replace(f, stars);
    }
    return text;
}
