/*
 * Sends the host's log messages to stderr as single "LEVEL: text" entries, dropping those above a
 * chosen level.
 */
#include "log_sink.h"

#include <cstdio>

namespace {
const char* word(LogLevel l) {
    switch (l) {
    case LOG_ERROR: return "ERROR";
    case LOG_WARNING: return "WARNING";
    case LOG_INFO: return "INFO";
    default: return "DEBUG";
    }
}
}  // namespace

// A level word already in the text wins over level: "WARNING : low" logged as an error gives
// "WARNING: low". Without the colon it is plain text, so "ERRORS found" logged as info gives
// "INFO: ERRORS found".
QString LogSink::format(LogLevel level, const QString& text) {
    QString t = text;
    while (t.endsWith(QLatin1Char('\n')) || t.endsWith(QLatin1Char('\r'))) t.chop(1);
    for (const char* w : {"ERROR", "WARNING", "INFO", "DEBUG"}) {
        const QLatin1String lw(w);
        if (!t.startsWith(lw)) continue;
        int i = lw.size();
        while (i < t.size() && t.at(i) == QLatin1Char(' ')) ++i;
        if (i < t.size() && t.at(i) == QLatin1Char(':')) {
            ++i;
            while (i < t.size() && t.at(i) == QLatin1Char(' ')) ++i;
            return QStringLiteral("%1: %2").arg(lw, t.mid(i));
        }
    }
    return QStringLiteral("%1: %2").arg(QLatin1String(word(level)), t);
}

void LogSink::install(int maxLevel) {
    MainUI::setLogLevel(maxLevel);
    // maxLevel is captured by value because the sink is called after install has returned.
    MainUI::setLogSink([maxLevel](LogLevel level, const QString& text) {
        if (int(level) > maxLevel) return;
        const QByteArray line = format(level, text).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        // Flushed per message, so the last lines are out even if an action then crashes.
        std::fflush(stderr);
    });
}
