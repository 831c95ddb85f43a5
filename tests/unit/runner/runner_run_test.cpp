// Running graphs: run steps and ready rows, chains, pins, variables,
// failures and exit codes, saving, the log, the application folder, and the
// job object's children.
#include "runner_process.h"

#include <QThread>
#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

using namespace runner_test;

namespace {

// What Generate makes for count rows of the given text.
QByteArray generated(int count, const QByteArray& text = "row") {
    // Row i is i, the text followed by i, a quoted empty text and two missing values: generated(1)
    // is the header and then 1,row 1,"",, with CRLF. A count of 0 leaves the header alone.
    QByteArray out = "n:int,label,empty,missing,none:int\r\n";
    for (int i = 1; i <= count; ++i) out += QByteArray::number(i) + ',' + text + ' ' + QByteArray::number(i) + ",\"\",,\r\n";
    return out;
}

RunResult runGraph(const Files& f, const QByteArray& body, QStringList extra = {}) {
    const QString g = f.graph(QStringLiteral("g.xml"), body);
    return runQuillane(QStringList{g} + extra);
}

// The cases differ in how Generate spreads its rows over its steps, yet the output must equal
// generated(rows) exactly, so a lost or repeated row shows. A loop that acted on the return value
// before taking the ready row would lose the last row of the lastWithTrue cases: 2 rows instead of
// 3, or none instead of 1.
TEST(RunnerSteps, EveryReadyRowIsTakenWhetherTheStepGoesOnOrEnds) {
    const struct {
        const char* element;
        int rows;
    } cases[] = {
        {"<Generate/>", 3},
        {"<Generate count='1'/>", 1},
        // Steps that return false with no row ready.
        {"<Generate count='3' idleSteps='2'/>", 3},
        // The last row is made ready by the step that returns true.
        {"<Generate count='3' lastWithTrue='1'/>", 3},
        {"<Generate count='1' lastWithTrue='1'/>", 1},
        {"<Generate count='2' idleSteps='3' lastWithTrue='1'/>", 2},
        {"<Generate count='2500'/>", 2500},
        // No row at all: the layout set by the first step still gives the header.
        {"<Generate count='0'/>", 0},
        {"<OldGenerate count='2'/>", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        Files f;
        RunResult r = runGraph(f, c.element);
        EXPECT_EQ(r.exitCode, 0) << s(r.err);
        EXPECT_EQ(s(r.out), s(generated(c.rows)));
    }
}

TEST(RunnerChain, OutputPinZeroFeedsTheNextAction) {
    Files f;
    // An idle step gives no row, which must not be taken for the end of the input; two Echo
    // actions make the rows cross two links.
    RunResult r = runGraph(f, "<Generate count='4' idleSteps='1'/>\n<Echo/>\n<Echo/>");
    EXPECT_EQ(r.exitCode, 0) << s(r.err);
    EXPECT_EQ(s(r.out), s(generated(4)));

    // An action without an input pin drops the rows before it, and says so.
    RunResult dropped = runGraph(f, "<Generate count='2'/>\n<Generate count='1' text='second'/>");
    EXPECT_EQ(dropped.exitCode, 0);
    EXPECT_EQ(s(dropped.out), s(generated(1, "second")));
    EXPECT_TRUE(dropped.err.contains("WARNING: the action 2 (Generate, line 3) takes no input: the 2 row(s) of the action 1 (Generate, line 2) are not used"))
        << s(dropped.err);
}

TEST(RunnerPins, ExtraPinsReadAndWriteTheirOwnTables) {
    Files f;
    const QString a = f.write(QStringLiteral("a.csv"), "x:int\n1\n2\n3\n");
    const QString b = f.write(QStringLiteral("b.csv"), "y,z:double\nq,0.5\n");
    const QString g = f.graph(QStringLiteral("route.xml"), "<Route/>");
    // --input feeds pin 0, which comes out on standard output, while b goes in and out on pin 1.
    // The two tables have different columns, so any mixing would show.
    RunResult r = runQuillane({g, QStringLiteral("--input"), a, QStringLiteral("--input-pin"), QStringLiteral("1=") + b,
                               QStringLiteral("--output-pin"), QStringLiteral("1=") + f.path(QStringLiteral("out1.csv"))});
    EXPECT_EQ(r.exitCode, 0) << s(r.err);
    EXPECT_EQ(s(r.out), "x:int\r\n1\r\n2\r\n3\r\n");
    EXPECT_EQ(s(f.read(QStringLiteral("out1.csv"))), "y,z:double\r\nq,0.5\r\n");

    // Pin 0 to a file by either name, the other pin left unread.
    RunResult named = runQuillane({g, QStringLiteral("--input-pin=1=") + b, QStringLiteral("--output-pin=0=") + f.path(QStringLiteral("out0.csv")),
                                   QStringLiteral("--output-pin=1=") + f.path(QStringLiteral("out1b.csv"))});
    EXPECT_EQ(named.exitCode, 0) << s(named.err);
    EXPECT_TRUE(named.out.isEmpty());
    // Input pin 0 got no table, so not even a header comes out on output pin 0. Pin 1 does not
    // depend on it and still passes b through.
    EXPECT_EQ(s(f.read(QStringLiteral("out0.csv"))), "");
    EXPECT_TRUE(named.err.contains("WARNING: the action 1 (Route, line 2) reads input rows and no --input was given")) << s(named.err);
    EXPECT_EQ(s(f.read(QStringLiteral("out1b.csv"))), "y,z:double\r\nq,0.5\r\n");
}

TEST(RunnerPins, PinsTheActionsDoNotHaveAreRefusedBeforeAnythingRuns) {
    Files f;
    const QString a = f.write(QStringLiteral("a.csv"), "x\n1\n");
    const QString out = f.write(QStringLiteral("keep.csv"), "old\n");
    // Pins count from 0, so an action with 2 pins has 0 and 1, and 2 is the first number refused.
    // The cases share one folder: keep.csv must still hold its old line after each of them,
    // although two cases name it as the file for a pin that does not exist.
    const struct {
        QByteArray graph;
        QStringList args;
        const char* message;
    } cases[] = {
        {"<Route/>", {QStringLiteral("--input-pin"), QStringLiteral("2=") + a}, "the action 1 (Route, line 2) has 2 input pin(s): the table for input pin 2"},
        {"<Route/>", {QStringLiteral("--output-pin"), QStringLiteral("2=") + out}, "has 2 output pin(s): there is no output pin 2"},
        {"<Generate/>", {QStringLiteral("--input"), a}, "the action 1 (Generate, line 2) has 0 input pin(s)"},
        {"<Echo/>", {QStringLiteral("--output-pin"), QStringLiteral("1=") + out}, "has 1 output pin(s): there is no output pin 1"},
        {"<Fail/>", {QStringLiteral("--output"), f.path(QStringLiteral("no/such/dir/out.csv"))}, "cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RunResult r = runGraph(f, c.graph, c.args);
        // Status 2, not the 1 that Fail would give had it run.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.message)) << s(r.err);
        EXPECT_EQ(s(f.read(QStringLiteral("keep.csv"))), "old\n");
    }
}

TEST(RunnerVariables, GraphVariablesAndSetOverridesReachTheActions) {
    const QByteArray globals = "<GlobalParameters clearSecrets='0'>\n"
                               "  <Variable name='who' value='world'/>\n"
                               "  <Variable name='amp' value='a&amp;b'/>\n"
                               "</GlobalParameters>\n";
    // A --set value runs from the first equals sign to the end: new=x=y sets new to x=y, and with
    // amp as a&b the text becomes a&bx=y. who= sets an empty value, so the reference disappears,
    // while a name that is defined nowhere stays in the text as written.
    const struct {
        const char* text;
        QStringList sets;
        QByteArray label;
    } cases[] = {
        {"hi ${who}", {}, "hi world"},
        {"hi ${who}", {QStringLiteral("who=you")}, "hi you"},
        {"${amp}${new}", {QStringLiteral("new=x=y")}, "a&bx=y"},
        {"hi ${who}", {QStringLiteral("who=")}, "hi "},
        {"${unknown} stays", {}, "${unknown} stays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Files f;
        QStringList args;
        for (const QString& v : c.sets) args << QStringLiteral("--set") << v;
        RunResult r = runGraph(f, globals + "<Generate count='1' text='" + c.text + "'/>", args);
        EXPECT_EQ(r.exitCode, 0) << s(r.err);
        EXPECT_EQ(s(r.out), s(generated(1, c.label)));
    }
}

TEST(RunnerFailure, AFailedLastActionGivesStatusOneAndKeepsItsRows) {
    // With after='2' the rows 1 and 2 exist before the failure. The modes differ in how the action
    // reports it, but in each the status is 1 and the rows made are written.
    const struct {
        const char* mode;
        QByteArray rows;
    } cases[] = {
        {"both", "1\r\n2\r\n"},
        {"flag", "1\r\n2\r\n"},
        {"state", "1\r\n2\r\n"},
        {"keepGoing", "1\r\n2\r\n"},
        // A raised error flag alone lets the action carry on to its end.
        {"flagKeepGoing", "1\r\n2\r\n3\r\n4\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Files f;
        RunResult r = runGraph(f, QByteArray("<Fail after='2' mode='") + c.mode + "'/>",
                               {QStringLiteral("--output"), f.path(QStringLiteral("out.csv"))});
        // An action that fails the graph yet asks to be called again is
        // called no more.
        ASSERT_TRUE(r.finished);
        // Status 1 is for a graph that ran and failed; one refused before running gives 2, as in
        // the pin tests.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(s(f.read(QStringLiteral("out.csv"))), s("n:int\r\n" + c.rows));
        // The action's own "ERROR:" is not doubled.
        EXPECT_EQ(r.err.count("ERROR: Fail was told to fail.\n"), 1) << s(r.err);
        EXPECT_FALSE(r.err.contains("ERROR: ERROR")) << s(r.err);
        EXPECT_TRUE(r.err.contains("ERROR: the action 1 (Fail, line 2) failed")) << s(r.err);
    }
}

TEST(RunnerFailure, AFailureBeforeTheLastActionStopsTheChainAndLeavesTheOutputs) {
    Files f;
    f.write(QStringLiteral("out.csv"), "earlier result\n");
    // Fail is not the last action here, so the row it made belongs to no output. The file of an
    // earlier run must stay whole, not be emptied or replaced by a partial result.
    RunResult r = runGraph(f, "<Fail after='1'/>\n<Echo/>", {QStringLiteral("--output"), f.path(QStringLiteral("out.csv"))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("the action 1 (Fail, line 2) failed; the actions after it were not run")) << s(r.err);
    EXPECT_EQ(s(f.read(QStringLiteral("out.csv"))), "earlier result\n");

    RunResult toStdout = runGraph(f, "<Fail after='1'/>\n<Echo/>");
    EXPECT_EQ(toStdout.exitCode, 1);
    EXPECT_TRUE(toStdout.out.isEmpty());
}

TEST(RunnerSave, SavedGraphsReloadToTheSameGraph) {
    Files f;
    const QString g = f.graph(QStringLiteral("g.xml"),
                              "<GlobalParameters clearSecrets='0'>\n"
                              "  <Variable name='who' value='it&apos;s &lt;me&gt;'/>\n"
                              "</GlobalParameters>\n"
                              "<OldGenerate id='gen1' count='2' text='a&apos;b&lt;c&amp;d&quot;&#10;e&#9;f ${who}'/>\n"
                              "<Echo/>");
    RunResult saved = runQuillane({QStringLiteral("--save"), g});
    ASSERT_EQ(saved.exitCode, 0) << s(saved.err);
    // Saving normalises: OldGenerate becomes Generate, each action gets its version, and each
    // level is indented by two spaces. The reference to who is saved unexpanded. The line feed and
    // tab must stay character references, because an XML reader turns raw ones in an attribute
    // into spaces and the text would change on reload.
    EXPECT_EQ(s(saved.out),
              "<Graph>\n"
              "  <GlobalParameters clearSecrets='0'>\n"
              "    <Variable name='who' value='it&apos;s &lt;me&gt;'/>\n"
              "  </GlobalParameters>\n"
              "  <Generate version='2.5' id='gen1' count='2' text='a&apos;b&lt;c&amp;d&quot;&#10;e&#9;f ${who}'/>\n"
              "  <Echo version='1'/>\n"
              "</Graph>\n");
    const QString g2 = f.write(QStringLiteral("g2.xml"), saved.out);
    // Saving the saved graph must change nothing, and with --output it goes to the file instead of
    // standard output.
    RunResult again = runQuillane({QStringLiteral("--save"), g2, QStringLiteral("--output"), f.path(QStringLiteral("g3.xml"))});
    EXPECT_EQ(again.exitCode, 0) << s(again.err);
    EXPECT_TRUE(again.out.isEmpty());
    EXPECT_EQ(s(f.read(QStringLiteral("g3.xml"))), s(saved.out));
    RunResult run1 = runQuillane({g}), run2 = runQuillane({g2});
    EXPECT_EQ(run1.exitCode, 0);
    EXPECT_EQ(s(run1.out), s(run2.out));
    // The label is the expanded text, a space and the row number. It holds a quote and a line
    // feed, so the cell is quoted and the inner quote doubled.
    EXPECT_EQ(s(run1.out), "n:int,label,empty,missing,none:int\r\n"
                           "1,\"a'b<c&d\"\"\ne\tf it's <me> 1\",\"\",,\r\n"
                           "2,\"a'b<c&d\"\"\ne\tf it's <me> 2\",\"\",,\r\n");

    // Overrides given with --set are saved as the graph's variables.
    RunResult withSet = runQuillane({QStringLiteral("--save"), g, QStringLiteral("--set"), QStringLiteral("who=x"), QStringLiteral("--set"),
                                     QStringLiteral("extra=1")});
    // who keeps its place with the new value; extra, which the graph did not have, comes after it.
    EXPECT_TRUE(withSet.out.contains("    <Variable name='who' value='x'/>\n    <Variable name='extra' value='1'/>\n")) << s(withSet.out);
}

TEST(RunnerSave, SecretsAreReadUnderTheGraphsSwitchAndClearedOnlyOnRequest) {
    // clearSecrets tells how stored values are read: 0, or no globals at all, means sealed, and 1
    // means clear. When --clear-secrets writes a password in clear it must also write
    // clearSecrets='1'. Under 0 a clear value does not open, as the last case shows, and the
    // password would be missing after a reload.
    const struct {
        const char* label;
        QByteArray globals;
        const char* stored;
        bool clearOnSave;
        const char* runShows;
        const char* saved;
    } cases[] = {
        {"sealed, saved sealed", "<GlobalParameters clearSecrets='0'/>", "sealed:terces", false, "secret",
         "<GlobalParameters clearSecrets='0'/>\n  <Secret version='1' password='sealed:terces'/>"},
        {"sealed, saved in clear", "<GlobalParameters clearSecrets='0'/>", "sealed:terces", true, "secret",
         "<GlobalParameters clearSecrets='1'/>\n  <Secret version='1' password='secret'/>"},
        {"no globals, saved in clear", "", "sealed:terces", true, "secret",
         "<GlobalParameters clearSecrets='1'/>\n  <Secret version='1' password='secret'/>"},
        {"clear graph, saved as it is", "<GlobalParameters clearSecrets='1'/>", "secret", false, "secret",
         "<GlobalParameters clearSecrets='1'/>\n  <Secret version='1' password='secret'/>"},
        // A clear value read under the sealed switch does not open: missing.
        {"clear value, sealed graph", "<GlobalParameters clearSecrets='0'/>", "secret", true, "",
         "<GlobalParameters clearSecrets='1'/>\n  <Secret version='1'/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Files f;
        const QString g = f.graph(QStringLiteral("g.xml"), c.globals + "\n<Secret password='" + c.stored + "'/>");
        RunResult run = runQuillane({g});
        EXPECT_EQ(run.exitCode, 0) << s(run.err);
        // In a one-column table a missing value is a blank line, so an empty runShows expects the
        // header and then a bare CRLF.
        EXPECT_EQ(s(run.out), std::string("password\r\n") + c.runShows + "\r\n");
        QStringList args = {QStringLiteral("--save"), g};
        if (c.clearOnSave) args << QStringLiteral("--clear-secrets");
        RunResult saved = runQuillane(args);
        EXPECT_EQ(saved.exitCode, 0) << s(saved.err);
        EXPECT_EQ(s(saved.out), std::string("<Graph>\n  ") + c.saved + "\n</Graph>\n");
        // The saved graph runs to the same result.
        const QString g2 = f.write(QStringLiteral("g2.xml"), saved.out);
        EXPECT_EQ(s(runQuillane({g2}).out), s(run.out));
    }
    Files f;
    RunResult ignored = runGraph(f, "<Generate count='1'/>", {QStringLiteral("--clear-secrets")});
    EXPECT_EQ(ignored.exitCode, 0);
    EXPECT_TRUE(ignored.err.contains("WARNING: --clear-secrets only changes what --save writes")) << s(ignored.err);
}

TEST(RunnerLog, LevelsFilterTheLines) {
    // Generate logs information and debug lines, the chain a warning, and
    // Fail its error.
    const QByteArray graph = "<Generate count='1'/>\n<Fail/>";
    // The levels add up: 1 lets errors through, 2 adds warnings and 4 shows debug lines too. With
    // no argument, information shows but debug does not.
    const struct {
        QStringList args;
        bool warning, info, debug;
    } cases[] = {
        {{QStringLiteral("--log-level"), QStringLiteral("1")}, false, false, false},
        {{QStringLiteral("--log-level=2")}, true, false, false},
        {{}, true, true, false},
        {{QStringLiteral("--log-level"), QStringLiteral("4")}, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        Files f;
        RunResult r = runGraph(f, graph, c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("ERROR: Fail was told to fail.\n")) << s(r.err);
        // Each flag is compared with what was found, so a line that should have been filtered out
        // fails the test just as a missing one does.
        EXPECT_EQ(r.err.contains("WARNING: the action 2 (Fail, line 3) takes no input"), c.warning) << s(r.err);
        EXPECT_EQ(r.err.contains("INFO: Generate made 1 rows\n"), c.info) << s(r.err);
        EXPECT_EQ(r.err.contains("DEBUG: Generate row 1\n"), c.debug) << s(r.err);
        // The last line feed leaves an empty piece, which is skipped. Other lines need a level
        // prefix, so a message broken over two lines would fail here.
        for (const QByteArray& line : r.err.split('\n')) {
            if (line.isEmpty()) continue;
            EXPECT_TRUE(line.startsWith("ERROR: ") || line.startsWith("WARNING: ") || line.startsWith("INFO: ") || line.startsWith("DEBUG: "))
                << line.toStdString();
        }
    }
}

TEST(RunnerAppDir, ThePlugInSeesTheRunnersFolderOrTheOneGiven) {
    Files f;
    QDir().mkpath(f.path(QStringLiteral("app/bin")));
    const QString g = f.graph(QStringLiteral("g.xml"), "<Generate count='1' withAppDir='1'/>");
    // With no --app-dir the plug-in gets the runner's own folder, which equals binDir() because
    // runnerPath() looks for the runner beside the test program. The last path, app/./bin/, has to
    // arrive cleaned as app/bin.
    const struct {
        QStringList args;
        QString expected;
    } cases[] = {
        {{}, binDir()},
        {{QStringLiteral("--app-dir"), f.path(QStringLiteral("app/bin"))}, f.path(QStringLiteral("app/bin"))},
        {{QStringLiteral("--app-dir"), f.path(QStringLiteral("app/./bin/"))}, f.path(QStringLiteral("app/bin"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        RunResult r = runQuillane(QStringList{g} + c.args);
        EXPECT_EQ(r.exitCode, 0) << s(r.err);
        const QList<QByteArray> lines = r.out.split('\n');
        // Splitting at LF leaves the CR on each piece, hence the \r in the next check. Piece 0 is
        // the header and piece 1 the row, whose last column is the folder; this assertion keeps
        // lines[1] in range.
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[1].endsWith("," + c.expected.toUtf8() + "\r")) << s(r.out);
    }
}

// Looks up to 100 times, 50 ms apart, so for about 5 seconds, because the child may end a little
// later than the runner.
bool processGone(qint64 pid) {
    // Ended means no longer there, or a zombie waiting for its parent.
    for (int i = 0; i < 100; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray text = stat.readAll();
        // The stat line is the pid, the name in brackets, then the state letter. The name may
        // itself hold brackets or spaces, so the last closing one counts: in "42 (a) b) Z" it is
        // at index 8 and the state at 10. An empty read gives -1 here and is tried again.
        const int close = text.lastIndexOf(')');
        if (close > 0 && close + 2 < text.size() && (text.at(close + 2) == 'Z' || text.at(close + 2) == 'X')) return true;
        QThread::msleep(50);
    }
    return false;
}

// Whatever ends the runner (its own end, a stop signal, a crash), the job's
// child is ended and the private file of the run, in the run's TMPDIR, is
// gone: nothing at all is left in that folder.
TEST(RunnerJob, ChildrenAndPrivateFilesEndWithTheRunner) {
    // The crash must not leave a core file behind.
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    enum Ending { Ends, Signal, Crash };
    const struct {
        const char* label;
        Ending ending;
        int signal;
    } cases[] = {
        {"run ends", Ends, 0},
        {"SIGTERM", Signal, SIGTERM},
        {"SIGINT", Signal, SIGINT},
        {"SIGHUP", Signal, SIGHUP},
        {"SIGQUIT", Signal, SIGQUIT},
        {"SIGUSR1", Signal, SIGUSR1},
        {"SIGUSR2", Signal, SIGUSR2},
        {"SIGALRM", Signal, SIGALRM},
        {"a real-time signal", Signal, SIGRTMIN + 2},
        {"SIGABRT", Signal, SIGABRT},
        {"a crash", Crash, SIGSEGV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Files f;
        QDir().mkpath(f.path(QStringLiteral("tmp")));
        const QString pidFile = f.path(QStringLiteral("child.pid"));
        const QByteArray how = c.ending == Ends ? "wait='0'" : c.ending == Crash ? "crash='1'" : "wait='1'";
        const QString g = f.graph(QStringLiteral("g.xml"), "<Spawn pidFile='" + pidFile.toUtf8() + "' secret='the-token' " + how + "/>");
        ensureApp();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), f.path(QStringLiteral("tmp")));
        p.setProcessEnvironment(env);
        p.start(runnerPath(), {QStringLiteral("--plugin"), testPlugin(), g});
        ASSERT_TRUE(p.waitForStarted(10000));
        for (int i = 0; i < 400 && !f.exists(QStringLiteral("child.pid")); ++i) QThread::msleep(25);
        const qint64 child = f.read(QStringLiteral("child.pid")).toLongLong();
        ASSERT_GT(child, 0);
        if (c.ending == Signal) ::kill(pid_t(p.processId()), c.signal);
        ASSERT_TRUE(p.waitForFinished(20000));
        const std::string err = p.readAllStandardError().toStdString();
        if (c.ending == Ends) {
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 0) << err;
        } else if (c.signal == SIGABRT || c.ending == Crash) {
            // A fault takes its own course once the run is cleaned up: the
            // default ends the process by the signal, a sanitizer reports it
            // and exits with its own status.
            EXPECT_TRUE(p.exitStatus() == QProcess::CrashExit || p.exitCode() != 0) << err;
            EXPECT_NE(err.find("stopped by signal " + std::to_string(c.signal)), std::string::npos) << err;
        } else {
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 128 + c.signal) << err;
            EXPECT_NE(err.find("ERROR: stopped by signal " + std::to_string(c.signal)), std::string::npos) << err;
        }
        const bool gone = processGone(child);
        if (!gone) ::kill(pid_t(child), SIGKILL);
        EXPECT_TRUE(gone);
        EXPECT_EQ(QDir(f.path(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList());
    }
}

// A signal the runner was started with ignored (nohup) stays ignored.
TEST(RunnerJob, AnIgnoredSignalStaysIgnored) {
    Files f;
    const QString pidFile = f.path(QStringLiteral("child.pid"));
    const QString g = f.graph(QStringLiteral("g.xml"), "<Spawn pidFile='" + pidFile.toUtf8() + "'/>");
    ensureApp();
    QProcess p;
    p.setProgram(QStringLiteral("/bin/sh"));
    p.setArguments({QStringLiteral("-c"), QStringLiteral("trap '' HUP; exec \"$0\" \"$@\""), runnerPath(), QStringLiteral("--plugin"), testPlugin(), g});
    p.start();
    ASSERT_TRUE(p.waitForStarted(10000));
    for (int i = 0; i < 400 && !f.exists(QStringLiteral("child.pid")); ++i) QThread::msleep(25);
    const qint64 child = f.read(QStringLiteral("child.pid")).toLongLong();
    ASSERT_GT(child, 0);
    ::kill(pid_t(p.processId()), SIGHUP);
    EXPECT_FALSE(p.waitForFinished(500));
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
    const bool gone = processGone(child);
    if (!gone) ::kill(pid_t(child), SIGKILL);
    EXPECT_TRUE(gone);
}

}  // namespace
