#pragma once
// The host's plug-in interface. The slot order is fixed by the host.
#include "xml_node.h"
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
