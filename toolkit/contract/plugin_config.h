#pragma once
// The plug-in's configuration file: the one named by QUILLANE_CLOUD_CONFIG,
// else quillane-cloud.ini beside the plug-in. Keys are "group/name".
#include <QString>

class PluginConfig {
public:
    // The value, or a null text when the key is absent.
    static QString value(const QString& key);
    // As value(), but logs "ERROR: the setting '<key>' is missing from <file>"
    // at level 1 when it is absent or empty. The caller fails its run.
    static QString required(const QString& key);
    static QString filePath();
    // Drops what was read so the next call reads the file again (tests).
    static void reload();
};
