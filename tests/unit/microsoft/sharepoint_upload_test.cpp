// SharepointUpload's own logic: saved parameters, the JSON texts of items and
// of a list creation byte for byte, item and drive addresses, and how the
// answer of an item batch decides what is refused and what is sent again.
#include "drive_item_path.h"
#include "sharepoint_item_batch.h"
#include "sharepoint_upload.h"

#include "graph_connection.h"
#include "scripted_curl.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// An empty name is passed, yet the element is still called SharepointUpload in the texts expected
// below.
QString saveOf(SharepointUpload& a) {
    WideStream out;
    a.saveParameters(out, QString());
    return out.str();
}

TEST(SharepointUploadSettings, DefaultsAndSaveOrder) {
    GlobalParameters gp;
    gp.clearSecrets = 1;
    SharepointUpload defaults(XMLNode::emptyNode(), &gp);
    EXPECT_EQ(defaults.mode, 1);
    EXPECT_EQ(defaults.operation, 0);
    EXPECT_EQ(defaults.category, 2);
    // Nothing but the version is written while every setting has its default.
    EXPECT_EQ(saveOf(defaults), QStringLiteral("<SharepointUpload version='2.98'/>\n"));

    QString error;
    // Given in a mixed order and with values other than the defaults, such as mode 0 instead of 1,
    // so that each attribute is written and the saved order is the code's own.
    const XMLNode node = XMLNode::parseString(
        QStringLiteral("<SharepointUpload remotePath='r' localFile='l' colID='ID' operation='3' mode='0' "
                       "listName='L' nRetry='2' password='p'/>"),
        &error);
    SharepointUpload a(node, &gp);
    // The upload's own attributes come before those of the connection, which start at listName.
    // ep='0' is written although the node does not give it, while the default object above writes
    // no ep. The password is readable because clearSecrets is set.
    EXPECT_EQ(saveOf(a).toStdString(), std::string("<SharepointUpload version='2.98' mode='0' operation='3' colID='ID' "
                                        "localFile='l' remotePath='r' listName='L' ep='0' password='p' nRetry='2'/>\n"));
    bool parallel = false;
    EXPECT_EQ(a.canRunInParallel(QString(), &parallel), 0);
    EXPECT_TRUE(parallel);
    // Owned by the test, hence the delete below. Equal saved texts show that the copy took over
    // every saved setting.
    ActionItem* copy = a.create(node, &gp);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(saveOf(*static_cast<SharepointUpload*>(copy)), saveOf(a));
    delete copy;
}

// Comparing bytes alone would also pass if the expected text were itself malformed. Parsing it
// shows that the escapes give valid JSON.
void expectJson(const QByteArray& text, const char* name) {
    QJsonParseError e;
    QJsonDocument::fromJson(text, &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << name << ": " << text.constData();
}

TEST(SharepointUploadTexts, FieldsOfItems) {
    // The third name holds a quote and a backslash, since column names need escaping just as
    // values do.
    const QVector<QString> names{"Title", "ID", "Na\"me\\"};
    // skip is the index of a column to leave out of names and values alike, with -1 for none. wrap
    // puts the object inside "fields", the form used for an insert; an update sends the bare
    // object.
    struct Case { const char* name; QVector<QString> values; int skip; bool wrap; QByteArray body; };
    const Case cases[] = {
        {"insert, every column a string", {"a", "12", "x"}, -1, true,
         "{\"fields\":{\"Title\":\"a\",\"ID\":\"12\",\"Na\\\"me\\\\\":\"x\"}}"},
        {"update without the id column", {"a", "", "x"}, 1, false, "{\"Title\":\"a\",\"Na\\\"me\\\\\":\"x\"}"},
        {"quote, backslash and control characters escaped", {"q\"b\\", "", "l\nt\tc\x01"}, 1, false,
         "{\"Title\":\"q\\\"b\\\\\",\"Na\\\"me\\\\\":\"l\\nt\\tc\\u0001\"}"},
        {"missing value is the empty string", {QString(), "1", "é"}, -1, true,
         "{\"fields\":{\"Title\":\"\",\"ID\":\"1\",\"Na\\\"me\\\\\":\"\xc3\xa9\"}}"},
    };
    for (const Case& c : cases) {
        const QByteArray body = SharepointUpload::fieldsBody(names, c.values, c.skip, c.wrap);
        EXPECT_EQ(body, c.body) << c.name;
        expectJson(body, c.name);
    }
    // If the only column is the skipped one, the object is empty but still valid, with or without
    // the wrapper.
    EXPECT_EQ(SharepointUpload::fieldsBody({"ID"}, {"7"}, 0, false), QByteArray("{}"));
    EXPECT_EQ(SharepointUpload::fieldsBody({"ID"}, {"7"}, 0, true), QByteArray("{\"fields\":{}}"));
}

TEST(SharepointUploadTexts, ListCreation) {
    // title is the index of the Title column, or -1 if there is none. That column is left out of
    // "columns", because a list made from the GenericList template already has one.
    struct Case { const char* name; QString list; QVector<QString> columns; int title; QByteArray body; };
    // Leaving out the first column must not leave a comma at the front: from Title, Price and Note
    // only the last two remain. If Title was the only one, "columns" is still written, as an empty
    // array.
    const Case cases[] = {
        {"title left out", "Orders", {"Title", "Price", "Note"}, 0,
         "{\"displayName\":\"Orders\",\"columns\":[{\"name\":\"Price\",\"text\":{}},{\"name\":\"Note\",\"text\":{}}],"
         "\"list\":{\"hidden\":false,\"template\":\"GenericList\"}}"},
        {"no title column", "A", {"x"}, -1,
         "{\"displayName\":\"A\",\"columns\":[{\"name\":\"x\",\"text\":{}}],"
         "\"list\":{\"hidden\":false,\"template\":\"GenericList\"}}"},
        {"only the title: no columns", "A", {"Title"}, 0,
         "{\"displayName\":\"A\",\"columns\":[],\"list\":{\"hidden\":false,\"template\":\"GenericList\"}}"},
        {"escaped", "L\"\n", {"c\\\t"}, -1,
         "{\"displayName\":\"L\\\"\\n\",\"columns\":[{\"name\":\"c\\\\\\t\",\"text\":{}}],"
         "\"list\":{\"hidden\":false,\"template\":\"GenericList\"}}"},
    };
    for (const Case& c : cases) {
        const QByteArray body = SharepointUpload::listCreationBody(c.list, c.columns, c.title);
        EXPECT_EQ(body, c.body) << c.name;
        expectJson(body, c.name);
    }
}

TEST(SharepointUploadTexts, ItemAddresses) {
    EXPECT_EQ(SharepointUpload::itemsUrl("h,1,2", "L1"), QStringLiteral("/sites/h,1,2/lists/L1/items"));
    // tail null: refused, as the address would name the list or another one.
    struct Case { const char* id; const char* tail; };
    const Case cases[] = {
        {"7", "/7"},
        {"7\",\"method\":\"DELETE", "/7%22%2C%22method%22%3A%22DELETE"},
        {"1/../../L2/items/1", "/1%2F..%2F..%2FL2%2Fitems%2F1"},
        {"a b?c#d", "/a%20b%3Fc%23d"},
        {"%2F", "/%252F"},
        {"...", "/..."},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
    };
    for (const Case& c : cases) {
        QString url = QStringLiteral("unchanged");
        EXPECT_EQ(SharepointUpload::itemUrl("s", "l", QString::fromUtf8(c.id), &url), c.tail != nullptr) << c.id;
        EXPECT_EQ(url, c.tail ? QStringLiteral("/sites/s/lists/l/items") + QString::fromUtf8(c.tail)
                              : QStringLiteral("unchanged"))
            << c.id;
    }
}

TEST(SharepointUploadTexts, DriveItemPaths) {
    struct Case { const char* path; const char* item; };
    const Case cases[] = {
        {"Reports/2024/a b.xlsx", "sites/s/drives/d/root:/Reports/2024/a%20b.xlsx"},
        {"r\u00e9sum\u00e9 #1?.txt", "sites/s/drives/d/root:/r%C3%A9sum%C3%A9%20%231%3F.txt"},
        {"a..b/.x", "sites/s/drives/d/root:/a..b/.x"},
        {"", nullptr},
        {"../other.txt", nullptr},
        {"a/./b", nullptr},
        {"a/..", nullptr},
        {"a//b", nullptr},
    };
    for (const Case& c : cases) {
        QString item = QStringLiteral("unchanged");
        EXPECT_EQ(driveitem::itemPath("s", "d", QString::fromUtf8(c.path), &item), c.item != nullptr) << c.path;
        EXPECT_EQ(item, c.item ? QString::fromUtf8(c.item) : QStringLiteral("unchanged")) << c.path;
    }
    EXPECT_EQ(driveitem::refusedText(QStringLiteral("a/..")),
              QStringLiteral("the remote path 'a/..' is refused: it would name another place in the address"));
    EXPECT_EQ(driveitem::refusedText(QString()), QStringLiteral("the remote path '' is refused: it is empty"));
}

// --- the answers of an item batch --------------------------------------------

struct Parsed {
    // Parsing an answer needs no action behind the connection, so the owner is null.
    GraphConnection connection{nullptr, XMLNode::emptyNode()};
    DomNode parse(const QByteArray& json) { return connection.parseAnswer(json); }
};

// "more" is put in unchanged after the status, so it has to begin with a comma and hold complete
// members.
QByteArray response(const char* id, int status, const char* more = "") {
    return QByteArray("{\"id\":\"") + id + "\",\"status\":" + QByteArray::number(status) + more + "}";
}

// Keeps the order of the list, which lets a case hand in responses in another order than the
// requests.
QByteArray answerOf(const QList<QByteArray>& responses) {
    QByteArray out = "{\"responses\":[";
    for (int i = 0; i < responses.size(); ++i) out += (i ? "," : "") + responses[i];
    return out + "]}";
}

// Retry-After is a text in the answer; the batch has to turn it into the number 5 that the cases
// expect as the wait.
const char* kThrottled =
    ",\"headers\":{\"Retry-After\":\"5\"},\"body\":{\"error\":{\"code\":\"TooManyRequests\",\"message\":\"slow\"}}";
const char* kRefused = ",\"body\":{\"error\":{\"code\":\"invalidRequest\",\"message\":\"bad value\"}}";
// Goes with status 424, which a chained request gets when the one it waited for was not carried
// out.
const char* kDependency = ",\"body\":{\"error\":{\"code\":\"FailedDependency\",\"message\":\"x\"}}";

// Ids run from "0" to "3" and tags from 11 to 14, so id and tag cannot be mistaken for each other:
// a refusal of request "1" has to be reported as tag 12.
SharepointItemBatch fourInserts(bool chained) {
    SharepointItemBatch b(chained);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(b.add(QString::number(k), "POST", "/sites/s/lists/l/items", "{\"fields\":{}}", 11 + k));
    return b;
}

// Microsoft Graph takes at most 20 requests in one batch. In a chained batch each request names
// the one before it in "dependsOn"; the first has none.
TEST(SharepointItemBatch, ChainedRequestsAndTheLimit) {
    SharepointItemBatch b(true);
    for (int k = 0; k < 20; ++k) EXPECT_TRUE(b.add(QString::number(k), "DELETE", "/x/" + QString::number(k), {}, k));
    EXPECT_TRUE(b.isFull());
    // The refused request must leave the batch as it was, which is why the body below still ends
    // with id 19. The caller has to send this batch and add the request to the next.
    EXPECT_FALSE(b.add("20", "DELETE", "/x/20", {}, 20));
    const QByteArray body = b.body();
    EXPECT_TRUE(body.startsWith("{\"requests\":[{\"id\":\"0\",\"method\":\"DELETE\",\"url\":\"/x/0\"},"
                                "{\"id\":\"1\",\"dependsOn\":[\"0\"],\"method\":\"DELETE\",\"url\":\"/x/1\"},"))
        << body.constData();
    EXPECT_TRUE(body.endsWith("{\"id\":\"19\",\"dependsOn\":[\"18\"],\"method\":\"DELETE\",\"url\":\"/x/19\"}]}"));
}

TEST(SharepointItemBatch, WhatTheAnswerDecides) {
    // The refused lists run in parallel, one entry for each refusal. Status 0 stands for a request
    // that got no response, a dependedOn of -1 for a refusal that followed from no other, and a
    // wait of -1 for an answer without Retry-After.
    struct Case {
        const char* name;
        bool chained;
        QByteArray answer;
        QVector<qint64> refusedTags;
        QVector<int> refusedStatus;
        QVector<qint64> dependedOn;
        int wait;
        QByteArray resent;  // body of what stays to be sent again; empty: nothing
    };
    // A 424 is judged by its cause. After a 429 on request 1, requests 2 and 3 go again with it;
    // they keep their ids, but 1 loses its dependsOn because 0 is done. After a 400 on request 1,
    // all three are refused, and each names its direct predecessor, 12 and then 13. Only the first
    // response for an id counts: the later 400 for "0" changes nothing, and the unknown id "9" is
    // passed over.
    const Case cases[] = {
        {"all done, any order", true,
         answerOf({response("3", 201), response("1", 201), response("0", 201), response("2", 201)}), {}, {}, {}, -1, ""},
        {"throttled request and those that waited for it go again, chained anew", true,
         answerOf({response("0", 201), response("1", 429, kThrottled), response("2", 424, kDependency),
                   response("3", 424, kDependency)}),
         {}, {}, {}, 5,
         "{\"requests\":[{\"id\":\"1\",\"method\":\"POST\",\"url\":\"/sites/s/lists/l/items\",\"body\":{\"fields\":{}},"
         "\"headers\":{\"Content-Type\":\"application/json\"}},{\"id\":\"2\",\"dependsOn\":[\"1\"],\"method\":\"POST\","
         "\"url\":\"/sites/s/lists/l/items\",\"body\":{\"fields\":{}},\"headers\":{\"Content-Type\":\"application/json\"}},"
         "{\"id\":\"3\",\"dependsOn\":[\"2\"],\"method\":\"POST\",\"url\":\"/sites/s/lists/l/items\",\"body\":"
         "{\"fields\":{}},\"headers\":{\"Content-Type\":\"application/json\"}}]}"},
        {"a refusal takes the chain after it", true,
         answerOf({response("0", 201), response("1", 400, kRefused), response("2", 424, kDependency),
                   response("3", 424, kDependency)}),
         {12, 13, 14}, {400, 424, 424}, {-1, 12, 13}, -1, ""},
        {"unchained: only the throttled one again, no Retry-After", false,
         answerOf({response("0", 503), response("1", 204), response("2", 404), response("3", 200)}),
         {13}, {404}, {-1}, -1,
         "{\"requests\":[{\"id\":\"0\",\"method\":\"POST\",\"url\":\"/sites/s/lists/l/items\",\"body\":{\"fields\":{}},"
         "\"headers\":{\"Content-Type\":\"application/json\"}}]}"},
        {"missing and stray responses", false,
         answerOf({response("0", 201), response("9", 201), response("2", 201), response("0", 400, kRefused),
                   response("3", 201)}),
         {12}, {0}, {-1}, -1, ""},
        {"no batch answer at all", false, "{\"error\":{\"code\":\"x\",\"message\":\"y\"},\"more\":1}",
         {11, 12, 13, 14}, {0, 0, 0, 0}, {-1, -1, -1, -1}, -1, ""},
    };
    for (const Case& c : cases) {
        Parsed p;
        SharepointItemBatch b = fourInserts(c.chained);
        QVector<ItemRefusal> refused;
        // Starts at 0, so the -1 of a case without Retry-After has to be set by judge() itself.
        int wait = 0;
        b.judge(p.parse(c.answer), &refused, &wait);
        QVector<qint64> tags, depended;
        QVector<int> status;
        for (const ItemRefusal& r : refused) {
            tags << r.tag;
            status << r.status;
            depended << r.dependedOn;
        }
        EXPECT_EQ(tags, c.refusedTags) << c.name;
        EXPECT_EQ(status, c.refusedStatus) << c.name;
        EXPECT_EQ(depended, c.dependedOn) << c.name;
        EXPECT_EQ(wait, c.wait) << c.name;
        // An empty batch is compared as an empty text, without asking it for a body.
        EXPECT_EQ(b.isEmpty() ? QByteArray() : b.body(), c.resent) << c.name;
    }
}

TEST(SharepointItemBatch, InsertsTheAnswerDoesNotSpeakForAreInDoubt) {
    // Of four requests, the answer speaks for 0 and 2 (done) and 3 (refused).
    const QByteArray partial = answerOf({response("0", 201), response("2", 201), response("3", 400, kRefused)});
    struct Case {
        const char* name;
        bool creates;
        bool lost;                 // the whole answer lost, rather than `partial`
        QVector<qint64> refused;
        QVector<bool> inDoubt;
    };
    const Case cases[] = {
        {"inserts, a response missing", true, false, {12, 14}, {true, false}},
        {"updates, a response missing", false, false, {12, 14}, {false, false}},
        {"inserts, answer lost", true, true, {11, 12, 13, 14}, {true, true, true, true}},
        {"updates, answer lost", false, true, {11, 12, 13, 14}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        Parsed p;
        SharepointItemBatch b = fourInserts(false);
        b.setCreates(c.creates);
        QVector<ItemRefusal> refused;
        int wait = 0;
        if (c.lost) b.answerLost(&refused);
        else b.judge(p.parse(partial), &refused, &wait);
        QVector<qint64> tags;
        QVector<bool> doubt;
        for (const ItemRefusal& r : refused) {
            tags << r.tag;
            doubt << r.inDoubt;
        }
        EXPECT_EQ(tags, c.refused) << c.name;
        EXPECT_EQ(doubt, c.inDoubt) << c.name;
        EXPECT_TRUE(b.isEmpty()) << c.name;
    }
}

// Follows the path of a caller whose retries are used up: judge() keeps the last status and error
// of each request that could go again, and refuseRemaining() reports them. Without that memory the
// refusals would carry no reason.
TEST(SharepointItemBatch, GivingUpRefusesWithTheLastAnswer) {
    Parsed p;
    SharepointItemBatch b = fourInserts(true);
    QVector<ItemRefusal> refused;
    int wait = 0;
    b.judge(p.parse(answerOf({response("0", 201), response("1", 201), response("2", 429, kThrottled),
                              response("3", 424, kDependency)})),
            &refused, &wait);
    // Nothing is refused yet: 0 and 1 are done, 2 was throttled and 3 waited for it, which leaves
    // two requests in the batch.
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_EQ(b.count(), 2);
    b.refuseRemaining(&refused);
    EXPECT_TRUE(b.isEmpty());
    ASSERT_EQ(refused.size(), 2);
    EXPECT_EQ(refused[0].tag, 13);
    EXPECT_EQ(refused[0].status, 429);
    EXPECT_EQ(refused[0].code, QStringLiteral("TooManyRequests"));
    EXPECT_EQ(refused[0].message, QStringLiteral("slow"));
    // The follower keeps its own 424 and points to tag 13, so a reader of the refusals can find
    // the throttled request that caused it.
    EXPECT_EQ(refused[1].tag, 14);
    EXPECT_EQ(refused[1].status, 424);
    EXPECT_EQ(refused[1].dependedOn, 13);
}

}  // namespace
