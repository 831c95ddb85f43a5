// getMailOffice and sendMailOffice: the attachment name rules and free
// names, message ages in UTC, the query texts, recipients of parsed answers
// (an empty array is no recipient), the send's address and attachment
// rules, a second run of the same action, and a send that is not rerun
// once curl has reached the service.
#include "get_mail_office.h"
#include "send_mail_office.h"

#include "cell_format.h"
#include "curl/curl_rerun_rule.h"
#include "host_util.h"
#include "scripted_curl.h"
#include "table_rows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

struct NameCase {
    const char16_t* name;
    // Each switch admits its own kind of picture, in any letter case: jpg lets "photo.JPG" and
    // "a.jpeg" through but still skips "logo.png", which needs pngGif.
    bool jpg, pngGif;
    bool skipped;
};

// The rows with a forbidden character have both picture switches on, so no picture rule can be
// what skips them. A colon is enough to skip a name, be it in "RE: hello" or "c:x", while
// "FWD.txt" passes. "." and ".." are skipped as directory names, but "..." is an ordinary one.
TEST(MailAttachmentNames, FilterTable) {
    const NameCase cases[] = {
        {u"report.pdf", false, false, false},
        {u"", false, false, true},
        {u".", false, false, true},
        {u"..", false, false, true},
        {u"...", false, false, false},
        {u"RE: hello", false, false, true},
        {u"fw : news", false, false, true},
        {u"Tr:x", false, false, true},
        {u"FWD.txt", false, false, false},
        {u"photo.JPG", false, false, true},
        {u"photo.JPG", true, false, false},
        {u"a.jpeg", true, false, false},
        {u"logo.Gif", false, false, true},
        {u"logo.Gif", false, true, false},
        {u"logo.png", true, false, true},
        {u"what?.txt", true, true, true},
        {u"../evil.txt", true, true, true},
        {u"a\\b.txt", true, true, true},
        {u"c:x", true, true, true},
        {u"a\"b", true, true, true},
        {u"a+b", true, true, true},
        {u"tab\there", true, true, true},
        {u"line\nbreak", true, true, true},
        {u"\u00e9t\u00e9.pdf", false, false, false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(getMailOffice::attachmentNameSkipped(QString::fromUtf16(c.name), c.jpg, c.pngGif), c.skipped)
            << QString::fromUtf16(c.name).toStdString() << " jpg " << c.jpg << " png " << c.pngGif;
}

struct FreeNameCase {
    const char* name;
    // Files that exist before the search; they are empty, since just their names count.
    std::vector<const char*> present;
    const char* expected;
};

// The number starts at 2 and goes in front of the last dot, so "a.b.c" becomes "a.b_2.c"; a name
// without a dot gets it at the end. With 2 to 9 taken, 8 is found taken and 16 free, and halving
// the gap between them ends at 10.
TEST(MailAttachmentNames, FreeNameSearch) {
    const FreeNameCase cases[] = {
        {"report.pdf", {"report.pdf"}, "report_2.pdf"},
        {"report.pdf", {"report.pdf", "report_2.pdf"}, "report_3.pdf"},
        // 3 is never looked at: the search jumps from 4 to 8 and back to 5.
        {"report.pdf", {"report.pdf", "report_2.pdf", "report_4.pdf"}, "report_5.pdf"},
        {"report.pdf",
         {"report.pdf", "report_2.pdf", "report_3.pdf", "report_4.pdf", "report_5.pdf", "report_6.pdf",
          "report_7.pdf", "report_8.pdf", "report_9.pdf"},
         "report_10.pdf"},
        {"README", {"README"}, "README_2"},
        {"a.b.c", {"a.b.c"}, "a.b_2.c"},
    };
    for (const FreeNameCase& c : cases) {
        QTemporaryDir dir;
        // The temporary QFile is destroyed at the end of the statement, which closes it and leaves
        // an empty file on disk.
        for (const char* p : c.present) QFile(dir.filePath(QLatin1String(p))).open(QIODevice::WriteOnly);
        EXPECT_EQ(getMailOffice::freeAttachmentName(dir.path() + QLatin1Char('/'), QLatin1String(c.name)),
                  QLatin1String(c.expected))
            << c.name << " with " << c.present.size();
    }
    // A long run of taken names: doubling, then halving the gap.
    QTemporaryDir dir;
    // "r.txt" itself is not created, yet the answer is "r_41.txt": the plain name is not tested,
    // so the function suits a name already known to be taken. Here 32 is taken and 64 free, and
    // the halving runs between those two.
    for (int k = 2; k <= 40; ++k) QFile(dir.filePath(QStringLiteral("r_%1.txt").arg(k))).open(QIODevice::WriteOnly);
    EXPECT_EQ(getMailOffice::freeAttachmentName(dir.path() + QLatin1Char('/'), QStringLiteral("r.txt")),
              QStringLiteral("r_41.txt"));
}

// Days are counted between UTC dates, whatever the local zone: in a zone
// fourteen hours ahead the local dates differ from the UTC ones.
TEST(MailAge, CountsCalendarDaysInUtc) {
    // A null array means that TZ was not set. The end of the test tells this from an empty value,
    // because an empty TZ selects UTC rather than the system's zone.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Pacific/Kiritimati");
    // The C library rereads TZ here. The zone belongs to the whole process, so the restored value
    // at the end needs the same call, or later tests would run in this zone.
    tzset();
    const QDateTime ref(QDate(2026, 1, 30), QTime(20, 0), Qt::UTC);
    EXPECT_EQ(getMailOffice::ageInDays(QStringLiteral("2026-01-01T12:00:00Z"), ref), 29);
    // The same instant in local time, where the date is already 31 January. Taking that date
    // against the message's UTC date would give 30, so the reference has to be turned into UTC as
    // well.
    EXPECT_EQ(getMailOffice::ageInDays(QStringLiteral("2026-01-01T12:00:00Z"), ref.toLocalTime()), 29);
    // Later than the reference but on the same UTC date: dates are compared, not times, so the age
    // is 0 and not negative.
    EXPECT_EQ(getMailOffice::ageInDays(QStringLiteral("2026-01-30T23:59:59Z"), ref), 0);
    // This row catches counting in local dates: the message falls on 31 December in both zones,
    // but the reference is 31 January locally, which would give 31.
    EXPECT_EQ(getMailOffice::ageInDays(QStringLiteral("2025-12-31T00:00:00Z"), ref), 30);
    // A blank in place of "T" and no "Z": the text is not accepted as a time, and the age is 0
    // instead of 29. An empty text gives 0 too.
    EXPECT_EQ(getMailOffice::ageInDays(QStringLiteral("2026-01-01 12:00:00"), ref), 0);
    EXPECT_EQ(getMailOffice::ageInDays(QString(), ref), 0);
    EXPECT_EQ(getMailOffice::createdTime(QStringLiteral("2026-01-01T12:00:00Z")).timeSpec(), Qt::UTC);
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

// A filter appears where both switches are on. The mode decides whether it asks for read or unread
// messages, and mode 2 adds the list of selected fields with or without a filter.
TEST(MailQuery, ByModeAndSwitches) {
    EXPECT_EQ(getMailOffice::messageQuery(0, false, true), QString());
    EXPECT_EQ(getMailOffice::messageQuery(0, true, true), QStringLiteral("$filter=isRead%20eq%20false"));
    EXPECT_EQ(getMailOffice::messageQuery(2, true, true),
              QStringLiteral("$filter=isRead%20eq%20true&$select=id,isRead,createdDateTime"));
    EXPECT_EQ(getMailOffice::messageQuery(2, true, false), QStringLiteral("$select=id,isRead,createdDateTime"));
}

// Answers with more than one member: the tree stands a lone member for
// the whole answer.
struct Parsed {
    // The order of these members matters: they are initialised as declared, and owner takes the
    // address of gp just as g takes that of owner.
    GlobalParameters gp;
    StubAction owner{&gp};
    GraphConnection g{&owner, XMLNode::emptyNode()};
    DomNode parse(const QByteArray& json) { return g.parseAnswer(json); }
};

// No recipient gives a null text, while one recipient with an empty name gives an empty text that
// is not null. A recipient without a name keeps its place in the list, hence "Ann,,Cy" for three.
TEST(MailRecipients, EmptyArrayIsNoRecipient) {
    struct Case {
        const char* json;
        int count;
        const char* names;   // null: the null text
    } cases[] = {
        {R"({"id":"m","r":[]})", 0, nullptr},
        {R"({"id":"m","x":1})", 0, nullptr},
        {R"({"id":"m","r":[{"emailAddress":{"name":"Ann","address":"a@x"}}]})", 1, "Ann"},
        {R"({"id":"m","r":[{"emailAddress":{"name":"Ann"}},{"emailAddress":{"address":"b@x"}},)"
         R"({"emailAddress":{"name":"Cy"}}]})",
         3, "Ann,,Cy"},
        {R"({"id":"m","r":[{"emailAddress":{"name":""}}]})", 1, ""},
    };
    for (const Case& c : cases) {
        Parsed p;
        const DomNode list = p.parse(c.json).childNode(u"r");
        EXPECT_EQ(getMailOffice::itemsWithContent(list), c.count) << c.json;
        const QString names = getMailOffice::recipientNames(list);
        // QString's comparison treats null and empty as equal, so the difference has to be checked
        // through isNull.
        if (c.names) {
            EXPECT_FALSE(names.isNull()) << c.json;
            EXPECT_EQ(names, QLatin1String(c.names)) << c.json;
        } else {
            EXPECT_TRUE(names.isNull()) << c.json;
        }
    }
}

// Quotes around a name are taken off, and angle brackets inside them do not start the address. A
// missing ">" lets the address run to the end of the entry. A comment in parentheses is dropped
// and does not become the name.
TEST(SendMailRules, AddressEntries) {
    struct Case { const char* entry; const char* name; const char* address; };
    const Case cases[] = {
        {"a@x.test", "", "a@x.test"},
        {"Ann Lee <ann@x.test>", "Ann Lee", "ann@x.test"},
        {"\"Doe, John\" <john@x.test>", "Doe, John", "john@x.test"},
        {"\"a <b>\" <c@x.test>", "a <b>", "c@x.test"},
        {"<bare@x.test>", "", "bare@x.test"},
        {"b@x.test (Bee, B)", "", "b@x.test"},
        {"No End <n@x.test", "No End", "n@x.test"},
        {"J\u00f6rg M\u00fcller <jm@x.test>", "J\u00f6rg M\u00fcller", "jm@x.test"},
    };
    for (const Case& c : cases) {
        QString name, address;
        sendMailOffice::splitAddressEntry(QString::fromUtf8(c.entry), &name, &address);
        EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.entry;
        EXPECT_EQ(address, QString::fromUtf8(c.address)) << c.entry;
    }
}

TEST(SendMailRules, RecipientsTypesAndContentIds) {
    // The result lists the entries from last to first. Surrounding blanks are trimmed and empty
    // entries left out.
    EXPECT_EQ(sendMailOffice::recipientAddresses(QStringLiteral("a@x.test, b@x.test,,")),
              (QStringList{"b@x.test", "a@x.test"}));
    EXPECT_EQ(sendMailOffice::recipientAddresses(QStringLiteral(" a , b , c ")), (QStringList{"c", "b", "a"}));
    EXPECT_TRUE(sendMailOffice::recipientAddresses(QStringLiteral(" , ,")).isEmpty());
    EXPECT_TRUE(sendMailOffice::recipientAddresses(QString()).isEmpty());
    // Commas inside a quoted name, angle brackets or a comment separate nothing.
    EXPECT_EQ(sendMailOffice::recipientAddresses(QStringLiteral("\"Doe, John\" <john@x.test>, b@x.test (Bee, B)")),
              (QStringList{"b@x.test (Bee, B)", "\"Doe, John\" <john@x.test>"}));
    // The order given is kept here, so the reversal made by recipientAddresses reaches the mail
    // unchanged.
    EXPECT_EQ(sendMailOffice::recipientsJson(QStringList{"q\"@x", "b@x"}),
              QByteArray(R"([{"emailAddress":{"address":"q\"@x"}},{"emailAddress":{"address":"b@x"}}])"));
    // The entry reads "Doe, \"J\"" <j@x>: its backslashes are removed to get the name, then JSON
    // escaping adds its own. The "name" member is written for an entry that has a name and left
    // out otherwise.
    EXPECT_EQ(sendMailOffice::recipientsJson(QStringList{"\"Doe, \\\"J\\\"\" <j@x>"}),
              QByteArray(R"([{"emailAddress":{"address":"j@x","name":"Doe, \"J\""}}])"));
    EXPECT_EQ(sendMailOffice::recipientsJson(QStringList()), QByteArray("[]"));

    // The text after the last dot decides, in any letter case, so "x.tar.gz" is judged by "gz". A
    // bare "png" has no dot and thus no extension; unlisted extensions, "htm" among them, get the
    // general type.
    const char* const types[][2] = {
        {"logo.png", "image/png"},  {"A.JPG", "image/jpeg"},     {"b.jpeg", "image/jpeg"},
        {"c.GIF", "image/gif"},     {"d.pdf", "application/pdf"}, {"e.txt", "text/plain"},
        {"f.csv", "text/csv"},      {"g.html", "text/html"},     {"h.zip", "application/zip"},
        {"i.htm", "application/octet-stream"}, {"README", "application/octet-stream"},
        {"png", "application/octet-stream"},  {"x.tar.gz", "application/octet-stream"}};
    for (const auto& t : types)
        EXPECT_EQ(sendMailOffice::attachmentContentType(QLatin1String(t[0])), QLatin1String(t[1])) << t[0];

    // The name is cut at its last dot, except where that dot comes first: ".profile" would
    // otherwise leave an empty id.
    EXPECT_EQ(sendMailOffice::contentIdOfFileName(QStringLiteral("logo.png")), QStringLiteral("logo"));
    EXPECT_EQ(sendMailOffice::contentIdOfFileName(QStringLiteral(".profile")), QStringLiteral(".profile"));
    EXPECT_EQ(sendMailOffice::contentIdOfFileName(QStringLiteral("a.b.c")), QStringLiteral("a.b"));
    EXPECT_EQ(sendMailOffice::contentIdOfFileName(QStringLiteral("plain")), QStringLiteral("plain"));
}

// --- runs over the scripted curl ---------------------------------------------

// Subjects of the rows of one run, as the runner runs an action.
QStringList runOnce(ActionItem& a) {
    QStringList subjects;
    a.selectRunFunction();
    // The bound turns an action that never reports its end into a failed comparison instead of a
    // hang.
    for (int step = 0; step < 100; ++step) {
        // Cleared before each step, or a step that yields no row would count the previous row
        // again.
        a.clearRowsReady();
        const bool done = a.runFunction(&a);
        // Read before the test for the end, since a step may deliver a row and finish the run at
        // once.
        if (a.isRowReady(0)) subjects << cell::readText(a.getOutputRowForOutputPin(0)->col(1));
        if (done) break;
    }
    // Lets the same object be run again; the test below also expects both connections to hold no
    // process afterwards.
    a.reset();
    return subjects;
}

TEST(MailRun, SecondRunStartsAgainFromTheFirstMailbox) {
    ScriptedCurl curl;
    const QByteArray folders = R"({"@odata.context":"c","value":[{"id":"F1=","displayName":"Inbox"},{"id":"F2","displayName":"Archive"}]})";
    const QByteArray inbox = R"({"@odata.context":"c","value":[{"id":"m1","subject":"one"}]})";
    // The subject is an object rather than a text, and comes out as JSON under its own name, with
    // the number 1 turned into the string "1".
    const QByteArray archive = R"({"@odata.context":"c","value":[{"id":"m2","subject":{"t":"two","n":[1,"x\ny"]}}]})";
    for (int run = 0; run < 2; ++run) {
        // One run takes five curl calls: a token for each of the two connections, the folder list,
        // then the messages of each mailbox. The second run therefore uses 6 to 10 and fetches
        // tokens and folders anew; call 9 is its request for folder "F1=".
        curl.answer(run * 5 + 1, "Success:1|page-token");
        curl.answer(run * 5 + 2, "Success:1|message-token");
        curl.answer(run * 5 + 3, folders);
        curl.answer(run * 5 + 4, inbox);
        curl.answer(run * 5 + 5, archive);
    }
    GlobalParameters gp;
    LogCapture log;
    getMailOffice a(XMLNode::parseString(QStringLiteral("<getMailOffice processMailFromIdx='1'/>")), &gp);
    ASSERT_EQ(a.inputPinCount, 1);
    ColumnRows rows(QStringLiteral("box"), {QStringLiteral("Inbox"), QStringLiteral("Archive")});
    a.setInputSource(0, &rows);
    EXPECT_EQ(runOnce(a), (QStringList{"one", R"({"subject":{"t":"two","n":["1","x\ny"]}})"}));
    EXPECT_EQ(a.messageConnection.process, nullptr);
    EXPECT_EQ(a.pageConnection.process, nullptr);
    rows.rewind();
    EXPECT_EQ(runOnce(a), (QStringList{"one", R"({"subject":{"t":"two","n":["1","x\ny"]}})"}));
    EXPECT_EQ(curl.runs(), 10);
    // The folder id is percent-encoded into the path.
    EXPECT_TRUE(curl.args(9).contains(
        QStringLiteral("https://graph.microsoft.com/v1.0/me/mailFolders/F1%3D/messages?")))
        << curl.args(9).join(' ').toStdString();
    EXPECT_EQ(gp.runState, 2);
    EXPECT_TRUE(log.lines.empty()) << log.texts().join('|').toStdString();
}

// An answer cut after the status line: the service may have taken the mail.
TEST(SendMailRun, NoRerunOnceTheServiceWasReached) {
    // The same cut answer is given to a plain request and to one marked as creating something.
    for (const bool guarded : {false, true}) {
        ScriptedCurl curl;
        // The blank line that ends the headers is absent, and 56 is curl's exit code for a failure
        // while receiving.
        curl.answer(0, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n", 56);
        GlobalParameters gp;
        StubAction owner(&gp);
        GraphConnection g(&owner, XMLNode::emptyNode());
        g.accessToken = QStringLiteral("tok");
        if (guarded) g.requestKind = curl::RequestKind::Creates;
        LogCapture log;
        const QStringList args{"-gsi", "https://graph.microsoft.com/v1.0/me/sendMail", "-H", g.bearerHeader(),
                               "-X", "POST", "--data-binary", "@-"};
        // The wanted status 202 did arrive, but the call still fails because curl did; the status
        // stays readable in lastHttpCode.
        EXPECT_EQ(g.sendRequest(args, false, "{}", QStringLiteral("202"), true), 1);
        // A plain request is tried once and then five more times. A creating one stops after the
        // first run, as repeating it could send the mail twice.
        EXPECT_EQ(curl.runs(), guarded ? 1 : 6);
        EXPECT_EQ(g.lastHttpCode, QStringLiteral("202"));
        EXPECT_EQ(g.lastRun.exitCode, 56);
    }
}

}  // namespace

namespace {

// Two rows for the mail test: the first has line breaks in its subject and a quote, a backslash
// and a control character in its body, and the second has a recipient field without any address.
class MailRows : public RowSource {
public:
    MailRows() {
        const char* const rows[][3] = {{"a@x.test, b@x.test,,", "S\r\n1", "B\"\\\x01"}, {" , ", "S2", "B2"}};
        for (const auto& r : rows) {
            OneRow row;
            row.setNumberOfColumns(3);
            const char* const names[] = {"emailTo", "emailSubject", "emailMessage"};
            for (int i = 0; i < 3; ++i) {
                row.setColName(i, QLatin1String(names[i]));
                row.getAllColForWrite()[i] = bytesFromQString(&buf, QString::fromUtf8(r[i]));
            }
            this->rows.push_back(row);
        }
    }
    // The pointer leads into the vector, which is filled in the constructor and not changed
    // afterwards, so it stays valid. Null ends the input.
    const OneRow* nextRow() override { return next < rows.size() ? &rows[next++] : nullptr; }

private:
    RowBuffer buf{1 << 12};
    std::vector<OneRow> rows;
    size_t next = 0;
};

// The mail of a row as it leaves, and the statuses of both rows.
TEST(SendMailRun, MailTextAndStatuses) {
    ScriptedCurl curl;
    // Two answers are enough for two rows: the token and the first row's mail. The second row
    // starts no curl run.
    curl.answer(1, "Success:1|tok");
    curl.answer(2, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
    GlobalParameters gp;
    LogCapture log;
    sendMailOffice a(XMLNode::parseString(QStringLiteral("<sendMailOffice continueWithStatus='1'/>")), &gp);
    MailRows rows;
    a.setInputSource(0, &rows);
    QStringList statuses;
    a.selectRunFunction();
    for (int step = 0; step < 10; ++step) {
        a.clearRowsReady();
        const bool done = a.runFunction(&a);
        // The status follows the three input columns, which take 0 to 2.
        if (a.isRowReady(0)) statuses << cell::readText(a.getOutputRowForOutputPin(0)->col(3));
        if (done) break;
    }
    EXPECT_EQ(statuses, (QStringList{"OK", "ERROR"}));
    EXPECT_EQ(curl.runs(), 2);
    // CR and LF each become a blank, so "S\r\n1" turns into "S  1" with two of them. The
    // recipients stand in the reversed order that recipientAddresses gives.
    const QByteArray mail = R"({"message":{"subject":"S  1","body":{"contentType":"Text","content":"B\"\\\u0001"},)"
                            R"("toRecipients":[{"emailAddress":{"address":"b@x.test"}},)"
                            R"({"emailAddress":{"address":"a@x.test"}}]}})";
    // The mail travels in the configuration on standard input, quoted by
    // curl's rules.
    QByteArray quoted = mail;
    // Backslashes are doubled first; in the other order, those just added in front of the quotes
    // would be doubled too.
    quoted.replace("\\", "\\\\").replace("\"", "\\\"");
    EXPECT_EQ(curl.input(2), "header = \"Authorization: Bearer tok\"\ndata = \"" + quoted + "\"\n");
    // The length is that of the mail before quoting, because curl undoes the quoting when it reads
    // the configuration.
    EXPECT_EQ(curl.args(2), (QStringList{"-gsi", "https://graph.microsoft.com/v1.0/me/sendMail", "-H",
                                         "Content-type: application/json", "-H",
                                         QStringLiteral("Content-length: %1").arg(mail.size()), "-X", "POST",
                                         "-K", "-"}));
    // The row without a recipient has the status "ERROR" but costs just a warning, and the run
    // state stays as after a normal run.
    EXPECT_EQ(gp.runState, 2);
    EXPECT_TRUE(log.texts().contains(QStringLiteral("WARNING: sendMailOffice: row 2 has no recipient")))
        << log.texts().join('|').toStdString();
}

}  // namespace
