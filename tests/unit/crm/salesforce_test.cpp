// Pure logic of the Salesforce client and actions: the query address, the
// grant's form, the written status, error and result lists, the records of
// a batch, cells, and saving and loading both actions.
#include "salesforce_client.h"
#include "salesforce_in.h"
#include "salesforce_out.h"

#include "cell_format.h"
#include "contract/row_helpers.h"
#include "main_ui.h"
#include "plugin_config_file.h"
#include "readers/json_reader.h"
#include "saved_element.h"
#include "text/text_encoders.h"
#include "readers/memory_byte_source.h"
#include "tree/dom_document.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The name the reader gives to array items: one unit, 0x00FF, and its terminator. itemCount() and
// itemAt() need the same name to tell the items of a list from ordinary members.
constexpr char16_t kItem[] = {0x00FF, 0};

// A JSON answer parsed as the client parses it (single-root rule on).
class Answer {
public:
    // The members are built in the order of their declaration: bytes first, as source points into
    // it, then source, as reader points to it. Changing that order would hand out pointers to
    // things not yet built.
    explicit Answer(const char* json) : bytes(json), source(bytes.constData(), bytes.constData() + bytes.size()),
                                        reader(&source, 0) {
        // The reader's settings have to be in place before parse(), which does the reading.
        reader.setAutoDetectEncoding(false);
        reader.setArrayItemName(kItem);
        reader.setEncoding(3);
        document.parse(&root, &reader);
    }
    QByteArray bytes;
    MemoryByteSource source;
    JsonReader reader;
    DomDocument document;
    DomNode root;
};

// A node without text gives a null pointer, which becomes a null QString here.
QString text(const DomNode& n) { return n.text(0) ? QString::fromUtf16(n.text(0)) : QString(); }

// queryPath() joins the fields with commas, encodes each name for a query string and adds the
// condition and the limit when there is something to add.
TEST(SalesforceQuery, AddressFromFieldsObjectConditionAndLimit) {
    struct Case {
        const char* name;
        QVector<QString> fields;
        QString table, where, limit;
        const char* path;
    };
    // A null string, for a limit that is not set at all, as opposed to the empty one that a
    // variable may expand to. Neither adds a LIMIT.
    const QString none;
    // Blanks become + and reserved characters become percent codes, so Name = 'A&B' turns into
    // Name+%3D+%27A%26B%27; a raw & would end the q parameter early. The commas between fields
    // stay plain. The limit is trimmed, and one that is not a number is dropped, but 0 is a number
    // and is kept.
    const Case cases[] = {
        {"plain", {"Id", "Name"}, "Account", "", none, "SELECT+Id,Name+from+Account"},
        {"condition encoded", {"Id"}, "Account", "Name = 'A&B'", none, "SELECT+Id+from+Account+WHERE+Name+%3D+%27A%26B%27"},
        {"limit", {"Id"}, "Account", "", "10", "SELECT+Id+from+Account+LIMIT+10"},
        {"limit with blanks", {"Id"}, "Account", "", " 10 ", "SELECT+Id+from+Account+LIMIT+10"},
        {"limit zero", {"Id"}, "Account", "", "0", "SELECT+Id+from+Account+LIMIT+0"},
        {"limit not a number", {"Id"}, "Account", "", "ten", "SELECT+Id+from+Account"},
        {"limit empty expansion", {"Id"}, "Account", "", "", "SELECT+Id+from+Account"},
        {"empty part stays", {"Id", "", "Name"}, "Account", "", none, "SELECT+Id,,Name+from+Account"},
        {"relationship", {"Account.Name"}, "Contact", "", none, "SELECT+Account.Name+from+Contact"},
        {"names encoded", {"A&b", "c#d", "e+f g"}, "My Obj", "", none, "SELECT+A%26b,c%23d,e%2Bf+g+from+My+Obj"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SalesforceIn::queryPath(c.fields, c.table, c.where, c.limit),
                  QStringLiteral("/services/data/v48.0/query?q=") + QLatin1String(c.path))
            << c.name;
    }
    // The part before the first dot is the member to look up in a record, as the fields of a
    // relationship come nested in an object of that name.
    EXPECT_EQ(SalesforceIn::memberNameOf(QStringLiteral("Account.Owner.Name")), QStringLiteral("Account"));
    EXPECT_EQ(SalesforceIn::memberNameOf(QStringLiteral("Phone")), QStringLiteral("Phone"));
}

// Form encoding must be exact because a raw + is read as a blank: the + of the id becomes %2B,
// while the blank of the secret becomes +. The accented letter is encoded as its two UTF-8 bytes,
// C3 and A9.
TEST(SalesforceGrant, FormCarriesEveryCharacterExactly) {
    EXPECT_EQ(salesforce::tokenForm(QStringLiteral("id+/=&"), QStringLiteral("s e"), QStringLiteral("r\u00e9")),
              QByteArray("client_id=id%2B%2F%3D%26&client_secret=s+e&refresh_token=r%C3%A9&grant_type=refresh_token"));
}

TEST(SalesforceAnswer, FirstErrorOfOneOrMany) {
    // Lists of one and of two are both tried, because the single-root rule treats a lone child of
    // the root in its own way and firstError() has to cope with either shape.
    const Answer one("[{\"message\":\"m1\",\"errorCode\":\"C1\"}]");
    EXPECT_EQ(text(salesforce::firstError(one.root).childNode(u"errorCode")), QStringLiteral("C1"));
    const Answer two("[{\"message\":\"m1\",\"errorCode\":\"C1\"},{\"message\":\"m2\",\"errorCode\":\"C2\"}]");
    EXPECT_EQ(text(salesforce::firstError(two.root).childNode(u"message")), QStringLiteral("m1"));
    // An object that has members but is not such an error list must give an empty node, not its
    // first member.
    const Answer other("{\"error\":\"Not Found\",\"x\":1}");
    EXPECT_TRUE(salesforce::firstError(other.root).isEmpty());
}

// Counts the items of a list by their name, so an object with two members is not taken for a list
// of two.
TEST(SalesforceAnswer, ResultListsCountedByItem) {
    struct Case {
        const char* json;
        int count;
    };
    // Zero covers several cases: an empty list, a plain object, an object that merely holds a
    // list, and an empty answer with no tree to look at.
    const Case cases[] = {
        {"[{\"id\":\"1\",\"success\":true,\"errors\":[]}]", 1},
        {"[{\"id\":\"1\"},{\"id\":\"2\"},{\"id\":\"3\"}]", 3},
        {"[]", 0},
        {"{\"id\":\"1\",\"success\":true}", 0},
        {"{\"records\":[]}", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        const Answer a(c.json);
        EXPECT_EQ(salesforce::itemCount(a.root, kItem), c.count) << c.json;
    }
    const Answer three("[{\"id\":\"1\"},{\"id\":\"2\"},{\"id\":\"3\"}]");
    // Indexes start at 0, so 2 is the third item.
    EXPECT_EQ(text(salesforce::itemAt(three.root, kItem, 2).childNode(u"id")), QStringLiteral("3"));
    // With a list of one, index 0 must still give the item itself, and index 1 an empty node
    // instead of the same item again.
    const Answer single("[{\"id\":\"only\",\"success\":true}]");
    EXPECT_EQ(text(salesforce::itemAt(single.root, kItem, 0).childNode(u"id")), QStringLiteral("only"));
    EXPECT_TRUE(salesforce::itemAt(single.root, kItem, 1).isEmpty());
    // An empty list inside an object counts as 0 too and is not mistaken for one item without
    // content.
    const Answer records("{\"totalSize\":0,\"done\":true,\"records\":[]}");
    EXPECT_EQ(salesforce::itemCount(records.root.childNode(u"records"), kItem), 0);
}

TEST(SalesforceOutValue, LineBreaksAndControlCharacters) {
    struct Case {
        QString in;
        QString out;
    };
    // CR LF, a lone CR and a lone LF are each one line break and each give one \n, so "a\rb\nc"
    // has two and "\r\n\r\n" has two, not four. HubSpotWrite::jsonValue() differs here: it keeps a
    // carriage return as \r. Control characters without a short form get four hex digits in
    // capitals.
    const Case cases[] = {
        {QStringLiteral("a\r\nb"), QStringLiteral("a\\nb")},
        {QStringLiteral("a\rb\nc"), QStringLiteral("a\\nb\\nc")},
        {QStringLiteral("\r\n\r\n"), QStringLiteral("\\n\\n")},
        {QStringLiteral("t\tq\"b\\"), QStringLiteral("t\\tq\\\"b\\\\")},
        {QString(QChar(1)) + QChar(0x1f), QStringLiteral("\\u0001\\u001F")},
        {QStringLiteral("\u00e9\u4e2d"), QStringLiteral("\u00e9\u4e2d")},
    };
    for (const Case& c : cases) EXPECT_EQ(SalesforceOut::jsonValue(c.in), c.out) << c.in.toStdString();
}

// Shows how a text is laid out as a cell: a null one is the single byte 0x80, while an empty one
// starts with 0x81, so the two stay apart.
TEST(SalesforceOutValue, HostCells) {
    EXPECT_EQ(SalesforceOut::toHostCell(QString()), QByteArray(1, char(0x80)));
    const QByteArray empty = SalesforceOut::toHostCell(QStringLiteral(""));
    EXPECT_EQ(empty.at(0), char(0x81));
    const QString long200(200, QLatin1Char('k'));
    const QByteArray cell = SalesforceOut::toHostCell(long200);
    EXPECT_EQ(cell::readText(cell.constData()), long200);
    // 404 bytes: 201 two-byte units, one more than the 200 characters, and two further bytes.
    EXPECT_EQ(cell.size(), 2 + 201 * 2);
}

// Builds one input row with four text columns whose bytes are owned by the fixture, ready for
// recordJson().
class SalesforceRecords : public ::testing::Test {
protected:
    void SetUp() override {
        row.setNumberOfColumns(4);
        // The last header holds a quote and a backslash, to show that names are escaped as well as
        // values.
        row.setColName(QVector<QString>{QStringLiteral("Name"), QStringLiteral("Tags"), QStringLiteral("Gone"),
                                        QStringLiteral("Q\"u\\ote")});
    }
    // A row of text cells; a null text is the missing value.
    void fill(const QVector<QString>& values) {
        // The row holds bare pointers into these arrays, so cells must live as long as the row is
        // read. Clearing leaves the old pointers dangling until the loop has set them again;
        // values should therefore have one entry per column, and no more than that.
        cells.clear();
        cells.reserve(size_t(values.size()));
        char** out = row.getAllColForWrite();
        for (int i = 0; i < values.size(); ++i) {
            cells.push_back(SalesforceOut::toHostCell(values[i]));
            // Taken after the push, so the pointer belongs to the array that cells keeps and not
            // to a temporary.
            out[i] = cells.back().data();
        }
    }
    OneRow row;
    std::vector<QByteArray> cells{};
};

TEST_F(SalesforceRecords, MembersInColumnOrderRawOnlyWhenOneValue) {
    SalesforceOut w(XMLNode::emptyNode(), nullptr);
    // One flag per column: 1 lets Tags be written as JSON as it stands, the others are written as
    // strings.
    w.rawFlags = QVector<char>{0, 1, 0, 0};
    struct Case {
        const char* name;
        QString tags;
        QString tagsJson;
    };
    // A flagged cell goes out raw when its whole text is one JSON value, as [1,"a"] or 12.5 is.
    // The text 1,"OwnerId":"005" starts with a valid number, but raw it would add an OwnerId
    // member to the record, so it is quoted and escaped as a string. Two values in a row and an
    // empty text become strings too.
    const Case cases[] = {
        {"array", QStringLiteral("[1,\"a\"]"), QStringLiteral("[1,\"a\"]")},
        {"number", QStringLiteral("12.5"), QStringLiteral("12.5")},
        {"empty", QStringLiteral(""), QStringLiteral("\"\"")},
        {"adds members", QStringLiteral("1,\"OwnerId\":\"005\""), QStringLiteral("\"1,\\\"OwnerId\\\":\\\"005\\\"\"")},
        {"two values", QStringLiteral("[1] [2]"), QStringLiteral("\"[1] [2]\"")},
    };
    // Names as JSON strings: a quote or backslash in a header stays inside.
    QVector<QString> names;
    // recordJson() takes the names already escaped, so this must be done beforehand and once; a
    // raw header would break out of its quotes.
    for (int i = 0; i < row.sz(); ++i) names << jsonEscape(row.colName(i));
    for (const Case& c : cases) {
        // The third value is null, so Gone must be absent from the record. The CR LF in the first
        // comes out as a single \n.
        fill({QStringLiteral("x\r\ny"), c.tags, QString(), QStringLiteral("v")});
        w.fieldNamesJson = names;
        // The number 7 becomes the reference ref7. The object type is passed in already escaped,
        // like the names, and must not be escaped a second time.
        EXPECT_EQ(w.recordJson(&row, 7, QStringLiteral("Acc\\\"t")),
                  QStringLiteral("{\"attributes\":{\"type\":\"Acc\\\"t\",\"referenceId\":\"ref7\"},\"Name\":\"x\\ny\","
                                 "\"Tags\":") +
                      c.tagsJson + QStringLiteral(",\"Q\\\"u\\\\ote\":\"v\"}"))
            << c.name;
    }
}

// Gives the tests a configuration with box keys and a login host, and the sealing object for those
// that save secrets. The log is silenced during a test and restored afterwards.
class SalesforceSave : public ::testing::Test {
protected:
    void SetUp() override {
        config.write("[secretBox]\nkey1=1A2B3C4D\nkey2=5E6F7081\n[salesforce]\nloginHost=login.salesforce.com\n");
        MainUI::setLogSink([](LogLevel, const QString&) {});
    }
    void TearDown() override { MainUI::setLogSink(nullptr); }
    PluginConfigFile config;
    GlobalParameters sealing;
};

TEST_F(SalesforceSave, DefaultsWriteNothing) {
    SalesforceIn r(XMLNode::emptyNode(), nullptr);
    // The lambda builds the write action and returns its text, so both actions go through the same
    // checks.
    for (const QString& text : {saved(r), [] {
             SalesforceOut w(XMLNode::emptyNode(), nullptr);
             return saved(w);
         }()}) {
        // The names are searched without an equals sign, which is stricter than looking for
        // attributes: none of them may occur anywhere in the text.
        for (const char* attr : {"selectedFields", "paramLimit", "paramWhere", "selectedTableLabel",
                                 "selectedTableName", "URL", "clientID", "clientKey", "refreshToken", "curlParam",
                                 "nRetry", "operation", "key", "jsonFields"})
            EXPECT_FALSE(text.contains(QString::fromLatin1(attr))) << attr << " in " << text.toStdString();
        // The version is the exception among the defaults: it is written even when there is
        // nothing else to save.
        EXPECT_TRUE(text.contains(QStringLiteral("version='3.34'"))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("/>\n")));
    }
    EXPECT_EQ(r.category, 1);
    EXPECT_EQ(r.inputPinCount, 0);
    EXPECT_TRUE(r.selectedFields.isEmpty());
}

// Loads an action, saves it, checks secrets and order in the text, then loads that text and
// compares the fields.
TEST_F(SalesforceSave, ReadActionRoundTripInOrderWithSealedSecrets) {
    // Fields are separated by semicolons here. The &apos; entities let quotes stand inside an
    // attribute that is itself in single quotes.
    SalesforceIn r(parse(QStringLiteral(
                       "<SalesforceIn selectedFields='Id;;Na&apos;me' paramLimit='${n}' paramWhere='Name = &apos;x&apos;' "
                       "selectedTableLabel='Accounts' selectedTableName='Account' URL='https://a.my.salesforce.com' "
                       "clientID='cid' clientKey='secret-key' refreshToken='refresh-me' curlParam='--http1.1' "
                       "nRetry='2' ep='0'/>")),
                   &sealing);
    // The empty part between the two semicolons stays in the list, so positions do not shift.
    EXPECT_EQ(r.selectedFields, (QVector<QString>{QStringLiteral("Id"), QString(""), QStringLiteral("Na'me")}));
    const QString text = saved(r);
    EXPECT_FALSE(text.contains(QStringLiteral("secret-key")));
    EXPECT_FALSE(text.contains(QStringLiteral("refresh-me")));
    const QStringList order = {"selectedFields", "paramLimit", "paramWhere", "selectedTableLabel", "selectedTableName",
                               "URL", "clientID", "clientKey", "refreshToken", "curlParam", "nRetry"};
    int at = 0;
    for (const QString& name : order) {
        // The leading blank and the equals sign tie the match to a whole attribute name. A missing
        // attribute gives -1, which the next check reports as well.
        const int next = text.indexOf(QLatin1Char(' ') + name + QLatin1Char('='));
        EXPECT_GT(next, at) << name.toStdString() << " in " << text.toStdString();
        // Moves the mark forward, so each attribute has to come after the one before it.
        at = next;
    }
    // Needs the same sealing object, which opens the two secrets that the first action sealed.
    SalesforceIn back(parse(text), &sealing);
    EXPECT_EQ(back.selectedFields, r.selectedFields);
    EXPECT_EQ(back.paramLimit, QStringLiteral("${n}"));
    EXPECT_EQ(back.paramWhere, QStringLiteral("Name = 'x'"));
    EXPECT_EQ(back.client.selectedTableLabel, QStringLiteral("Accounts"));
    EXPECT_EQ(back.client.selectedTableName, QStringLiteral("Account"));
    EXPECT_EQ(back.client.URL, QStringLiteral("https://a.my.salesforce.com"));
    EXPECT_EQ(back.client.clientID, QStringLiteral("cid"));
    EXPECT_EQ(back.client.clientKey, QStringLiteral("secret-key"));
    EXPECT_EQ(back.client.refreshToken, QStringLiteral("refresh-me"));
    EXPECT_EQ(back.client.curlParam, QStringLiteral("--http1.1"));
    EXPECT_EQ(back.client.nRetry, 2);
}

TEST_F(SalesforceSave, SealedValueThatDoesNotOpenLeavesTheFieldEmpty) {
    // Neither value was made by sealing. The fields must end up empty, so that text that failed to
    // open is not sent on as a secret.
    SalesforceIn r(parse(QStringLiteral("<SalesforceIn clientKey='bm90IHNlYWxlZA==' refreshToken='plain'/>")), &sealing);
    EXPECT_EQ(r.client.clientKey, QString());
    EXPECT_EQ(r.client.refreshToken, QString());
    // With clearSecrets set, the same kind of attribute is taken as plain text on loading and
    // written as plain text on saving.
    sealing.clearSecrets = 1;
    SalesforceIn clear(parse(QStringLiteral("<SalesforceIn clientKey='k' refreshToken='r'/>")), &sealing);
    EXPECT_EQ(clear.client.clientKey, QStringLiteral("k"));
    EXPECT_TRUE(saved(clear).contains(QStringLiteral(" refreshToken='r'")));
}

// The list is a child element, so the saved action has an opening and a closing tag, with the list
// indented by a tab in between.
TEST_F(SalesforceSave, WriteActionKeepsItsJsonFields) {
    SalesforceOut w(parse(QStringLiteral("<SalesforceOut operation='2' selectedTableName='Contact' key='ext'>"
                                         "<jsonFields><s v='Tags'/><s v='Extra &amp; more'/></jsonFields>"
                                         "</SalesforceOut>")),
                    nullptr);
    const QString text = saved(w);
    EXPECT_TRUE(text.contains(QStringLiteral(" operation='2' selectedTableName='Contact' key='ext'>\n\t<jsonFields>")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("</jsonFields>\n</SalesforceOut>\n")));
    SalesforceOut back(parse(text), nullptr);
    EXPECT_EQ(back.operation, 2);
    EXPECT_EQ(back.key, QStringLiteral("ext"));
    EXPECT_EQ(back.client.selectedTableName, QStringLiteral("Contact"));
    // Order is kept, and the ampersand comes back as a plain character after being escaped in the
    // file.
    EXPECT_EQ(back.jsonFields, (QStringList{QStringLiteral("Tags"), QStringLiteral("Extra & more")}));
    EXPECT_EQ(back.category, 2);
}

TEST_F(SalesforceSave, CachedTokenCostsNothingAndStopForgetsIt) {
    SalesforceIn r(XMLNode::emptyNode(), nullptr);
    r.client.accessToken = QStringLiteral("cached");
    // The token is set by hand with an expiry a minute ahead, so it is still valid and
    // refreshAccessToken() can return 0 straight away.
    r.client.tokenExpiry = QDateTime::currentDateTimeUtc().addSecs(60);
    EXPECT_EQ(r.client.refreshAccessToken(true), 0);
    EXPECT_EQ(r.client.process, nullptr);  // no curl was run
    // stop() drops the token and its expiry together, so a later call cannot take the old token
    // for a valid one.
    r.client.stop();
    EXPECT_TRUE(r.client.accessToken.isEmpty());
    EXPECT_FALSE(r.client.tokenExpiry.isValid());
}

}  // namespace
