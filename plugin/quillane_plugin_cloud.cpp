#include "quillane_plugin_cloud.h"

#include "family_factories.h"

#include <QPointer>

ActionItem* QuillanePluginCloud::createAction(int index, unsigned int) {
    // Taken unsigned, so every negative index is out of range too.
    if (static_cast<unsigned int>(index) >= unsigned(kActionCount)) return nullptr;
    using Factory = ActionItem* (*)(int);
    static const Factory families[] = {createMicrosoftAction, createDynamicsAction, createGoogleAction,
                                       createSocialAction,    createCrmAction,      createMongoAction};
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

namespace {
// Qt sets the guard to null when the object is destroyed; the library never
// deletes the object itself.
QPointer<QObject>& instanceGuard() {
    static QPointer<QObject> guard;
    return guard;
}
}  // namespace

extern "C" Q_DECL_EXPORT const char* qt_plugin_query_verification_data() {
    static const char data[] = "pattern=QT_PLUGIN_VERIFICATION_DATA\n"
                               "version=" QUILLANE_QT_VERSION_STR "\n"
                               "debug=false\n"
                               "buildkey=" QUILLANE_QT_BUILD_KEY;
    return data;
}

extern "C" Q_DECL_EXPORT QObject* qt_plugin_instance() {
    QPointer<QObject>& guard = instanceGuard();
    if (guard.isNull()) guard = new QuillanePluginCloud;
    return guard.data();
}
