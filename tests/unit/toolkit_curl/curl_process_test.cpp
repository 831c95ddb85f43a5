/*
 * Checks how curl is located, run and run again after a failure. The retry tests hand runWithRetry
 * scripted results through a lambda, so no process starts there; the CurlRun fixture writes shell
 * scripts to the place the program path points to and runs them as real children. runOnce keeps
 * its child in the caller's pointer for further runs until release ends it, while runFresh takes
 * no such pointer. The application directory and the log sink are shared by the whole test
 * program, so tests that set them clear them again.
 */
#include "curl/curl_process.h"

#include "action_item.h"
#include "global_parameters.h"
#include "main_ui.h"
#include "platform.h"
#include "test_action.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CurlProgramPath, WindowsAndNativeForms) {
    struct Case { const char* dir; bool windows; const char* path; };
    // The Windows form turns forward slashes into backslashes, so the first two directories give
    // the same path. An empty directory leaves just the relative tail.
    const Case cases[] = {
        {"C:/A/B", true, "C:\\A\\B\\..\\curl\\curl"},
        {"C:\\A/B", true, "C:\\A\\B\\..\\curl\\curl"},
        {"/opt/quillane/bin", false, "/opt/quillane/bin/../curl/curl"},
        {"", true, "\\..\\curl\\curl"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(curl::programPathFor(QString::fromUtf8(c.dir), c.windows), QString::fromUtf8(c.path)) << c.dir;
}

TEST(CurlProgramPath, FollowsTheHostApplicationDirectory) {
    MainUI::setApplicationDirPath(QStringLiteral("/srv/app/bin"));
    EXPECT_EQ(curl::programPath(), QStringLiteral("/srv/app/bin/../curl/curl"));
    // The directory outlives the test, so a later test would otherwise look for curl under
    // /srv/app/bin.
    MainUI::setApplicationDirPath(QString());
}

TEST(CurlExtraArguments, SplitAsStored) {
    EXPECT_TRUE(curl::extraArguments(QString()).isEmpty());
    EXPECT_TRUE(curl::extraArguments(QStringLiteral("   ")).isEmpty());
    // Quotes keep "X-Test: a b" together as one argument and are then dropped. A ${v} passes
    // through as it stands; nothing is substituted at this step.
    EXPECT_EQ(curl::extraArguments(QStringLiteral("--max-time 5 \"-H\" \"X-Test: a b\"")),
              (QStringList{"--max-time", "5", "-H", "X-Test: a b"}));
    EXPECT_EQ(curl::extraArguments(QStringLiteral("--proxy \"http://p:1\" -H ${v}")),
              (QStringList{"--proxy", "http://p:1", "-H", "${v}"}));
}

// The retry rule over scripted runs: 'o' a good run, 'x' a failed one.
struct RetryCase {
    const char* name;
    const char* runs;      // outcomes of successive runs
    int retries;
    int stopAfterRun;      // run after which the graph stops (0: never)
    bool checkRunning;
    // Run state before the first run: 2 counts as running, 3 as stopped.
    int startState;
    // What runWithRetry returns: 0 once a run is good, 1 otherwise, also when no run was made.
    int rc;
    int madeRuns;
    bool logged;
};

class RetryRule : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryRule, CountsRunsAndReports) {
    const RetryCase& k = GetParam();
    GlobalParameters gp;
    gp.runState = k.startState;
    StubAction a(&gp);
    LogCapture log;
    int next = 0;
    auto runOne = [&] {
        CurlResult r;
        r.status = CurlResult::Finished;
        // Past the end of the script its last outcome repeats, so "x" describes any number of
        // failed runs.
        char c = k.runs[next < int(strlen(k.runs)) ? next : int(strlen(k.runs)) - 1];
        ++next;
        r.exitCode = c == 'o' ? 0 : 7;
        // The state changes inside the run, so the rule sees the stopped graph only when it judges
        // this run: with stopAfterRun 2, a second run is made, but no third.
        if (k.stopAfterRun && next == k.stopAfterRun) gp.runState = 3;
        return r;
    };
    curl::RetryPolicy p;
    // retries counts the runs after the first one, so 5 allows six runs.
    p.retries = k.retries;
    p.errorText = QStringLiteral("cURL ERROR: SEND request\n");
    p.checkRunning = k.checkRunning;
    CurlResult res;
    // Starts at -1 so that an expected 0 shows that runWithRetry really wrote the count.
    int runs = -1;
    EXPECT_EQ(curl::runWithRetry(&a, runOne, p, &res, &runs), k.rc);
    EXPECT_EQ(runs, k.madeRuns);
    // A failure is reported once, after the last run, however many runs failed. When the graph has
    // stopped, the call still returns 1 but logs nothing and leaves errorFlag at 0.
    if (k.logged) {
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].first, 1);
        EXPECT_EQ(log.lines[0].second, QStringLiteral("cURL ERROR: SEND request\n"));
        EXPECT_EQ(gp.runState, 5);
        EXPECT_EQ(a.errorFlag, 1);
    } else {
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(a.errorFlag, 0);
    }
}

// With checkRunning off, a graph that is already stopped still gets its first run but no retry;
// with it on, no run is made at all. The good_on_last_allowed case pins the upper end: 2 retries
// allow the third run, which succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryRule,
    ::testing::Values(
        RetryCase{"first_run_good", "o", 5, 0, false, 2, 0, 1, false},
        RetryCase{"no_retry_fails_once", "x", 0, 0, false, 2, 1, 1, true},
        RetryCase{"default_six_runs", "x", 5, 0, false, 2, 1, 6, true},
        RetryCase{"good_on_third", "xxo", 5, 0, false, 2, 0, 3, false},
        RetryCase{"good_on_last_allowed", "xxo", 2, 0, false, 2, 0, 3, false},
        RetryCase{"token_counter_41_runs", "x", curl::kTokenRetries, 0, false, 2, 1, 41, true},
        RetryCase{"stopped_graph_quiet_after_one", "x", 5, 0, false, 3, 1, 1, false},
        RetryCase{"graph_stops_midway", "x", 5, 2, false, 2, 1, 2, false},
        RetryCase{"check_running_no_run", "o", 5, 0, true, 3, 1, 0, false},
        RetryCase{"check_running_while_running", "o", 5, 0, true, 2, 0, 1, false}),
    [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

TEST(RetryRule, ActionWithoutGlobalParametersCountsAsRunning) {
    StubAction a(nullptr);
    LogCapture log;
    int n = 0;
    curl::RetryPolicy p;
    p.retries = 1;
    p.errorText = QStringLiteral("cURL ERROR: x\n");
    // A default CurlResult counts as failed, so the one retry is used up and two runs are made.
    // The result pointer may be null.
    EXPECT_EQ(curl::runWithRetry(&a, [&] { ++n; return CurlResult(); }, p, nullptr), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(a.errorFlag, 1);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(RetryRule, JudgeAndBeforeRetryHooks) {
    GlobalParameters gp;
    StubAction a(&gp);
    LogCapture log;
    int n = 0;
    std::vector<int> left;
    curl::RetryPolicy p;
    p.retries = 3;
    // An empty answer counts as failed, as token requests judge it.
    p.failed = [](const CurlResult& r) { return !r.ok() || r.output.isEmpty(); };
    // Receives the retries left after the one about to start: with 3 allowed, the two failed runs
    // give 2 and then 1. The good third run doesn't call it.
    p.beforeRetry = [&](const CurlResult&, int l) { left.push_back(l); };
    auto runOne = [&] {
        CurlResult r;
        r.status = CurlResult::Finished;
        r.exitCode = 0;
        // The first two runs exit with 0 but have no output, so it is the judge above, not the
        // exit code, that has them repeated.
        if (++n == 3) r.output = "token";
        return r;
    };
    CurlResult res;
    EXPECT_EQ(curl::runWithRetry(&a, runOne, p, &res), 0);
    EXPECT_EQ(res.output, QByteArray("token"));
    EXPECT_EQ(left, (std::vector<int>{2, 1}));
}

// Runs against small programs in place of curl, laid out as the host lays
// curl out: <app>/../curl/curl.
class CurlRun : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // bin has to exist although it stays empty, because the path <dir>/bin/../curl/curl passes
        // through it.
        QDir(dir.path()).mkpath(QStringLiteral("bin"));
        QDir(dir.path()).mkpath(QStringLiteral("curl"));
        MainUI::setApplicationDirPath(dir.path() + QStringLiteral("/bin"));
    }
    void TearDown() override { MainUI::setApplicationDirPath(QString()); }
    // Calling this again replaces the script, so a test can change the program between runs. The
    // file must be closed before it is run, as its text may still be buffered and a file open for
    // writing may be refused for execution.
    void program(const QByteArray& script) {
        QFile f(dir.path() + QStringLiteral("/curl/curl"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

TEST_F(CurlRun, InputArgumentsOutputAndError) {
    // Prints the arguments with a bar after each and then copies standard input, so one output
    // shows both; "err" goes to standard error.
    program("#!/bin/sh\nprintf '%s|' \"$@\"\ncat\necho err >&2\nexit 0\n");
    CurlProcess* p = nullptr;
    CurlRequest r;
    r.args = QStringList{"-gs", "a b", "-K", "-"};
    r.input = "url = \"x\"\n";
    CurlResult res = curl::runOnce(p, r);
    EXPECT_TRUE(res.ok());
    EXPECT_EQ(res.output, QByteArray("-gs|a b|-K|-|url = \"x\"\n"));
    EXPECT_TRUE(res.error.isEmpty());  // standard error not asked for
    r.readError = true;
    r.writeInputAfterJob = true;
    res = curl::runOnce(p, r);
    EXPECT_EQ(res.output, QByteArray("-gs|a b|-K|-|url = \"x\"\n"));
    EXPECT_EQ(res.error, QByteArray("err\n"));
    curl::release(p);
    EXPECT_EQ(p, nullptr);
}

TEST_F(CurlRun, ChildLeavesTheJobOnceReaped) {
    // A reaped child's id may be reused by an unrelated process, which the
    // host's exit must not end.
    program("#!/bin/sh\nexit 0\n");
    void* job = MainUI::getJobHandle();
    // The job is shared by the whole test program and may already hold processes, so the count is
    // compared with this one and not with zero.
    const int before = platform::jobProcessCount(job);
    CurlProcess* p = nullptr;
    CurlRequest r;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(curl::runOnce(p, r).ok());
    EXPECT_TRUE(curl::runFresh(r).ok());
    EXPECT_EQ(platform::jobProcessCount(job), before);
    curl::release(p);
}

TEST_F(CurlRun, ExitCodeCrashAndMissingProgram) {
    CurlProcess* p = nullptr;
    CurlRequest r;
    // status tells how the process ended and exitCode what it returned: exit 6 is Finished, yet
    // not ok.
    program("#!/bin/sh\necho partial\nexit 6\n");
    CurlResult res = curl::runOnce(p, r);
    EXPECT_EQ(res.status, CurlResult::Finished);
    EXPECT_EQ(res.exitCode, 6);
    EXPECT_FALSE(res.ok());
    // The shell ends itself by a signal, which gives Crashed instead of an exit code.
    program("#!/bin/sh\nkill -SEGV $$\n");
    res = curl::runOnce(p, r);
    EXPECT_EQ(res.status, CurlResult::Crashed);
    EXPECT_FALSE(res.ok());
    // A program path the client stored goes before the default one.
    CurlRequest stored = r;
    stored.program = dir.path() + QStringLiteral("/curl/curl");
    // Moving the script away empties the default place. The run with the stored path still crashes
    // as the script does, which shows that path was used, while the runs without it fail to start.
    QFile::rename(stored.program, stored.program + QStringLiteral("-stored"));
    stored.program += QStringLiteral("-stored");
    res = curl::runFresh(stored);
    EXPECT_EQ(res.status, CurlResult::Crashed);
    res = curl::runFresh(r);
    EXPECT_EQ(res.status, CurlResult::FailedToStart);
    EXPECT_FALSE(res.ok());
    res = curl::runOnce(p, r);
    EXPECT_EQ(res.status, CurlResult::FailedToStart);
    curl::release(p);
}

TEST_F(CurlRun, OutlivingTheWaitIsKilledAndTheChildRunsAgain) {
    // exec: the killed process is the sleeping one, so nothing stays behind.
    program("#!/bin/sh\necho started\nexec sleep 30\n");
    CurlProcess* p = nullptr;
    CurlRequest r;
    // Far shorter than the 30 seconds of sleep, so the wait is sure to run out first.
    r.finishWaitMs = 300;
    CurlResult res = curl::runOnce(p, r);
    EXPECT_EQ(res.status, CurlResult::TimedOut);
    EXPECT_FALSE(res.ok());
    // The child must have ended by the time runOnce returns, because the next call starts the same
    // object again.
    EXPECT_EQ(p->state(), QProcess::NotRunning);
    program("#!/bin/sh\necho second\n");
    res = curl::runOnce(p, r);
    EXPECT_TRUE(res.ok());
    // Nothing of the killed run's "started" may be left in the output of the next run.
    EXPECT_EQ(res.output, QByteArray("second\n"));
    curl::release(p);
}

TEST_F(CurlRun, InputTheProgramNeverReadsDoesNotHang) {
    program("#!/bin/sh\necho done\n");
    CurlProcess* p = nullptr;
    CurlRequest r;
    // 8 << 20 is 8,388,608 bytes, far more than a pipe normally holds, so a write that waits for
    // the program to read all of it would never finish.
    r.input = QByteArray(8 << 20, 'a');
    r.finishWaitMs = 20000;
    CurlResult res = curl::runOnce(p, r);
    EXPECT_TRUE(res.ok()) << res.describe().toStdString();
    EXPECT_EQ(res.output, QByteArray("done\n"));
    curl::release(p);
}

TEST_F(CurlRun, ReleaseStopsARunningChild) {
    program("#!/bin/sh\nexec sleep 30\n");
    CurlProcess* p = nullptr;
    CurlRequest r;
    r.finishWaitMs = 50;
    curl::runOnce(p, r);
    // release sets the caller's pointer to null, so the second call no longer sees the old child.
    curl::release(p);
    curl::release(p);  // a second release does nothing
    EXPECT_EQ(p, nullptr);
}

}  // namespace
