#include "output_target.h"

#include "signal_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor a path names (/dev/stdout, /dev/fd/3, /proc/self/fd/1), or
// -1. Opening such a path anew would start a second file position, or fail
// for a pipe; the descriptor itself is what the user means.
int descriptorNamed(const QString& path) {
    const QString p = QDir::cleanPath(path);
    if (p == QLatin1String("/dev/stdin")) return 0;
    if (p == QLatin1String("/dev/stdout")) return 1;
    if (p == QLatin1String("/dev/stderr")) return 2;
    static const QRegularExpression form(QStringLiteral("^(?:/dev/fd|/proc/(self|thread-self|[0-9]+)/fd)/([0-9]{1,9})$"));
    const QRegularExpressionMatch m = form.match(p);
    if (!m.hasMatch()) return -1;
    const QString owner = m.captured(1);
    if (!owner.isEmpty() && owner != QLatin1String("self") && owner != QLatin1String("thread-self") &&
        owner.toLongLong() != qint64(::getpid()))
        return -1;
    return m.captured(2).toInt();
}

mode_t currentUmask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

}  // namespace

OutputTarget::~OutputTarget() { abandon(); }

void OutputTarget::abandon() {
    if (ownsFd && fd >= 0) ::close(fd);
    fd = -1;
    ownsFd = false;
    if (!tempPath.isEmpty()) {
        ::unlink(QFile::encodeName(tempPath).constData());
        SignalGuard::forget(tempPath);
        tempPath.clear();
    }
}

bool OutputTarget::fail(QString* error, int err) {
    *error = QStringLiteral("cannot write %1: %2").arg(label, QString::fromLocal8Bit(std::strerror(err)));
    abandon();
    return false;
}

void OutputTarget::openStandardOutput() {
    abandon();
    label = QStringLiteral("the standard output");
    fd = STDOUT_FILENO;
    ownsFd = false;
}

bool OutputTarget::open(const QString& path, QString* error) {
    abandon();
    label = path;
    finalPath.clear();
    inPlaceRegular = false;
    written = 0;

    const int named = descriptorNamed(path);
    if (named >= 0) {
        if (::fcntl(named, F_GETFL) < 0) return fail(error, errno);
        fd = named;
        ownsFd = false;
        return true;
    }

    const QByteArray encoded = QFile::encodeName(path);
    struct stat st;
    const bool exists = ::stat(encoded.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("cannot write %1: it is a folder").arg(path);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: written in place. A FIFO waits here for its
        // reader, as a shell's redirection does.
        fd = ::open(encoded.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail(error, errno);
        ownsFd = true;
        return true;
    }

    // A link to a file stays a link: the file it leads to is replaced.
    finalPath = exists ? QFileInfo(path).canonicalFilePath() : path;
    if (finalPath.isEmpty()) finalPath = path;
    QByteArray pattern = QFile::encodeName(finalPath + QStringLiteral(".XXXXXX"));
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (exists && (err == EACCES || err == EPERM || err == EROFS)) {
            // A file in a folder that takes no new file is written in place;
            // it is cut to its new length only when complete.
            fd = ::open(QFile::encodeName(finalPath).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) {
                ownsFd = true;
                inPlaceRegular = true;
                return true;
            }
            err = errno;
        }
        return fail(error, err);
    }
    ownsFd = true;
    tempPath = QFile::decodeName(pattern);
    SignalGuard::removeOnStop(tempPath);
    // The file keeps its permissions; a new one gets the usual ones.
    ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~currentUmask()));
    return true;
}

bool OutputTarget::write(const QByteArray& bytes, QString* error) {
    if (fd < 0) return fail(error, EBADF);
    // What others wrote through the C library goes first.
    if (fd == STDOUT_FILENO && std::fflush(stdout) != 0) return fail(error, errno);
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error, errno);
        }
        if (n == 0) return fail(error, EIO);
        p += n;
        left -= n;
        written += n;
    }
    return true;
}

bool OutputTarget::finish(QString* error) {
    if (fd < 0) return fail(error, EBADF);
    if (!ownsFd) {
        // A descriptor the runner was given: what is buffered goes out, and
        // a file system that reports errors only when a descriptor closes
        // (NFS) reports them on a closed copy.
        if (fd == STDOUT_FILENO && std::fflush(stdout) != 0) return fail(error, errno);
        const int copy = ::dup(fd);
        if (copy < 0) return fail(error, errno);
        if (::close(copy) != 0 && errno != EINTR) return fail(error, errno);
        fd = -1;
        return true;
    }
    if (!tempPath.isEmpty() || inPlaceRegular) {
        if (inPlaceRegular && ::ftruncate(fd, written) != 0) return fail(error, errno);
        if (::fsync(fd) != 0) return fail(error, errno);
    }
    const int f = fd;
    fd = -1;
    ownsFd = false;
    if (::close(f) != 0 && errno != EINTR) return fail(error, errno);
    if (!tempPath.isEmpty()) {
        if (::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(finalPath).constData()) != 0) return fail(error, errno);
        SignalGuard::forget(tempPath);
        tempPath.clear();
    }
    return true;
}
