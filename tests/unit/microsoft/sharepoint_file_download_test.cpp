// SharepointFileDownload's own logic: the clean-up of remote paths, the
// content address (and the paths it refuses), and the saved parameters with
// the connection's after them.
#include "sharepoint_file_download.h"

#include "cell_format.h"
#include "host_util.h"
#include "row_buffer.h"
#include "scripted_curl.h"
#include "table_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Backslashes become slashes, and at most one slash is taken from each end, so "//a.txt" keeps
// one. That leftover marks an empty name, which contentUrl refuses.
TEST(SharepointDownloadPaths, RemotePathCleanUp) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"\\Shared Documents\\Q1\\report 1.pdf", "Shared Documents/Q1/report 1.pdf"},
        {"/a/b.txt/", "a/b.txt"},
        {"//a.txt", "/a.txt"},
        {"a.txt//", "a.txt/"},
        {"/", ""},
        {"", ""},
        {"\\", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SharepointFileDownload::cleanRemotePath(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Segments are encoded one by one as UTF-8, with the slashes between them kept. Nothing is decoded
// first, unlike in a site address: a "%2F" in a file name becomes "%252F" and cannot turn into a
// separator. Whole segments of "." or ".." are refused, while "a..b", "..x" and ".y" are ordinary
// names.
TEST(SharepointDownloadPaths, ContentAddress) {
    // tail null: refused, as curl would fold the name into another address
    // (and, naming the local file, the path would leave the working folder).
    struct Case { const char* path; const char* tail; };
    const Case cases[] = {
        {"Shared Documents/Q1/report 1.pdf", "root:/Shared%20Documents/Q1/report%201.pdf:/content"},
        {"r\u00e9sum\u00e9 #1?.txt", "root:/r%C3%A9sum%C3%A9%20%231%3F.txt:/content"},
        {"100%/a+b&c.txt", "root:/100%25/a%2Bb%26c.txt:/content"},
        {"a%2Fb.txt", "root:/a%252Fb.txt:/content"},
        {"a..b/..x/.y", "root:/a..b/..x/.y:/content"},
        {"Q1/../../../../../../me/drive/root", nullptr},
        {"../a.txt", nullptr},
        {"a/..", nullptr},
        {"./a.txt", nullptr},
        {"/a.txt", nullptr},  // "//a.txt" cleaned
        {"a//b.txt", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // A marker value, which shows that a refused path leaves the output untouched.
        QString url = QStringLiteral("unchanged");
        const bool made = SharepointFileDownload::contentUrl(QStringLiteral("h,1,2"), QStringLiteral("b!x"),
                                                            QString::fromUtf8(c.path), &url);
        EXPECT_EQ(made, c.tail != nullptr) << c.path;
        EXPECT_EQ(url, c.tail ? QStringLiteral("https://graph.microsoft.com/v1.0/sites/h,1,2/drives/b!x/") +
                                    QString::fromUtf8(c.tail)
                              : QStringLiteral("unchanged"))
            << c.path;
    }
}

// The text is returned from its first blank on, without the element name. The blank is kept, so a
// search for " name=" also finds the first attribute.
QString saveOf(SharepointFileDownload& a) {
    WideStream out;
    a.saveParameters(out, QString());
    const QString text = out.str();
    // What follows the host's common attributes.
    return text.mid(text.indexOf(QLatin1Char(' ')));
}

TEST(SharepointDownloadSettings, DefaultsAndSaveOrder) {
    ScriptedCurl curl;
    GlobalParameters gp;
    // With this set, the password is saved as it was given, which the check for password='p' below
    // relies on.
    gp.clearSecrets = 1;
    SharepointFileDownload defaults(XMLNode::emptyNode(), &gp);
    // This names an input column, not a file: the run tests below leave remoteFile unset and
    // supply a column called "filePath".
    EXPECT_EQ(defaults.remoteFile, QStringLiteral("filePath"));
    EXPECT_TRUE(defaults.localFile.isEmpty());
    EXPECT_FALSE(defaults.abortOnError);
    EXPECT_EQ(defaults.category, 1);
    EXPECT_EQ(defaults.inputPinCount, 1);
    // Defaults write nothing of their own after the host's common part.
    WideStream whole;
    defaults.saveParameters(whole, QString());
    // The whole text is fixed, so a new parameter that is written even at its default value would
    // break this check.
    EXPECT_EQ(whole.str(), QStringLiteral("<SharepointFileDownload version='2.99'/>\n"));

    QString error;
    const XMLNode node = XMLNode::parseString(
        QStringLiteral("<SharepointFileDownload remoteFile='r' localFile='l' abortOnError='1' siteName='S' "
                       "password='p' nRetry='0'/>"),
        &error);
    SharepointFileDownload a(node, &gp);
    const QString text = saveOf(a);
    const int remote = text.indexOf(QStringLiteral(" remoteFile='r'"));
    const int local = text.indexOf(QStringLiteral(" localFile='l'"));
    const int abort = text.indexOf(QStringLiteral(" abortOnError='1'"));
    const int site = text.indexOf(QStringLiteral(" siteName='S'"));
    const int retries = text.indexOf(QStringLiteral(" nRetry='0'"));
    // The action's own parameters come first, in this order, and those of the connection follow. A
    // retry count of 0 is written out rather than dropped as unset.
    EXPECT_TRUE(remote >= 0 && remote < local && local < abort && abort < site && site < retries) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" password='p'")));

    // Preset to the opposite of the expected answer, so a call that leaves the flag alone is
    // noticed.
    bool parallel = false;
    EXPECT_EQ(a.canRunInParallel(QString(), &parallel), 0);
    EXPECT_TRUE(parallel);
    // The new action is built from the same node and belongs to the caller, which deletes it.
    // Equal saved texts show that it took over the same settings.
    ActionItem* copy = a.create(node, &gp);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(saveOf(*static_cast<SharepointFileDownload*>(copy)), text);
    delete copy;
}

// A stopped graph: the row in hand is given up and does not claim that its
// file came, and nothing more is requested or reported.
// Rows of the columns "filePath" and "target".
class InputRows : public TableRows {
public:
    InputRows(const QStringList& remote, const QStringList& local)
        : TableRows({"filePath", "target"}, zip(remote, local)) {}

private:
    // Static, as it runs while the base class is still to be constructed. It goes by the length of
    // the first list, so the second must be at least as long.
    static std::vector<QStringList> zip(const QStringList& a, const QStringList& b) {
        std::vector<QStringList> rows;
        for (int i = 0; i < a.size(); ++i) rows.push_back({a[i], b[i]});
        return rows;
    }
};

// The status is the last column, so it is found whatever the number of input columns before it.
QString statusOf(SharepointFileDownload& a) {
    OneRow* out = a.getOutputRowForOutputPin(0);
    return cell::readText(out->col(out->sz() - 1));
}

TEST(SharepointDownloadRun, StoppedGraphGivesUpTheRow) {
    ScriptedCurl curl;
    const QByteArray sites = "{\"@odata.context\":\"x\",\"value\":[{\"id\":\"h,1,2\",\"displayName\":\"Sales\"}]}";
    const QByteArray drives = "{\"@odata.context\":\"x\",\"value\":[{\"id\":\"b!1\",\"name\":\"Documents\"}]}";
    const QString local = curl.path(QStringLiteral("files/a.txt"));
    GlobalParameters gp;
    gp.clearSecrets = 1;
    QString error;
    const XMLNode node = XMLNode::parseString(
        QStringLiteral("<SharepointFileDownload localFile='target' siteName='Sales' appID='a' password='p'/>"), &error);

    {   // Stopped while the first file's runs fail: one run, no final error.
        curl.answer(1, "Success:1|tok");
        curl.answer(2, sites);
        curl.answer(3, drives);
        // Serves the fourth run and would serve any rerun as well: 7 is curl's exit code for a
        // failed connection, and "000" stands where a status would be.
        curl.answer(0, "000", 7);
        SharepointFileDownload a(node, &gp);
        InputRows rows({"a.txt", "b.txt"}, {local, local});
        a.setInputSource(0, &rows);
        a.selectRunFunction();
        LogCapture log;
        // Besides recording the message, this sink stops the graph at the first warning, which
        // falls between the failed run and its rerun.
        MainUI::setLogSink([&](LogLevel l, const QString& t) {
            log.lines.emplace_back(int(l), t);
            gp.runState = 3;
        });
        EXPECT_TRUE(a.runFunction(&a));
        // Token, site, drive and one download attempt: neither a rerun nor the second row's file
        // follows.
        EXPECT_EQ(curl.runs(), 4);
        EXPECT_EQ(log.texts(), QStringList{"cURL Warning: Error code: 7. Retrying..."});
        EXPECT_EQ(statusOf(a), QStringLiteral("ERROR"));
        EXPECT_EQ(a.errorFlag, 0);
        EXPECT_FALSE(QFile::exists(local));
    }
    {   // Stopped between two rows: the next row is made ready but not requested.
        // The state left by the first part has to be put back, because both parts share gp. The
        // scripted curl is shared too, so the answers go on from 5.
        gp.runState = 2;
        curl.answer(5, "Success:1|tok");
        curl.answer(6, sites);
        curl.answer(7, drives);
        curl.answer(8, "200");
        SharepointFileDownload a(node, &gp);
        InputRows rows({"a.txt", "b.txt"}, {local, local});
        a.setInputSource(0, &rows);
        a.selectRunFunction();
        // False means that more rows may follow; the graph is then stopped before the next call.
        EXPECT_FALSE(a.runFunction(&a));
        EXPECT_EQ(statusOf(a), QStringLiteral("OK"));
        EXPECT_TRUE(QFile::exists(local));
        gp.runState = 3;
        LogCapture log;
        EXPECT_TRUE(a.runFunction(&a));
        EXPECT_EQ(curl.runs(), 8);
        EXPECT_TRUE(log.lines.empty());
        // The second row must not carry over the "OK" of the first: its status says that the file
        // did not come.
        EXPECT_EQ(statusOf(a), QStringLiteral("ERROR"));
    }
}

// The start of an error answer that a message shows never holds the token
// in part, even where the cut falls inside it.
TEST(SharepointDownloadRun, ShownAnswerMasksATokenAcrossTheCut) {
    const QByteArray token = "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.fake-token.signature";
    struct Case {
        const char* name;
        const char* code;
        const char* prefix;  // the message up to the answer
    };
    const Case cases[] = {
        {"not found", "itemNotFound", "sharepoint Error: "},
        {"other error", "accessDenied", "ERROR downloading 'a.txt': Error Message:"},
    };
    for (const Case& c : cases) {
        ScriptedCurl curl;
        QByteArray answer = QByteArray("{\"error\":{\"code\":\"") + c.code + "\",\"message\":\"";
        // The filler makes the token start at position 190. The message shows 200 characters of
        // the answer, so cutting before masking would leave ten characters of the token visible.
        answer += QByteArray(190 - answer.size(), 'x') + token + "\"}}";
        // The connection receives this very token in run 1, which is how it can recognise the same
        // text inside the error answer.
        curl.answer(1, "Success:1|" + token);
        curl.answer(2, "{\"@odata.context\":\"x\",\"value\":[{\"id\":\"h,1,2\",\"displayName\":\"Sales\"}]}");
        curl.answer(3, "{\"@odata.context\":\"x\",\"value\":[{\"id\":\"b!1\",\"name\":\"Documents\"}]}");
        // The run's output holds the status, while the error text is set apart as the body.
        curl.answer(4, "404");
        curl.body(4, answer);
        GlobalParameters gp;
        gp.clearSecrets = 1;
        QString error;
        const XMLNode node = XMLNode::parseString(
            QStringLiteral("<SharepointFileDownload localFile='target' abortOnError='1' siteName='Sales'/>"), &error);
        SharepointFileDownload a(node, &gp);
        const QString local = curl.path(QStringLiteral("files/a.txt"));
        InputRows rows({"a.txt"}, {local});
        a.setInputSource(0, &rows);
        a.selectRunFunction();
        LogCapture log;
        EXPECT_TRUE(a.runFunction(&a)) << c.name;
        EXPECT_EQ(curl.runs(), 4) << c.name;
        ASSERT_EQ(log.lines.size(), 1u) << c.name;
        // Masked, the answer is 190 + 3 + 3 = 196 characters long and fits within the 200 shown,
        // so its closing quote and braces appear in the message.
        const QString expected = QString::fromLatin1(answer.left(190)) + QStringLiteral("***\"}}");
        QString want = QString::fromLatin1(c.prefix) + expected.left(200);
        if (QByteArray(c.code) == "itemNotFound") want += QLatin1Char('.');
        EXPECT_EQ(log.lines[0].second, want) << c.name;
        // The first eight characters are enough to look for, since a cut made too early would show
        // ten.
        EXPECT_FALSE(log.lines[0].second.contains(QString::fromLatin1(token.left(8)))) << c.name;
        // The body of an error answer must not be left behind under the local file's name.
        EXPECT_FALSE(QFile::exists(local)) << c.name;
    }
}

}  // namespace
