/*
 * Runs curl as a child process and turns each run into a CurlResult, which the retry loop judges.
 * runOnce and runFresh both go through runOn; they differ in whether the child object is kept in
 * the caller's holder or dropped after the run. runWithRetry repeats a run until the policy
 * accepts its result, the graph stops or the retries are used up, and it alone reports a failure
 * on the action. All waits block the calling thread.
 */
#include "curl/curl_process.h"

#include "action_item.h"
#include "contract/connector_contract.h"
#include "host_util.h"
#include "main_ui.h"
#include "platform.h"

CurlProcess::CurlProcess() : QProcess(nullptr) {}

CurlProcess::~CurlProcess() {
    if (state() != QProcess::NotRunning) {
        kill();
        waitForFinished(5000);
    }
}

QString CurlResult::describe() const {
    switch (status) {
    case Finished: return QStringLiteral("exit code %1").arg(exitCode);
    case FailedToStart: return QStringLiteral("curl could not be started");
    case Crashed: return QStringLiteral("curl crashed");
    case TimedOut: return QStringLiteral("curl did not finish in time and was stopped");
    }
    return QString();
}

namespace curl {

QString programPathFor(const QString& appDir, bool windowsSeparators) {
    QString path = appDir + QStringLiteral("/../curl/curl");
    if (windowsSeparators) path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

QString programPath() {
#ifdef Q_OS_WIN
    return programPathFor(MainUI::applicationDirPath(), true);
#else
    return programPathFor(MainUI::applicationDirPath(), false);
#endif
}

QStringList extraArguments(const QString& curlParam) {
    if (curlParam.isEmpty()) return QStringList();
    return commandLineToSL(curlParam);
}

namespace {

// Kills a child that outlived its wait and reaps it, so the object can be
// started again (QProcess refuses a start while the old child runs).
void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.kill();
    p.waitForFinished(5000);
}

CurlResult runOn(QProcess& p, const CurlRequest& r) {
    CurlResult res;
    // Keeps curl's messages out of the output, which callers take as the answer.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(r.program.isEmpty() ? programPath() : r.program, r.args, QIODevice::ReadWrite);
    // QProcess buffers what is written before the child is up and closes the channel once the
    // buffer is sent, so this may precede the wait for the start. Without the close, a curl
    // reading standard input would never see its end.
    if (!r.writeInputAfterJob) {
        if (!r.input.isEmpty()) p.write(r.input);
        p.closeWriteChannel();
    }
    bool started = p.waitForStarted(r.startWaitMs);
    // A start that is only slow is not a failure: while the state is still Starting the run goes
    // on to the finish wait, but outside the job, since pid stays 0.
    if (!started && p.state() == QProcess::NotRunning) {
        // Nothing ran (missing program, no right to run it).
        res.status = CurlResult::FailedToStart;
        return res;
    }
    const long long pid = started && r.joinJob ? p.processId() : 0;
    if (pid > 0) platform::AssignProcessToJobObject(MainUI::getJobHandle(), pid);
    // Once reaped, the id may be reused by an unrelated process.
    struct LeaveJob {
        long long pid;
        ~LeaveJob() { if (pid > 0) platform::ReleaseProcessFromJob(MainUI::getJobHandle(), pid); }
    } leave{pid};
    if (r.writeInputAfterJob) {
        if (!r.input.isEmpty()) p.write(r.input);
        p.closeWriteChannel();
    }
    bool finished = p.waitForFinished(r.finishWaitMs);
    // waitForFinished also returns false for a child that had already ended, so the state tells a
    // time-out from a normal end.
    if (!finished && p.state() != QProcess::NotRunning) {
        // Qt would report exit code 0 for a child that still runs: this run
        // failed, whatever it printed so far.
        stop(p);
        res.status = CurlResult::TimedOut;
        res.output = p.readAllStandardOutput();
        res.error = p.readAllStandardError();
        if (!r.readError) res.error.clear();
        return res;
    }
    res.output = p.readAllStandardOutput();
    res.error = p.readAllStandardError();
    if (!r.readError) res.error.clear();
    // Checked before the exit code is taken, because that code means nothing after a crash;
    // exitCode then stays -1.
    if (p.exitStatus() == QProcess::CrashExit) {
        res.status = CurlResult::Crashed;
        return res;
    }
    res.status = CurlResult::Finished;
    res.exitCode = p.exitCode();
    return res;
}

}  // namespace

CurlResult runOnce(CurlProcess*& holder, const CurlRequest& request) {
    if (!holder) holder = new CurlProcess;
    // A child left running in the holder is killed first, so one holder serves one run at a time.
    stop(*holder);
    return runOn(*holder, request);
}

CurlResult runFresh(const CurlRequest& request) {
    QProcess p;
    CurlResult r = runOn(p, request);
    stop(p);
    return r;
}

// The holder is set to null, so a second release does nothing and a later runOnce creates a new
// child.
void release(CurlProcess*& holder) {
    if (!holder) return;
    stop(*holder);
    delete holder;
    holder = nullptr;
}

RetryPolicy tokenRetryPolicy(bool checkRunning) {
    RetryPolicy policy;
    policy.retries = kTokenRetries;
    policy.errorText = QStringLiteral("cURL ERROR: Error get access token\n");
    policy.checkRunning = checkRunning;
    // An exit code of 0 with empty output also counts as failed, since it brought no token.
    policy.failed = [](const CurlResult& r) { return !r.ok() || r.output.isEmpty(); };
    return policy;
}

int runWithRetry(ActionItem* action, const std::function<CurlResult()>& runOne, const RetryPolicy& policy,
                 CurlResult* result, int* runs) {
    int count = 0;
    int left = policy.retries;
    CurlResult res;
    int rc = 1;
    // Here the caller gets a default result, FailedToStart with exit code -1, and a run count of
    // 0.
    if (policy.checkRunning && !isRunning(action)) {
        if (runs) *runs = 0;
        if (result) *result = res;
        return 1;
    }
    for (;;) {
        res = runOne();
        ++count;
        const bool failed = policy.failed ? policy.failed(res) : !res.ok();
        if (!failed) { rc = 0; break; }
        if (!isRunning(action)) break;  // the graph stopped: quietly
        // The count drops after each failed run: with retries = 2, beforeRetry sees left 1, then
        // 0, and the third failure takes it to -1 and fails the action, three runs in all.
        if (--left < 0) {
            failAction(action, policy.errorText);
            break;
        }
        if (policy.beforeRetry) {
            policy.beforeRetry(res, left);
            // The hook may have paused, so the graph is checked again before another run starts.
            if (!isRunning(action)) break;
        }
    }
    if (runs) *runs = count;
    // The last run's result is handed over on failure too, so the caller can inspect it.
    if (result) *result = std::move(res);
    return rc;
}

int runWithRetry(ActionItem* action, CurlProcess*& holder, const CurlRequest& request, const RetryPolicy& policy,
                 CurlResult* result, int* runs) {
    return runWithRetry(action, [&] { return runOnce(holder, request); }, policy, result, runs);
}

}  // namespace curl
