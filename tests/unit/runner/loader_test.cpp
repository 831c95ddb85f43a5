// The loader takes a plug-in only when its verification data matches the
// host's Qt build and its object is the host's plug-in interface.
#include "plugin_loader.h"
#include "runner_process.h"

#include <QObject>

using namespace runner_test;

namespace {

// Gives the loader verification texts and whole plug-in files and compares its answer with the
// expected one. One table goes straight to the check of the text, the other through a full load of
// test plug-ins. In both, a null refusal means acceptance, and otherwise the message must contain
// the given words. The last tests cover files that are no plug-ins and the life of the plug-in
// object from load to unload and back.
struct VerificationCase {
    const char* label;
    const char* text;
    const char* refusal;  // null: accepted
};

// The compiler joins neighbouring literals, and this one ends without a line break. A row that
// puts another key after it starts that text with \n, while " no-stl" makes the build key itself
// longer.
#define GOOD_KEY "buildkey=" QUILLANE_QT_BUILD_KEY

// The version rows lie around the host's 4.8.7. The major number must be equal and the rest no
// higher: 4.8.0 and 4.6.3 pass, 4.8.8 and 4.9.0 do not, and 3.3.8 is refused although it is lower.
// A missing key is refused as well: without the debug line the text does not count as a release
// build.
const VerificationCase kVerification[] = {
    {"host's own", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.7\ndebug=false\n" GOOD_KEY, nullptr},
    {"older 4.8", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.0\ndebug=false\n" GOOD_KEY, nullptr},
    {"older minor", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.6.3\ndebug=false\n" GOOD_KEY, nullptr},
    {"keys in another order", "debug=false\n" GOOD_KEY "\nversion=4.8.7\npattern=QT_PLUGIN_VERIFICATION_DATA", nullptr},
    {"newer patch", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.8\ndebug=false\n" GOOD_KEY, "built for Qt 4.8.8"},
    {"newer minor", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.9.0\ndebug=false\n" GOOD_KEY, "built for Qt 4.9.0"},
    {"Qt 5", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=5.15.8\ndebug=false\n" GOOD_KEY, "built for Qt 5.15.8"},
    {"Qt 3", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=3.3.8\ndebug=false\n" GOOD_KEY, "built for Qt 3.3.8"},
    {"version not a number", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.x.7\ndebug=false\n" GOOD_KEY, "built for Qt 4.x.7"},
    {"no version", "pattern=QT_PLUGIN_VERIFICATION_DATA\ndebug=false\n" GOOD_KEY, "built for Qt (none)"},
    {"debug build", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.7\ndebug=true\n" GOOD_KEY, "debug build"},
    {"no debug flag", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.7\n" GOOD_KEY, "release build"},
    {"other build key", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.7\ndebug=false\nbuildkey=Windows x86 msvc release full-config",
     "build key 'Windows x86 msvc release full-config'"},
    {"build key with more after it", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.7\ndebug=false\n" GOOD_KEY " no-stl", "build key"},
    {"no build key", "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.7\ndebug=false", "build key ''"},
    {"other pattern", "pattern=SOMETHING_ELSE\nversion=4.8.7\ndebug=false\n" GOOD_KEY, "pattern"},
    {"not verification data", "hello", "pattern"},
    {"empty", "", "pattern"},
    {"null", nullptr, "no verification data"},
};

TEST(PluginLoaderVerification, AcceptsOnlyTheHostsBuild) {
    for (const VerificationCase& c : kVerification) {
        SCOPED_TRACE(c.label);
        // An empty answer means the text was accepted; otherwise it holds the reason.
        const QString why = PluginLoader::checkVerificationData(c.text);
        if (!c.refusal) {
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        } else {
            // Only a part of the message is compared, so its wording can change around the words
            // in the table.
            EXPECT_TRUE(why.contains(QLatin1String(c.refusal))) << why.toStdString();
        }
    }
}

struct LoadCase {
    const char* variant;  // null: the test plug-in with actions
    const char* refusal;  // null: loaded
};

// The rows up to "pattern" repeat mismatches from the table above, this time read from a real
// library. The last four fail in ways that a text alone cannot: an entry point is missing, the
// object lacks the interface, or there is no object.
const LoadCase kLoads[] = {
    {nullptr, nullptr},
    {"older", nullptr},
    {"badkey", "build key 'Linux x86_64 g++-12 release full-config'"},
    {"debug", "debug build"},
    {"qt5", "built for Qt 5.15.8"},
    {"newer", "built for Qt 4.8.8"},
    {"pattern", "pattern"},
    {"noverify", "lacks qt_plugin_query_verification_data"},
    {"noinstance", "lacks qt_plugin_instance"},
    {"nointerface", "does not implement QuillanePluginInterface/1.0"},
    {"nullinstance", "gave no plug-in object"},
};

TEST(PluginLoader, RefusesEveryMismatchAndTakesTheRest) {
    for (const LoadCase& c : kLoads) {
        const QString file = c.variant ? variantPlugin(c.variant) : testPlugin();
        SCOPED_TRACE(file.toStdString());
        // Each row gets a loader of its own, so an error or a plug-in from the row before cannot
        // affect the result.
        PluginLoader loader;
        const bool ok = loader.load(file);
        if (!c.refusal) {
            ASSERT_TRUE(ok) << loader.errorString().toStdString();
            ASSERT_NE(loader.plugin(), nullptr);
            EXPECT_NE(loader.instance(), nullptr);
            EXPECT_TRUE(loader.errorString().isEmpty());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(loader.plugin(), nullptr);
            EXPECT_TRUE(loader.errorString().contains(QLatin1String(c.refusal))) << loader.errorString().toStdString();
            // The message must also name the file, so that the user can tell which plug-in was
            // refused.
            EXPECT_TRUE(loader.errorString().contains(file)) << loader.errorString().toStdString();
        }
    }
}

TEST(PluginLoader, FilesThatAreNoPlugInAreRefused) {
    Files files;
    // This file exists but is no library, so it gets past the check for existence and fails when
    // it is opened.
    const QString text = files.write(QStringLiteral("not-a-library.so"), "just text\n");
    const struct {
        QString file;
        const char* refusal;
    } cases[] = {
        {files.path(QStringLiteral("absent.so")), "does not exist"},
        {text, "cannot load the plug-in"},
        // A real library with no Qt entry points at all.
        {binDir() + QStringLiteral("/libQuillaneConsoleCore.so"), "lacks qt_plugin_query_verification_data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        PluginLoader loader;
        EXPECT_FALSE(loader.load(c.file));
        EXPECT_TRUE(loader.errorString().contains(QLatin1String(c.refusal))) << loader.errorString().toStdString();
    }
}

TEST(PluginLoader, GivesTheObjectAsTheInterfaceAndDestroysItOnUnload) {
    PluginLoader loader;
    ASSERT_TRUE(loader.load(testPlugin())) << loader.errorString().toStdString();
    QuillanePluginInterface* p = loader.plugin();
    EXPECT_EQ(p->pluginVersion(), 1.25);
    // Both sides are compared as plain addresses, which shows that plugin() is the interface part
    // of the same object that instance() returns.
    EXPECT_EQ(static_cast<void*>(p), loader.instance()->qt_metacast(QuillanePluginInterface_iid));
    // QPointer turns null when its object is destroyed, so it can tell after the unload whether
    // the object is gone. The plain pointer p must not be used from then on.
    QPointer<QObject> watch(loader.instance());
    loader.unload();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(loader.plugin(), nullptr);
    // The library makes a new object when asked again.
    ASSERT_TRUE(loader.load(testPlugin()));
    // The second load goes through the same loader, so unload() has to leave it ready for use
    // again.
    EXPECT_NE(loader.plugin(), nullptr);
}

}  // namespace
