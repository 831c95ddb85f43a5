/*
 * Takes a plug-in library from file path to usable interface in stages: map it, look up its two
 * entry points, compare its verification text with the host's Qt build, and only then let it
 * create its object. A stage that fails sets the error text and ends the load. The members that
 * publish the plug-in are set after the last check, so plugin() and instance() give null after a
 * failed load. Loading again and destruction both go through unload().
 */
#include "plugin_loader.h"

#include "platform.h"

#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QStringList>

namespace {

typedef const char* (*VerificationFn)();
typedef QObject* (*InstanceFn)();

// "4.8.7" as 0x040807; -1 when the text is not three numbers.
int versionNumber(const QString& text) {
    // Limiting each part to 0-255 gives it a byte of its own, so plain integer comparison orders
    // versions: "4.10.0" becomes 0x040A00, above 0x040807 for "4.8.7", although it sorts lower as
    // text.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3) return -1;
    int v = 0;
    for (const QString& p : parts) {
        bool ok = false;
        int n = p.toInt(&ok);
        if (!ok || n < 0 || n > 255) return -1;
        v = v * 256 + n;
    }
    return v;
}

}  // namespace

PluginLoader::~PluginLoader() { unload(); }

QString PluginLoader::checkVerificationData(const char* text) {
    if (!text) return QStringLiteral("it gives no verification data");
    QHash<QString, QString> keys;
    for (const QString& line : QString::fromLatin1(text).split(QLatin1Char('\n'))) {
        // A line without '=' or with nothing before it is skipped; a repeated key keeps its last
        // value.
        int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    if (keys.value(QStringLiteral("pattern")) != QLatin1String("QT_PLUGIN_VERIFICATION_DATA"))
        return QStringLiteral("its verification data has no valid pattern");

    // Qt 4 takes plug-ins of the same major version that are not newer than
    // the host's Qt.
    const QString version = keys.value(QStringLiteral("version"));
    const int pluginQt = versionNumber(version);
    const int hostQt = versionNumber(QStringLiteral(QUILLANE_QT_VERSION_STR));
    // With a host at 4.8.7, a plug-in at 4.8.6 passes, 4.9.0 is refused as newer and 5.0.0 for its
    // major version. An unreadable version is -1 and is refused first.
    if (pluginQt < 0 || (pluginQt >> 16) != (hostQt >> 16) || pluginQt > hostQt)
        return QStringLiteral("it was built for Qt %1, the host uses Qt %2")
            .arg(version.isEmpty() ? QStringLiteral("(none)") : version, QStringLiteral(QUILLANE_QT_VERSION_STR));

    const QString debug = keys.value(QStringLiteral("debug"));
    // Only the exact text "false" passes; a missing key is refused too and shows as '' in the
    // message.
    if (debug != QLatin1String("false"))
        return QStringLiteral("it is a %1 build, the host is a release build")
            .arg(debug == QLatin1String("true") ? QStringLiteral("debug") : QStringLiteral("'%1'").arg(debug));

    const QString key = keys.value(QStringLiteral("buildkey"));
    if (key != QLatin1String(QUILLANE_QT_BUILD_KEY))
        return QStringLiteral("its build key '%1' does not match the host's '%2'").arg(key, QLatin1String(QUILLANE_QT_BUILD_KEY));
    return QString();
}

bool PluginLoader::load(const QString& file) {
    // The previous plug-in goes first, so it is gone even when the new load fails.
    unload();
    error.clear();
    path = file;
    QFileInfo info(file);
    if (!info.exists()) {
        error = QStringLiteral("the plug-in %1 does not exist").arg(file);
        return false;
    }
    QString why;
    // dlopen looks a bare name up in the library path; a file given as a
    // path is meant.
    void* lib = platform::LoadLibrary(info.absoluteFilePath(), &why);
    if (!lib) {
        error = QStringLiteral("cannot load the plug-in %1: %2").arg(file, why);
        return false;
    }
    auto verify = reinterpret_cast<VerificationFn>(platform::GetProcAddress(lib, "qt_plugin_query_verification_data"));
    auto make = reinterpret_cast<InstanceFn>(platform::GetProcAddress(lib, "qt_plugin_instance"));
    if (!verify || !make) {
        error = QStringLiteral("%1 is not a Qt plug-in (it lacks %2)")
                    .arg(file, QLatin1String(!verify ? "qt_plugin_query_verification_data" : "qt_plugin_instance"));
        platform::FreeLibrary(lib);
        return false;
    }
    why = checkVerificationData(verify());
    if (!why.isEmpty()) {
        error = QStringLiteral("the plug-in %1 is refused: %2").arg(file, why);
        platform::FreeLibrary(lib);
        return false;
    }
    // Creating the object has to wait for the checks above, since the cast below relies on both
    // sides sharing one Qt binary layout.
    QObject* obj = make();
    QuillanePluginInterface* cast = obj ? qobject_cast<QuillanePluginInterface*>(obj) : nullptr;
    if (!cast) {
        error = obj ? QStringLiteral("the plug-in %1 does not implement %2").arg(file, QLatin1String(QuillanePluginInterface_iid))
                    : QStringLiteral("the plug-in %1 gave no plug-in object").arg(file);
        // Its object is left alone: a library whose object is not ours may
        // still be using it, and the library stays mapped.
        return false;
    }
    handle = lib;
    object = obj;
    iface = cast;
    return true;
}

void PluginLoader::unload() {
    // The plug-in is told while its object is still alive; iface points into that object, so
    // deleting first would leave the call dangling.
    if (iface) iface->aboutToUnload();
    // The library never deletes its object; the host does.
    delete object;
    object = nullptr;
    iface = nullptr;
    // Forgetting the handle without FreeLibrary is what keeps the library mapped.
    handle = nullptr;
}
