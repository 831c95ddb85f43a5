#pragma once
// Loads a plug-in library the way the host's Qt 4 loader does: the library
// must carry verification data matching the host's Qt build before its
// object is taken and cast to the host's plug-in interface.
#include "plugin_interface.h"

#include <QString>

class QObject;

class PluginLoader {
public:
    PluginLoader() = default;
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // Opens the library, checks it and takes its plug-in object. On failure
    // nothing stays loaded and errorString() says why.
    bool load(const QString& path);
    // Tells the plug-in it is about to go and destroys its object. The
    // library itself stays mapped: code of it may still be referenced by
    // static destructors run at exit.
    void unload();

    QuillanePluginInterface* plugin() const { return iface; }
    QObject* instance() const { return object; }
    QString errorString() const { return error; }
    QString fileName() const { return path; }

    // Checks a verification text against the host's build. Returns an empty
    // text when it is acceptable, else what does not match.
    static QString checkVerificationData(const char* text);

private:
    void* handle = nullptr;
    QObject* object = nullptr;
    QuillanePluginInterface* iface = nullptr;
    QString error;
    QString path;
};
