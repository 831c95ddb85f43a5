#include "browser.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

QString browserProgram() {
    const QString named = qEnvironmentVariable("QUILLANE_BROWSER").trimmed();
    const QString program = named.isEmpty() ? QStringLiteral("xdg-open") : named;
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

bool readAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void pauseMs(int ms) {
    // A real wait for a real process: not the injectable sleep of the
    // connectors' pauses.
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

}  // namespace

long long openBrowser(const QString& address) {
    const QString program = browserProgram();
    if (program.isEmpty()) return -1;
    // Everything the children use is made before the fork: after it, only
    // calls that are safe in the child of a threaded process.
    const QByteArray path = QFile::encodeName(program);
    const QByteArray arg = address.toLocal8Bit();
    char* const argv[] = {const_cast<char*>(path.constData()), const_cast<char*>(arg.constData()), nullptr};

    // Two pipes: the middle child reports the browser's id on one; the
    // browser reports a failed exec on the other, which closes by itself on
    // a successful one.
    int idPipe[2];
    int execPipe[2];
    if (::pipe2(idPipe, O_CLOEXEC) != 0) return -1;
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        ::close(idPipe[0]);
        ::close(idPipe[1]);
        return -1;
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        for (int fd : {idPipe[0], idPipe[1], execPipe[0], execPipe[1]}) ::close(fd);
        return -1;
    }
    if (middle == 0) {
        // The middle child only starts the browser and ends, so the browser
        // belongs to no one (detached) and leaves no process to reap.
        ::close(idPipe[0]);
        ::close(execPipe[0]);
        const pid_t browser = ::fork();
        if (browser == 0) {
            ::close(idPipe[1]);
            ::setsid();  // a session, and so a process group, of its own
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execv(argv[0], argv);
            const int failed = errno ? errno : ENOEXEC;
            writeAll(execPipe[1], &failed, sizeof failed);
            ::_exit(127);
        }
        ::close(execPipe[1]);
        const long long id = browser;
        writeAll(idPipe[1], &id, sizeof id);
        ::_exit(browser < 0 ? 1 : 0);
    }
    ::close(idPipe[1]);
    ::close(execPipe[1]);
    long long id = -1;
    const bool haveId = readAll(idPipe[0], &id, sizeof id);
    ::close(idPipe[0]);
    int execError = 0;
    const bool execFailed = haveId && id > 0 && readAll(execPipe[0], &execError, sizeof execError);
    ::close(execPipe[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    if (!haveId || id <= 0 || execFailed) return -1;
    return id;
}

bool processTreeRunning(long long pid) {
    if (pid <= 1) return false;
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists()) return ::kill(static_cast<pid_t>(-pid), 0) == 0;
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid pgrp ...": the name may hold blanks and ')'.
        const int close = line.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 3) continue;
        if (fields[2].toLongLong() != pid) continue;
        const QByteArray state = fields[0];
        if (state != "Z" && state != "X" && state != "x") return true;
    }
    return false;
}

bool endProcessTree(long long pid) {
    if (!processTreeRunning(pid)) return false;
    const pid_t group = static_cast<pid_t>(-pid);
    ::kill(group, SIGTERM);
    for (int waited = 0; waited < 2000; waited += 20) {
        if (!processTreeRunning(pid)) return true;
        pauseMs(20);
    }
    ::kill(group, SIGKILL);
    return true;
}

}  // namespace platform
