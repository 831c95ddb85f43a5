/*
 * Builds small elements with sealed or clear secrets, parses them back and compares what the
 * reader returns with what was saved. A secret travels through saveElement into XML text, through
 * parse into a node, and then through readSealedAttribute, which uses the node's ep mark and the
 * global parameters to choose between opening the value and taking it as it stands. The fixture
 * writes a key configuration before each test and collects log lines, so a test can also check
 * that nothing was reported. Tests that need other keys overwrite that configuration before they
 * save.
 */
#include "secrets/sealed_attribute.h"

#include "main_ui.h"
#include "plugin_config_file.h"
#include "secrets/secret_box.h"

#include <gtest/gtest.h>

namespace {

// Saves an element the way an action's save does: the start tag, its
// secrets, the close.
QString saveElement(const QList<QPair<const char16_t*, QString>>& secrets, const GlobalParameters* gp) {
    // The secrets are written while the start tag is still open, because each one becomes an
    // attribute of it. Closing the tag first would leave them outside the element and the text
    // would no longer parse.
    WideStream out;
    out << u"<Probe version='1'";
    for (const auto& s : secrets) writeSealedAttribute(out, s.first, s.second, gp);
    out << u"/>\n";
    return out.str();
}

XMLNode parse(const QString& text) {
    // The check on the node does not end the test: an empty node is still returned and the
    // caller's own checks then fail as well. The message carries the parser's error and the whole
    // text.
    QString error;
    XMLNode n = XMLNode::parseString(text, &error);
    EXPECT_FALSE(n.isEmpty()) << error.toStdString() << " in " << text.toStdString();
    return n;
}

class SealedAttribute : public ::testing::Test {
protected:
    // The keys must be in place before a test seals anything. Each log line is stored as the level
    // number, a colon and the text, so an entry of level 1 begins with "1:".
    void SetUp() override {
        writeConfig("[secretBox]\nkey1=6B8E3F21\nkey2=D4C09A57\n");
        MainUI::setLogSink([this](LogLevel l, const QString& t) { log << QString::number(int(l)) + ":" + t; });
    }
    // The sink holds a pointer to this fixture, so it has to be taken away before the fixture is
    // destroyed. Otherwise a later log call would write into a dead list.
    void TearDown() override { MainUI::setLogSink(nullptr); }
    void writeConfig(const QByteArray& text) { config.write(text); }
    PluginConfigFile config;
    QStringList log;
    GlobalParameters sealing;  // clearSecrets off
};

TEST_F(SealedAttribute, SealedSaveIsBase64AndLoadsBackEqual) {
    // The texts cover plain ASCII, characters that XML must escape, line breaks and tabs that
    // attribute parsing could turn into blanks, and characters outside ASCII.
    const QString secrets[] = {QStringLiteral("hunter2"), QStringLiteral("it's <b>\"bold\"</b> & more"),
                               QStringLiteral("multi\nline\ttoken"), QStringLiteral("p\u00e4ss\u20ac")};
    for (const QString& secret : secrets) {
        const QString saved = saveElement({{u"password", secret}}, &sealing);
        // A sealed save carries no ep mark; its absence is what tells the reader to open the
        // value.
        EXPECT_FALSE(saved.contains(QLatin1String(" ep="))) << saved.toStdString();
        XMLNode n = parse(saved);
        const QString stored = xmlText(n.getAttribute(u"password"));
        EXPECT_NE(stored, secret);
        const QByteArray raw = QByteArray::fromBase64(stored.toLatin1());
        // Qt's decoder skips characters that are not Base64, so decoding alone proves nothing.
        // Encoding the bytes again and getting the same text does.
        EXPECT_EQ(raw.toBase64(), stored.toLatin1()) << "not Base64: " << stored.toStdString();
        // A sealed value is a 12-byte header followed by whole 16-byte cipher blocks, so 28 and 44
        // bytes fit and 30 do not.
        EXPECT_EQ((raw.size() - 12) % 16, 0);
        EXPECT_EQ(readSealedAttribute(n, u"password", &sealing), secret);
    }
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(SealedAttribute, ClearSavesCarryTheMarkOnceAndReloadUnderAnySwitch) {
    GlobalParameters clear;
    clear.clearSecrets = 1;
    // Saving without global parameters must behave like saving with clearSecrets on, so both
    // savers go through the same checks.
    const GlobalParameters* clearSavers[] = {&clear, nullptr};
    for (const GlobalParameters* saver : clearSavers) {
        const QString saved = saveElement({{u"clientSecret", QStringLiteral("cs'1")}, {u"refreshToken", QStringLiteral("rt<2>")}}, saver);
        // Two secrets are written but the mark may appear once: a second ep attribute in the same
        // start tag would make the XML malformed.
        EXPECT_EQ(saved.count(QLatin1String(" ep='0'")), 1) << saved.toStdString();
        XMLNode n = parse(saved);
        EXPECT_EQ(xmlText(n.getAttribute(u"clientSecret")), QStringLiteral("cs'1"));
        // Read back with the switch off, on, and without global parameters.
        const GlobalParameters* readers[] = {&sealing, &clear, nullptr};
        for (const GlobalParameters* reader : readers) {
            EXPECT_EQ(readSealedAttribute(n, u"clientSecret", reader), QStringLiteral("cs'1"));
            EXPECT_EQ(readSealedAttribute(n, u"refreshToken", reader), QStringLiteral("rt<2>"));
        }
    }
}

TEST_F(SealedAttribute, EmptySecretsAreNotWritten) {
    GlobalParameters clear;
    clear.clearSecrets = 1;
    // An empty secret leaves no attribute and, in the clear save, no ep mark either, so both saves
    // give the same bare element.
    EXPECT_EQ(saveElement({{u"password", QString()}}, &sealing), QStringLiteral("<Probe version='1'/>\n"));
    EXPECT_EQ(saveElement({{u"password", QString()}}, &clear), QStringLiteral("<Probe version='1'/>\n"));
    XMLNode n = parse(QStringLiteral("<Probe version='1'/>"));
    EXPECT_TRUE(readSealedAttribute(n, u"password", &sealing).isEmpty());
    EXPECT_TRUE(readSealedAttribute(n, u"password", &sealing, true).isEmpty());
}

TEST_F(SealedAttribute, ValuesThatDoNotOpen) {
    // What the attribute holds, whether it is taken as written when it does
    // not open, and what the reader gets with the switch off.
    QByteArray otherKeys = encryptSecretWithKeys(QStringLiteral("sealed elsewhere"), 1, 2);
    const struct {
        // Names the row in the failure message, since several rows share the same attribute text
        // and differ in the rule alone.
        const char* what;
        QString attribute;
        // Passed as the last argument of the reader. With false a value that does not open gives
        // an empty text; with true the attribute comes back unchanged, as "abcd" does although its
        // three decoded bytes are too short for a sealed value.
        bool asWritten;
        QString expected;
    } cases[] = {
        {"plain text, not Base64", QStringLiteral("mongodb://u:p@h/db"), false, QString()},
        {"plain text, not Base64, kept", QStringLiteral("mongodb://u:p@h/db"), true, QStringLiteral("mongodb://u:p@h/db")},
        {"Base64 of three bytes", QStringLiteral("abcd"), false, QString()},
        {"Base64 of three bytes, kept", QStringLiteral("abcd"), true, QStringLiteral("abcd")},
        {"sealed with other keys", QString::fromLatin1(otherKeys.toBase64()), false, QString()},
        {"sealed with other keys, kept", QString::fromLatin1(otherKeys.toBase64()), true, QString::fromLatin1(otherKeys.toBase64())},
        {"empty", QString(), true, QString()},
    };
    for (const auto& c : cases) {
        XMLNode n = XMLNode::createElement(QStringLiteral("Probe"));
        n.addAttribute(QStringLiteral("devToken"), c.attribute);
        EXPECT_EQ(readSealedAttribute(n, u"devToken", &sealing, c.asWritten), c.expected) << c.what;
    }
    // A genuine sealed value opens under both rules.
    const QString saved = saveElement({{u"devToken", QStringLiteral("dev-123")}}, &sealing);
    XMLNode n = parse(saved);
    EXPECT_EQ(readSealedAttribute(n, u"devToken", &sealing, true), QStringLiteral("dev-123"));
    EXPECT_EQ(readSealedAttribute(n, u"devToken", &sealing, false), QStringLiteral("dev-123"));
    EXPECT_TRUE(log.isEmpty()) << "reading never logs";
}

TEST_F(SealedAttribute, MarkAndSwitchDecideClearReading) {
    // An ep of '0' or 'false' marks the value as clear even when the switch is off. Without such a
    // mark the reader's parameters decide: clearSecrets on, or no parameters, takes the text as it
    // stands, and otherwise it must open as a sealed value.
    GlobalParameters clear;
    clear.clearSecrets = 1;
    const struct {
        const char* xml;
        const GlobalParameters* gp;
        QString expected;
    } cases[] = {
        {"<Probe token='plain'/>", &clear, QStringLiteral("plain")},
        {"<Probe token='plain'/>", nullptr, QStringLiteral("plain")},
        {"<Probe token='plain' ep='0'/>", &sealing, QStringLiteral("plain")},
        {"<Probe token='plain' ep='false'/>", &sealing, QStringLiteral("plain")},
        // Saved in clear by a save that wrote no mark: taken for sealed, and
        // it does not open.
        {"<Probe token='plain'/>", &sealing, QString()},
        {"<Probe token='plain' ep='1'/>", &sealing, QString()},
    };
    for (const auto& c : cases) {
        XMLNode n = parse(QString::fromLatin1(c.xml));
        EXPECT_EQ(readSealedAttribute(n, u"token", c.gp), c.expected) << c.xml;
    }
}

TEST_F(SealedAttribute, WithoutKeySettingsNothingIsStoredInClear) {
    // Replaces the keys that SetUp wrote, so sealing has nothing to work with. The save must then
    // drop the attribute and not fall back to clear text.
    writeConfig("[secretBox]\nkey1=\nkey2=\n");
    const QString saved = saveElement({{u"password", QStringLiteral("hunter2")}}, &sealing);
    EXPECT_EQ(saved, QStringLiteral("<Probe version='1'/>\n"));
    EXPECT_FALSE(saved.contains(QLatin1String("hunter2")));
    // Stops the test here if nothing was logged, because last() on an empty list is not allowed.
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("1:ERROR: the secret 'password' could not be sealed"))) << log.last().toStdString();
}

}  // namespace
