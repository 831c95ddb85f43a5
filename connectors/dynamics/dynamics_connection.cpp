/*
 * Turns the table a user picked into metadata requests to the Dynamics Web API and keeps what
 * later addresses need, above all the entity set name. resolveEntitySet fetches just the names,
 * while describeEntity also lists the table's columns. Both go through connectionChecks first,
 * which prepares expandedOrgURI and the token. targetEntitySet makes no such checks and counts on
 * one of them having run. The methods that return bool give true when the caller has to stop and
 * false when it can go on.
 */
#include "dynamics_connection.h"

#include "contract/connector_contract.h"
#include "text/text_encoders.h"
#include "tree/node_text.h"
#include "web/url_path.h"

namespace {

// A member's text, empty for a JSON null.
QString valueText(const DomNode& node) {
    // A JSON null reaches this point as the plain text "null", so a name spelled that way also
    // counts as missing.
    const QString t = nodeText(node);
    return t == QLatin1String("null") ? QString() : t;
}

// The first localized label of a DisplayName or Description member.
QString firstLabel(const DomNode& labels) {
    // Goes down by position, not by name: the first member, then its first item.
    // {"LocalizedLabels":[{"Label":"Account"}]} gives "Account".
    return nodeText(labels.childNodeAt(0).childNodeAt(0).childNode(u"Label"));
}

const QString& missingParameterText() {
    static const QString text = QStringLiteral("ERROR: Missing connection parameter\n");
    return text;
}

}  // namespace

DynamicsConnection::DynamicsConnection(ActionItem* holder, XMLNode element)
    : owner(holder), graph(holder, element) {
    // Both texts are kept as stored and expanded only when used, so saveParameters writes back
    // what was read and not the expanded values.
    orgURI = readText(element, u"orgURI");
    selectedEntityUrl = readText(element, u"selectedEntityUrl");
}

DynamicsConnection::~DynamicsConnection() = default;

void DynamicsConnection::saveParameters(WideStream& out) {
    graph.saveParameters(out);
    saveText(out, u"orgURI", orgURI);
    saveText(out, u"selectedEntityUrl", selectedEntityUrl);
}

// Keeps what stands before the first blank or "(", whichever comes first: "account (Account)" and
// "account(Account)" both give "account", and a text with neither stays whole. When there is a
// blank, a "(" at the very start does not cut, so "(x) y" gives "(x)".
QString DynamicsConnection::entityLogicalName(const QString& picked) {
    const int blank = picked.indexOf(QLatin1Char(' '));
    int cut = -1;
    if (blank < 0) {
        cut = picked.indexOf(QLatin1Char('('));
    } else {
        const int paren = picked.indexOf(QLatin1Char('('));
        cut = paren > 0 && paren < blank ? paren : blank;
    }
    return cut < 0 ? picked : picked.left(cut);
}

QString DynamicsConnection::logicalNameLiteral(const QString& logicalName) {
    QString literal = logicalName;
    // A single quote would end the OData string literal, so it is doubled. This comes before the
    // encoding because it looks for the raw character.
    literal.replace(QLatin1Char('\''), QLatin1String("''"));
    return percentEncode(literal);
}

QString DynamicsConnection::setSegment(const QString& name) {
    // The set name goes into every address as one path segment; one that
    // could not stand there counts as no set.
    QString segment;
    return web::pathSegment(name, &segment) ? segment : QString();
}

QString DynamicsConnection::pickedLogicalName() const {
    // Cut first, expanded second: a blank or "(" that comes out of the expansion stays part of the
    // name.
    return owner->expandString(entityLogicalName(selectedEntityUrl));
}

QString DynamicsConnection::definitionUrl(const QString& logicalName) const {
    return apiBase() + QStringLiteral("EntityDefinitions(LogicalName='") + logicalNameLiteral(logicalName) +
           QStringLiteral("')");
}

// Tests the settings before anything is sent, then leaves expandedOrgURI and a token ready for the
// requests that follow. A failed token request is reported with the same text as an empty setting.
bool DynamicsConnection::connectionChecks(const QString& missingEntityText, bool checkRunning,
                                          bool resetBeforeTokenReport) {
    if (selectedEntityUrl.isEmpty()) return failAction(owner, missingEntityText);
    // The stored texts are tested, before expansion.
    if (graph.appID.isEmpty() || orgURI.isEmpty() || graph.password.isEmpty())
        return failAction(owner, missingParameterText());
    expandedOrgURI = owner->expandString(orgURI);
    // A URL saved with its final "/" would give ".../" + "/api/data".
    while (expandedOrgURI.endsWith(QLatin1Char('/'))) expandedOrgURI.chop(1);
    if (graph.requestAccessToken(checkRunning) != 0) {
        if (resetBeforeTokenReport) graph.reset();
        return failAction(owner, missingParameterText());
    }
    return false;
}

bool DynamicsConnection::resolveEntitySet() {
    // Cleared before the checks, so a failure cannot leave the names of an earlier table behind.
    entitySetName.clear();
    primaryIdAttribute.clear();
    if (connectionChecks(QStringLiteral("ERROR: you must first select a table/entity.\n"), true, false)) return true;
    const QString url =
        definitionUrl(pickedLogicalName()) + QStringLiteral("?$select=EntitySetName,PrimaryIdAttribute");
    if (graph.sendRequest(graph.readArgs(url), false, QByteArray(), QStringLiteral("200"), false) != 0) return true;
    entitySetName = setSegment(valueText(graph.responseRoot.childNode(u"EntitySetName")));
    primaryIdAttribute = valueText(graph.responseRoot.childNode(u"PrimaryIdAttribute"));
    // Without a set every later address would be the service document's.
    if (entitySetName.isEmpty()) return failAction(owner, QStringLiteral("ERROR: table unknown?"));
    return false;
}

// Fills lists that run in parallel: index i is the same column in each. They are assigned only at
// the end, so failed checks leave the caller's lists untouched; displayNames and descriptions may
// be null. A failed request still returns false, which makes an empty entitySetName the caller's
// sign that the table was not found.
bool DynamicsConnection::describeEntity(QStringList* displayNames, QStringList& logicalNames,
                                        QStringList* descriptions, QStringList& attributeTypes,
                                        QStringList& lookupTargets) {
    entitySetName.clear();
    if (connectionChecks(QStringLiteral("ERROR: you must first select an entity.\n"), displayNames == nullptr,
                         true))
        return true;
    const QString url = definitionUrl(pickedLogicalName()) + QStringLiteral("?$select=EntitySetName&$expand=Attributes");
    // A failed request leaves an empty answer or an error object: no
    // attributes, and the caller finds the table unknown.
    graph.sendRequest(graph.readArgs(url), false, QByteArray(), QStringLiteral("200"), false);
    const DomNode root = graph.responseRoot;
    entitySetName = setSegment(valueText(root.childNode(u"EntitySetName")));

    QStringList displays, descs, types, logicals, targets;
    const DomNode attributes = root.childNode(u"Attributes");
    const int n = attributes.childCount();
    for (int i = 0; i < n; ++i) {
        const DomNode a = attributes.childNodeAt(i);
        // The reader gives an empty array one empty item.
        if (a.childCount() == 0) continue;
        QString display = firstLabel(a.childNode(u"DisplayName"));
        const QString description = firstLabel(a.childNode(u"Description"));
        const QString type = nodeText(a.childNode(u"AttributeType"));
        QString logical = nodeText(a.childNode(u"LogicalName"));
        QString target;
        if (type == QLatin1String("Customer") || type == QLatin1String("Lookup")) {
            // The Web API returns a lookup's id under this changed name. A Customer column
            // parentcustomerid becomes _parentcustomerid_value, with target "account,contact".
            // Other types keep their name and an empty target, so the lists stay aligned.
            logical = QLatin1Char('_') + logical + QStringLiteral("_value");
            const DomNode list = a.childNode(u"Targets");
            for (int t = 0; t < list.childCount(); ++t) {
                if (t) target += QLatin1Char(',');
                target += nodeText(list.childNodeAt(t));
            }
        }
        // Comes after the renaming, so a lookup without a label shows its _..._value name.
        if (display.isEmpty()) display = logical;
        displays << display;
        descs << description;
        types << type;
        logicals << logical;
        targets << target;
    }
    if (displayNames) *displayNames = displays;
    if (descriptions) *descriptions = descs;
    attributeTypes = types;
    logicalNames = logicals;
    lookupTargets = targets;

    // The process goes; the extra curl arguments stay for the batches.
    curl::release(graph.process);
    // Goes with the ignored request result above: the caller judges by entitySetName, not by an
    // error flag left on the owner.
    owner->errorFlag = 0;
    return false;
}

bool DynamicsConnection::targetEntitySet(const QString& target, QString* set) {
    // Each target table is asked for once and then answered from targetSets, without a request. On
    // a miss the request replaces graph.responseRoot, so nodes of an earlier answer must not be
    // used after this call.
    const auto known = targetSets.constFind(target);
    if (known != targetSets.constEnd()) {
        *set = known.value();
        return false;
    }
    const QString url = definitionUrl(target) + QStringLiteral("?$select=EntitySetName");
    if (graph.sendRequest(graph.readArgs(url), false, QByteArray(), QStringLiteral("200"), false) != 0) return true;
    *set = valueText(graph.responseRoot.childNode(u"EntitySetName"));
    if (set->isEmpty())
        return failAction(owner, QStringLiteral("ERROR: no entity set for the lookup target table '%1'").arg(target));
    // Stored only after the empty check, so a failed lookup is asked again next time.
    targetSets.insert(target, *set);
    return false;
}
