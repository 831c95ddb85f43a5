#pragma once
// The Gmail connection of GMailGet and GmailSend: the OAuth settings saved
// with the holder's element, the refresh-token grant, and the request
// runners: one for JSON answers, one that compares the HTTP status with an
// expected one, one for multipart batch answers.
//
// Every request is made with curl's header blocks ("-gs" becomes "-gsi"),
// so each answer's HTTP status is known and judged: a status other than
// the expected one fails the request (429 and 5xx are first run again, at
// most nRetry times, after a growing pause), and so does an answer that
// cannot be read whole (cut short, or no JSON), which a repeatable request
// first asks for again within nRetry. A request that creates something
// (the holder says so) is sent again only when curl made no connection;
// once it may have reached the service, a lost answer leaves its outcome
// unknown and it is never sent twice. An "Authorization: Bearer ..."
// header among the arguments always carries this client's current token,
// written at each run; it reaches curl on its standard input, never on the
// command line.
#include "action_item.h"
#include "curl/curl_process.h"
#include "curl/curl_rerun_rule.h"
#include "google_answer.h"
#include "web/multipart_batch_answer.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class GmailClient {
public:
    GmailClient(ActionItem* owner, XMLNode node);
    ~GmailClient();
    GmailClient(const GmailClient&) = delete;
    GmailClient& operator=(const GmailClient&) = delete;

    // The Gmail API host (requests: https://HOST/gmail/v1/users/me/...).
    static QString apiHost() { return QStringLiteral("gmail.googleapis.com"); }
    static QString apiUrl(const QString& path) { return QStringLiteral("https://") + apiHost() + path; }
    // The refresh-token grant's address.
    static QString tokenUrl();

    // Appends the client's attributes to the holder's element.
    void saveParameters(WideStream& out);

    // 0 when accessToken is valid (renewed when due), 1 on failure (logged,
    // the owner failed) or stop.
    int refreshAccessToken(bool checkRunning);
    // Runs one request; 0 when the answer had expectedStatus and parsed
    // (responseRoot holds it; an empty answer of a 204 leaves the empty
    // root), 1 on failure or stop. With quiet, a request that got no usable
    // answer (curl failed every run, or no status) returns 1 without a
    // message.
    int runRequest(QStringList args, bool checkRunning, const QByteArray& stdinData, const QString& expectedStatus,
                   bool quiet);
    int runJsonRequest(const QStringList& args, bool checkRunning, const QByteArray& stdinData) {
        return runRequest(args, checkRunning, stdinData, QStringLiteral("200"), false);
    }
    // Runs a Gmail batch request (expected status 200) and splits the
    // multipart answer into batchParts, in answer order; 0 on success, 1 on
    // failure or stop.
    int runBatchRequest(const QStringList& args, bool checkRunning, const QByteArray& stdinData);
    // Parses the bytes (kept alive by the client) into responseRoot; false
    // when they are not a whole JSON object or array with content (an
    // answer cut short is not: its tree is dropped).
    bool parseAnswer(const QByteArray& bytes);
    // Ends and deletes the curl process and drops the extra arguments; the
    // token stays, so a token still valid serves the next run.
    void stop();

    // "Authorization: Bearer " + the current token.
    QString bearerHeader() const { return QStringLiteral("Authorization: Bearer ") + accessToken; }
    // The text with the token and the client's secrets replaced by ***, in
    // every spelling a service may echo them, and the values of members
    // named like tokens and secrets.
    QString masked(const QString& text) const;
    ActionItem* action() const { return owner; }
    // The array-item name of the client's parsed answers.
    const char16_t* arrayItemName() const { return answer.arrayItemName(); }

    // Saved settings.
    bool easyMode = true;
    QString clientId;
    QString clientSecret;
    QString refreshToken;
    QString curlParam;
    int nRetry = 5;

    // Run state.
    QString accessToken;
    QDateTime tokenExpiry;
    QStringList extraCurlArgs;
    DomNode responseRoot;
    int lastStatus = 0;  // HTTP status of the last answer, 0 when none
    QVector<MultipartBatchPart> batchParts;
    // The last batch answer reached its closing delimiter; when not, its
    // last part may be cut short.
    bool batchComplete = false;
    // What the holder's requests do. A creating one is run again only when
    // curl made no connection, and a busy (429, 5xx) or unreadable answer
    // is not asked for again.
    curl::RequestKind requestKind = curl::RequestKind::Repeatable;
    // The last request created something and its answer was lost after it
    // may have reached the service (logged): its outcome is unknown.
    bool outcomeUnknown = false;
    // Off: a failure is logged at level 1 and sets the owner's error flag but
    // leaves the run state, so the graph goes on (a holder that reports the
    // failure in a status column).
    bool failureStopsRun = true;

private:
    struct Exchange {
        QByteArray headers;  // of the last header block
        QByteArray body;
    };
    // The shared loop of the runners: token, run, reruns, status, and
    // whether the answer can be read (`readable`, given the answer of the
    // expected status). 0 with the answer in *out, 1 on failure (logged
    // unless quiet) or stop.
    int exchange(QStringList args, bool checkRunning, const QByteArray& stdinData, const QString& expectedStatus,
                 bool quiet, const std::function<bool(const Exchange&)>& readable, Exchange* out);
    bool fail(const QString& message);
    // A creating request whose answer was lost once it may have reached
    // the service: logged, and its outcome unknown.
    void lost(const QString& detail);
    QStringList withCurrentBearer(QStringList args) const;

    ActionItem* owner;
    CurlProcess* process = nullptr;
    GoogleAnswer answer;
    QString usedSecret;        // the client secret last sent, for masking
    QString usedRefreshToken;  // the refresh token last sent, for masking
};
