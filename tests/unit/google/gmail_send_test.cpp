// GmailSend's mail byte for byte (header block, related and mixed parts,
// the empty line after the related part's header, 8bit texts), its address
// rule, and the files it examines.
#include "gmail_send.h"

#include "contract/row_helpers.h"
#include "row_buffer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(GmailSendRules, AddressesLastFirst) {
    const struct {
        const char16_t* cell;
        const char16_t* header;  // the entries joined by "|"
    } cases[] = {
        {u"A, B, C", u"C|B|A"},
        {u"a@x.test", u"a@x.test"},
        // Empty parts are kept.
        {u"a@x.test,", u"|a@x.test"},
        {u"  a@x.test ,\tb@x.test  ", u"b@x.test|a@x.test"},
        // A comma inside a quoted name, a comment or an angle address
        // separates nothing.
        {u"\"Doe, John\" <john@x.test>, b@x.test", u"b@x.test|\"Doe, John\" <john@x.test>"},
        {u"j@x.test (Doe, John),<odd,one@x.test>", u"<odd,one@x.test>|j@x.test (Doe, John)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gmail::recipients(QString::fromUtf16(c.cell)).join(QLatin1Char('|')), QString::fromUtf16(c.header))
            << QString::fromUtf16(c.cell).toStdString();
    EXPECT_TRUE(gmail::recipients(QString()).isEmpty());
}

// Holds what a mail is built from: a temporary folder with two small files and one row of six
// cells. GoogleTest makes a new fixture for each test, so files and cells never carry over, and
// QTemporaryDir removes the folder at the end.
class GmailSendMail : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its folder.
        ASSERT_TRUE(dir.isValid());
        write("logo.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
        write("report.pdf", "%PDF-1.4 x");
    }
    void write(const char* name, const QByteArray& data) {
        // The file is closed, and its data flushed, when f goes out of scope, so buildMail and
        // examineFiles can read it afterwards.
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // A row of text cells: to, cc, subject, body, files, ids.
    const OneRow* row(const char16_t* files, const char16_t* ids = u"", const char16_t* body = u"Text") {
        // The column order here must match the indexes set in columns(). The marker DIR in the
        // files text stands for the temporary folder, whose path is known only at run time.
        input.setNumberOfColumns(6);
        input.setColName(QStringList{"to", "cc", "subject", "body", "files", "ids"});
        char** cells = input.getAllColForWrite();
        cells[0] = textCell(buf, u"a@x.test, b@x.test");
        cells[1] = textCell(buf, u"c@x.test");
        cells[2] = textCell(buf, u"Hi");
        cells[3] = textCell(buf, body);
        const QString f = QString::fromUtf16(files).replace(QStringLiteral("DIR"), dir.path());
        cells[4] = textCell(buf, reinterpret_cast<const char16_t*>(f.utf16()), f.size());
        cells[5] = textCell(buf, ids);
        // The pointer leads to the fixture's own row, so a second call to row() changes the cells
        // seen through an earlier pointer.
        return &input;
    }
    // The ids column is left unset here. A test that wants ids from the row sets contentIds to 5
    // itself.
    void columns(GmailSend& a) {
        a.columns.to = 0;
        a.columns.cc = 1;
        a.subjectIndex = 2;
        a.bodyIndex = 3;
        a.columns.attachments = 4;
    }

    QTemporaryDir dir;
    RowBuffer buf{1000};
    OneRow input;
};

TEST_F(GmailSendMail, WithoutFiles) {
    GmailSend a(XMLNode::createElement("GmailSend"), nullptr);
    columns(a);
    // The index -1 means no attachments column. The mail is still multipart/mixed, with the text
    // as its single part, and the closing boundary then ends without a line break, unlike in the
    // mail with files.
    a.columns.attachments = -1;
    EXPECT_EQ(a.buildMail(row(u"")), QByteArray("Content-Type: multipart/mixed; boundary=\"boundaryMixed\"\r\n"
                                                 "Subject: Hi\r\n"
                                                 "To: b@x.test,a@x.test\r\n"
                                                 "Cc: c@x.test\r\n"
                                                 "MIME-Version: 1.0\r\n"
                                                 "\r\n"
                                                 "--boundaryMixed\r\n"
                                                 "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                                                 "Content-Transfer-Encoding: 7bit\r\n"
                                                 "\r\n"
                                                 "Text\r\n\r\n"
                                                 "--boundaryMixed--"));
}

TEST_F(GmailSendMail, EmbeddedAndAttachedFiles) {
    GmailSend a(XMLNode::createElement("GmailSend"), nullptr);
    columns(a);
    // With this mode and the ids column, ids pair with files by position: " , logo " gives
    // report.pdf a blank id and logo.png the id logo. A file with an id is embedded inline in the
    // related part, one without is attached to the mixed part.
    a.CIDmode = 2;
    a.columns.contentIds = 5;
    a.isHTML = true;
    // The cell names report.pdf first, yet logo.png comes first in the mail because the related
    // part precedes the attachments. The backslash before logo.png checks that both separators
    // lead to the file and to its bare name.
    const QByteArray mail = a.buildMail(row(u"DIR/report.pdf, DIR\\logo.png", u" , logo ", u"<p>Grüße</p>"));
    const QByteArray pdf = QByteArray("%PDF-1.4 x").toBase64();
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8).toBase64();
    // The literal is split after \x9f because a hex escape takes every hex digit that follows, and
    // the "e" of the word would be read as part of it.
    EXPECT_EQ(mail, QByteArray("Content-Type: multipart/mixed; boundary=\"boundaryMixed\"\r\n"
                               "Subject: Hi\r\n"
                               "To: b@x.test,a@x.test\r\n"
                               "Cc: c@x.test\r\n"
                               "MIME-Version: 1.0\r\n"
                               "\r\n"
                               "--boundaryMixed\r\n"
                               "Content-Type: multipart/related; boundary=\"boundaryRelated\"\r\n"
                               "\r\n"
                               "--boundaryRelated\r\n"
                               "Content-Type: text/html; charset=\"UTF-8\"\r\n"
                               "Content-Transfer-Encoding: 8bit\r\n"
                               "\r\n"
                               "<p>Gr\xc3\xbc\xc3\x9f""e</p>\r\n\r\n"
                               "--boundaryRelated\r\n"
                               "Content-Type: application/octet-stream\r\n"
                               "Content-ID:<logo>\r\n"
                               "X-Attachment-Id:logo\r\n"
                               "Content-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: inline; filename=\"logo.png\"\r\n"
                               "\r\n") +
                        png +
                        "\r\n\r\n"
                        "--boundaryRelated--\r\n"
                        "--boundaryMixed\r\n"
                        "Content-Type: application/octet-stream\r\n"
                        "Content-Transfer-Encoding: base64\r\n"
                        "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                        "\r\n" +
                        pdf +
                        "\r\n\r\n"
                        "--boundaryMixed--\r\n");
}

TEST_F(GmailSendMail, ExaminedFiles) {
    GmailSend a(XMLNode::createElement("GmailSend"), nullptr);
    // Four entries result: a blank one, logo.png, the missing gone.pdf and report.pdf. Both the
    // blank and the missing one hold a place when ids are matched by position.
    const QString list = QStringLiteral(" ,%1/logo.png,%1/gone.pdf, %1\\report.pdf ").arg(dir.path());
    // By name: the empty entry is passed over, the missing file left out.
    QVector<GmailSend::MailFile> files = a.examineFiles(list, QString(), false, true);
    // The size is asserted, not just expected, since the lines below index into the list.
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].path, path("logo.png"));
    EXPECT_EQ(files[0].contentId, QStringLiteral("logo"));
    EXPECT_EQ(files[1].name, QStringLiteral("report.pdf"));
    // An id taken by name is the file name without its extension, so report.pdf gives report.
    EXPECT_EQ(files[1].contentId, QStringLiteral("report"));
    // A missing file does not stop the work: the other files are returned and the warning flag is
    // left set.
    EXPECT_TRUE(a.warningFlag);
    // By position in the id list, which counts the empty entry too; a short
    // list leaves the last file without an id.
    files = a.examineFiles(list, QStringLiteral(" x, img ,y"), true, false);
    ASSERT_EQ(files.size(), 2);
    // Traced by place: x goes to the blank entry, img to logo.png, y to gone.pdf. The id y is
    // dropped with its file and does not move on to report.pdf, the fourth entry.
    EXPECT_EQ(files[0].contentId, QStringLiteral("img"));
    EXPECT_EQ(files[1].contentId, QString());
    // Neither: every file attached.
    files = a.examineFiles(list, QString(), false, false);
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[0].contentId.isEmpty() && files[1].contentId.isEmpty());
}

}  // namespace
