// CSV tables in and out of quillane-run: typed columns, missing and empty
// values, quoting, and tables that cannot be read (with their line).
#include "runner_process.h"

using namespace runner_test;

namespace {

const QByteArray kEchoGraph = "<Echo/>";

// Runs the one-action Echo graph over the table. The table is written as in.csv each time, so a
// second call with the same Files replaces the first table, and error messages can be checked for
// that name.
RunResult echo(const Files& f, const QByteArray& table) {
    const QString g = f.graph(QStringLiteral("echo.xml"), kEchoGraph);
    const QString in = f.write(QStringLiteral("in.csv"), table);
    return runQuillane({g, QStringLiteral("--input"), in});
}

TEST(RunnerCsv, CellsOfEveryKindPassThroughUnchanged) {
    // The same table written with LF or CRLF line ends, with or without a
    // byte-order mark and a final line end, reads the same.
    const QByteArray body =
        "id:int,name,score:double,note\n"
        "1,plain,1.5,\n"
        "2,\"with, comma\",-0.25,\"\"\n"
        "3,\"multi\nline\",1e300,\"say \"\"hi\"\"\"\n"
        "-2147483648,\xc3\xbcn\xc3\xaf \xe2\x82\xac \xf0\x9f\x98\x80,,x\n"
        "4294967294, spaced ,  7 ,\"\"\"\"\n"
        " 12 ,\"\",\"\",\"a\rb\"";
    // Compared byte for byte, so this is the runner's written form: CRLF after each record, 1e300
    // as 1e+300, and numbers without the spaces around them ("  7 " becomes 7). Text keeps its
    // spaces, as " spaced " shows, and line ends inside quotes stay as they were.
    const QByteArray expected =
        "id:int,name,score:double,note\r\n"
        "1,plain,1.5,\r\n"
        "2,\"with, comma\",-0.25,\"\"\r\n"
        "3,\"multi\nline\",1e+300,\"say \"\"hi\"\"\"\r\n"
        "-2147483648,\xc3\xbcn\xc3\xaf \xe2\x82\xac \xf0\x9f\x98\x80,,x\r\n"
        // Integers are written signed: 4294967294 has the bits of -2.
        "-2, spaced ,7,\"\"\"\"\r\n"
        // A quoted empty number is missing; only text has an empty value.
        "12,\"\",,\"a\rb\"\r\n";
    // Changes just the line ends between records, each found by the start of the next record.
    // Replacing every LF would also change the one inside the quoted "multi line" cell, which is
    // content and must come out as LF.
    QByteArray crlf = body;
    crlf.replace("\n1,", "\r\n1,").replace("\n2,", "\r\n2,").replace("\n3,", "\r\n3,").replace("\n-2", "\r\n-2").replace("\n4294", "\r\n4294")
        .replace("\n 12", "\r\n 12");
    // body has no final line end, so the first case also checks that the last record is taken when
    // the data simply stops.
    const struct {
        const char* label;
        QByteArray table;
    } cases[] = {
        {"LF", body},
        {"LF with a final line end", body + "\n"},
        {"CRLF with a final line end", crlf + "\r\n"},
        {"byte-order mark", "\xEF\xBB\xBF" + body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Files f;
        RunResult r = echo(f, c.table);
        EXPECT_EQ(r.exitCode, 0) << s(r.err);
        EXPECT_EQ(s(r.out), s(expected));
    }
}

TEST(RunnerCsv, OutputReadsBackAsTheSameTable) {
    Files f;
    // Already in the written form, so one pass must give back the same bytes. The middle record is
    // three missing values, while the quoted "" after 5 is an empty text and must not turn into a
    // missing one.
    const QByteArray table = "a:int,b,c:double\r\n-2,\"x,\"\"y\"\"\nz\",0.1\r\n,,\r\n5,\"\",-1e-300\r\n";
    RunResult first = echo(f, table);
    ASSERT_EQ(first.exitCode, 0) << s(first.err);
    EXPECT_EQ(s(first.out), s(table));
    RunResult second = echo(f, first.out);
    EXPECT_EQ(s(second.out), s(first.out));
}

TEST(RunnerCsv, BlankLinesAndHeaderOnlyTables) {
    // With two columns a blank line cannot be a record and is skipped. With one column it is how a
    // missing value is written, so a table of 1, blank, 2 has three rows, and an empty text must
    // be written as "" to stay apart from it.
    const struct {
        const char* label;
        QByteArray table;
        QByteArray expected;
    } cases[] = {
        {"blank lines carry nothing in a wide table", "a,b\n1,2\n\n3,4\n\n", "a,b\r\n1,2\r\n3,4\r\n"},
        {"a blank line is a missing value in a one-column table", "a\n1\n\n2\n", "a\r\n1\r\n\r\n2\r\n"},
        {"a quoted empty line is an empty text", "a\n\"\"\n", "a\r\n\"\"\r\n"},
        {"names with commas and quotes", "\"x,y\",\"say \"\"q\"\"\"\n1,2\n", "\"x,y\",\"say \"\"q\"\"\"\r\n1,2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Files f;
        RunResult r = echo(f, c.table);
        EXPECT_EQ(r.exitCode, 0) << s(r.err);
        EXPECT_EQ(s(r.out), s(c.expected));
    }
}

TEST(RunnerCsv, UnreadableTablesNameTheLine) {
    // Integers may be spelled signed or unsigned, from -2147483648 up to 4294967294. -1 and
    // 4294967295 are the same 32 bits, the pattern that marks a missing value, so both are
    // refused. Each message is matched as a part of the output, which is why some cases leave out
    // the line or column.
    const struct {
        QByteArray table;
        const char* message;
    } cases[] = {
        {"", "the table is empty"},
        {"\xEF\xBB\xBF", "the table is empty"},
        {"\n1\n", "line 1: the header row is empty"},
        {"a,b\n1,2,3\n", "line 2: 3 field(s) where the header has 2"},
        {"a,b\n1,2\n3\n", "line 3: 1 field(s) where the header has 2"},
        {"a,b\r\n1,2\r\n3\r\n", "line 3: 1 field(s)"},
        // The record after a quoted field of three lines starts on line 5.
        {"a,b\n\"1\n2\n3\",x\n4\n", "line 5: 1 field(s)"},
        {"a\n\"open\n\nmore\n", "line 2: a quoted field is not closed"},
        {"a,b\n\"x\"y,2\n", "line 2: text after the closing quote"},
        {"a,b\n1,x\"y\n", "line 2: a quote inside an unquoted field"},
        {"n:int\n1\nabc\n", "line 3, column 'n': 'abc' is not a 32-bit integer"},
        {"n:int\n1.5\n", "line 2, column 'n': '1.5' is not a 32-bit integer"},
        {"n:int\n4294967296\n", "'4294967296' is not a 32-bit integer"},
        {"n:int\n-2147483649\n", "'-2147483649' is not a 32-bit integer"},
        {"n:int\n-1\n", "line 2, column 'n': -1 cannot be stored: its bits mark the missing value"},
        {"n:int\n4294967295\n", "4294967295 cannot be stored"},
        {"x:double\n1.5\nfoo\n", "line 3, column 'x': 'foo' is not a number"},
        {"x:double\n1,5\n", "line 2: 2 field(s)"},
        {"a\nok\n\xff\xfe\n", "line 3: the text is not UTF-8 (byte 0xff)"},
        {"a\n\xc0\xaf\n", "line 2: the text is not UTF-8"},
        {"a\n\xed\xa0\x80\n", "line 2: the text is not UTF-8"},
        {"a\n\xe2\x82\n", "line 2: the text is not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table.toStdString());
        Files f;
        RunResult r = echo(f, c.table);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith("ERROR: ")) << s(r.err);
        EXPECT_TRUE(r.err.contains(c.message)) << s(r.err);
        EXPECT_TRUE(r.err.contains("in.csv")) << s(r.err);
        EXPECT_TRUE(r.out.isEmpty()) << s(r.out);
    }
}

TEST(RunnerCsv, MissingTablesAndDuplicateNames) {
    Files f;
    const QString g = f.graph(QStringLiteral("echo.xml"), kEchoGraph);
    // Called directly because echo() would create its input; nothing was ever written at this
    // path.
    RunResult absent = runQuillane({g, QStringLiteral("--input"), f.path(QStringLiteral("absent.csv"))});
    EXPECT_EQ(absent.exitCode, 2);
    EXPECT_TRUE(absent.err.contains("cannot read the table")) << s(absent.err);
    EXPECT_TRUE(absent.err.contains("absent.csv")) << s(absent.err);

    // A repeated name is a warning and not an error: both columns stay, in their order, with their
    // own values.
    RunResult twice = echo(f, "a,a\n1,2\n");
    EXPECT_EQ(twice.exitCode, 0);
    EXPECT_TRUE(twice.err.contains("WARNING: line 1: the column 'a' is named twice")) << s(twice.err);
    EXPECT_EQ(s(twice.out), "a,a\r\n1,2\r\n");
}

}  // namespace
