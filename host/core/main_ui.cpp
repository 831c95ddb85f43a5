/*
 * Sends log messages to a sink if one is set, otherwise to standard error, and keeps process-wide
 * settings such as the application directory. One mutex guards the sink and the writing, so lines
 * from several threads do not mix. The sink runs with that mutex held and must not call addLog()
 * or setLogSink() itself.
 */
#include "main_ui.h"

#include "platform.h"

#include <QCoreApplication>
#include <QMutex>
#include <cstdio>

namespace {
QMutex logLock;
// Built on first use, so it is valid even for code that runs during static initialisation.
std::function<void(LogLevel, const QString&)>& sink() {
    static std::function<void(LogLevel, const QString&)> s;
    return s;
}
int maxLevel = 3;
QString& appDir() { static QString d; return d; }

const char* prefix(LogLevel l) {
    switch (l) {
    case LOG_ERROR: return "ERROR: ";
    case LOG_WARNING: return "WARNING: ";
    case LOG_INFO: return "INFO: ";
    default: return "DEBUG: ";
    }
}
}  // namespace

void MainUI::addLog(LogLevel level, const QString& text) {
    QMutexLocker l(&logLock);
    if (sink()) { sink()(level, text); return; }
    // The level filters standard error only; a sink has already received every message by now.
    if (int(level) > maxLevel) return;
    QString t = text;
    while (t.endsWith(QLatin1Char('\n'))) t.chop(1);
    QByteArray line = QByteArray(prefix(level)) + t.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void* MainUI::getJobHandle() { return platform::jobHandle(); }

void MainUI::setLogSink(std::function<void(LogLevel, const QString&)> s) {
    QMutexLocker l(&logLock);
    sink() = std::move(s);
}

void MainUI::setLogLevel(int level) { maxLevel = level; }

QString MainUI::applicationDirPath() {
    if (!appDir().isEmpty()) return appDir();
    // Qt knows the directory only once an application object exists; before that the result is
    // empty.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

void MainUI::setApplicationDirPath(const QString& dir) { appDir() = dir; }
