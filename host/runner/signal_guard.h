#pragma once
// Ends the job object's children when the runner is stopped by SIGINT,
// SIGTERM or SIGHUP, then exits with 128 + the signal: a curl child must not
// outlive the host.
class SignalGuard {
public:
    static void install();
};
