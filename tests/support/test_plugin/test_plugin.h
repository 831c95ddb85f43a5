/*
 * Declares a plug-in object whose factory call and node release are defined in the .cpp; the other
 * calls answer inline with a fixed value or do nothing.
 */
#pragma once
// The test plug-in's object: index 0 builds TestCurlFetch, nothing else.
#include "plugin_interface.h"

#include <QObject>

class QuillaneTestPlugin : public QObject, public QuillanePluginInterface {
    Q_OBJECT
    Q_INTERFACES(QuillanePluginInterface)
public:
    ActionItem* createAction(int index, unsigned int flags) override;
    void aboutToUnload() override {}
    double pluginVersion() override { return 0.1; }
    void* settingsPage() override { return nullptr; }
    void* pluginIcon() override { return nullptr; }
    void* releaseXmlNode(XMLNode node) override;
};
