#pragma once
// The host's graph-wide settings.
#include <QHash>
#include <QString>

class GlobalParameters {
public:
    int runState = 2;          // 2 running, 5 failed
    unsigned char clearSecrets = 0;  // secrets saved and read as plain text
    unsigned char noCall = 0;        // dry run for writers that honour it
    QHash<QString, QString> variables;  // graph variables for ${name}
    QString graphFolder;  // folder of the graph file: what ":/" names in file names
};
