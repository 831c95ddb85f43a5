// quillane-run's command line, listing, and its answers to graphs that
// cannot be read: a message that says what is wrong, where, and status 2.
#include "runner_process.h"

using namespace runner_test;

namespace {

// Runs the runner as a process of its own and checks its exit status and both output streams.
// Listings and help end with status 0 and their text on standard output. Bad arguments, plug-ins
// that do not match and unreadable graphs end with status 2 and a message on standard error. The
// refusal tests walk tables that pair a command line, plug-in or file with a part of the expected
// message, while the first listing is compared as a whole.
TEST(RunnerList, ListsBuiltIndexesInOrderWithTheVersion) {
    RunResult r = runQuillane({QStringLiteral("--list")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << s(r.err);
    // Index 4 builds nothing and is left out.
    EXPECT_EQ(s(r.out),
              "librunner-test-plugin.so version 1.25\n"
              "0\tEcho\n"
              "1\tGenerate\t(also read as OldGenerate)\n"
              "2\tFail\n"
              "3\tRoute\n"
              "5\tSecret\n"
              "6\tSpawn\n");
}

TEST(RunnerList, LoadsThePlugInBesideTheRunnerByDefault) {
    RunResult r = runQuillane({QStringLiteral("--list"), QStringLiteral("--plugin"), binDir() + QStringLiteral("/libquillane-cloud.so")});
    RunResult byDefault;
    {
        ensureApp();
        // The runner is started directly, with --list as its only argument. With the same argument
        // runQuillane() lists the test plug-in, as the test above shows, so it could not show
        // which plug-in the runner picks by itself.
        QProcess p;
        p.start(runnerPath(), {QStringLiteral("--list")});
        ASSERT_TRUE(p.waitForFinished(30000));
        byDefault.exitCode = p.exitCode();
        byDefault.out = p.readAllStandardOutput();
    }
    EXPECT_EQ(r.exitCode, 0) << s(r.err);
    EXPECT_EQ(byDefault.exitCode, 0);
    // Equal listings show that the default is the library named explicitly in the first run.
    EXPECT_EQ(s(byDefault.out), s(r.out));
    // Only the first line is fixed here, so the test does not depend on which actions are built.
    EXPECT_EQ(r.out.split('\n').first(), QByteArray("libquillane-cloud.so version 3.68"));
}

TEST(RunnerList, RefusesAPlugInOfAnotherBuild) {
    const struct {
        const char* variant;
        const char* message;
    } cases[] = {
        {"badkey", "build key 'Linux x86_64 g++-12 release full-config' does not match"},
        {"debug", "debug build"},
        {"qt5", "built for Qt 5.15.8"},
        {"nointerface", "does not implement QuillanePluginInterface/1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        RunResult r = runQuillane({QStringLiteral("--list"), QStringLiteral("--plugin"), variantPlugin(c.variant)});
        EXPECT_EQ(r.exitCode, 2);
        // A refused plug-in must not leave half a listing on standard output, where a script might
        // read it.
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.startsWith("ERROR: the plug-in ")) << s(r.err);
        EXPECT_TRUE(r.err.contains(c.message)) << s(r.err);
    }
    RunResult absent = runQuillane({QStringLiteral("--list"), QStringLiteral("--plugin"), QStringLiteral("/nonexistent/lib.so")});
    EXPECT_EQ(absent.exitCode, 2);
    EXPECT_TRUE(absent.err.contains("does not exist")) << s(absent.err);
}

TEST(RunnerUsage, HelpGoesToStandardOutput) {
    for (const char* flag : {"--help", "-h"}) {
        RunResult r = runQuillane({QLatin1String(flag)});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.startsWith("Usage:")) << s(r.out);
        // The help must mention each of these names, the environment variable included. A new
        // option is checked only once it is added to this list.
        for (const char* option : {"--list", "--save", "--input", "--input-pin", "--output", "--output-pin", "--set", "--clear-secrets",
                                   "--log-level", "--plugin", "--app-dir", "QUILLANE_CLOUD_CONFIG"})
            EXPECT_TRUE(r.out.contains(option)) << option;
        EXPECT_TRUE(r.err.isEmpty());
    }
}

TEST(RunnerUsage, BadCommandLinesSayWhatIsWrong) {
    Files f;
    // The rows name a graph file that exists, so the refusal comes from the other arguments and
    // not from a missing file.
    const QString g = f.graph(QStringLiteral("g.xml"), "<Generate/>");
    // The rows cover both ways to give a value, as in "--log-level 7" and "--log-level=x". A
    // NAME=VALUE needs a name, so "=v" is refused, and a pin needs a number from 0 up and a file,
    // so "-1=a.csv" and "1=" are refused. --input and --output stand for pin 0, which is why they
    // clash with "0=b.csv".
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{}, "no graph file given"},
        {{QStringLiteral("--bogus")}, "unknown option --bogus"},
        {{g, QStringLiteral("--log-level")}, "--log-level needs a value"},
        {{g, QStringLiteral("--log-level"), QStringLiteral("7")}, "--log-level wants 1, 2, 3 or 4, not '7'"},
        {{g, QStringLiteral("--log-level=x")}, "not 'x'"},
        {{g, QStringLiteral("--set"), QStringLiteral("novalue")}, "--set wants NAME=VALUE"},
        {{g, QStringLiteral("--set"), QStringLiteral("=v")}, "--set wants NAME=VALUE"},
        {{g, QStringLiteral("--input-pin"), QStringLiteral("x=a.csv")}, "--input-pin wants N=FILE"},
        {{g, QStringLiteral("--input-pin"), QStringLiteral("1=")}, "--input-pin wants N=FILE"},
        {{g, QStringLiteral("--output-pin"), QStringLiteral("-1=a.csv")}, "--output-pin wants N=FILE"},
        {{g, QStringLiteral("--input"), QStringLiteral("a.csv"), QStringLiteral("--input-pin"), QStringLiteral("0=b.csv")}, "input pin 0 is given twice"},
        {{g, QStringLiteral("--output"), QStringLiteral("a.csv"), QStringLiteral("--output-pin"), QStringLiteral("0=b.csv")}, "output pin 0 is given twice"},
        {{g, g}, "one graph at a time"},
        {{QStringLiteral("--list"), g}, "--list takes no graph"},
        {{QStringLiteral("--save"), g, QStringLiteral("--input"), QStringLiteral("a.csv")}, "--save runs nothing"},
        {{QStringLiteral("--list=1")}, "--list takes no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        RunResult r = runQuillane(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.message)) << s(r.err);
        // Each of these messages also points the user to --help.
        EXPECT_TRUE(r.err.contains("--help")) << s(r.err);
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(RunnerGraphFile, UnreadableGraphsAreReportedWithTheirLine) {
    Files f;
    f.write(QStringLiteral("empty.xml"), "");
    f.write(QStringLiteral("broken.xml"), "<Graph>\n  <Generate count='2'>\n</Graph>\n");
    f.write(QStringLiteral("unquoted.xml"), "<Graph>\n\n  <Generate count=2/>\n</Graph>\n");
    f.write(QStringLiteral("text.xml"), "this is not XML\n");
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end. It is 4 bytes of escapes plus the 7 letters of "garbage".
    f.write(QStringLiteral("binary.xml"), QByteArray("\x00\xff\xfe\x01garbage", 11));
    f.write(QStringLiteral("root.xml"), "<Pipeline>\n  <Generate/>\n</Pipeline>\n");
    f.write(QStringLiteral("unknown.xml"), "<Graph>\n  <Generate/>\n  <Frobnicate a='1'/>\n</Graph>\n");
    // GlobalParameters is allowed in a graph but does not count as an action, so this graph has
    // nothing to run.
    f.write(QStringLiteral("none.xml"), "<Graph>\n  <GlobalParameters clearSecrets='0'/>\n</Graph>\n");
    f.write(QStringLiteral("twoglobals.xml"), "<Graph>\n  <GlobalParameters/>\n  <GlobalParameters/>\n  <Generate/>\n</Graph>\n");
    f.write(QStringLiteral("noname.xml"), "<Graph>\n  <GlobalParameters>\n    <Variable value='x'/>\n  </GlobalParameters>\n  <Generate/>\n</Graph>\n");
    f.write(QStringLiteral("tworoots.xml"), "<Graph><Generate/></Graph>\n<Graph/>\n");
    QDir().mkpath(f.path(QStringLiteral("folder.xml")));
    f.write(QStringLiteral("deep.xml"), "<Graph>\n" + QByteArray("<a>").repeated(200000) + QByteArray("</a>").repeated(200000) + "</Graph>\n");
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"absent.xml", "does not exist"},
        {"folder.xml", "is a folder"},
        {"empty.xml", "is empty"},
        {"broken.xml", "line 3"},
        {"unquoted.xml", "line 3"},
        {"text.xml", "cannot be read"},
        {"binary.xml", "cannot be read"},
        {"root.xml", "line 1: the top element is <Pipeline>"},
        {"unknown.xml", "line 3: no action of the plug-in is called 'Frobnicate'"},
        {"none.xml", "has no action"},
        {"twoglobals.xml", "line 3: a second <GlobalParameters>"},
        {"noname.xml", "line 3: a <Variable> without a name"},
        {"tworoots.xml", "cannot be read"},
        {"deep.xml", "line 2: elements are nested more than 512 deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Running and saving both start by reading the graph, so both must refuse it with the same
        // status and message.
        for (bool save : {false, true}) {
            QStringList args = {f.path(QLatin1String(c.file))};
            if (save) args << QStringLiteral("--save");
            RunResult r = runQuillane(args);
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.err.startsWith("ERROR: ")) << s(r.err);
            EXPECT_TRUE(r.err.contains(c.message)) << s(r.err);
            // The message must name the file as well as the fault.
            EXPECT_TRUE(r.err.contains(c.file)) << s(r.err);
            // Nothing may reach standard output, since in a --save run a caller could take it for
            // the saved graph.
            EXPECT_TRUE(r.out.isEmpty()) << s(r.out);
        }
    }
}

}  // namespace
