#include "test_plugin.h"

#include "test_curl_fetch.h"

#include <QPointer>
#include <new>

ActionItem* QuillaneTestPlugin::createAction(int index, unsigned int) {
    if (index != 0) return nullptr;
    return new (std::nothrow) TestCurlFetch(XMLNode::emptyNode(), nullptr);
}

void* QuillaneTestPlugin::releaseXmlNode(XMLNode node) {
    node = XMLNode();
    return nullptr;
}

extern "C" Q_DECL_EXPORT const char* qt_plugin_query_verification_data() {
    static const char data[] = "pattern=QT_PLUGIN_VERIFICATION_DATA\n"
                               "version=" QUILLANE_QT_VERSION_STR "\n"
                               "debug=false\n"
                               "buildkey=" QUILLANE_QT_BUILD_KEY;
    return data;
}

extern "C" Q_DECL_EXPORT QObject* qt_plugin_instance() {
    static QPointer<QObject> guard;
    if (guard.isNull()) guard = new QuillaneTestPlugin;
    return guard.data();
}
