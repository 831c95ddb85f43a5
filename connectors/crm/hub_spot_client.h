#pragma once
// The HubSpot API connection held by HubSpotRead and HubSpotWrite: saved
// connection settings, refresh-token renewal, and the one request runner
// with rate-limit pauses, mid-run renewal and counted retries.
#include "action_item.h"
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
// The values of "access_token" and "refresh_token" members as ***.
QString maskTokenMembers(const QString& text);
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
    // answer is usable, 1 when failed (reported) or stopped.
    int runCurl(QStringList args, bool evenIfStopped, QByteArray stdinData, const char16_t* expectedMember);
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

    // Text with token values and the client's secrets replaced by ***.
    QString masked(const QString& text) const;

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

private:
    QByteArray answer;  // the bytes the document was parsed from
    QString clientSecretForMasking;
    QString refreshTokenForMasking;
};
