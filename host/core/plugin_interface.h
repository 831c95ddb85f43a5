#pragma once
// The host's plug-in interface. The slot order is fixed by the host.
#include "xml_node.h"
#include <QPointer>
#include <QtPlugin>

class ActionItem;

class QuillanePluginInterface {
public:
    virtual ~QuillanePluginInterface() {}
    virtual ActionItem* createAction(int index, unsigned int flags) = 0;
    virtual void aboutToUnload() = 0;
    virtual double pluginVersion() = 0;
    virtual void* settingsPage() = 0;
    virtual void* pluginIcon() = 0;
    virtual void* releaseXmlNode(XMLNode node) = 0;
};

#define QuillanePluginInterface_iid "QuillanePluginInterface/1.0"
Q_DECLARE_INTERFACE(QuillanePluginInterface, QuillanePluginInterface_iid)

// Qt 4's plug-in verification text, as the host's loader compares it.
#define QUILLANE_QT_VERSION_STR "4.8.7"
#define QUILLANE_QT_BUILD_KEY "Windows x64 msvc release full-config"

// The text a plug-in built for the host gives Qt's loader.
#define QUILLANE_PLUGIN_VERIFICATION_DATA                                                              \
    "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=" QUILLANE_QT_VERSION_STR "\ndebug=false\nbuildkey=" \
    QUILLANE_QT_BUILD_KEY

// The two entry points through which the loader finds a library's one
// plug-in object, as Qt 4's Q_EXPORT_PLUGIN2 writes them. The object is made
// on the first call and kept in a guard that Qt clears when it is destroyed;
// the library never deletes it.
#define QUILLANE_EXPORT_PLUGIN(PluginClass)                                                         \
    extern "C" Q_DECL_EXPORT const char* qt_plugin_query_verification_data() {                      \
        return QUILLANE_PLUGIN_VERIFICATION_DATA;                                                   \
    }                                                                                               \
    extern "C" Q_DECL_EXPORT QObject* qt_plugin_instance() {                                        \
        static QPointer<QObject> guard;                                                             \
        if (guard.isNull()) guard = new PluginClass;                                                \
        return guard.data();                                                                        \
    }
