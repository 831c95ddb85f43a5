#pragma once
// The MongoDB driver's own messages (its warnings about a connection string,
// for one) quote option values as they stand, and a value may be the
// connection's password. The driver's log handler therefore masks the
// secrets of every open connection before the driver's default handler
// prints the message.
#include <QString>
#include <QStringList>

#include <mongoc/mongoc.h>

class MongoDriverLog {
public:
    // The secrets of a connection, hidden from the driver's messages until
    // the same list is shown again (connections may share one).
    static void hide(const QStringList& secrets);
    static void show(const QStringList& secrets);

    // A driver message with the hidden secrets masked.
    static QString masked(const QString& message);

    // The handler the driver is given, and the driver's default handler
    // it hands the masked message to (null until the driver is loaded).
    static void handler(mongoc_log_level_t level, const char* domain, const char* message, void* userData);
    static void setDefaultHandler(decltype(&::mongoc_log_default_handler) fn);
};
