/*
 * Builds the plug-in's action on request and exports the object.
 */
#include "test_plugin.h"

#include "test_curl_fetch.h"

#include <new>

ActionItem* QuillaneTestPlugin::createAction(int index, unsigned int) {
    if (index != 0) return nullptr;
    // A failed allocation gives null, as an unknown index does.
    return new (std::nothrow) TestCurlFetch(XMLNode::emptyNode(), nullptr);
}

void* QuillaneTestPlugin::releaseXmlNode(XMLNode node) {
    node = XMLNode();
    return nullptr;
}

QUILLANE_EXPORT_PLUGIN(QuillaneTestPlugin)
