// The plug-in as the host sees it: loaded from the built module, through
// its two entry points.
#include "action_item.h"
#include "plugin_interface.h"

#include <QObject>
#include <dlfcn.h>
#include <QHash>
#include <gtest/gtest.h>

namespace {

// Opens the built plug-in library, calls its two exported functions and checks the object it hands
// out: its lifetime, its casts, its version and the actions its factory builds. The library is
// opened on first use, and the tests share that handle, which stays open. The plug-in object is
// shared too, and one test deletes it, so each test asks the entry point for the object again
// instead of keeping a pointer from elsewhere.
struct Module {
    void* handle = nullptr;
    QObject* (*instance)() = nullptr;
    const char* (*verification)() = nullptr;
    Module() {
        // RTLD_NOW resolves the library's functions at once, so a missing one gives a null handle
        // here and not a crash in a later call. RTLD_LOCAL keeps its symbols out of the global
        // scope, so they are looked up through the handle.
        handle = dlopen(QUILLANE_BIN_DIR "/libquillane-cloud.so", RTLD_NOW | RTLD_LOCAL);
        // After a failed open both function pointers stay null, and ExportsBothEntryPoints reports
        // the reason from dlerror().
        if (!handle) return;
        instance = reinterpret_cast<QObject* (*)()>(dlsym(handle, "qt_plugin_instance"));
        verification = reinterpret_cast<const char* (*)()>(dlsym(handle, "qt_plugin_query_verification_data"));
    }
};

Module& module() {
    static Module m;
    return m;
}

QuillanePluginInterface* plugin() {
    // The cast asks the object for the interface by its id and gives null if the object does not
    // have it. The callers check for that before using the result.
    return qobject_cast<QuillanePluginInterface*>(module().instance());
}

TEST(PluginModule, ExportsBothEntryPoints) {
    ASSERT_NE(module().handle, nullptr) << dlerror();
    ASSERT_NE(module().instance, nullptr);
    ASSERT_NE(module().verification, nullptr);
    EXPECT_STREQ(module().verification(),
                 "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.7\ndebug=false\nbuildkey=" QUILLANE_QT_BUILD_KEY);
}

TEST(PluginModule, InstanceIsKeptAndRecreatedAfterDeletion) {
    QObject* a = module().instance();
    QObject* b = module().instance();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    delete a;  // the guard reads null now
    // The new object is not compared with the deleted one, because the allocator may give it the
    // same address.
    QObject* c = module().instance();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, module().instance());
    // The destructor is reached through the interface base as well.
    delete qobject_cast<QuillanePluginInterface*>(c);
    QObject* d = module().instance();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, module().instance());
}

TEST(PluginModule, MetaObjectCasts) {
    QObject* o = module().instance();
    // The interface is a second base beside QObject and may lie at another address than o. The
    // results are therefore compared with plugin(), not with o.
    void* full = o->qt_metacast("QuillanePluginInterface/1.0");
    void* bare = o->qt_metacast("QuillanePluginInterface");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full, bare);
    EXPECT_EQ(full, static_cast<void*>(plugin()));
    EXPECT_NE(o->qt_metacast("QuillanePluginCloud"), nullptr);
    // The version is part of the id, so asking for 2.0 must give null even though the class name
    // before it matches.
    EXPECT_EQ(o->qt_metacast("QuillanePluginInterface/2.0"), nullptr);
    EXPECT_EQ(o->qt_metacast(nullptr), nullptr);
    EXPECT_NE(o->qt_metacast("QObject"), nullptr);
    EXPECT_STREQ(o->metaObject()->className(), "QuillanePluginCloud");
}

TEST(PluginModule, VersionAndPassiveOperations) {
    QuillanePluginInterface* p = plugin();
    ASSERT_NE(p, nullptr);
    // 3.68 has no exact binary form, so this passes only if the plug-in returns the very double
    // this literal becomes.
    EXPECT_EQ(p->pluginVersion(), 3.68);
    EXPECT_EQ(p->settingsPage(), nullptr);
    EXPECT_EQ(p->pluginIcon(), nullptr);
    EXPECT_EQ(p->releaseXmlNode(XMLNode::createElement("A")), nullptr);
    p->aboutToUnload();
}

TEST(PluginFactory, IndexesOutsideTheTableYieldNothing) {
    QuillanePluginInterface* p = plugin();
    ASSERT_NE(p, nullptr);
    // Valid indexes run from 0 to 24, so 25 is the first one past the end. The negative values
    // catch a check that tests only the upper bound.
    for (int index : {25, 26, -1, -25, 1 << 30}) EXPECT_EQ(p->createAction(index, 0), nullptr) << index;
}

TEST(PluginFactory, BuiltActionsCarryTheirTypeNameAndDefaults) {
    // The position in this table is the index given to createAction(), so the order matters.
    static const char* const names[25] = {
        "GMailGet",        "GmailSend",      "GoogleAnalytics", "GoogleAds",    "PowerBI",
        "getMailOffice",   "sendMailOffice", "SalesforceIn",    "SalesforceOut", "SharepointList",
        "SharepointFileDownload", "SharepointUpload", "AzureAddContact", "OdooRead", "OdooWrite",
        "DynamicsCRMGet",  "DynamicsCRMSend", "Linkedin",       "Facebook",     "Instagram",
        "MongoDBRead",     "MongoDBWrite",   "HubSpotRead",     "HubSpotWrite", "YoutubeAnalytics"};
    QuillanePluginInterface* p = plugin();
    ASSERT_NE(p, nullptr);
    for (int index = 0; index < 25; ++index) {
        ActionItem* a = p->createAction(index, 0);
        if (!a) continue;  // not built in this plug-in
        EXPECT_STREQ(a->getName(), names[index]) << index;
        EXPECT_EQ(a->globalParameters, nullptr);
        // A save of a fresh action holds only the common attributes.
        WideStream out;
        a->saveParameters(out, QString::fromUtf8(a->getName()));
        XMLNode saved = XMLNode::parseString(out.str());
        ASSERT_FALSE(saved.isEmpty()) << names[index] << ": " << out.str().toStdString();
        EXPECT_EQ(saved.name(), QString::fromUtf8(names[index]));
        // Some actions always write their lists, defaults or not.
        static const QHash<QString, QStringList> alwaysWritten = {
            {"GoogleAnalytics", {"selectedDim", "selectedMet"}},
            {"GoogleAds", {"selectedSegments", "selectedMetrics"}},
            {"YoutubeAnalytics", {"segments", "metrics"}},
        };
        // An attribute other than version and ep must be listed for this action. For an action
        // without an entry value() gives an empty list, so a default that gets written fails here.
        for (int k = 0; k < saved.nAttribute(); ++k)
            EXPECT_TRUE(saved.attributeName(k) == "version" || saved.attributeName(k) == "ep" ||
                        alwaysWritten.value(QString::fromUtf8(names[index])).contains(saved.attributeName(k)))
                << names[index] << " saves " << saved.attributeName(k).toStdString();
        // create() on a factory-built action yields an independent one.
        GlobalParameters gp;
        // The new action is given the address of gp, so it is deleted before gp goes out of scope
        // at the end of the pass.
        ActionItem* b = a->create(saved, &gp);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        EXPECT_STREQ(b->getName(), names[index]);
        EXPECT_FALSE(b->reset());
        // The second call checks that an action already reset can be reset again without reporting
        // an error.
        EXPECT_FALSE(b->reset());
        delete b;
        // The first action is used once more after the second is deleted, which would go wrong if
        // the two shared what they own.
        EXPECT_FALSE(a->reset());
        delete a;
    }
}

}  // namespace
