/*
 * Swaps TMPDIR for a new folder and later swaps it back, with dir non-empty only while the swap is
 * in force, so a repeated removal does nothing.
 */
#include "run_temp_folder.h"

#include "signal_guard.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>

bool RunTempFolder::create(QString* error) {
    // Puts TMPDIR back first, so tempPath does not name this object's earlier folder.
    remove();
    const QString base = QDir::tempPath();
    QByteArray name = QFile::encodeName(base + QStringLiteral("/quillane-run-XXXXXX"));
    // mkdtemp makes the folder 0700.
    if (!::mkdtemp(name.data())) {
        *error = QStringLiteral("cannot make a private folder in %1: %2").arg(base, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    dir = QFile::decodeName(name);
    SignalGuard::removeOnStop(dir);
    // An unset TMPDIR reads as empty too, so the flag keeps the two apart.
    hadTmpDir = qEnvironmentVariableIsSet("TMPDIR");
    earlierTmpDir = qgetenv("TMPDIR");
    qputenv("TMPDIR", name);
    return true;
}

void RunTempFolder::remove() {
    if (dir.isEmpty()) return;
    SignalGuard::removePath(QFile::encodeName(dir));
    SignalGuard::forget(dir);
    if (hadTmpDir) qputenv("TMPDIR", earlierTmpDir);
    else qunsetenv("TMPDIR");
    dir.clear();
}
