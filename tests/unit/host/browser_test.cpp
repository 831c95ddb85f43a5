// The browser opener of the interactive logins: the address reaches the
// program as one argument (no shell), the program runs detached in a group of
// its own, and ending it ends that group and nothing else.
#include "browser.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A browser stand-in: writes its arguments, its process group and the id of
// a child of its own, then waits (or ends at once with "quick").
class FakeBrowser {
public:
    FakeBrowser() {
        script = dir.filePath(QStringLiteral("browser"));
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n"
                "d='" + dir.path().toUtf8() + "'\n"
                "printf '%s\\0' \"$@\" > \"$d/args.part\"; mv \"$d/args.part\" \"$d/args\"\n"
                "ps -o pgid= -p $$ | tr -d ' ' > \"$d/pgid\"\n"
                "[ \"$1\" = quick ] && exit 0\n"
                "sleep 60 & echo $! > \"$d/child\"\n"
                "wait\n");
        f.close();
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("QUILLANE_BROWSER", script.toLocal8Bit());
    }
    ~FakeBrowser() { qunsetenv("QUILLANE_BROWSER"); }

    // Waits for the file the browser writes last before it waits.
    QByteArray waitFor(const QString& name) const {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray data = f.readAll();
                if (!data.isEmpty()) return data;
            }
            QThread::msleep(10);
        }
        return QByteArray();
    }

    QTemporaryDir dir;
    QString script;
};

bool alive(long long pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    return state != "Z" && state != "X";
}

bool endsWithin(long long pid, int ms) {
    QElapsedTimer t;
    t.start();
    while (alive(pid)) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(10);
    }
    return true;
}

}  // namespace

TEST(Browser, AddressIsOneArgumentAndTheGroupIsItsOwn) {
    FakeBrowser b;
    const QString address = QStringLiteral("https://a.test/x?a=1&b=$(touch pwned)|;`id` \"q\" 'r' \\ %5E");
    const long long pid = platform::openBrowser(address);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(b.waitFor(QStringLiteral("args")), address.toLocal8Bit() + '\0');
    EXPECT_EQ(b.waitFor(QStringLiteral("pgid")).trimmed().toLongLong(), pid);
    EXPECT_NE(getpgid(static_cast<pid_t>(pid)), getpgrp());
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    const long long child = b.waitFor(QStringLiteral("child")).trimmed().toLongLong();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(platform::processTreeRunning(pid));

    // Ending it ends the browser and what it started, within the grace.
    EXPECT_TRUE(platform::endProcessTree(pid));
    EXPECT_TRUE(endsWithin(pid, 3000));
    EXPECT_TRUE(endsWithin(child, 3000));
    EXPECT_FALSE(platform::processTreeRunning(pid));
    EXPECT_FALSE(platform::endProcessTree(pid));
}

TEST(Browser, EndingLeavesOtherGroupsAndEndedBrowsersAlone) {
    FakeBrowser b;
    // Another program of the same user, in a group of its own.
    const long long other = platform::openBrowser(QStringLiteral("other"));
    ASSERT_GT(other, 0);
    b.waitFor(QStringLiteral("child"));
    QFile::remove(b.dir.filePath(QStringLiteral("args")));

    const long long quick = platform::openBrowser(QStringLiteral("quick"));
    ASSERT_GT(quick, 0);
    b.waitFor(QStringLiteral("args"));
    ASSERT_TRUE(endsWithin(quick, 3000));
    // A browser that handed the address on and ended has nothing to end.
    EXPECT_FALSE(platform::endProcessTree(quick));
    EXPECT_TRUE(alive(other));
    EXPECT_TRUE(platform::endProcessTree(other));
    EXPECT_TRUE(endsWithin(other, 3000));
}

TEST(Browser, ProgramThatCannotRun) {
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath(QStringLiteral("plain"));
    QFile f(notExecutable);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    const QString broken = dir.filePath(QStringLiteral("broken"));
    QFile g(broken);
    g.open(QIODevice::WriteOnly);
    g.write("#!/no/such/interpreter\n");
    g.close();
    QFile::setPermissions(broken, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const QString& program : {dir.filePath(QStringLiteral("missing")), notExecutable, broken,
                                   QStringLiteral("no-such-browser-program")}) {
        qputenv("QUILLANE_BROWSER", program.toLocal8Bit());
        EXPECT_EQ(platform::openBrowser(QStringLiteral("https://a.test/")), -1) << program.toStdString();
    }
    qunsetenv("QUILLANE_BROWSER");
    EXPECT_FALSE(platform::endProcessTree(-1));
    EXPECT_FALSE(platform::endProcessTree(0));
    EXPECT_FALSE(platform::endProcessTree(1));
}
