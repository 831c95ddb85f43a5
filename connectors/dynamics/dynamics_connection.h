#pragma once
// The Dynamics 365 Web API client that DynamicsCRMGet and DynamicsCRMSend
// hold by value: the organisation URL and the picked table, saved after the
// Graph connection's settings; the token and every request through its own
// GraphConnection; the entity set and key of the table, the description of
// its attributes, and the entity sets of lookup targets.
#include "action_item.h"
#include "graph_connection.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QHash>
#include <QString>
#include <QStringList>

class DynamicsConnection {
public:
    DynamicsConnection(ActionItem* owner, XMLNode element);
    ~DynamicsConnection();
    DynamicsConnection(const DynamicsConnection&) = delete;
    DynamicsConnection& operator=(const DynamicsConnection&) = delete;

    // The Graph connection's attributes, then orgURI and selectedEntityUrl.
    void saveParameters(WideStream& out);

    // The logical name in a picked text ("account (Account)" -> "account").
    static QString entityLogicalName(const QString& picked);
    // The logical name as it goes into EntityDefinitions(LogicalName='...'):
    // a single quote doubled (the OData literal), then percent-encoded.
    static QString logicalNameLiteral(const QString& logicalName);

    // Fills expandedOrgURI, entitySetName and primaryIdAttribute. true:
    // failed (reported, the run marked failed), also when the answer names
    // no entity set.
    bool resolveEntitySet();
    // Fills expandedOrgURI, entitySetName and the lists, one entry per
    // attribute in the answer's order. A lookup is named "_" + name +
    // "_value"; its lookupTargets entry holds the target tables' logical
    // names joined by "," (see targetEntitySet for their sets). A failed
    // request gives empty lists and success. true: the checks or the token
    // failed (reported).
    bool describeEntity(QStringList* displayNames, QStringList& logicalNames, QStringList* descriptions,
                        QStringList& attributeTypes, QStringList& lookupTargets);
    // The entity set of a lookup target table, asked once per run (set
    // names are not always the logical name + "s": opportunity ->
    // opportunities). true: failed (reported).
    bool targetEntitySet(const QString& target, QString* set);
    // Forgets the target sets of the run.
    void clearRunState() { targetSets.clear(); }

    // expandedOrgURI + "/api/data/v9.0/".
    QString apiBase() const { return expandedOrgURI + QStringLiteral("/api/data/v9.0/"); }
    QString accessToken() const { return graph.accessToken; }

    QString orgURI;
    QString selectedEntityUrl;
    ActionItem* owner;
    GraphConnection graph;
    QString expandedOrgURI;
    QString entitySetName;
    // The table's key member ("activityid" for tasks); empty when the
    // answer had none.
    QString primaryIdAttribute;

private:
    // The checks both lookups share, with the token request; true: failed.
    bool connectionChecks(const QString& missingEntityText, bool checkRunning, bool resetBeforeTokenReport);
    QString definitionUrl(const QString& logicalName) const;
    // The expanded logical name of the picked table.
    // An entity set name as the path segment it becomes; empty when it
    // cannot be one.
    static QString setSegment(const QString& name);
    QString pickedLogicalName() const;

    QHash<QString, QString> targetSets;
};
