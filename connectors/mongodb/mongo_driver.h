#pragma once
// The process-wide table of the MongoDB C driver's entry points. The plug-in
// never links the driver: the two libraries are opened at run time from the
// folder of the setting "mongodb/driverDir" (the host application's folder
// when the setting is empty), once per process, and never closed again.
#include <QString>

#include <bson/bson.h>
#include <mongoc/mongoc.h>

class MongoDriver {
public:
    // The one table of the process.
    static MongoDriver& instance();

    // Fills the table if it is not loaded yet, under the plug-in's lock.
    // Reports nothing: callers test loaded() and log the missing-driver text.
    void load();
    // True once every entry is published; never false again afterwards.
    bool loaded() const { return mongoc_init != nullptr; }
    // How many times this process has run mongoc_init (0 or 1).
    int initCount() const { return initCalls_; }

    // The folder the libraries are looked for in, and the mongoc file's path
    // there (the one the missing-driver message names).
    static QString driverDirectory();
    static QString mongocPath();
    static QString bsonPath();
    static const char* mongocFileName() { return "libmongoc-1.0.so.0"; }
    static const char* bsonFileName() { return "libbson-1.0.so.0"; }

    // mongoc library
    decltype(&::mongoc_init) mongoc_init = nullptr;
    decltype(&::mongoc_uri_new_with_error) mongoc_uri_new_with_error = nullptr;
    decltype(&::mongoc_client_new_from_uri) mongoc_client_new_from_uri = nullptr;
    decltype(&::mongoc_database_destroy) mongoc_database_destroy = nullptr;
    decltype(&::mongoc_client_destroy) mongoc_client_destroy = nullptr;
    decltype(&::mongoc_uri_destroy) mongoc_uri_destroy = nullptr;
    decltype(&::mongoc_client_get_database) mongoc_client_get_database = nullptr;
    decltype(&::mongoc_cursor_destroy) mongoc_cursor_destroy = nullptr;
    decltype(&::mongoc_collection_destroy) mongoc_collection_destroy = nullptr;
    decltype(&::mongoc_cursor_next) mongoc_cursor_next = nullptr;
    decltype(&::mongoc_client_get_collection) mongoc_client_get_collection = nullptr;
    decltype(&::mongoc_collection_aggregate) mongoc_collection_aggregate = nullptr;
    decltype(&::mongoc_collection_find_with_opts) mongoc_collection_find_with_opts = nullptr;
    decltype(&::mongoc_bulk_operation_execute) mongoc_bulk_operation_execute = nullptr;
    decltype(&::mongoc_bulk_operation_destroy) mongoc_bulk_operation_destroy = nullptr;
    decltype(&::mongoc_collection_create_bulk_operation_with_opts) mongoc_collection_create_bulk_operation_with_opts =
        nullptr;
    decltype(&::mongoc_bulk_operation_insert) mongoc_bulk_operation_insert = nullptr;
    decltype(&::mongoc_bulk_operation_update) mongoc_bulk_operation_update = nullptr;
    decltype(&::mongoc_bulk_operation_remove) mongoc_bulk_operation_remove = nullptr;
    decltype(&::mongoc_client_get_database_names_with_opts) mongoc_client_get_database_names_with_opts = nullptr;
    decltype(&::mongoc_client_set_error_api) mongoc_client_set_error_api = nullptr;
    decltype(&::mongoc_cursor_error) mongoc_cursor_error = nullptr;
    // The driver prints its own messages through a handler of ours, which
    // masks the passwords of the open connections (MongoDriverLog).
    decltype(&::mongoc_log_set_handler) mongoc_log_set_handler = nullptr;
    decltype(&::mongoc_log_default_handler) mongoc_log_default_handler = nullptr;

    // bson library
    decltype(&::bson_strfreev) bson_strfreev = nullptr;
    decltype(&::bson_as_canonical_extended_json) bson_as_canonical_extended_json = nullptr;
    decltype(&::bson_new_from_json) bson_new_from_json = nullptr;
    decltype(&::bson_new) bson_new = nullptr;
    decltype(&::bson_destroy) bson_destroy = nullptr;
    decltype(&::bson_append_null) bson_append_null = nullptr;
    decltype(&::bson_append_utf8) bson_append_utf8 = nullptr;
    decltype(&::bson_append_int64) bson_append_int64 = nullptr;
    decltype(&::bson_append_double) bson_append_double = nullptr;
    decltype(&::bson_free) bson_free = nullptr;
    decltype(&::bson_append_document) bson_append_document = nullptr;
    // The "ObjectID" selector is the document's first element copied into a
    // document of its own.
    decltype(&::bson_iter_init) bson_iter_init = nullptr;
    decltype(&::bson_iter_next) bson_iter_next = nullptr;
    decltype(&::bson_append_iter) bson_append_iter = nullptr;

    MongoDriver(const MongoDriver&) = delete;
    MongoDriver& operator=(const MongoDriver&) = delete;

private:
    MongoDriver() = default;
    bool tryLoad();
    int initCalls_ = 0;
};
