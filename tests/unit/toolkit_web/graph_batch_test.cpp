// The Graph JSON batch: request objects byte for byte in the forms its
// clients send, the limit of 20, the arguments of the POST, and the answer
// read back through a GraphConnection's parse, matched to the ids sent.
#include "graph_connection.h"
#include "web/graph_batch.h"
#include "web/graph_batch_answer.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

using Headers = QVector<QPair<QString, QString>>;
// The header list shared by the requests that carry a JSON body.
const Headers kJson{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};

// The comparison is on bytes, so the order of the members counts: id, dependsOn, method, url, then
// body and headers in the order the request asks for, body first by default. An empty dependsOn,
// header list or body is left out, but a body of "{}" is kept. The body goes in as the JSON it
// already is, while id, url and headers are escaped; without that, the quote in the last row's url
// would close the string and begin a second request.
TEST(GraphBatch, RequestObjectsAsTheClientsWriteThem) {
    struct Case { const char* name; GraphBatchRequest request; QByteArray object; };
    const Case cases[] = {
        {"folder read", {"0", {}, "GET", "sites/s1/drives/d1/root:/Shared/Reports:/children", {}, QByteArray()},
         "{\"id\":\"0\",\"method\":\"GET\",\"url\":\"sites/s1/drives/d1/root:/Shared/Reports:/children\"}"},
        {"chained insert, body before headers",
         {"1", {"0"}, "POST", "/sites/s1/lists/l1/items", kJson, "{\"fields\":{\"Title\":\"a\"}}"},
         "{\"id\":\"1\",\"dependsOn\":[\"0\"],\"method\":\"POST\",\"url\":\"/sites/s1/lists/l1/items\","
         "\"body\":{\"fields\":{\"Title\":\"a\"}},\"headers\":{\"Content-Type\":\"application/json\"}}"},
        {"item delete", {"19", {}, "DELETE", "/sites/s1/lists/l1/items/7", {}, QByteArray()},
         "{\"id\":\"19\",\"method\":\"DELETE\",\"url\":\"/sites/s1/lists/l1/items/7\"}"},
        {"contact creation, headers before body",
         {"1", {}, "POST", "/me/contacts", kJson, "{\"givenName\":\"Ann\"}", GraphBatchRequest::HeadersThenBody},
         "{\"id\":\"1\",\"method\":\"POST\",\"url\":\"/me/contacts\",\"headers\":{\"Content-Type\":"
         "\"application/json\"},\"body\":{\"givenName\":\"Ann\"}}"},
        {"empty body object kept", {"3", {}, "PATCH", "/x/fields", kJson, "{}"},
         "{\"id\":\"3\",\"method\":\"PATCH\",\"url\":\"/x/fields\",\"body\":{},"
         "\"headers\":{\"Content-Type\":\"application/json\"}}"},
        {"every text escaped",
         {"4\"", {}, "GET", "a\"},{\"id\":\"9\\\n\t\x01\x1f", {{"X-\"", "v\r\n"}}, QByteArray()},
         "{\"id\":\"4\\\"\",\"method\":\"GET\",\"url\":\"a\\\"},{\\\"id\\\":\\\"9\\\\\\n\\t\\u0001\\u001F\","
         "\"headers\":{\"X-\\\"\":\"v\\r\\n\"}}"},
    };
    for (const Case& c : cases) {
        const QByteArray object = GraphBatch::requestObject(c.request);
        EXPECT_EQ(object, c.object) << c.name << "\n" << object.constData();
        QJsonParseError error;
        // Parsing the result as well guards against an expected string that is itself not valid
        // JSON.
        QJsonDocument::fromJson(object, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << c.name;
    }
}

// A batch takes 20 requests. add() returns the index of the new request, or -1 when it is refused,
// and that index is what an answer is later matched by.
TEST(GraphBatch, BodyCountAndLimit) {
    GraphBatch b;
    EXPECT_EQ(b.body(), QByteArray("{\"requests\":[]}"));
    for (int i = 0; i < GraphBatch::kMaxRequests; ++i) {
        GraphBatchRequest r{QString::number(i + 1), {}, "DELETE", "/me/contacts/c" + QString::number(i)};
        EXPECT_EQ(b.add(r), i);
    }
    EXPECT_TRUE(b.isFull());
    // The batch is full, so the request is refused and count and ids stay as they were.
    EXPECT_EQ(b.add({"21", {}, "DELETE", "/me/contacts/x"}), -1);
    EXPECT_EQ(b.count(), 20);
    EXPECT_EQ(b.ids().first(), QStringLiteral("1"));
    EXPECT_EQ(b.ids().last(), QStringLiteral("20"));
    const QByteArray body = b.body();
    EXPECT_TRUE(body.startsWith("{\"requests\":[{\"id\":\"1\",\"method\":\"DELETE\",\"url\":\"/me/contacts/c0\"},{\"id\":\"2\""));
    EXPECT_TRUE(body.endsWith("{\"id\":\"20\",\"method\":\"DELETE\",\"url\":\"/me/contacts/c19\"}]}"));
    EXPECT_FALSE(body.contains(' '));
    b.clear();
    EXPECT_TRUE(b.isEmpty());
    // Clearing also forgets the ids: "1" can be used again and the indexes restart at 0.
    EXPECT_EQ(b.add({"1", {}, "GET", "me"}), 0);
    EXPECT_EQ(b.body(), QByteArray("{\"requests\":[{\"id\":\"1\",\"method\":\"GET\",\"url\":\"me\"}]}"));
}

// Each row breaks one rule against a batch that already holds "0". Ids must be new and not empty,
// method and address must be given, and a dependency must name a request added earlier.
TEST(GraphBatch, RefusedRequests) {
    GraphBatch b;
    ASSERT_EQ(b.add({"0", {}, "GET", "me"}), 0);
    struct Case { const char* name; GraphBatchRequest request; };
    const Case cases[] = {
        {"id used", {"0", {}, "GET", "me"}},
        {"no id", {"", {}, "GET", "me"}},
        {"no method", {"1", {}, "", "me"}},
        {"no address", {"1", {}, "GET", ""}},
        {"dependency not sent before", {"1", {"2"}, "GET", "me"}},
    };
    for (const Case& c : cases) EXPECT_EQ(b.add(c.request), -1) << c.name;
    EXPECT_EQ(b.count(), 1);
    // Id "1" was in three or more refused requests and is still free, so a refusal leaves nothing
    // behind.
    EXPECT_EQ(b.add({"1", {"0"}, "GET", "me"}), 1);
}

TEST(GraphBatch, PostArguments) {
    // The "é" takes two bytes in UTF-8, so the body has 54 bytes but 53 characters. Content-Length
    // has to be the number of bytes.
    const QByteArray body = "{\"requests\":[{\"id\":\"0\",\"method\":\"GET\",\"url\":\"caf\xc3\xa9\"}]}";
    // Only the size of the body is passed; "@-" makes curl read the body itself from standard
    // input.
    EXPECT_EQ(GraphBatch::postArguments(GraphConnection::graphEndpoint(), QStringLiteral("Authorization: Bearer t"),
                                        body.size()),
              (QStringList{"-gs", "https://graph.microsoft.com/v1.0/$batch", "-H", "Authorization: Bearer t", "-H",
                           "Accept: */*", "-H", "Content-Type: application/json", "-H", "Content-Length: 54", "-X",
                           "POST", "--data-binary", "@-"}));
    EXPECT_EQ(body.size(), 54);
}

// Parses with the connection's own parseAnswer, so the answers are read from the same kind of tree
// as in the program. The connection gets a null pointer and an empty node and is used for nothing
// else here.
struct Parsed {
    GraphConnection connection{nullptr, XMLNode::emptyNode()};
    DomNode parse(const QByteArray& json) { return connection.parseAnswer(json); }
};

// Answers are matched by id, not by position. responseTo() takes the index in the list of ids
// sent, while responses() keeps the order of the answer, strays included.
TEST(GraphBatchAnswer, ResponsesMatchedToTheRequestsSent) {
    Parsed p;
    const QStringList sent{"0", "1", "2", "3"};
    // In another order than sent; "7" was never sent and "1" comes twice.
    const DomNode root = p.parse(
        "{\"responses\":[{\"id\":\"2\",\"status\":429,\"headers\":{\"retry-after\":\"12\"},"
        "\"body\":{\"error\":{\"code\":\"TooManyRequests\",\"message\":\"Slow down\"}}},"
        "{\"id\":\"0\",\"status\":200,\"headers\":{\"Content-Type\":\"application/json\"},"
        "\"body\":{\"value\":[{\"name\":\"a.txt\"},{\"name\":\"b\"}]}},"
        "{\"id\":\"7\",\"status\":200,\"body\":{}},"
        "{\"id\":\"1\",\"status\":\"204\"},"
        "{\"id\":\"1\",\"status\":500}]}");
    GraphBatchAnswer a;
    ASSERT_TRUE(a.read(root, sent));
    ASSERT_EQ(a.responses().size(), 5);
    // Holds indexes into the sent list, not ids; here index 3 happens to have the id "3".
    EXPECT_EQ(a.unanswered(), QVector<int>{3});
    // The unknown "7" and the second "1" both count as strays.
    EXPECT_EQ(a.strayCount(), 2);

    const GraphBatchResponse* r0 = a.responseTo(0);
    ASSERT_NE(r0, nullptr);
    EXPECT_EQ(r0->status, 200);
    EXPECT_TRUE(r0->succeeded());
    // -1 stands for no usable Retry-After, since 0 is a valid pause.
    EXPECT_EQ(r0->retryAfter, -1);
    EXPECT_EQ(r0->body.childNode(u"value").childCount(), 2);
    // Header names are found whatever their case, which is also how "retry-after" reaches
    // retryAfter below.
    EXPECT_EQ(r0->header(u"content-type"), QStringLiteral("application/json"));
    EXPECT_TRUE(r0->errorCode().isEmpty());

    const GraphBatchResponse* r1 = a.responseTo(1);
    ASSERT_NE(r1, nullptr);
    // The status came as the text "204" and is still read as a number. The later 500 for the same
    // id does not replace it.
    EXPECT_EQ(r1->status, 204);  // the first answer counts
    EXPECT_TRUE(r1->body.isEmpty());

    const GraphBatchResponse* r2 = a.responseTo(2);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->status, 429);
    EXPECT_EQ(r2->retryAfter, 12);
    EXPECT_EQ(r2->errorCode(), QStringLiteral("TooManyRequests"));
    EXPECT_EQ(r2->errorMessage(), QStringLiteral("Slow down"));
    // A request without an answer and an index outside the list both give null, so callers must
    // check before they use the result.
    EXPECT_EQ(a.responseTo(3), nullptr);
    EXPECT_EQ(a.responseTo(4), nullptr);
    EXPECT_EQ(a.responseTo(-1), nullptr);

    EXPECT_EQ(a.responses()[2].id, QStringLiteral("7"));
    // Both strays have request -1; repeated tells a second answer to a known id from an id that
    // was not sent.
    EXPECT_EQ(a.responses()[2].request, -1);
    EXPECT_FALSE(a.responses()[2].repeated);
    EXPECT_EQ(a.responses()[4].request, -1);
    EXPECT_TRUE(a.responses()[4].repeated);
}

// read() returns false when the answer has no list of responses, as with an error for the whole
// batch. An empty list is still a batch. In both cases the request sent counts as unanswered, so
// the result of read() is needed to tell them apart.
TEST(GraphBatchAnswer, ShapesOfTheAnswer) {
    struct Case { const char* name; QByteArray json; bool batch; int responses; int status0; int retry0; };
    // Values that can't be read fall back: status "ok" becomes 0 and Retry-After "x" becomes -1,
    // while " 7 " is accepted with its blanks.
    const Case cases[] = {
        {"one response", "{\"responses\":[{\"id\":\"0\",\"status\":201,\"body\":{\"id\":\"x\"}}]}", true, 1, 201, -1},
        {"none", "{\"responses\":[]}", true, 0, 0, -1},
        {"beside another member", "{\"@odata.context\":\"c\",\"responses\":[{\"id\":\"0\",\"status\":503,"
                                  "\"headers\":{\"Retry-After\":\"x\"}}]}", true, 1, 503, -1},
        {"status not a number, retry in seconds", "{\"responses\":[{\"id\":\"0\",\"status\":\"ok\",\"headers\":"
                                                  "{\"Retry-After\":\" 7 \"}}]}", true, 1, 0, 7},
        {"a whole error", "{\"error\":{\"code\":\"BadRequest\",\"message\":\"m\"}}", false, 0, 0, -1},
        {"not JSON", "<html>", false, 0, 0, -1},
    };
    for (const Case& c : cases) {
        Parsed p;
        GraphBatchAnswer a;
        EXPECT_EQ(a.read(p.parse(c.json), QStringList{"0"}), c.batch) << c.name;
        EXPECT_EQ(a.responses().size(), c.responses) << c.name;
        // Only a row with a response has an element 0 to look at.
        if (c.responses) {
            EXPECT_EQ(a.responses()[0].status, c.status0) << c.name;
            EXPECT_EQ(a.responses()[0].retryAfter, c.retry0) << c.name;
            EXPECT_EQ(a.responses()[0].request, 0) << c.name;
        } else {
            EXPECT_EQ(a.unanswered(), QVector<int>{0}) << c.name;
        }
    }
}

// Instead of a list of ids, read() can take the batch itself and use the order in which its
// requests were added.
TEST(GraphBatchAnswer, ReadAgainstTheBatchSent) {
    GraphBatch b;
    b.add({"1", {}, "POST", "/me/contacts", kJson, "{}", GraphBatchRequest::HeadersThenBody});
    b.add({"2", {}, "POST", "/me/contacts", kJson, "{}", GraphBatchRequest::HeadersThenBody});
    Parsed p;
    GraphBatchAnswer a;
    ASSERT_TRUE(a.read(p.parse("{\"responses\":[{\"id\":\"2\",\"status\":400,\"body\":{\"error\":{\"code\":\"E\","
                               "\"message\":\"bad\"}}},{\"id\":\"1\",\"status\":201,\"body\":{\"id\":\"c1\"}}]}"),
                       b));
    b.clear();  // the answer keeps what it read
    // Index 0 is the request with id "1", although its answer came second.
    EXPECT_EQ(a.responseTo(0)->status, 201);
    EXPECT_EQ(a.responseTo(1)->errorCode(), QStringLiteral("E"));
    EXPECT_TRUE(a.unanswered().isEmpty());
}

// A Retry-After of 0 or more wins over the attempt and is turned from seconds into milliseconds.
// Without one the pause starts at 1000 and doubles with each attempt. Both are capped at 60000.
TEST(GraphBatchAnswer, RetryPauseFromRetryAfterOrByAttempt) {
    struct Case {
        int attempt;
        int retryAfter;
        unsigned int ms;
    };
    // Attempt 6 gives 1000 * 32 = 32000; attempt 7 would give 64000 and is cut to 60000. Attempt
    // 40 checks that the doubling does not overflow before the cap applies, and attempts below 1
    // count as the first.
    const Case cases[] = {
        {1, 7, 7000},  {3, 7, 7000}, {1, 0, 0},     {1, 60, 60000}, {1, 120, 60000},  // as named, at most a minute
        {1, -1, 1000}, {2, -1, 2000}, {3, -1, 4000}, {6, -1, 32000}, {7, -1, 60000}, {40, -1, 60000},
        {0, -1, 1000}, {-5, -1, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GraphBatchAnswer::retryPauseMs(c.attempt, c.retryAfter), c.ms) << c.attempt << " " << c.retryAfter;
}

}  // namespace
