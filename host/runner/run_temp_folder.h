#pragma once
// A private folder (mode 0700) for the temporary files of one run. TMPDIR
// points at it while the run lasts, so every private file the plug-in makes
// (a curl configuration that holds a token, a login page) lands inside it;
// it goes, with all it holds, when the run ends, a signal included.
#include <QString>

class RunTempFolder {
public:
    RunTempFolder() = default;
    ~RunTempFolder() { remove(); }
    RunTempFolder(const RunTempFolder&) = delete;
    RunTempFolder& operator=(const RunTempFolder&) = delete;

    // Makes the folder inside the current temporary folder and points
    // TMPDIR at it; false, with *error, when it cannot be made.
    bool create(QString* error);
    // Removes the folder and gives TMPDIR back its earlier value.
    void remove();
    const QString& path() const { return dir; }

private:
    QString dir;
    QByteArray earlierTmpDir;
    bool hadTmpDir = false;
};
