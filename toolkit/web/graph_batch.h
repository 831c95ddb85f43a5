#pragma once
// The body of one Microsoft Graph JSON batch ("$batch"): up to 20 requests,
// each with its id, method and relative address, and optionally the ids it
// depends on, its headers and a JSON body. Every text that goes into the
// body is escaped for JSON (backslash, quote and every character below
// U+0020), so no value can close its string or add a member or request.
// GraphBatchAnswer reads the answer back by these ids.
#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

struct GraphBatchRequest {
    // Where "headers" stands relative to "body" in the request object; the
    // clients of the service write them in either order.
    enum MemberOrder { BodyThenHeaders, HeadersThenBody };

    QString id;                    // unique within the batch
    QStringList dependsOn;         // ids of earlier requests; "dependsOn" follows "id" when not empty
    QString method;                // "GET", "POST", "PATCH", "DELETE"
    QString url;                   // relative to the version's endpoint, path values already percent-encoded
    QVector<QPair<QString, QString>> headers;  // "headers" object, in this order; left out when empty
    QByteArray body;               // JSON text of "body" (UTF-8), written as it is; left out when null
    MemberOrder order = BodyThenHeaders;
};

class GraphBatch {
public:
    // The service takes at most this many requests in one batch.
    static constexpr int kMaxRequests = 20;

    // Adds a request; its index (0 for the first) or -1 when it is refused:
    // the batch is full, the id is empty or already used, the method or the
    // address is empty, or a dependency names no earlier request.
    int add(const GraphBatchRequest& request);

    int count() const { return sentIds.size(); }
    bool isEmpty() const { return sentIds.isEmpty(); }
    bool isFull() const { return sentIds.size() >= kMaxRequests; }
    // The ids in the order the requests were added.
    const QStringList& ids() const { return sentIds; }
    // Starts a new, empty batch.
    void clear();

    // {"requests":[ + the request objects joined by "," + ]}, no blanks.
    QByteArray body() const;
    // The object of one request, as body() writes it.
    static QByteArray requestObject(const GraphBatchRequest& request);

    // The arguments of the batch POST: "-gs", endpoint + "$batch", the
    // authorization header, "Accept: */*", "Content-Type: application/json",
    // "Content-Length: <bodyLength>", "-X" "POST", "--data-binary" "@-". The
    // body goes on standard input; the runner moves the authorization off
    // the command line.
    static QStringList postArguments(const QString& endpoint, const QString& authorizationHeader,
                                     qint64 bodyLength);

    // A JSON string of the text, quotes included, in UTF-8.
    static QByteArray jsonString(const QString& text);

private:
    QStringList sentIds;
    QByteArray objects;  // the request objects joined by ","
};
