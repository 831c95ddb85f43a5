#pragma once
// A Gmail batch request: up to a page of embedded requests sent as one
// multipart/mixed POST, each answered by its own sub-answer. Every request
// goes with "Content-ID: <item-N>" (N its position from 1), and each
// sub-answer is matched back by its Content-ID ("<response-item-N>"), by
// position only when no sub-answer carries one, so a missing or extra
// sub-answer shifts nothing. Requests whose sub-answer was 429, 5xx, absent,
// cut short or without its whole JSON body are sent again in a batch of
// just those.
#include "web/multipart_batch.h"
#include "web/multipart_batch_answer.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class GmailClient;

class GmailBatch {
public:
    struct Request {
        QByteArray requestLine;  // "GET /gmail/v1/users/me/messages/<id>"
        MimeHeaders headers;     // of the embedded request
        QByteArray body;         // null: no body
    };
    struct Result {
        int status = 0;  // of the sub-answer; 0 when none came
        QByteArray body;
    };

    // Adds a request, or refuses one that cannot stand in a batch body
    // (a line break, the boundary text): the batch is then unchanged.
    MultipartBatch::Verdict add(const Request& request);
    void clear();
    int count() const { return requests.size(); }

    // Sends every request, then again those that need it (needsRerun), in
    // further batches of just those, at most `reruns` of them, pausing 1 s,
    // 2 s, ... before each. False when a batch request failed (reported by
    // the client) or the graph stopped.
    bool run(GmailClient& client, int reruns);
    // One result per request, in the order added.
    const QVector<Result>& results() const { return answers; }

    // 429, 5xx, no sub-answer, or a success without one whole JSON object
    // as its body (cut short, or something else).
    static bool needsRerun(const Result& r);
    // What a result was, for a log line: "no answer", "HTTP 503", ...
    static QString describe(const Result& r);
    // The item number (from 1) each part answers, -1 for none: by its
    // Content-ID when any part has one, else by position over `sent` (the
    // item numbers of the batch, in the order sent).
    static QVector<int> matchParts(const QVector<MultipartBatchPart>& parts, const QVector<int>& sent);
    // The multipart body of the given items (numbers from 1).
    QByteArray body(const QVector<int>& items) const;

    static QByteArray boundary() { return QByteArrayLiteral("delimiter-123456789"); }
    // The batch address on the Gmail API host.
    static QString url();
    static QByteArray contentId(int item) { return "<item-" + QByteArray::number(item) + ">"; }

private:
    MultipartBatchRequest part(int item) const;
    bool send(GmailClient& client, const QVector<int>& items);

    QVector<Request> requests;
    QVector<Result> answers;
};
