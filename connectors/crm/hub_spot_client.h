#pragma once
// The HubSpot API connection held by HubSpotRead and HubSpotWrite: saved
// connection settings, refresh-token renewal, and the one request runner
// with rate-limit pauses, mid-run renewal and counted retries.
#include "action_item.h"
#include "curl/curl_rerun_rule.h"
#include "tree/dom_document.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Pure helpers of the client, open to unit tests.
namespace hubspot {
// The pause that the rate-limit headers of curl's verbose text ask for: -1
// when calls remain, else the interval in milliseconds (10000 when it is
// missing or not closed by a carriage return, 0 when it is not a number).
int rateLimitPause(const QByteArray& diagnostics);
// The status of the last HTTP answer in curl's verbose text, 0 when none.
int httpStatus(const QByteArray& diagnostics);
// Whether a node read from JSON is a list: every child an array item
// (named itemName) and no text of its own. HubSpot's "results" always is.
bool isList(const DomNode& node, const char16_t* itemName);
}  // namespace hubspot

class HubSpotClient {
public:
    HubSpotClient(ActionItem* owner, XMLNode node);
    HubSpotClient(const HubSpotClient&) = delete;
    HubSpotClient& operator=(const HubSpotClient&) = delete;

    // Appends the client's attributes to the owner's element.
    void saveParameters(WideStream& out);
    // 0 done, 1 failed (reported) or stopped.
    int refreshAccessToken(bool evenIfStopped);
    // Runs one request. expectedMember: null = only the exit code matters;
    // empty = the whole answer; a name = that top-level member. 0 when the
    // answer is usable, 1 when failed (reported) or stopped. An answer read
    // only in part, or a "results" member that is no list, is unreadable.
    // A request that creates runs again only when curl made no connection:
    // once it may have reached HubSpot, a lost or unreadable answer gives 1
    // with lastAnswerLost set, the run left going, and nothing sent again.
    int runCurl(QStringList args, bool evenIfStopped, QByteArray stdinData, const char16_t* expectedMember,
                curl::RequestKind kind = curl::RequestKind::Repeatable);
    void clearExtraArguments() { extraCurlArgs.clear(); }
    // Drops the last answer (reader state and document).
    void clearAnswer();

    // The HubSpot API host every request goes to.
    static QString apiHost();
    static QString apiBase() { return QStringLiteral("https://") + apiHost(); }
    // The host of the form submissions.
    static QString formsHost() { return QStringLiteral("api.hsforms.com"); }
    // The header argument that carries the bearer token.
    QString bearerHeader() const { return QStringLiteral("authorization: Bearer ") + accessToken; }

    // Text with the client's secrets and tokens, and the values of members
    // named like them, replaced by ***: every logged text that may hold an
    // answer or a request goes through it.
    QString masked(const QString& text) const;

    // A parameter's value as one segment of a request address. When it
    // cannot be one (empty, "." or ".."), the run fails with a message
    // naming what it is, and false.
    bool parameterSegment(const QString& what, const QString& value, QString* encoded);

    int nRetry = 5;
    int timeOut = 30;
    int pendingSleepMs = 0;
    int rateLimitLogCount = 0;
    int tenSecondLogCount = 0;
    unsigned char debug = 0;
    QString selectedTableName;
    QString curlParam;
    QString token;
    QStringList extraCurlArgs;
    QString accessToken;
    QString curlPath;
    ActionItem* owner;
    MemoryByteSource answerSource;
    JsonReader reader;
    DomDocument document;
    DomNode answerRoot;
    DomNode expectedNode;
    // HTTP status of the last answer (from the verbose diagnostic text), 0
    // when unknown; deletes are judged by it.
    int lastHttpStatus = 0;
    const QByteArray& lastAnswer() const { return answer; }
    // The last request creates, and its answer was lost or unreadable after
    // curl may have reached HubSpot: what it created, if anything, is not
    // known. Its rows are the caller's to mark.
    bool lastAnswerLost = false;

private:
    // Ends a creating request whose answer is lost: logs why, and 1.
    int answerLost(const QString& why);
    void rememberSecret(const QString& secret);

    QByteArray answer;  // the bytes the document was parsed from
    // The client secret, the refresh token and every access token of the
    // run, for the masking of logged texts.
    QStringList secrets;
};
