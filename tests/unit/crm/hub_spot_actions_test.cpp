// Saving and loading the HubSpot actions: only what differs from the
// defaults is written, the refresh token is sealed, and a saved element
// builds an equal action again.
#include "hub_spot_read.h"
#include "hub_spot_write.h"

#include "main_ui.h"
#include "plugin_config_file.h"
#include "saved_element.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Gives the tests a configuration with the box keys and a GlobalParameters object. Actions built
// with &sealing write the token sealed; the tests that pass nullptr do without it.
class HubSpotSave : public ::testing::Test {
protected:
    void SetUp() override {
        config.write("[secretBox]\nkey1=1A2B3C4D\nkey2=5E6F7081\n");
        // The sink is set through a static call and so outlives the test. It swallows log lines
        // here, and TearDown has to take it out again.
        MainUI::setLogSink([](LogLevel, const QString&) {});
    }
    void TearDown() override { MainUI::setLogSink(nullptr); }
    PluginConfigFile config;
    GlobalParameters sealing;
};

// An empty node makes the action start from its defaults, so none of the listed attributes may
// show up in the saved text.
TEST_F(HubSpotSave, ReadDefaultsWriteNothing) {
    HubSpotRead r(XMLNode::emptyNode(), nullptr);
    const QString text = saved(r);
    for (const char* attr : {"selectedFields", "paramLimit", "userFilter", "assocs", "colID", "formGUID", "contactVID",
                             "truncateError", "selectedTableName", "nRetry", "timeOut", "debug", "token", "mainjob"})
        EXPECT_FALSE(text.contains(QString::fromLatin1(attr) + QLatin1Char('='))) << attr << " in " << text.toStdString();
    // The element closes itself, so it has no child elements either.
    EXPECT_TRUE(text.endsWith(QStringLiteral("/>\n")));
    // Pins the length of the built-in filter; a change to that text shows up here.
    EXPECT_EQ(HubSpotRead::defaultUserFilter().size(), 130);
    EXPECT_EQ(r.inputPinCount, 2);
    EXPECT_EQ(r.category, 1);
}

// Goes through load, save, load and save again. The first save must hide the token, the second
// load must restore the fields, and the second save must match the first.
TEST_F(HubSpotSave, ReadRoundTripWithSealedToken) {
    // The values differ from the defaults so that they are written. The &quot; entities are
    // resolved by the parser, which is why userFilter is compared with plain quotes further down.
    HubSpotRead r(parse(QStringLiteral(
                      "<HubSpotRead job='2' filterType='2' selectedFields='email' paramLimit='250' "
                      "userFilter='{&quot;filters&quot;:[]}' assocs='company' colID='cid' assocTable='companies|x' "
                      "truncateError='0' selectedTableName='deals' token='refresh-me' curlParam='--http1.1' "
                      "nRetry='2' timeOut='9' debug='2' ep='0'/>")),
                  &sealing);
    EXPECT_EQ(r.outputPinCount, 2);
    const QString text = saved(r);
    EXPECT_FALSE(text.contains(QStringLiteral("refresh-me"))) << text.toStdString();
    // Zero has to be written out here: an attribute left out would load as the default, and the
    // setting would be lost.
    EXPECT_TRUE(text.contains(QStringLiteral(" truncateError='0'")));
    // The second action gets the same sealing object, as it has to open what the first one sealed.
    HubSpotRead back(parse(text), &sealing);
    EXPECT_EQ(back.client.token, QStringLiteral("refresh-me"));
    EXPECT_EQ(back.job, 2);
    EXPECT_EQ(back.filterType, 2);
    EXPECT_EQ(back.selectedFields, QStringLiteral("email"));
    EXPECT_EQ(back.paramLimit, QStringLiteral("250"));
    EXPECT_EQ(back.userFilter, QStringLiteral("{\"filters\":[]}"));
    EXPECT_EQ(back.assocs, QStringLiteral("company"));
    EXPECT_EQ(back.colID, QStringLiteral("cid"));
    EXPECT_EQ(back.assocTable, QStringLiteral("companies|x"));
    EXPECT_EQ(back.truncateError, 0);
    EXPECT_EQ(back.client.selectedTableName, QStringLiteral("deals"));
    EXPECT_EQ(back.client.curlParam, QStringLiteral("--http1.1"));
    EXPECT_EQ(back.client.nRetry, 2);
    EXPECT_EQ(back.client.timeOut, 9);
    EXPECT_EQ(back.client.debug, 2);
    // A new seal of the same token differs; everything else is the same.
    const QRegularExpression sealedToken(QStringLiteral(" token='[^']*'"));
    // The sealed value is cut from both texts before they are compared. QString(text) makes a copy
    // because remove() changes the string it works on and text is const.
    EXPECT_EQ(saved(back).remove(sealedToken), QString(text).remove(sealedToken));
}

// Checks the write action in three states: with fields set, with defaults, and with mjob set,
// which changes the version that is saved.
TEST_F(HubSpotSave, WriteRoundTripAndVersions) {
    HubSpotWrite w(parse(QStringLiteral("<HubSpotWrite job='3' key='cid' writeAllRows='0' writeAllColumns='0' "
                                        "testCol='go' testValue='y' prefix='hs_' deleteByEmail='1' sleep='90'>"
                                        "<Fields><s v='email'/><s v='first name'/></Fields></HubSpotWrite>")),
                   nullptr);
    const QString text = saved(w);
    // Without mjob the version is 2.88; the last action of this test has mjob='1' and must save
    // 3.1.
    EXPECT_TRUE(text.contains(QStringLiteral("version='2.88'"))) << text.toStdString();
    // The field list is a child element, so the action needs a closing tag here, unlike
    // HubSpotRead with its defaults.
    EXPECT_TRUE(text.endsWith(QStringLiteral("</Fields>\n</HubSpotWrite>\n")));
    HubSpotWrite back(parse(text), nullptr);
    EXPECT_EQ(back.job, 3);
    EXPECT_EQ(back.key, QStringLiteral("cid"));
    EXPECT_EQ(back.writeAllRows, 0);
    EXPECT_EQ(back.writeAllColumns, 0);
    EXPECT_EQ(back.testCol, QStringLiteral("go"));
    EXPECT_EQ(back.testValue, QStringLiteral("y"));
    EXPECT_EQ(back.prefix, QStringLiteral("hs_"));
    EXPECT_EQ(back.deleteByEmail, 1);
    EXPECT_EQ(back.sleep, 90);
    // Order counts in this comparison, and the blank inside a field name must come through.
    EXPECT_EQ(back.Fields, (QStringList{QStringLiteral("email"), QStringLiteral("first name")}));

    HubSpotWrite plain(XMLNode::emptyNode(), nullptr);
    const QString defaults = saved(plain);
    EXPECT_FALSE(defaults.contains(QStringLiteral("prefix=")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("key=")));
    // The Fields element is written for an empty list as well, whereas prefix and key are left out
    // at their defaults.
    EXPECT_TRUE(defaults.contains(QStringLiteral("<Fields>")));
    HubSpotWrite form(parse(QStringLiteral("<HubSpotWrite mjob='1'/>")), nullptr);
    EXPECT_TRUE(saved(form).contains(QStringLiteral("version='3.1'")));
    EXPECT_TRUE(saved(form).contains(QStringLiteral(" mjob='1'")));
}

TEST(HubSpotWriteValue, ControlCharactersEscaped) {
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {QStringLiteral("a\"b\\c"), QStringLiteral("a\\\"b\\\\c")},
        {QStringLiteral("tab\there"), QStringLiteral("tab\\there")},
        {QStringLiteral("l1\nl2\r"), QStringLiteral("l1\\nl2\\r")},
        {QString(QChar(1)), QStringLiteral("\\u0001")},
        {QStringLiteral("\u00e9\u20ac"), QStringLiteral("\u00e9\u20ac")},
    };
    for (const Case& c : cases) EXPECT_EQ(HubSpotWrite::jsonValue(c.in), c.out) << c.in.toStdString();
}

}  // namespace
