#include "web/answer_description.h"

#include "secrets/secret_mask.h"
#include "web/http_answer.h"

namespace http {

QString describeAnswer(const QString& status, const QByteArray& contentType, const QByteArray& body,
                       const QStringList& secrets) {
    QString text = status.isEmpty() ? QStringLiteral("no status") : QStringLiteral("HTTP ") + status;
    const QString type = maskLogText(QString::fromUtf8(contentType).trimmed(), secrets);
    text += type.isEmpty() ? QStringLiteral(" (no content type)") : QStringLiteral(" (") + type + QLatin1Char(')');
    if (body.isEmpty()) return text + QStringLiteral(", no body");
    QString shown = maskLogText(QString::fromUtf8(body), secrets).left(kDescribedBodyChars);
    if (!shown.isEmpty() && shown.at(shown.size() - 1).isHighSurrogate()) shown.chop(1);  // half a character
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
    return text + QStringLiteral(": ") + shown;
}

QString describeRun(const CurlResult& run, const QStringList& secrets) {
    QStringList parts;
    if (!run.ok()) parts << run.describe();
    const HeaderSplit split = stripHeaderBlocks(run.output);
    if (!split.statusCode.isEmpty())
        parts << describeAnswer(split.statusCode, headerValue(split.headers, "Content-Type"), split.body, secrets);
    else if (run.ok())
        parts << (run.output.isEmpty() ? QStringLiteral("no answer")
                                       : describeAnswer(QString(), QByteArray(), run.output, secrets));
    return parts.join(QStringLiteral("; "));
}

}  // namespace http
