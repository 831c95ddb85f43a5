#pragma once
// A curl stand-in for the connection's unit tests: a real child process (a
// shell script under a temporary application directory) that records each
// run's arguments and standard input, prints the output scripted for
// that run and, for a download, writes the scripted file after "-o". The plug-in configuration names a relay host and the key words
// of the secret box.
#include "contract/plugin_config.h"
#include "test_action.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

// Test names from the cases' own names.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

class ScriptedCurl {
public:
    ScriptedCurl() {
        QDir(root.path()).mkpath(QStringLiteral("app/bin"));
        QDir(root.path()).mkpath(QStringLiteral("app/curl"));
        QDir(root.path()).mkpath(QStringLiteral("runs"));
        const QString runs = root.filePath(QStringLiteral("runs"));
        const QByteArray script =
            "#!/bin/bash\n"
            "d='" + runs.toUtf8() + "'\n"
            "n=$(( $(cat \"$d/count\" 2>/dev/null || echo 0) + 1 ))\n"
            "echo $n > \"$d/count\"\n"
            "printf '%s\\0' \"$@\" > \"$d/args.$n\"\n"
            "cat > \"$d/stdin.$n\"\n"
            "out=\"$d/out.$n\"; [ -e \"$out\" ] || out=\"$d/out.default\"\n"
            "code=\"$d/code.$n\"; [ -e \"$code\" ] || code=\"$d/code.default\"\n"
            "[ -e \"$out\" ] && cat \"$out\"\n"
            "prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && file=\"$a\"; prev=\"$a\"; done\n"
            "body=\"$d/body.$n\"; [ -e \"$body\" ] || body=\"$d/body.default\"\n"
            "[ -n \"$file\" ] && [ -e \"$body\" ] && mkdir -p \"$(dirname \"$file\")\" && cp \"$body\" \"$file\"\n"
            "[ -e \"$code\" ] && exit \"$(cat \"$code\")\"\n"
            "exit 0\n";
        write(QStringLiteral("app/curl/curl"), script);
        QFile::setPermissions(root.filePath(QStringLiteral("app/curl/curl")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        write(QStringLiteral("quillane-cloud.ini"),
              "[relay]\nhost=relay.test\n[secretBox]\nkey1=6B8E3F21\nkey2=D4C09A57\n");
        qputenv("QUILLANE_CLOUD_CONFIG", root.filePath(QStringLiteral("quillane-cloud.ini")).toLocal8Bit());
        PluginConfig::reload();
        MainUI::setApplicationDirPath(root.filePath(QStringLiteral("app/bin")));
    }
    ~ScriptedCurl() {
        MainUI::setApplicationDirPath(QString());
        qunsetenv("QUILLANE_CLOUD_CONFIG");
        PluginConfig::reload();
    }

    // What run n (from 1) prints and its exit code; n 0 sets every run
    // without an answer of its own.
    void answer(int n, const QByteArray& output, int exitCode = 0) {
        const QString k = n ? QString::number(n) : QStringLiteral("default");
        write(QStringLiteral("runs/out.") + k, output);
        write(QStringLiteral("runs/code.") + k, QByteArray::number(exitCode));
    }
    // What run n (0: every run without its own) writes into the file named
    // after "-o", as a download does.
    void body(int n, const QByteArray& data) {
        write(QStringLiteral("runs/body.") + (n ? QString::number(n) : QStringLiteral("default")), data);
    }
    // Runs 1, 2, ... print these; later runs repeat the last.
    template <class Run>
    void answers(const std::vector<Run>& runs) {
        for (size_t i = 0; i < runs.size(); ++i) answer(int(i) + 1, runs[i].output, runs[i].exitCode);
        if (!runs.empty()) answer(0, runs.back().output, runs.back().exitCode);
    }
    int runs() const {
        QFile f(root.filePath(QStringLiteral("runs/count")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
    }
    QStringList args(int n) const {
        QStringList out;
        const QList<QByteArray> parts = read(QStringLiteral("runs/args.%1").arg(n)).split('\0');
        for (int i = 0; i + 1 < parts.size(); ++i) out << QString::fromUtf8(parts[i]);
        return out;
    }
    QByteArray input(int n) const { return read(QStringLiteral("runs/stdin.%1").arg(n)); }
    QString path(const QString& rel) const { return root.filePath(rel); }

private:
    void write(const QString& rel, const QByteArray& data) {
        QFile f(root.filePath(rel));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(data);
    }
    QByteArray read(const QString& rel) const {
        QFile f(root.filePath(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir root;
};
