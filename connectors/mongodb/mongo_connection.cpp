#include "mongo_connection.h"

#include "mongo_driver_log.h"

#include "contract/connector_contract.h"
#include "main_ui.h"
#include "secrets/secret_mask.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include "secrets/sealed_attribute.h"

namespace {

// The passwords a connection string "scheme://user:password@hosts/?options"
// may hold: the text between the first ':' of the user part and its '@'.
// Options may hold an '@' too and a malformed string may lack the '/', so
// each '@' that can end the user part gives a candidate; hiding too much
// only costs readability.
QStringList passwordsOf(const QString& uriText) {
    int start = uriText.indexOf(QLatin1String("://"));
    start = start < 0 ? 0 : start + 3;
    const int query = uriText.indexOf(QLatin1Char('?'), start);
    const int path = uriText.indexOf(QLatin1Char('/'), start);
    QList<int> ends;
    ends << uriText.lastIndexOf(QLatin1Char('@'));
    if (query > start) ends << uriText.lastIndexOf(QLatin1Char('@'), query - 1);
    if (path > start) ends << uriText.lastIndexOf(QLatin1Char('@'), path - 1);
    QStringList found;
    const int colon = uriText.indexOf(QLatin1Char(':'), start);
    for (int at : ends) {
        if (at <= start || colon < 0 || colon >= at) continue;
        const QString password = uriText.mid(colon + 1, at - colon - 1);
        if (!password.isEmpty() && !found.contains(password)) found << password;
    }
    return found;
}

}  // namespace

MongoConnection::MongoConnection(ActionItem* o, XMLNode node)
    // Connection strings saved in plain text still load: a value that does
    // not open is taken as written.
    : owner(o), URI(readSealedAttribute(node, u"URI", o ? o->globalParameters : nullptr, true)),
      dbSelected(readText(node, u"dbSelected")),
      collSelected(readText(node, u"collSelected")) {}

MongoConnection::~MongoConnection() { close(); }

void MongoConnection::saveParameters(WideStream& out) {
    writeSealedAttribute(out, u"URI", URI, owner ? owner->globalParameters : nullptr);
    if (!dbSelected.isEmpty()) out << u" dbSelected='" << xmlTool().toXML(dbSelected) << u"'";
    if (!collSelected.isEmpty()) out << u" collSelected='" << xmlTool().toXML(collSelected) << u"'";
}

QStringList MongoConnection::secretsOf(const QString& uriText) {
    QStringList secrets;
    const auto add = [&secrets](const QString& s) {
        if (!s.isEmpty() && !secrets.contains(s)) secrets << s;
    };
    for (const QString& password : passwordsOf(uriText)) {
        // The driver quotes the password as it understood it, escapes undone,
        // and folds the names of options it does not know to lower case.
        const QString decoded = QUrl::fromPercentEncoding(password.toUtf8());
        for (const QString& s : {password, decoded}) {
            add(s);
            add(s.toLower());
        }
    }
    return secrets;
}

QString MongoConnection::maskPassword(const QString& message, const QString& uriText) {
    return maskLogText(message, secretsOf(uriText));
}

QString MongoConnection::masked(const QString& text) const { return maskLogText(text, hidden); }

int MongoConnection::connect() {
    MongoDriver& d = MongoDriver::instance();
    d.load();
    if (!d.loaded()) {
        failAction(owner, QStringLiteral("\nERROR: Cannot load/find MongoDB DLL's:\nI am searching for '") +
                              MongoDriver::mongocPath() +
                              QStringLiteral("'.\nPlease install (or update) Additional Components to access "
                                             "MongoDB first.\n"));
        return 1;
    }
    // A run that failed half-way may have left handles behind.
    close();

    const QString uriText = owner ? owner->expandString(URI) : URI;
    // Hidden before the driver sees the string: it warns about it as it parses.
    hidden = secretsOf(uriText);
    MongoDriverLog::hide(hidden);
    bson_error_t error;
    uri = d.mongoc_uri_new_with_error(uriText.toUtf8().constData(), &error);
    if (!uri) {
        failAction(owner, QStringLiteral("ERROR: failed to parse URI:\nmessage: %1.\n")
                              .arg(masked(QString::fromUtf8(error.message))));
        return 1;
    }
    client = d.mongoc_client_new_from_uri(uri);
    if (!client) {
        failAction(owner, QStringLiteral("ERROR: failed create client instance\n"));
        return 1;
    }
    d.mongoc_client_set_error_api(client, 2);
    char** names = d.mongoc_client_get_database_names_with_opts(client, nullptr, &error);
    if (names) {
        d.bson_strfreev(names);
        return 0;
    }
    closeClient();
    failAction(owner, QStringLiteral("ERROR: failed to create client:\nCode: %1\nMessage: %2.\n")
                          .arg(QString::number(error.code),
                               masked(QString::fromUtf8(error.message))));
    return 1;
}

int MongoConnection::selectDatabase() {
    if (dbSelected.isEmpty()) {
        failAction(owner, QStringLiteral("ERROR: No database selected\n"));
        return 1;
    }
    database = MongoDriver::instance().mongoc_client_get_database(client, dbSelected.toUtf8().constData());
    return 0;
}

int MongoConnection::selectCollection() {
    if (collSelected.isEmpty()) {
        failAction(owner, QStringLiteral("ERROR: No collection selected\n"));
        return 1;
    }
    collection = MongoDriver::instance().mongoc_client_get_collection(client, dbSelected.toUtf8().constData(),
                                                                       collSelected.toUtf8().constData());
    return 0;
}

void MongoConnection::closeClient() {
    MongoDriver& d = MongoDriver::instance();
    if (database) d.mongoc_database_destroy(database);
    database = nullptr;
    if (client) d.mongoc_client_destroy(client);
    client = nullptr;
    if (uri) d.mongoc_uri_destroy(uri);
    uri = nullptr;
}

bool MongoConnection::close() {
    MongoDriver& d = MongoDriver::instance();
    if (cursor) d.mongoc_cursor_destroy(cursor);
    cursor = nullptr;
    if (collection) d.mongoc_collection_destroy(collection);
    collection = nullptr;
    closeClient();
    // The driver says nothing more about this connection.
    MongoDriverLog::show(hidden);
    hidden.clear();
    return false;
}
