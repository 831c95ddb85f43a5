/*
 * Turns SIGINT, SIGTERM and SIGHUP into one byte on a pipe; a detached thread, free of the limits
 * on handler code, reads it, ends the job's children and exits.
 */
#include "signal_guard.h"

#include "platform.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {
int pipeFds[2] = {-1, -1};

// Only async-signal-safe work here: the signal number goes down a pipe.
void onSignal(int sig) {
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t r = ::write(pipeFds[1], &b, 1);
    (void)r;
}

void watch() {
    unsigned char sig = 0;
    for (;;) {
        ssize_t r = ::read(pipeFds[0], &sig, 1);
        if (r == 1) break;
        if (r < 0 && errno == EINTR) continue;
        return;
    }
    // Must precede _exit(), which never returns; SIGINT, 2, then gives status 130.
    platform::endJobProcesses();
    static const char msg[] = "ERROR: stopped by a signal; the child processes were ended\n";
    ssize_t w = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)w;
    ::_exit(128 + sig);
}
}  // namespace

void SignalGuard::install() {
    // A second call changes nothing.
    if (pipeFds[0] >= 0) return;
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    // The reader starts before the handlers are set.
    std::thread(watch).detach();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
}
