#pragma once
// Runs quillane-run from the build's bin/ folder, as a user would, and
// collects what it wrote. Files for a run live in a fresh temporary folder.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>

namespace runner_test {

// QProcess wants an application object.
inline void ensureApp() {
    static int argc = 1;
    static char name[] = "unit_runner";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

inline QString binDir() {
    char buf[PATH_MAX];
    const char* p = realpath("/proc/self/exe", buf);
    return QFileInfo(QString::fromLocal8Bit(p ? p : ".")).absolutePath();
}

inline QString runnerPath() { return binDir() + QStringLiteral("/quillane-run"); }
inline QString testPlugin() { return binDir() + QStringLiteral("/librunner-test-plugin.so"); }
inline QString variantPlugin(const char* name) { return binDir() + QStringLiteral("/librunner-variant-%1.so").arg(QLatin1String(name)); }

struct RunResult {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

// With no --plugin among the arguments, the test plug-in is loaded.
inline RunResult runQuillane(QStringList args, int timeoutMs = 30000) {
    ensureApp();
    bool hasPlugin = false;
    for (const QString& a : args)
        if (a == QLatin1String("--plugin") || a.startsWith(QLatin1String("--plugin="))) hasPlugin = true;
    if (!hasPlugin) args = QStringList{QStringLiteral("--plugin"), testPlugin()} + args;
    QProcess p;
    p.start(runnerPath(), args);
    RunResult r;
    if (!p.waitForStarted(10000)) return r;
    p.closeWriteChannel();
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// A temporary folder with helpers to write and read files in it.
class Files {
public:
    Files() { EXPECT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(name);
    }
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists(const QString& name) const { return QFileInfo::exists(path(name)); }
    // A graph of the given action elements (and optional globals).
    QString graph(const QString& name, const QByteArray& body) const {
        return write(name, "<Graph>\n" + body + "\n</Graph>\n");
    }

private:
    QTemporaryDir dir;
};

inline std::string s(const QByteArray& b) { return b.toStdString(); }

}  // namespace runner_test
