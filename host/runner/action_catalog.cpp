/*
 * Fills a list of prototypes from the plug-in's factory once, then answers name lookups from it;
 * the catalog owns the prototypes and deletes them.
 */
#include "action_catalog.h"

#include "action_item.h"

ActionCatalog::ActionCatalog(QuillanePluginInterface* plugin) {
    if (!plugin) return;
    for (int i = 0; i <= kLastIndexAsked; ++i) {
        ActionItem* a = plugin->createAction(i, 0);
        // Gaps are skipped, so an entry's position can differ from its index.
        if (!a) continue;
        Entry e;
        e.index = i;
        const char* name = a->getName();
        e.name = QString::fromUtf8(name ? name : "");
        e.alternativeNames = a->getAlternativeNames();
        e.prototype = a;
        list.append(e);
    }
}

ActionCatalog::~ActionCatalog() {
    for (Entry& e : list) delete e.prototype;
}

const ActionCatalog::Entry* ActionCatalog::find(const QString& elementName) const {
    // Current names are tried across the whole list first, so they win over an older name of an
    // earlier entry.
    for (const Entry& e : list)
        if (e.name == elementName) return &e;
    for (const Entry& e : list)
        if (e.alternativeNames.contains(elementName)) return &e;
    return nullptr;
}
