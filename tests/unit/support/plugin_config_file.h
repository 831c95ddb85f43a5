#pragma once
// Points the plug-in configuration at an INI file of the test's own, and
// back at the default one when it goes.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "contract/plugin_config.h"

class PluginConfigFile {
public:
    PluginConfigFile() = default;
    PluginConfigFile(const PluginConfigFile&) = delete;
    PluginConfigFile& operator=(const PluginConfigFile&) = delete;
    ~PluginConfigFile() {
        qunsetenv("QUILLANE_CLOUD_CONFIG");
        PluginConfig::reload();
    }

    // Makes text the whole configuration and has the plug-in read it again.
    void write(const QByteArray& text) {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("quillane-cloud.ini"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        qputenv("QUILLANE_CLOUD_CONFIG", path.toLocal8Bit());
        PluginConfig::reload();
    }

private:
    QTemporaryDir dir;
};
