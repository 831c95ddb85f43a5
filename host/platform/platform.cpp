#include "platform.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <QVector>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {
struct Job {
    QMutex lock;
    QVector<long long> pids;
};
Job& job() { static Job* j = new Job; return *j; }

std::function<void(unsigned int)>& sleepFn() { static std::function<void(unsigned int)> f; return f; }
std::function<uint64_t()>& clockFn() { static std::function<uint64_t()> f; return f; }
std::function<QDate()>& todayFn() { static std::function<QDate()> f; return f; }
}  // namespace

void* jobHandle() { return &job(); }

bool AssignProcessToJobObject(void* handle, long long pid) {
    if (handle != &job() || pid <= 0) return false;
    QMutexLocker l(&job().lock);
    job().pids.append(pid);
    return true;
}

void ReleaseProcessFromJob(void* handle, long long pid) {
    if (handle != &job() || pid <= 0) return;
    QMutexLocker l(&job().lock);
    job().pids.removeAll(pid);
}

int jobProcessCount(void* handle) {
    if (handle != &job()) return 0;
    QMutexLocker l(&job().lock);
    return job().pids.size();
}

void endJobProcesses() {
    QMutexLocker l(&job().lock);
    for (long long pid : job().pids) {
        // Only children still alive and not yet reaped are ours to end.
        if (::kill(static_cast<pid_t>(pid), 0) == 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    job().pids.clear();
}

namespace {
// Milliseconds of recorded pauses: the clock moves on by them, so a
// deadline counted over pauses passes as it would in real time.
std::atomic<uint64_t> recordedMs{0};

// With QUILLANE_RECORD_SLEEP=<file> set, each pause appends its milliseconds
// to that file and returns at once, so end-to-end tests see every pause
// without waiting for it.
bool recordSleep(unsigned int ms) {
    static const QByteArray file = qgetenv("QUILLANE_RECORD_SLEEP");
    if (file.isEmpty()) return false;
    static QMutex lock;
    QMutexLocker l(&lock);
    recordedMs += ms;
    if (FILE* f = std::fopen(file.constData(), "a")) {
        std::fprintf(f, "%u\n", ms);
        std::fclose(f);
    }
    return true;
}
}  // namespace

void Sleep(unsigned int ms) {
    if (sleepFn()) { sleepFn()(ms); return; }
    if (recordSleep(ms)) return;
    QThread::msleep(ms);
}

uint64_t GetTickCount64() {
    if (clockFn()) return clockFn()();
    static QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
    return static_cast<uint64_t>(t.elapsed()) + recordedMs.load();
}

void setSleepFunction(std::function<void(unsigned int)> fn) { sleepFn() = std::move(fn); }
void setClockFunction(std::function<uint64_t()> fn) { clockFn() = std::move(fn); }

QDate today(QString* badValue) {
    if (todayFn()) return todayFn()();
    // Read at every call: a run evaluates its period once, at its start.
    if (!qEnvironmentVariableIsSet("QUILLANE_TODAY")) return QDate::currentDate();
    const QString value = qEnvironmentVariable("QUILLANE_TODAY");
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    const QDate day = form.match(value).hasMatch() ? QDate::fromString(value, QStringLiteral("yyyy-MM-dd")) : QDate();
    if (!day.isValid() && badValue) *badValue = value;
    return day;
}

void setTodayFunction(std::function<QDate()> fn) { todayFn() = std::move(fn); }

void* LoadLibrary(const QString& path, QString* error) {
    void* h = ::dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) *error = QString::fromLocal8Bit(::dlerror());
    return h;
}

void* GetProcAddress(void* lib, const char* name) { return lib ? ::dlsym(lib, name) : nullptr; }

void FreeLibrary(void* lib) { if (lib) ::dlclose(lib); }

}  // namespace platform
