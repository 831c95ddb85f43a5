#pragma once
// Where a MongoDB action's data lives (connection string, database,
// collection) and the driver handles of one run. Both MongoDB actions hold
// one by value; it owns every handle until the action is reset.
#include "action_item.h"
#include "mongo_driver.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QString>

class MongoConnection {
public:
    MongoConnection(ActionItem* owner, XMLNode node);
    ~MongoConnection();
    MongoConnection(const MongoConnection&) = delete;
    MongoConnection& operator=(const MongoConnection&) = delete;

    // " URI='..'", " dbSelected='..'", " collSelected='..'" when not empty;
    // the URI sealed unless the graph keeps secrets in clear.
    void saveParameters(WideStream& out);
    // 0: client open and the server answered; 1: the run has failed.
    int connect();
    // 0: database handle set; 1: the run has failed.
    int selectDatabase();
    // The holders' first run steps: 0 with the collection handle set, 1 when
    // the run has failed ("ERROR: No collection selected").
    int selectCollection();
    void closeClient();
    // Releases every handle; always false (the holders' reset result).
    bool close();

    // The passwords a connection string may hold, in the forms the driver
    // may quote them in; the masking finds each in every other spelling.
    static QStringList secretsOf(const QString& uriText);
    // The driver's message with the connection string's password masked.
    static QString maskPassword(const QString& message, const QString& uriText);
    // A driver or server text of this run, with the password of the
    // connection masked (through the toolkit's masking of logged texts).
    QString masked(const QString& text) const;

    ActionItem* owner;
    QString URI;
    QString dbSelected;
    QString collSelected;
    mongoc_uri_t* uri = nullptr;
    mongoc_client_t* client = nullptr;
    mongoc_database_t* database = nullptr;
    mongoc_collection_t* collection = nullptr;
    mongoc_cursor_t* cursor = nullptr;
    // The secrets of the connection string of this run, hidden from the
    // driver's own messages from connect() to close().
    QStringList hidden;
};
