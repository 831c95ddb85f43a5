#pragma once
// Reads the records of the picked Dynamics 365 table through the Web API,
// only the selected fields, page by page by "@odata.nextLink": one text
// column per field (prefix + its logical name), then prefix + "ID".
#include "action_item.h"
#include "contract/connector_contract.h"
#include "dynamics_connection.h"
#include "row_buffer.h"
#include "text/json_writer.h"
#include "tree/dom_node.h"
#include "web/next_link_guard.h"

#include <QString>
#include <QStringList>

class DynamicsCRMGet : public ActionItem {
public:
    DynamicsCRMGet(XMLNode node, GlobalParameters* gp);
    ~DynamicsCRMGet() override;

    const char* getName() override { return "DynamicsCRMGet"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override;
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool nextRow(ActionItem* self);

    // The first page's address after the entity set's:
    // "?$select=a,b" [+ "&$top=N"] [+ "&$filter=" + form-encoded filter].
    static QString queryOf(const QStringList& fields, int limit, const QString& filter);
    // One output cell: an absent member, a JSON null and the text "null"
    // give the missing cell, an object or array its JSON text.
    char* writeCell(const DomNode& value);

    int pagePosition = 0;
    int pageRecordCount = 0;
    RowBuffer rowBuffer{100};
    DynamicsConnection connection;
    JsonWriter jsonWriter;
    DomNode pageRecords;
    QString userFilter;
    QString idMemberName;
    QString prefix;
    int limit = 0;
    QStringList selectedLogicalFields;

private:
    // Emits the record at pagePosition.
    void emitRecord();

    web::NextLinkGuard pageGuard;
};
