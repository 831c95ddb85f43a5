#include "mongo_driver.h"

#include "mongo_driver_log.h"
#include "main_ui.h"
#include "platform.h"
#include "contract/plugin_config.h"
#include "contract/plugin_lock.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace {
// Looks up one entry into a pointer of the table's type; false when absent.
template <class Fn>
bool lookUp(void* lib, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(platform::GetProcAddress(lib, name));
    // The field is written even when the look-up fails, so a missing entry leaves null in it.
    return *out != nullptr;
}
}  // namespace

// The table is a function-local static: it is built with null entries on the first call, and
// building it opens no library.
MongoDriver& MongoDriver::instance() {
    static MongoDriver table;
    return table;
}

// The setting is read again on each call, so a changed folder is seen by the next load attempt and
// by the next message that names the path. Backslashes become slashes and trailing slashes are
// dropped: "/opt/mongo//" gives "/opt/mongo". A lone "/" is kept, because cutting it would leave
// an empty path.
QString MongoDriver::driverDirectory() {
    QString dir = PluginConfig::value(QStringLiteral("mongodb/driverDir"));
    if (dir.isEmpty()) dir = MainUI::applicationDirPath();
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
    return dir;
}

QString MongoDriver::mongocPath() { return driverDirectory() + QLatin1Char('/') + QLatin1String(mongocFileName()); }

QString MongoDriver::bsonPath() { return driverDirectory() + QLatin1Char('/') + QLatin1String(bsonFileName()); }

void MongoDriver::load() {
    QMutexLocker guard(&pluginLock());
    // The test belongs inside the lock: a caller that waited while another one filled the table
    // finds it loaded here and does not open the libraries or run mongoc_init a second time.
    if (loaded()) return;
    tryLoad();
}

bool MongoDriver::tryLoad() {
    const QString mongocFile = mongocPath();
    const QString bsonFile = bsonPath();
    if (!QFileInfo::exists(mongocFile) || !QFileInfo::exists(bsonFile)) return false;

    // bson is opened first: mongoc names it as a dependency by its soname,
    // and the dynamic loader then takes the copy from the same folder instead
    // of whatever the system search path would find.
    void* bson = platform::LoadLibrary(bsonFile);
    if (!bson) return false;
    MongoDriver t;
    if (!lookUp(bson, "bson_strfreev", &t.bson_strfreev)) {
        platform::FreeLibrary(bson);
        return false;
    }
    void* mongoc = platform::LoadLibrary(mongocFile);
    if (!mongoc) {
        platform::FreeLibrary(bson);
        return false;
    }
    bool ok = lookUp(mongoc, "mongoc_init", &t.mongoc_init);
    // Every entry is called without a test for null, so a library pair that
    // lacks one of them counts as not installed.
    ok = ok && lookUp(mongoc, "mongoc_uri_new_with_error", &t.mongoc_uri_new_with_error);
    ok = ok && lookUp(mongoc, "mongoc_client_new_from_uri", &t.mongoc_client_new_from_uri);
    ok = ok && lookUp(mongoc, "mongoc_database_destroy", &t.mongoc_database_destroy);
    ok = ok && lookUp(mongoc, "mongoc_client_destroy", &t.mongoc_client_destroy);
    ok = ok && lookUp(mongoc, "mongoc_uri_destroy", &t.mongoc_uri_destroy);
    ok = ok && lookUp(mongoc, "mongoc_client_get_database", &t.mongoc_client_get_database);
    ok = ok && lookUp(mongoc, "mongoc_cursor_destroy", &t.mongoc_cursor_destroy);
    ok = ok && lookUp(mongoc, "mongoc_collection_destroy", &t.mongoc_collection_destroy);
    ok = ok && lookUp(mongoc, "mongoc_cursor_next", &t.mongoc_cursor_next);
    ok = ok && lookUp(mongoc, "mongoc_client_get_collection", &t.mongoc_client_get_collection);
    ok = ok && lookUp(mongoc, "mongoc_collection_aggregate", &t.mongoc_collection_aggregate);
    ok = ok && lookUp(mongoc, "mongoc_collection_find_with_opts", &t.mongoc_collection_find_with_opts);
    ok = ok && lookUp(mongoc, "mongoc_bulk_operation_execute", &t.mongoc_bulk_operation_execute);
    ok = ok && lookUp(mongoc, "mongoc_bulk_operation_destroy", &t.mongoc_bulk_operation_destroy);
    ok = ok && lookUp(mongoc, "mongoc_collection_create_bulk_operation_with_opts",
                      &t.mongoc_collection_create_bulk_operation_with_opts);
    ok = ok && lookUp(mongoc, "mongoc_bulk_operation_insert", &t.mongoc_bulk_operation_insert);
    ok = ok && lookUp(mongoc, "mongoc_bulk_operation_update", &t.mongoc_bulk_operation_update);
    ok = ok && lookUp(mongoc, "mongoc_bulk_operation_remove", &t.mongoc_bulk_operation_remove);
    ok = ok && lookUp(mongoc, "mongoc_client_get_database_names_with_opts",
                      &t.mongoc_client_get_database_names_with_opts);
    ok = ok && lookUp(mongoc, "mongoc_client_set_error_api", &t.mongoc_client_set_error_api);
    ok = ok && lookUp(mongoc, "mongoc_cursor_error", &t.mongoc_cursor_error);
    ok = ok && lookUp(mongoc, "mongoc_log_set_handler", &t.mongoc_log_set_handler);
    ok = ok && lookUp(mongoc, "mongoc_log_default_handler", &t.mongoc_log_default_handler);
    ok = ok && lookUp(bson, "bson_as_canonical_extended_json", &t.bson_as_canonical_extended_json);
    ok = ok && lookUp(bson, "bson_new_from_json", &t.bson_new_from_json);
    ok = ok && lookUp(bson, "bson_new", &t.bson_new);
    ok = ok && lookUp(bson, "bson_destroy", &t.bson_destroy);
    ok = ok && lookUp(bson, "bson_append_null", &t.bson_append_null);
    ok = ok && lookUp(bson, "bson_append_utf8", &t.bson_append_utf8);
    ok = ok && lookUp(bson, "bson_append_int64", &t.bson_append_int64);
    ok = ok && lookUp(bson, "bson_append_double", &t.bson_append_double);
    ok = ok && lookUp(bson, "bson_free", &t.bson_free);
    ok = ok && lookUp(bson, "bson_append_document", &t.bson_append_document);
    ok = ok && lookUp(bson, "bson_iter_init", &t.bson_iter_init);
    ok = ok && lookUp(bson, "bson_iter_next", &t.bson_iter_next);
    ok = ok && lookUp(bson, "bson_append_iter", &t.bson_append_iter);
    if (!ok) {
        platform::FreeLibrary(mongoc);
        platform::FreeLibrary(bson);
        return false;
    }

    // Publish every entry, mongoc_init last: it is the loaded mark.
    auto init = t.mongoc_init;
    t.mongoc_init = nullptr;
    mongoc_uri_new_with_error = t.mongoc_uri_new_with_error;
    mongoc_client_new_from_uri = t.mongoc_client_new_from_uri;
    mongoc_database_destroy = t.mongoc_database_destroy;
    mongoc_client_destroy = t.mongoc_client_destroy;
    mongoc_uri_destroy = t.mongoc_uri_destroy;
    mongoc_client_get_database = t.mongoc_client_get_database;
    mongoc_cursor_destroy = t.mongoc_cursor_destroy;
    mongoc_collection_destroy = t.mongoc_collection_destroy;
    mongoc_cursor_next = t.mongoc_cursor_next;
    mongoc_client_get_collection = t.mongoc_client_get_collection;
    mongoc_collection_aggregate = t.mongoc_collection_aggregate;
    mongoc_collection_find_with_opts = t.mongoc_collection_find_with_opts;
    mongoc_bulk_operation_execute = t.mongoc_bulk_operation_execute;
    mongoc_bulk_operation_destroy = t.mongoc_bulk_operation_destroy;
    mongoc_collection_create_bulk_operation_with_opts = t.mongoc_collection_create_bulk_operation_with_opts;
    mongoc_bulk_operation_insert = t.mongoc_bulk_operation_insert;
    mongoc_bulk_operation_update = t.mongoc_bulk_operation_update;
    mongoc_bulk_operation_remove = t.mongoc_bulk_operation_remove;
    mongoc_client_get_database_names_with_opts = t.mongoc_client_get_database_names_with_opts;
    mongoc_client_set_error_api = t.mongoc_client_set_error_api;
    mongoc_cursor_error = t.mongoc_cursor_error;
    mongoc_log_set_handler = t.mongoc_log_set_handler;
    mongoc_log_default_handler = t.mongoc_log_default_handler;
    bson_strfreev = t.bson_strfreev;
    bson_as_canonical_extended_json = t.bson_as_canonical_extended_json;
    bson_new_from_json = t.bson_new_from_json;
    bson_new = t.bson_new;
    bson_destroy = t.bson_destroy;
    bson_append_null = t.bson_append_null;
    bson_append_utf8 = t.bson_append_utf8;
    bson_append_int64 = t.bson_append_int64;
    bson_append_double = t.bson_append_double;
    bson_free = t.bson_free;
    bson_append_document = t.bson_append_document;
    bson_iter_init = t.bson_iter_init;
    bson_iter_next = t.bson_iter_next;
    bson_append_iter = t.bson_append_iter;
    // Before the driver's first message.
    MongoDriverLog::setDefaultHandler(mongoc_log_default_handler);
    mongoc_log_set_handler(&MongoDriverLog::handler, nullptr);
    init();
    mongoc_init = init;
    ++initCalls_;
    return true;
}
