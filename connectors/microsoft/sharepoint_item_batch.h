#pragma once
// The list-item requests of one $batch POST, and what becomes of each once
// the answer is read. Every request remembers what it stands for (an input
// row, or an item of a page being deleted), so a refusal can name it.
// Requests the service throttled (429, 503), and those answered 424 only
// because they depended on one of them, stay in the batch, in their order,
// to be sent again; the rest leave it, refused or done.
#include "tree/dom_node.h"
#include "web/graph_batch.h"

#include <QByteArray>
#include <QString>
#include <QVector>

struct ItemRefusal {
    qint64 tag = 0;         // what the request stands for (input row number, item index)
    int status = 0;         // HTTP status; 0: the answer holds no response for it
    QString code;           // the service's error code and message
    QString message;
    qint64 dependedOn = -1;  // 424: the tag of the request it depended on
    // A creating request whose outcome is not known: the answer was lost
    // after the batch may have reached the service, or holds no response
    // for it. It may have been carried out, and is not sent again.
    bool inDoubt = false;
};

class SharepointItemBatch {
public:
    // chained: every request after the first depends on the one before it,
    // so the requests run in their order.
    explicit SharepointItemBatch(bool chained = false) : chained(chained) {}

    void setChained(bool on) { chained = on; }
    // Whether the requests create something (inserts): a request the answer
    // does not speak for is then in doubt rather than refused.
    void setCreates(bool on) { creates = on; }
    bool createsRecords() const { return creates; }
    // Adds one request, which stands for `tag`; false (nothing added) when
    // the batch is full or the id is taken.
    bool add(const QString& id, const QString& method, const QString& url, const QByteArray& body, qint64 tag);
    int count() const { return entries.size(); }
    bool isEmpty() const { return entries.isEmpty(); }
    bool isFull() const { return entries.size() >= GraphBatch::kMaxRequests; }
    void clear();

    // The $batch body of the requests in the batch.
    QByteArray body() const { return batch.body(); }

    // Reads the answer to the body last sent (the tree GraphConnection
    // parsed). Refused requests are appended to *refused in the order they
    // were sent and leave the batch with the done ones; the ones to send
    // again stay. *waitSeconds: the longest Retry-After of the throttled
    // responses, -1 when none gave one.
    void judge(const DomNode& answerRoot, QVector<ItemRefusal>* refused, int* waitSeconds);
    // Gives up the requests still waiting to be sent again: each is refused
    // with what its last answer said.
    void refuseRemaining(QVector<ItemRefusal>* refused);
    // The batch's answer was lost: every request is refused, in doubt when
    // the requests create something, and the batch is emptied.
    void answerLost(QVector<ItemRefusal>* refused);

    static bool isThrottled(int status) { return status == 429 || status == 503; }

private:
    struct Entry {
        GraphBatchRequest request;
        qint64 tag = 0;
        ItemRefusal last;  // the last answer, kept for a final refusal
    };
    // Writes the batch again from the entries, each depending on the one
    // before when chained.
    void rebuild();

    QVector<Entry> entries;
    GraphBatch batch;
    bool chained;
    bool creates = false;
};
