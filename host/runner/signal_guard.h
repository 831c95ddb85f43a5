#pragma once
// What the runner does when a signal would end it: a curl child must not
// outlive the host, and no file of the run (a private folder that may hold a
// token, an output not yet complete) may stay behind.
//
// Every catchable signal whose default is to end the process is handled.
// A stop request (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, ...) ends the
// job object's children, removes the paths registered below, and exits
// with 128 + the signal. A fault (SIGSEGV, SIGABRT, ...) does the same
// clean-up, then lets the signal take its earlier course (a core dump, a
// sanitizer's report). SIGPIPE and SIGXFSZ end nothing: the write that
// raised them fails instead, and the runner reports it.
#include <QByteArray>
#include <QString>

class SignalGuard {
public:
    static void install();
    // A file, or a folder with all it holds, removed if a signal ends the
    // run; forget() when the run has dealt with it itself.
    static void removeOnStop(const QString& path);
    static void forget(const QString& path);
    // Removes a file, or a folder and everything in it (links are removed,
    // never followed); true when nothing is left at the path.
    static bool removePath(const QByteArray& path);
};
