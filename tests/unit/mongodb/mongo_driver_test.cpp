// Loading of the MongoDB driver table. Loading happens once per process, so
// every case runs in a fresh process of its own (a death test in the
// "threadsafe" style re-runs this program for the case).
#include "mongo_driver.h"
#include "contract/plugin_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks when the driver table fills, when it stays empty and how often the driver is initialised.
// Each case builds a temporary folder, points the configuration at it, links chosen system
// libraries into it and calls load() on the shared instance. The body of a case runs in the death
// test's child process. There CHILD_CHECK turns a false condition into exit status 1, and a body
// that reaches its end leaves with status 0, which is what the parent expects.
const char* kSystemDriverDir = "/usr/lib/x86_64-linux-gnu";

// A driver folder and a configuration naming it.
class DriverFolder {
public:
    DriverFolder() {
        folder = dir.path() + "/driver";
        QDir().mkpath(folder);
        const QString ini = dir.path() + "/quillane-cloud.ini";
        QFile f(ini);
        f.open(QIODevice::WriteOnly);
        // The temporary stream is destroyed at the end of this statement, which flushes its text
        // into the file. Closing the file then makes the text readable for the reload below.
        QTextStream(&f) << "[mongodb]\ndriverDir=" << folder << "\n";
        f.close();
        // The variable is set before reload(), so that the reload finds the new file. A test
        // therefore builds its DriverFolder before it calls load().
        qputenv("QUILLANE_CLOUD_CONFIG", ini.toLocal8Bit());
        PluginConfig::reload();
    }
    // Puts `source` from the system's driver folder into the folder as `name`.
    void link(const char* source, const char* name) {
        // This makes a symbolic link, and the two names may differ. That is how libz.so.1 can lie
        // in the folder under the name libbson-1.0.so.0.
        QFile::link(QString(kSystemDriverDir) + "/" + source, folder + "/" + name);
    }
    void removeAll() {
        // QDir::System also lists links whose target does not exist, which QDir::Files alone would
        // leave out.
        for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::System)) QFile::remove(folder + "/" + n);
    }
    QTemporaryDir dir;
    QString folder;
};

// A failed EXPECT in the child would not reach the parent's result, so the condition is reported
// through the exit status and the text on stderr.
#define CHILD_CHECK(cond)                                            \
    do {                                                             \
        if (!(cond)) {                                               \
            std::fprintf(stderr, "failed: %s line %d\n", #cond, __LINE__); \
            std::_Exit(1);                                           \
        }                                                            \
    } while (0)

class MongoDriverLoad : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MongoDriverLoad, EmptyFolderStaysUnloadedUntilTheDriverIsInstalled) {
    // The statement has to end the process itself: if it ran to its end without exiting, the death
    // test would fail. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            DriverFolder d;
            MongoDriver& t = MongoDriver::instance();
            t.load();
            CHILD_CHECK(!t.loaded());
            CHILD_CHECK(MongoDriver::mongocPath() == d.folder + "/libmongoc-1.0.so.0");
            // Installed while the process runs: the next connection loads it.
            d.link("libbson-1.0.so.0", "libbson-1.0.so.0");
            d.link("libmongoc-1.0.so.0", "libmongoc-1.0.so.0");
            t.load();
            CHILD_CHECK(t.loaded() && t.initCount() == 1);
            CHILD_CHECK(t.bson_append_iter && t.bson_iter_init && t.mongoc_cursor_error);
            // Once loaded, no file is looked at again.
            d.removeAll();
            t.load();
            CHILD_CHECK(t.loaded() && t.initCount() == 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

struct BrokenPair {
    const char* name;
    const char* mongocSource;  // null: no file
    const char* bsonSource;
};
// GoogleTest finds this function by the argument's type, so it has to stay in the namespace of
// BrokenPair.
void PrintTo(const BrokenPair& p, std::ostream* os) { *os << p.name; }

class MongoDriverBroken : public MongoDriverLoad, public ::testing::WithParamInterface<BrokenPair> {};

// A failed load must leave no entry behind. In the OnlyBson case the library is a real libbson
// that has bson_new, yet the pointer must still be null afterwards.
TEST_P(MongoDriverBroken, StaysUnloaded) {
    const BrokenPair p = GetParam();
    EXPECT_EXIT(
        {
            DriverFolder d;
            if (p.mongocSource) d.link(p.mongocSource, "libmongoc-1.0.so.0");
            if (p.bsonSource) d.link(p.bsonSource, "libbson-1.0.so.0");
            MongoDriver& t = MongoDriver::instance();
            t.load();
            CHILD_CHECK(!t.loaded() && t.initCount() == 0);
            CHILD_CHECK(t.bson_strfreev == nullptr && t.bson_new == nullptr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The last argument builds each test's name from the row's name, so row names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pairs, MongoDriverBroken,
    ::testing::Values(BrokenPair{"OnlyMongoc", "libmongoc-1.0.so.0", nullptr},
                      BrokenPair{"OnlyBson", nullptr, "libbson-1.0.so.0"},
                      BrokenPair{"MongocLacksItsEntries", "libbson-1.0.so.0", "libbson-1.0.so.0"},
                      BrokenPair{"BsonLacksStrfreev", "libmongoc-1.0.so.0", "libz.so.1"},
                      BrokenPair{"NeitherIsTheDriver", "libz.so.1", "libz.so.1"}),
    [](const ::testing::TestParamInfo<BrokenPair>& info) { return std::string(info.param.name); });

// Eight threads wait for one flag so that their load() calls overlap.
TEST_F(MongoDriverLoad, ConcurrentFirstConnectionsInitialiseOnce) {
    EXPECT_EXIT(
        {
            DriverFolder d;
            d.link("libbson-1.0.so.0", "libbson-1.0.so.0");
            d.link("libmongoc-1.0.so.0", "libmongoc-1.0.so.0");
            MongoDriver& t = MongoDriver::instance();
            std::atomic<bool> go{false};
            std::atomic<int> sawLoaded{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&] {
                    while (!go) std::this_thread::yield();
                    t.load();
                    // A thread counts only if it sees the filled table right after its own load().
                    // A total of 8 means that load() returned to no thread before the table was
                    // ready.
                    if (t.loaded() && t.mongoc_uri_new_with_error) ++sawLoaded;
                });
            go = true;
            for (auto& th : threads) th.join();
            CHILD_CHECK(sawLoaded == 8 && t.initCount() == 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
