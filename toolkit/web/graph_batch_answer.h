#pragma once
// The answer of a Microsoft Graph JSON batch, read from its parsed tree:
// one response per request, in any order, each naming its request by id,
// with its status, headers and body. Responses are matched back to the
// requests sent; a response whose id was not sent, or that answers a
// request a second time, is flagged rather than trusted.
//
// The tree is the one a GraphConnection parses: with the single-root
// unwrapping, {"responses":[...]} gives the array itself; a tree whose top
// holds "responses" beside other members is read too. The nodes stay valid
// until the connection parses again.
#include "tree/dom_node.h"

#include <QString>
#include <QStringList>
#include <QVector>

class GraphBatch;

struct GraphBatchResponse {
    QString id;              // as the service wrote it
    int request = -1;        // index of the request sent with this id; -1 when none was
    bool repeated = false;   // a later response for a request already answered
    int status = 0;          // the HTTP status; 0 when missing or not a number
    int retryAfter = -1;     // seconds of the "Retry-After" header; -1 when absent or not a number
    DomNode headers;         // the response's "headers" object (may be empty)
    DomNode body;            // the response's "body" (may be empty)

    bool succeeded() const { return status >= 200 && status < 300; }
    // "code" and "message" of the body's "error"; empty when there is none.
    QString errorCode() const;
    QString errorMessage() const;
    // A header of the response by name, without regard to case; empty when absent.
    QString header(const char16_t* name) const;
};

class GraphBatchAnswer {
public:
    // Reads the responses of the tree against the ids sent, in the order
    // they were sent. False (and no responses) when the tree holds no
    // "responses" array: the answer is no batch answer.
    bool read(const DomNode& root, const QStringList& sentIds);
    bool read(const DomNode& root, const GraphBatch& sent);

    // Every response, in the answer's order.
    const QVector<GraphBatchResponse>& responses() const { return all; }
    // The response to request `request` (its index in the batch), or null
    // when the answer has none.
    const GraphBatchResponse* responseTo(int request) const;
    // The indexes of the requests the answer has no response to, in order.
    QVector<int> unanswered() const;
    // Responses with an id that was not sent, or repeated for a request.
    int strayCount() const;

    void clear();

    // The pause before a request the service throttled is asked again: the
    // seconds its Retry-After named, or, when it named none (retryAfter -1),
    // 1, 2, 4 ... seconds by attempt (1 for the first, at most 64); never
    // more than a minute.
    static unsigned int retryPauseMs(int attempt, int retryAfter);
    static constexpr unsigned int kMaxRetryPauseSeconds = 60;

private:
    QVector<GraphBatchResponse> all;
    QVector<int> byRequest;  // index into all for each request sent, -1 when unanswered
};
