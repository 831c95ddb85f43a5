#include "signal_guard.h"

#include "platform.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int stopPipe[2] = {-1, -1};  // signal numbers, from a handler to the watcher
int donePipe[2] = {-1, -1};  // the watcher's word to a faulting thread: cleaned up
struct sigaction earlier[NSIG];

// Never destroyed: a path may be forgotten during the static clean-up of an
// exit().
struct Registry {
    std::mutex lock;
    std::vector<QByteArray> paths;
    bool stopping = false;
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Faults raised by the code itself; after the clean-up they take their
// earlier course, so a crash still dumps core or reaches a sanitizer.
bool isFault(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT || sig == SIGSYS;
}

// Signals that end a process by default, a stop asked from outside.
std::vector<int> stopSignals() {
    std::vector<int> s = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGXCPU};
#ifdef SIGSTKFLT
    s.push_back(SIGSTKFLT);
#endif
    for (int r = SIGRTMIN; r <= SIGRTMAX; ++r) s.push_back(r);
    return s;
}

// Only async-signal-safe work here: the signal number goes down a pipe.
void onSignal(int sig, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    // The pipe does not block: when it is full, a stop is already on its way.
    ssize_t r = ::write(stopPipe[1], &b, 1);
    (void)r;
    if (isFault(sig)) {
        struct pollfd p = {donePipe[0], POLLIN, 0};
        ::poll(&p, 1, 10000);
        ::sigaction(sig, &earlier[sig], nullptr);
        // A fault of an instruction comes again on return; one that was
        // sent (kill, abort) is sent again.
        if (!info || info->si_code <= 0) ::raise(sig);
    }
    errno = savedErrno;
}

// Nothing to do: the write that raised it returns an error instead.
void onWriteSignal(int) {}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

void removeAll() {
    std::vector<QByteArray> list;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> l(r.lock);
        r.stopping = true;
        list.swap(r.paths);
    }
    for (const QByteArray& p : list) SignalGuard::removePath(p);
}

void watch() {
    unsigned char sig = 0;
    for (;;) {
        ssize_t r = ::read(stopPipe[0], &sig, 1);
        if (r == 1) break;
        if (r < 0 && errno == EINTR) continue;
        return;
    }
    platform::endJobProcesses();
    removeAll();
    char msg[200];
    const int n = std::snprintf(msg, sizeof msg, "ERROR: stopped by signal %d (%s); the child processes were ended and the run's files removed\n",
                                int(sig), ::strsignal(sig));
    if (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, msg, size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1);
        (void)w;
    }
    if (isFault(sig)) {
        const char done = 1;
        ssize_t w = ::write(donePipe[1], &done, 1);
        (void)w;
        return;
    }
    ::_exit(128 + sig);
}
}  // namespace

void SignalGuard::install() {
    if (stopPipe[0] >= 0) return;
    if (::pipe2(stopPipe, O_CLOEXEC) != 0 || ::pipe2(donePipe, O_CLOEXEC) != 0) return;
    ::fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);

    // The watcher takes no stop signal itself, so it is never held up by one.
    std::vector<int> stops = stopSignals();
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : stops) sigaddset(&block, s);
    sigaddset(&block, SIGPIPE);
    sigaddset(&block, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::thread(watch).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onSignal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int s : stops) {
        struct sigaction now;
        // A signal the runner was started with ignored stays ignored.
        if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &sa, nullptr);
    }
    // A stack that overflowed cannot run the handler: it gets a stack of its
    // own on the main thread, where a deep recursion would overflow.
    static char altStack[64 * 1024];
    stack_t st;
    if (::sigaltstack(nullptr, &st) == 0 && (st.ss_flags & SS_DISABLE)) {
        st.ss_sp = altStack;
        st.ss_size = sizeof altStack;
        st.ss_flags = 0;
        ::sigaltstack(&st, nullptr);
    }
    struct sigaction fault = sa;
    fault.sa_flags |= SA_ONSTACK;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS}) ::sigaction(s, &fault, &earlier[s]);

    struct sigaction quiet;
    std::memset(&quiet, 0, sizeof quiet);
    quiet.sa_handler = onWriteSignal;
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &quiet, nullptr);
    ::sigaction(SIGXFSZ, &quiet, nullptr);
}

void SignalGuard::removeOnStop(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    Registry& r = registry();
    std::unique_lock<std::mutex> l(r.lock);
    if (!r.stopping) {
        r.paths.push_back(p);
        return;
    }
    // The stop has begun: what it no longer sees goes at once.
    l.unlock();
    removePath(p);
}

void SignalGuard::forget(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.lock);
    for (size_t i = 0; i < r.paths.size(); ++i)
        if (r.paths[i] == p) {
            r.paths.erase(r.paths.begin() + long(i));
            return;
        }
}

bool SignalGuard::removePath(const QByteArray& path) {
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.constData()) == 0 || errno == ENOENT;
    // Another thread may still add a file while the tree goes: once the
    // folder itself is gone, nothing more can land in it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ::nftw(path.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        if (::lstat(path.constData(), &st) != 0 && errno == ENOENT) return true;
    }
    return false;
}
