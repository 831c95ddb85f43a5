#pragma once
// The plug-in object the host takes from the library: it builds the
// twenty-five cloud connector actions by index.
#include "plugin_interface.h"

#include <QObject>

class QuillanePluginCloud : public QObject, public QuillanePluginInterface {
    Q_OBJECT
    Q_INTERFACES(QuillanePluginInterface)
public:
    QuillanePluginCloud() = default;
    ~QuillanePluginCloud() override = default;

    ActionItem* createAction(int index, unsigned int flags) override;
    void aboutToUnload() override;
    double pluginVersion() override;
    void* settingsPage() override;
    void* pluginIcon() override;
    void* releaseXmlNode(XMLNode node) override;

    static constexpr int kActionCount = 25;
};
