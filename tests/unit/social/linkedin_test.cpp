// Linkedin: the pivot list, the relay's state and the authorization address
// with values that would break them unencoded, what a save writes, the
// private sign-in page, and the login's deadline and stop over an injected
// clock and sleep (in process, over a scripted curl and a browser that
// waits until it is ended).
#include "linkedin.h"
#include "login_redirect_page.h"

#include "scripted_curl.h"
#include "browser.h"
#include "platform.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// The parse error is dropped, so a malformed element is not reported here; it shows only in the
// checks that use the resulting node.
XMLNode element(const QString& text) {
    QString error;
    return XMLNode::parseString(text, &error);
}

QString saved(Linkedin& a) {
    WideStream out;
    a.saveParameters(out, QStringLiteral("Linkedin"));
    return out.str();
}

// A browser that waits until it is ended; its process id in "pid".
class WaitingBrowser {
public:
    // Writes a shell script and names it in QUILLANE_BROWSER, so it must exist before a login
    // starts its browser. The script records its own process id and then uses exec, so the
    // sleeping process keeps the id in the file, and a test that ends that id ends the sleep
    // itself.
    WaitingBrowser() {
        const QString script = dir.filePath(QStringLiteral("browser"));
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\necho $$ > '" + dir.filePath(QStringLiteral("pid")).toUtf8() + "'\nexec sleep 60\n");
        // Closing flushes the script text, so the whole script is on disk before anything runs it.
        f.close();
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("QUILLANE_BROWSER", script.toLocal8Bit());
    }
    // Only the variable is taken back. A browser still running is not ended here, so a test that
    // expects it to stay open has to end it, or the sleep lasts out its 60 seconds.
    ~WaitingBrowser() { qunsetenv("QUILLANE_BROWSER"); }
    // The process id the browser wrote, 0 when it never started.
    long long pid() const {
        QFile f(dir.filePath(QStringLiteral("pid")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    }
    QTemporaryDir dir;
};

// A clock that only the injected sleep moves; a hook may act on a pause.
struct VirtualTime {
    uint64_t now = 0;
    std::vector<unsigned> sleeps;
    std::function<void(size_t)> onSleep;
    // Both functions capture this object, so it has to outlive each login that reads the clock or
    // pauses. Time stands still between pauses, which makes the number of polls exact and lets a
    // two-minute wait finish at once.
    VirtualTime() {
        platform::setClockFunction([this] { return now; });
        platform::setSleepFunction([this](unsigned ms) {
            sleeps.push_back(ms);
            now += ms;
            // The hook runs after the pause is recorded and the clock moved, and gets the count of
            // pauses so far, from 1. What it changes is therefore in place when the code under
            // test wakes up.
            if (onSleep) onSleep(sleeps.size());
        });
    }
    ~VirtualTime() {
        // Takes the injected functions off again, since they would otherwise point at a destroyed
        // object in the tests that follow.
        platform::setClockFunction(nullptr);
        platform::setSleepFunction(nullptr);
    }
};

}  // namespace

TEST(Linkedin, PivotPositions) {
    const QStringList& names = Linkedin::pivotNames();
    ASSERT_EQ(names.size(), 19);
    EXPECT_EQ(names.first(), QStringLiteral("COMPANY"));
    EXPECT_EQ(names.last(), QStringLiteral("MEMBER_COMPANY"));
    // Each name must lead back to its own position, which also rules out duplicates: a repeated
    // name could not give two different indexes.
    for (int i = 0; i < names.size(); ++i) EXPECT_EQ(Linkedin::pivotIndex(names[i]), i) << names[i].toStdString();
    EXPECT_EQ(Linkedin::pivotIndex(QStringLiteral("CARD_INDEX")), 10);
    EXPECT_EQ(Linkedin::pivotIndex(QStringLiteral("MEMBER_COMPANY_SIZE")), 11);
    // Exact case: anything else counts as the first.
    for (const char* other : {"campaign", "CAMPAIGN ", "", "(empty)"})
        EXPECT_EQ(Linkedin::pivotIndex(QString::fromLatin1(other)), 0) << other;
}

TEST(Linkedin, StateAndAuthorizationAddressKeepEachValueWhole) {
    // The state is id, caret and secret, percent-encoded as UTF-8 bytes. The joining caret becomes
    // %5E, so a secret that starts with a caret gives %5E%5E, and é becomes %C3%A9. Letters,
    // digits and the marks - . _ ~ stay as they are.
    const struct {
        const char* id;
        const char* secret;
        const char* state;
    } cases[] = {
        {"77abcdefgh1234", "WPL_AP1.s3cr3t-Value_x~", "77abcdefgh1234%5EWPL_AP1.s3cr3t-Value_x~"},
        {"id&scope=x", "a\"b\\c", "id%26scope%3Dx%5Ea%22b%5Cc"},
        {"line\nbreak", "^caret #1", "line%0Abreak%5E%5Ecaret%20%231"},
        {"\xc3\xa9", "s", "%C3%A9%5Es"},
    };
    for (const auto& c : cases) {
        const QString state = linkedin::relayState(QString::fromUtf8(c.id), QString::fromUtf8(c.secret));
        EXPECT_EQ(state, QString::fromLatin1(c.state)) << c.id;
        // The state goes in already encoded and must be appended unchanged; a second encoding
        // would turn %5E into %255E.
        EXPECT_EQ(linkedin::relayAddress(QStringLiteral("relay.test"), "LIgetToken.php", state),
                  QStringLiteral("https://relay.test/oauth/LIgetToken.php?state=") + QLatin1String(c.state));
    }
    // Here the client id is encoded by the function, id&x=1 becoming id%26x%3D1, while the state
    // is again taken as already encoded. The redirect address is encoded whole, slashes and colon
    // included, so that it stays one parameter.
    EXPECT_EQ(linkedin::authorizationAddress(QStringLiteral("relay.test"), QStringLiteral("id&x=1"),
                                             QStringLiteral("S%5ET")),
              QStringLiteral("https://www.linkedin.com/oauth/v2/authorization?response_type=code&redirect_uri="
                             "https%3A%2F%2Frelay.test%2Foauth%2FLiGetNewToken.php&client_id=id%26x%3D1"
                             "&scope=r_ads%20r_ads_reporting&state=S%5ET"));
}

TEST(Linkedin, DatePartsAndGranularity) {
    // Day and month carry no leading zero: 9 February gives day=9 and month=2.
    EXPECT_EQ(linkedin::datePart("start", QDate(2024, 2, 9)),
              QStringLiteral("&dateRange.start.day=9&dateRange.start.month=2&dateRange.start.year=2024"));
    EXPECT_EQ(linkedin::datePart("end", QDate(2024, 12, 31)),
              QStringLiteral("&dateRange.end.day=31&dateRange.end.month=12&dateRange.end.year=2024"));
    const char* names[] = {"ALL", "DAILY", "MONTHLY", "YEARLY", "ALL"};
    // The table is shifted by one so that it can start at -1: 0, 1 and 2 give DAILY, MONTHLY and
    // YEARLY, and the values just outside that range, -1 and 3, both give ALL.
    for (int g = -1; g <= 3; ++g) EXPECT_EQ(linkedin::granularityName(g), QLatin1String(names[g + 1])) << g;
    // No text means no fields, not one empty field, while an empty piece between two separators is
    // kept in its place.
    EXPECT_TRUE(linkedin::splitFields(QString()).isEmpty());
    EXPECT_EQ(linkedin::splitFields(QStringLiteral("a;;b")), (QVector<QString>{"a", "", "b"}));
}

TEST(Linkedin, SaveWritesChangedParametersInOrder) {
    GlobalParameters clear;
    // With this set the secret is written readable, marked by ep='0', so the expected text can be
    // compared literally.
    clear.clearSecrets = 1;
    Linkedin a(element(QStringLiteral("<Linkedin selectedFields=\"a'b;c&amp;d\" groupby1='SHARE' groupby2='CREATIVE' "
                                      "groupby3='CONVERSION' colCampaignId='Id' startDate='${s}' endDate='2024-02-01' "
                                      "dateX='30' timeGranularity='3' dateInputMethod='1' userParams='x=1' "
                                      "clientId='cid' clientSecret='sec' curlParam='--http1.1' nRetry='0' "
                                      "killBrowser='1'/>")),
               &clear);
    const QString text = saved(a);
    // The whole tail is compared, so a changed order or an extra attribute fails. The input has no
    // ep; the save adds it just before clientSecret. The apostrophe, bare in the double-quoted
    // input, has to come out as &apos; because the save quotes with apostrophes.
    EXPECT_TRUE(text.endsWith(QStringLiteral(
        " selectedFields='a&apos;b;c&amp;d' groupby1='SHARE' groupby2='CREATIVE' groupby3='CONVERSION'"
        " colCampaignId='Id' startDate='${s}' endDate='2024-02-01' dateX='30' timeGranularity='3'"
        " dateInputMethod='1' userParams='x=1' clientId='cid' ep='0' clientSecret='sec' curlParam='--http1.1'"
        " nRetry='0' killBrowser='1'/>\n")))
        << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("<Linkedin version='2.3' selectedFields="))) << text.toStdString();

    Linkedin defaults(XMLNode::emptyNode(), nullptr);
    const QString plain = saved(defaults);
    // The blank before and the equals sign after each name make the search match whole attribute
    // names only.
    for (const char* name : {"selectedFields", "groupby1", "groupby2", "groupby3", "colCampaignId", "startDate",
                             "endDate", "dateX", "timeGranularity", "dateInputMethod", "userParams", "clientId",
                             "clientSecret", "curlParam", "nRetry", "killBrowser"})
        EXPECT_FALSE(plain.contains(QStringLiteral(" %1=").arg(QLatin1String(name)))) << name;
}

TEST(Linkedin, SecretIsSealedAndOpensAgain) {
    ScriptedCurl curl;  // its configuration holds the box's key words
    GlobalParameters sealing;
    // ep='0' says the value is in clear, so it is taken as it stands; the save below then has to
    // seal it, as clearSecrets is left at its default.
    Linkedin a(element(QStringLiteral("<Linkedin ep='0' clientSecret='my secret'/>")), &sealing);
    const QString text = saved(a);
    EXPECT_FALSE(text.contains(QStringLiteral("my secret"))) << text.toStdString();
    const QString xml = text.mid(text.indexOf(QStringLiteral("<Linkedin")));
    Linkedin b(element(xml), &sealing);
    EXPECT_EQ(b.clientSecret, QStringLiteral("my secret"));
    // A secret an earlier save wrote in clear does not open: taken as written.
    Linkedin c(element(QStringLiteral("<Linkedin clientSecret='WPL_AP1.plain'/>")), &sealing);
    EXPECT_EQ(c.clientSecret, QStringLiteral("WPL_AP1.plain"));
}

TEST(LoginRedirectPage, PrivateFileRemovedWithTheObject) {
    QString path;
    {
        // The inner block ends the page's life before the last two checks, which need its
        // destructor to have run; only the path is carried out.
        LoginRedirectPage page;
        ASSERT_TRUE(page.write(QStringLiteral("https://x.test/a?b=1&c=\"<d>\"")));
        path = page.path();
        const QFileInfo file(path);
        // Qt reports owner bits beside the user, group and other bits. The mask leaves the owner
        // bits out, and equality then proves that group and others have no access.
        EXPECT_EQ(file.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        EXPECT_EQ(QFile::permissions(file.absolutePath()) & 0x0777,
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray html = f.readAll();
        // The ampersand, quotes and angle brackets must be escaped, or the quote in the address
        // would end the attribute early.
        EXPECT_TRUE(html.contains("content=\"0;url=https://x.test/a?b=1&amp;c=&quot;&lt;d&gt;&quot;\"")) << html.constData();
        EXPECT_TRUE(html.contains("href=\"https://x.test/a?b=1&amp;c=&quot;&lt;d&gt;&quot;\""));
    }
    EXPECT_FALSE(QFile::exists(path));
    // The directory goes as well as the file.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath()));
}

TEST(LinkedinLogin, DeadlineCountsThePauses) {
    ScriptedCurl curl;
    curl.answer(0, "{}");  // the relay holds no token, and none comes
    WaitingBrowser browser;
    VirtualTime time;
    GlobalParameters gp;
    gp.clearSecrets = 1;
    LogCapture log;
    Linkedin a(element(QStringLiteral("<Linkedin clientId='cid' clientSecret='sec' killBrowser='1'/>")), &gp);
    EXPECT_EQ(a.requestToken(), 1);
    // 4 s, then 1 s a poll: the 117th poll is the first past 120 s.
    ASSERT_EQ(time.sleeps.size(), 118u);
    EXPECT_EQ(time.sleeps.front(), 4000u);
    // One request goes out before any pause, then one after each 1 s pause.
    EXPECT_EQ(curl.runs(), 1 + 117);
    // Run 2 is the first poll. Its address reaches curl as a configuration line on standard input,
    // with the state in its encoded form.
    EXPECT_EQ(curl.input(2), QByteArray("url = \"https://relay.test/oauth/LiGetToken.php?state=cid%5Esec\"\n"));
    EXPECT_EQ(log.texts(), (QStringList{"LinkedIn: Requesting new AccessToken",
                                        "LinkedIn: Interactive request for new AccessToken",
                                        "Took too long to login\n"}));
    EXPECT_EQ(gp.runState, 5);
    // The browser it started was ended.
    const long long pid = browser.pid();
    // Stops the test if the browser never wrote its id, since the check below means nothing for
    // process 0.
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(platform::processTreeRunning(pid));
}

TEST(LinkedinLogin, StopWhilePollingLeavesTheBrowserOpen) {
    ScriptedCurl curl;
    curl.answer(0, "{}");
    WaitingBrowser browser;
    VirtualTime time;
    GlobalParameters gp;
    gp.clearSecrets = 1;
    // The third pause is the one before the second poll, so the stop arrives while the login
    // sleeps.
    time.onSleep = [&gp](size_t n) {
        if (n == 3) gp.runState = 3;
    };
    LogCapture log;
    Linkedin a(element(QStringLiteral("<Linkedin clientId='cid' clientSecret='sec' killBrowser='1'/>")), &gp);
    EXPECT_EQ(a.requestToken(), 1);
    EXPECT_EQ(time.sleeps, (std::vector<unsigned>{4000, 1000, 1000}));
    // The first request and one poll: the stop is noticed after the pause and before another
    // request is sent.
    EXPECT_EQ(curl.runs(), 2);
    EXPECT_EQ(log.texts(), (QStringList{"LinkedIn: Requesting new AccessToken",
                                        "LinkedIn: Interactive request for new AccessToken"}));
    // The stop keeps its own state and is not overwritten by the 5 of a timed-out login.
    EXPECT_EQ(gp.runState, 3);
    const long long pid = browser.pid();
    ASSERT_GT(pid, 0);
    // The browser stays even though killBrowser is set, unlike after the deadline.
    EXPECT_TRUE(platform::processTreeRunning(pid));
    EXPECT_TRUE(platform::endProcessTree(pid));
}

TEST(LinkedinLogin, TokenHeldBeforeDoesNotEndTheLogin) {
    ScriptedCurl curl;
    // The first request and two polls bring the token already held, so the login must compare
    // values and not just look for a token. Only run 4, the third poll, differs and ends it, which
    // gives the 4 s pause and three of 1 s.
    curl.answer(1, R"({"access_token":"OLD","expires_in":5})");
    curl.answer(2, R"({"access_token":"OLD"})");
    curl.answer(3, R"({"access_token":"OLD"})");
    curl.answer(4, R"({"access_token":"NEW"})");
    WaitingBrowser browser;
    VirtualTime time;
    GlobalParameters gp;
    gp.clearSecrets = 1;
    LogCapture log;
    Linkedin a(element(QStringLiteral("<Linkedin clientId='cid' clientSecret='sec'/>")), &gp);
    a.accessToken = QStringLiteral("OLD");
    EXPECT_EQ(a.requestToken(), 0);
    EXPECT_EQ(a.accessToken, QStringLiteral("NEW"));
    EXPECT_EQ(time.sleeps, (std::vector<unsigned>{4000, 1000, 1000, 1000}));
    EXPECT_EQ(gp.runState, 2);
    // Without killBrowser the browser stays.
    const long long pid = browser.pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(platform::endProcessTree(pid));
}
