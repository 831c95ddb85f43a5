// The "ObjectID" selector made from a document's first element, and the
// masking of the password in the driver's messages.
#include "mongo_connection.h"
#include "mongo_db_read.h"
#include "mongo_driver_log.h"
#include "contract/plugin_config.h"

#include <QTemporaryDir>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

bool loadSystemDriver() {
    static QTemporaryDir dir;
    const QString ini = dir.path() + "/quillane-cloud.ini";
    QFile f(ini);
    f.open(QIODevice::WriteOnly);
    QTextStream(&f) << "[mongodb]\ndriverDir=/usr/lib/x86_64-linux-gnu\n";
    f.close();
    qputenv("QUILLANE_CLOUD_CONFIG", ini.toLocal8Bit());
    PluginConfig::reload();
    MongoDriver::instance().load();
    return MongoDriver::instance().loaded();
}

QString selectorOf(const char* json) {
    MongoDriver& d = MongoDriver::instance();
    bson_error_t error;
    bson_t* doc = d.bson_new_from_json(reinterpret_cast<const uint8_t*>(json), -1, &error);
    EXPECT_NE(doc, nullptr) << error.message;
    if (!doc) return QString();
    QString s = MongoDBRead::firstElementSelector(doc);
    d.bson_destroy(doc);
    return s;
}

TEST(MongoSelector, IsTheFirstElementAloneAsValidJson) {
    ASSERT_TRUE(loadSystemDriver());
    struct Case {
        const char* document;
        const char* selector;
    } cases[] = {
        {R"({"_id": {"$oid": "5f0c8a3e2b1d4c0012345678"}, "a": 1})",
         R"({ "_id" : { "$oid" : "5f0c8a3e2b1d4c0012345678" } })"},
        // A '}' inside the value does not cut the selector short.
        {R"({"_id": "a}b", "c": {"d": 1}})", R"({ "_id" : "a}b" })"},
        {R"({"_id": "Zürich ☃", "x": 2})", u8R"({ "_id" : "Zürich ☃" })"},
        {R"({"_id": {"k": {"z": 1}}, "x": 2})", R"({ "_id" : { "k" : { "z" : { "$numberInt" : "1" } } } })"},
        {R"({"n": 5, "_id": 1})", R"({ "n" : { "$numberInt" : "5" } })"},
        {R"({"_id": "quote \" and \\"})", R"({ "_id" : "quote \" and \\" })"},
        // No member, no selector: never one that matches every document.
        {R"({})", nullptr},
    };
    for (const Case& c : cases) {
        const QString expected = c.selector ? QString::fromUtf8(c.selector) : QString();
        const QString got = selectorOf(c.document);
        EXPECT_EQ(got, expected) << c.document;
        EXPECT_EQ(got.isNull(), expected.isNull()) << c.document;
    }
}

TEST(MongoPasswordMask, HidesThePasswordWhereverTheDriverQuotesIt) {
    struct Case {
        const char* message;
        const char* uri;
        const char* masked;
    } cases[] = {
        {"Invalid URI: mongodb://u:pw123@h:1", "mongodb://u:pw123@h:1", "Invalid URI: mongodb://u:***@h:1"},
        {"bad value \"pw123\"", "mongodb://u:pw123@h/?w=pw123", "bad value \"***\""},
        // Escaped in the connection string, plain in the driver's text.
        {"user u:p@ss/x rejected", "mongodb://u:p%40ss%2Fx@h", "user u:*** rejected"},
        // A password holding '@': everything up to the last '@' is hidden.
        {"mongodb//u:a@b@h", "mongodb//u:a@b@h", "mongodb//u:***@h"},
        // An '@' among the options does not hide where the password ends.
        {"Unsupported value for \"journal\": \"pw1\"", "mongodb://u:pw1@h/?journal=pw1&appName=a@b",
         "Unsupported value for \"journal\": \"***\""},
        // Where the user part ends is unclear: the longer reading is hidden too.
        {"bad pw1 in mongodb://u:pw1@h?journal=x@y", "mongodb://u:pw1@h?journal=x@y",
         "bad *** in mongodb://u:***@y"},
        // The driver folds the names of options it does not know to lower case.
        {"Unsupported URI option \"u:pwx@y\"", "mongodb://127.0.0.1/?u:PWx@y=1", "Unsupported URI option \"u:***@y\""},
        // It undoes the escapes of a value it quotes; a service may spell it anew.
        {"Unsupported compressor: 'a+b/c'", "mongodb://u:a%2Bb%2Fc@h/?compressors=a%2Bb%2Fc",
         "Unsupported compressor: '***'"},
        {"echo a%2bb%2fc and a\\u002bb\\/c", "mongodb://u:a%2Bb%2Fc@h", "echo *** and ***"},
        {"Invalid URI Schema", "", "Invalid URI Schema"},
        {"no password here", "mongodb://host:27017", "no password here"},
        {"user only u@h", "mongodb://u@h", "user only u@h"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MongoConnection::maskPassword(QString::fromUtf8(c.message), QString::fromUtf8(c.uri)).toStdString(),
                  std::string(c.masked))
            << c.message;
}

TEST(MongoDriverLog, HidesTheSecretsOfEveryOpenConnectionUntilItCloses) {
    const QStringList first{QStringLiteral("pw&1")}, second{QStringLiteral("pw&1"), QStringLiteral("other")};
    const QString message = QStringLiteral("Unsupported compressor: 'pw&amp;1' 'other'");
    MongoDriverLog::hide(first);
    MongoDriverLog::hide(second);
    EXPECT_EQ(MongoDriverLog::masked(message).toStdString(), "Unsupported compressor: '***' '***'");
    // One connection closing leaves what another still uses hidden.
    MongoDriverLog::show(second);
    EXPECT_EQ(MongoDriverLog::masked(message).toStdString(), "Unsupported compressor: '***' 'other'");
    MongoDriverLog::show(first);
    EXPECT_EQ(MongoDriverLog::masked(message), message);
}

TEST(MongoConnectionNoRun, SavesNothingWhenEmptyAndClosesWhenNeverOpened) {
    MongoConnection c(nullptr, XMLNode::emptyNode());
    WideStream out;
    c.saveParameters(out);
    EXPECT_TRUE(out.str().isEmpty());
    EXPECT_FALSE(c.close());
    EXPECT_EQ(c.uri, nullptr);
    EXPECT_EQ(c.client, nullptr);
}

}  // namespace
