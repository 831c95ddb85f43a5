#include "secrets/secret_mask.h"

#include "text/text_encoders.h"

#include <QRegularExpression>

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

namespace {

QString alternation(const QStringList& names) {
    QStringList escaped;
    for (const QString& n : names) escaped << QRegularExpression::escape(n);
    return escaped.join(QLatin1Char('|'));
}

}  // namespace

QString maskJsonMembers(QString text, const QStringList& names) {
    if (names.isEmpty()) return text;
    const QRegularExpression re(QStringLiteral("(\"(?:") + alternation(names) +
                                QStringLiteral(")\"\\s*:\\s*\")((?:[^\"\\\\]|\\\\.)*)(\")"));
    text.replace(re, QStringLiteral("\\1***\\3"));
    return text;
}

QString maskUrlParameters(QString text, const QStringList& names) {
    if (names.isEmpty()) return text;
    // A value ends where a URL would: at the next parameter, a blank, a
    // quote or the end of a JSON string.
    const QRegularExpression re(QStringLiteral("((?:^|[?&;\\s\"'])(?:") + alternation(names) +
                                QStringLiteral(")=)[^&#\\s\"'<>\\\\]*"));
    text.replace(re, QStringLiteral("\\1***"));
    return text;
}

const QStringList& secretMemberNames() {
    static const QStringList names = {
        QStringLiteral("access_token"), QStringLiteral("refresh_token"), QStringLiteral("client_secret"),
        QStringLiteral("id_token"),     QStringLiteral("password"),
    };
    return names;
}

QString maskLogText(QString text, const QStringList& secrets) {
    text = maskSecrets(std::move(text), secrets);
    text = maskJsonMembers(std::move(text), secretMemberNames());
    return maskUrlParameters(std::move(text), secretMemberNames());
}
