#pragma once
// The plug-in object of the runner's tests: a few trivial actions by index,
// with index 4 left unbuilt.
#include "plugin_interface.h"

#include <QObject>

class RunnerTestPlugin : public QObject, public QuillanePluginInterface {
    Q_OBJECT
    Q_INTERFACES(QuillanePluginInterface)
public:
    ActionItem* createAction(int index, unsigned int flags) override;
    void aboutToUnload() override {}
    double pluginVersion() override { return 1.25; }
    void* settingsPage() override { return nullptr; }
    void* pluginIcon() override { return nullptr; }
    void* releaseXmlNode(XMLNode) override { return nullptr; }
};
