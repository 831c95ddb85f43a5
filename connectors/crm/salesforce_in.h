#pragma once
// Reads the records of one Salesforce object with one SOQL query (chosen
// fields, an optional condition and row limit) and follows the answer's
// pages: one row per record, one text column per field.
#include "action_item.h"
#include "contract/connector_contract.h"
#include "row_buffer.h"
#include "salesforce_client.h"
#include "text/json_writer.h"
#include "web/next_link_guard.h"

#include <QString>
#include <QVector>
#include <cstdint>
#include <memory>

class SalesforceIn : public ActionItem {
public:
    SalesforceIn(XMLNode node, GlobalParameters* gp);
    ~SalesforceIn() override;

    const char* getName() override { return "SalesforceIn"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override { return releaseBuffersNoop(this); }
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool nextRow(ActionItem* self);

    // The query address after the instance address: the path, the fields
    // and the object, the condition (already expanded) and the limit (its
    // expansion), every name and value percent-encoded.
    static QString queryPath(const QVector<QString>& fields, const QString& table, const QString& where,
                             const QString& limit);
    // The member name a field is looked up by: a relationship field
    // ("Account.Name") by its first part.
    static QString memberNameOf(const QString& field);

    SalesforceClient client;
    QString paramLimit;
    QString paramWhere;
    std::uint32_t recordCount = 0;
    std::uint32_t recordIndex = 0;
    RowBuffer rowBuffer{100};
    std::unique_ptr<JsonWriter> jsonWriter;
    QVector<QString> selectedFields;

private:
    // false: the answer is a page of records (recordCount set); true: the
    // run ends (failed, or reported).
    bool takePage();
    void emitRecord();
    // The record's member for field j, by name without regard to case.
    DomNode memberFor(const DomNode& record, int j);

    // The member names looked up, zero-terminated, one per field.
    QVector<QString> memberNames;
    // Where each field's member was in the last record: records of one
    // query list their members in the same order.
    QVector<int> lastPosition;
    web::NextLinkGuard pageGuard;
    QString baseUrl;
};
