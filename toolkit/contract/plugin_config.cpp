/*
 * Serves settings from an INI file that is opened at the first lookup and kept until reload.
 * Lookups and reload share that one object under configLock. A changed QUILLANE_CLOUD_CONFIG
 * therefore reaches value only after a reload.
 */
#include "contract/plugin_config.h"

#include "main_ui.h"

#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <dlfcn.h>
#include <memory>

namespace {
QMutex configLock;
std::unique_ptr<QSettings> settings;

QString pluginDirectory() {
    Dl_info info;
    // Asking for the address of a function in this library yields the library's own path rather
    // than the host program's.
    if (dladdr(reinterpret_cast<void*>(&PluginConfig::filePath), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QString();
}
}  // namespace

QString PluginConfig::filePath() {
    QByteArray env = qgetenv("QUILLANE_CLOUD_CONFIG");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return pluginDirectory() + QStringLiteral("/quillane-cloud.ini");
}

QString PluginConfig::value(const QString& key) {
    QMutexLocker l(&configLock);
    // filePath must not take configLock: it is called here with the lock held, and a QMutex is not
    // recursive by default.
    if (!settings) settings.reset(new QSettings(filePath(), QSettings::IniFormat));
    QVariant v = settings->value(key);
    return v.isValid() ? v.toString() : QString();
}

QString PluginConfig::required(const QString& key) {
    QString v = value(key);
    if (v.isEmpty())
        MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR: the setting '%1' is missing from the plug-in configuration %2\n")
                                      .arg(key, filePath()));
    return v;
}

void PluginConfig::reload() {
    QMutexLocker l(&configLock);
    settings.reset();
}
