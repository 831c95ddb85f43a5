#pragma once
// A plug-in with no actions, built in variants that differ only in their
// verification data or entry points.
#include "plugin_interface.h"

#include <QObject>

class VariantPlugin : public QObject, public QuillanePluginInterface {
    Q_OBJECT
    Q_INTERFACES(QuillanePluginInterface)
public:
    ActionItem* createAction(int, unsigned int) override { return nullptr; }
    void aboutToUnload() override {}
    double pluginVersion() override { return 0.5; }
    void* settingsPage() override { return nullptr; }
    void* pluginIcon() override { return nullptr; }
    void* releaseXmlNode(XMLNode) override { return nullptr; }
};
