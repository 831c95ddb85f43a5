#pragma once
// Reads the records of one Odoo model into rows, one text column per
// requested field, with search_read pages of 1000 and an optional row limit.
#include "action_item.h"
#include "odoo_client.h"
#include "web/page_cursor_guard.h"

#include <QString>
#include <QStringList>
#include <QVector>

class OdooRead : public ActionItem {
public:
    OdooRead(XMLNode node, GlobalParameters* gp);
    ~OdooRead() override;

    const char* getName() override { return "OdooRead"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override { return false; }
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool nextRow(ActionItem* self);

    // The search_read call for one page.
    QString pageRequest(int limit, bool withOffset) const;

    int recordCount = 0;
    int recordIndex = 0;
    int totalRead = 0;
    int offset = 0;
    int pageSize = 1000;
    int rowLimit = 0;
    QString bodyPrefix;
    // Where each requested field's member stood in the last record read:
    // the first place to look in the next one.
    QVector<int> fieldPositions;
    DomNode records;
    OdooClient client;
    QString paramLimit;
    QString userFilter;
    QString expandedFilter;
    QStringList selectedFields;

private:
    // fields_get for the requested fields: which of them are booleans.
    // False when the run ends (reported).
    bool readFieldTypes();
    // Sends a page request and takes its records; false when the run ends.
    bool sendPage(int limit, bool withOffset);
    DomNode fieldValue(const DomNode& record, int field);
    void emitRecord();

    // Per requested field: Odoo's false is a value of its own only for
    // boolean fields; elsewhere it stands for "no value".
    QVector<char> booleanField;
    // Pages go by offset: a service that ignores it answers the same page
    // again and again, which would be read for ever.
    web::PageCursorGuard pageGuard;
};
