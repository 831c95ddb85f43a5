#pragma once
// The plug-in's factory, asked once per index: which type each index builds
// and the prototype that builds actions of that type from graph elements.
#include "plugin_interface.h"

#include <QString>
#include <QStringList>
#include <QVector>

class ActionItem;

class ActionCatalog {
public:
    struct Entry {
        int index = 0;
        QString name;
        QStringList alternativeNames;
        ActionItem* prototype = nullptr;
    };

    explicit ActionCatalog(QuillanePluginInterface* plugin);
    ~ActionCatalog();
    ActionCatalog(const ActionCatalog&) = delete;
    ActionCatalog& operator=(const ActionCatalog&) = delete;

    // The built indexes, in index order.
    const QVector<Entry>& entries() const { return list; }
    // The entry whose type name, or one of its older names, is the element's
    // name; null when none is.
    const Entry* find(const QString& elementName) const;

    // Indexes past this one are not asked: the host's factories are far
    // smaller, and a null answer only means the index is not built.
    static constexpr int kLastIndexAsked = 1023;

private:
    QVector<Entry> list;
};
