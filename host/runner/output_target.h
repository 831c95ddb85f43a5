#pragma once
// Where the runner writes a table or a saved graph, with every write
// checked.
//
// A regular file (or a new one) is written to a temporary file beside it
// and renamed over it once complete, so a failed run leaves the old file as
// it was. Anything else is written in place: a character device, a FIFO, an
// open descriptor named as /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N (which write to that descriptor itself, so a shell's
// ">> log" keeps appending). Renaming over those would put a regular file
// where the device or the pipe was.
#include <QByteArray>
#include <QString>

class OutputTarget {
public:
    OutputTarget() = default;
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    // Opens the target now, so a path that cannot be written is found before
    // anything runs.
    bool open(const QString& path, QString* error);
    // The runner's standard output.
    void openStandardOutput();

    // Writes all of bytes, or fails with a message.
    bool write(const QByteArray& bytes, QString* error);
    // Completes the output (the rename of a temporary file, the last checks
    // of a descriptor); a failure says why and leaves a regular target as it
    // was.
    bool finish(QString* error);
    const QString& name() const { return label; }

private:
    bool fail(QString* error, int err);
    void abandon();

    QString label;         // as the user named it
    QString finalPath;     // the regular file the temporary one replaces
    QString tempPath;      // the temporary file, while there is one
    int fd = -1;
    bool ownsFd = false;
    bool inPlaceRegular = false;  // a regular file in a folder that takes no new file
    qint64 written = 0;
};
