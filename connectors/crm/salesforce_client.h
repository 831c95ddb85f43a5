#pragma once
// The Salesforce REST connection that SalesforceIn and SalesforceOut hold by
// value: the connection settings saved with the holder, access tokens from
// the refresh-token grant on the login host (kept for 1800 s), and the one
// request runner with reruns, error answers and renewal when the service
// calls the session invalid.
//
// The client is the byte source of its own JSON reader: it serves the body
// of the last answer curl printed, so the answer is parsed without a copy.
#include "action_item.h"
#include "curl/curl_process.h"
#include "curl/curl_rerun_rule.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "tree/dom_document.h"
#include "tree/dom_node.h"
#include "web/http_answer.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Pure helpers of the client, open to unit tests.
namespace salesforce {
// The refresh-token grant's form body, every value form-encoded.
QByteArray tokenForm(const QString& clientId, const QString& clientSecret, const QString& refreshToken);
// The error object of an API error answer: the root itself when it carries
// "message" or "errorCode" (a one-element error list, by the single-root
// rule), else the first item of the list; the empty node for anything else.
DomNode firstError(const DomNode& root);
// The answer's items as a list: a root that is itself an item (a list of
// one) counts one, a top record counts its children; the lone empty item
// that the reader makes of [] counts none.
int itemCount(const DomNode& root, const char16_t* itemName);
DomNode itemAt(const DomNode& root, const char16_t* itemName, int index);
}  // namespace salesforce

class SalesforceClient : public MemoryByteSource {
public:
    SalesforceClient(ActionItem* owner, XMLNode node);
    ~SalesforceClient() override;
    SalesforceClient(const SalesforceClient&) = delete;
    SalesforceClient& operator=(const SalesforceClient&) = delete;

    // Appends the client's attributes to the holder's element.
    void saveParameters(WideStream& out);
    // 0 when accessToken is valid, 1 on failure (reported) or stop.
    int refreshAccessToken(bool checkRunning);
    // Runs one API request. arguments: curl's words without the program and
    // without the extra arguments, the Authorization header argument last;
    // stdinData: the "-K -" configuration (address, body). 0 when
    // responseRoot holds the answer, 1 on failure (reported) or stop. A
    // request that creates runs again only when curl made no connection;
    // when its answer is lost after that, nothing is reported and
    // lastAnswerLost is set: the holder marks the records in doubt.
    int runRequest(QStringList arguments, bool checkRunning, QByteArray stdinData,
                   curl::RequestKind kind = curl::RequestKind::Repeatable);
    // Ends a running curl and forgets the token, so the next renewal asks
    // for a new one.
    void stop();

    QString bearerHeader() const { return QStringLiteral("Authorization: Bearer ") + accessToken; }
    // The instance address through the owner's parameter expansion.
    QString instanceUrl() const;
    // Text with the token and the client's secrets, and members named like
    // secrets, replaced by ***.
    QString masked(const QString& text) const;
    // The array-item name the reader gives list items (U+00FF).
    const char16_t* itemName() const { return reader.arrayItemName(); }

    // "salesforce/loginHost" from the plug-in's settings; empty (and logged)
    // when missing.
    static QString loginHost();

    JsonReader reader;
    DomDocument document;
    QString selectedTableLabel;
    QString selectedTableName;
    QString URL;
    QString accessToken;
    QString refreshToken;
    QString curlPath;
    QString curlParam;
    QString clientID;
    QString clientKey;
    QDateTime tokenExpiry;
    int nRetry = 5;
    CurlProcess* process = nullptr;
    ActionItem* owner;
    DomNode responseRoot;
    QStringList extraCurlArgs;
    // HTTP status of the last API answer; 0 when curl got none.
    int lastHttpStatus = 0;
    // The last request creates, curl may have reached the service, and no
    // usable answer came: whether it was carried out is not known.
    bool lastAnswerLost = false;
    // What came back instead of that answer, masked, for the holder's line.
    QString lostAnswerText;

private:
    int fail(const QString& message);
    QStringList secrets() const;
    // Parses the body of a run's "-i" output (split: its header blocks)
    // with the reader into *root; false when there is no body or it was not
    // read whole.
    static bool parseBody(const CurlResult& run, const http::HeaderSplit& split, MemoryByteSource* source,
                          JsonReader* reader, DomDocument* document, DomNode* root);
    // Logs what a run gave, when it printed anything.
    void logWhatCameBack(const char* what, const CurlResult& run);

    CurlResult lastRun;  // its output holds the answer; the body is what the reader serves
    CurlResult tokenRun;
    // The token answer is parsed apart, so a renewal in the middle of a
    // request leaves the tree of the last API answer alone.
    MemoryByteSource tokenSource;
    JsonReader tokenReader;
    DomDocument tokenDocument;
    QString secretForMasking;
    QString refreshTokenForMasking;
};
