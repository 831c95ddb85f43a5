/*
 * Answers the host's plug-in interface: createAction() checks the range, then asks the connector
 * families in turn until one returns an action, while the other methods give fixed answers.
 */
#include "quillane_plugin_cloud.h"

#include "family_factories.h"

ActionItem* QuillanePluginCloud::createAction(int index, unsigned int) {
    // Taken unsigned, so every negative index is out of range too.
    if (static_cast<unsigned int>(index) >= unsigned(kActionCount)) return nullptr;
    using Factory = ActionItem* (*)(int);
    static const Factory families[] = {createMicrosoftAction, createDynamicsAction, createGoogleAction,
                                       createSocialAction,    createCrmAction,      createMongoAction};
    // No index is claimed twice, so the order does not affect the result: 7 gets four nulls before
    // createCrmAction() answers.
    for (Factory f : families)
        if (ActionItem* a = f(index)) return a;
    return nullptr;
}

void QuillanePluginCloud::aboutToUnload() {}

double QuillanePluginCloud::pluginVersion() { return 3.68; }

void* QuillanePluginCloud::settingsPage() { return nullptr; }

void* QuillanePluginCloud::pluginIcon() { return nullptr; }

void* QuillanePluginCloud::releaseXmlNode(XMLNode node) {
    node = XMLNode();
    return nullptr;
}

QUILLANE_EXPORT_PLUGIN(QuillanePluginCloud)
