#pragma once
// The host's log and process-wide services.
#include <QString>
#include <functional>

enum LogLevel { LOG_ERROR = 1, LOG_WARNING = 2, LOG_INFO = 3, LOG_DEBUG = 4 };

class MainUI {
public:
    static void addLog(LogLevel level, const QString& text);
    static void addLog(int level, const QString& text) { addLog(static_cast<LogLevel>(level), text); }
    // The host's job object: every child that joins it ends with the host.
    static void* getJobHandle();

    // Host side: where log lines go (default: standard error, filtered).
    static void setLogSink(std::function<void(LogLevel, const QString&)> sink);
    static void setLogLevel(int maxLevel);
    // The application directory the host reports to plug-ins.
    static QString applicationDirPath();
    static void setApplicationDirPath(const QString& dir);
};
