#pragma once
// The Microsoft Graph client that every Microsoft 365 action and the
// Dynamics connection hold by value: the connection settings saved with the
// holder, the access token from the maker's OAuth relay, one request at a
// time with reruns, status test, JSON parsing, error reports and token
// renewal, and the resolution of SharePoint site, list and drive names.
//
// The connection is the byte source of its own JSON reader: it serves the
// last answer curl printed, so the answer is parsed without a copy.
#include "action_item.h"
#include "curl/curl_process.h"
#include "curl/curl_rerun_rule.h"
#include "tree/dom_document.h"
#include "tree/dom_node.h"
#include "readers/json_reader.h"
#include "readers/memory_byte_source.h"
#include "web/oauth_relay.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class GraphConnection : public MemoryByteSource {
public:
    GraphConnection(ActionItem* owner, XMLNode node);
    ~GraphConnection() override;
    GraphConnection(const GraphConnection&) = delete;
    GraphConnection& operator=(const GraphConnection&) = delete;

    // Appends the connection's attributes to the holder's element.
    void saveParameters(WideStream& out);
    // The eight settings only; token, ids, process and answer stay.
    void copySettingsFrom(const GraphConnection& other);
    // Stops and deletes the curl process and drops the extra arguments.
    void reset();

    // 0: a new access token is held; 1: failed (reported) or stopped.
    int requestAccessToken(bool checkRunning);
    // Runs one request built by the holder (flag word, URL, "-H" and the
    // bearer header, further headers, "-X" and the method, a body option).
    // stdinData is the body for standard input; expectedHttpCode is judged
    // when the answer carries header blocks ("-gsi"). 0: the answer is in
    // responseRoot; 1: failed (reported, or a warning when quiet) or stopped.
    int sendRequest(QStringList args, bool checkRunning, QByteArray stdinData, QString expectedHttpCode, bool quiet);
    int runCurl(QStringList args, bool checkRunning, QByteArray stdinData);

    // false: siteId / listOrDriveId set; true: failed (reported) or stopped.
    bool resolveSite(bool checkRunning);
    bool resolveList(bool checkRunning);
    bool resolveDrive(bool checkRunning);

    // One curl run on the connection's process, for holders that run curl
    // themselves: the bearer header and the body leave the command line
    // (CurlSecretInput). A run with no process yet creates it.
    CurlResult runOnProcess(const QStringList& args, const QByteArray& input, int finishWaitMs);
    // Parses bytes as the connection's answer; the previous tree goes.
    DomNode parseAnswer(const QByteArray& bytes);
    // Whether the last parse read the answer whole. An answer cut short, or
    // no JSON at all, is unreadable: no row or token may come from its tree.
    bool answerWhole() const { return domDocument.ownResult.errorCode == 0; }
    // After a "TokenExpired" answer: a new token (checkRunning on), written
    // into the request's bearer header, the last one of the list. False when
    // the renewal failed (reported, or the run was stopped) or the list
    // holds no bearer header.
    bool renewBearer(QStringList* args);

    QString bearerHeader() const { return QStringLiteral("Authorization: Bearer ") + accessToken; }
    // A plain read: "-gs", the URL, the bearer header, "-X" "GET".
    QStringList readArgs(const QString& url) const;
    // A text for the log with the token and the client secret (as stored
    // and as expanded) as ***, and the bearer token of a request's
    // arguments when they are given, through the one masking of logged
    // texts.
    QString masked(const QString& text, const QStringList& args = QStringList()) const;

    static QString graphEndpoint() { return QStringLiteral("https://graph.microsoft.com/v1.0/"); }
    static QString relayUrl(const QString& host) { return relay::tokenUrl(host); }
    // The relay's form: the client id percent-encoded, the secret
    // form-encoded, so that no character of either changes on the way.
    static QByteArray tokenForm(const QString& clientId, const QString& secret);
    // A good relay output begins with "Success:"; the token is what follows
    // the first "|", or the whole output when there is none.
    static bool tokenFromRelayOutput(const QByteArray& output, QString* token) {
        return relay::tokenFromAnswer(output, token);
    }

    JsonReader jsonReader;
    DomDocument domDocument;
    CurlProcess* process = nullptr;
    ActionItem* owner;
    QString accessToken;
    QString curlPath;
    QStringList extraCurlArgs;
    DomNode responseRoot;
    QString appID;
    QString password;
    QString curlParam;
    QString siteName;
    QString listName;
    QString driveName;
    QString filterSite;
    int nRetry = 5;
    QString siteId;
    QString listOrDriveId;

    // What the holder's next requests do. A creating request runs again
    // only when curl made no connection: once it may have reached the
    // service, a rerun could create its records twice.
    curl::RequestKind requestKind = curl::RequestKind::Repeatable;
    // The last request failed after it may have reached the service, and it
    // creates: what it created, if anything, is not known.
    bool lastAnswerLost = false;
    // The kind of the connection's requests while the scope lasts, then the
    // kind from before.
    class KindScope {
    public:
        KindScope(GraphConnection& c, curl::RequestKind kind) : connection(c), before(c.requestKind) {
            c.requestKind = kind;
        }
        ~KindScope() { connection.requestKind = before; }
        KindScope(const KindScope&) = delete;
        KindScope& operator=(const KindScope&) = delete;

    private:
        GraphConnection& connection;
        curl::RequestKind before;
    };
    // What the last request's final curl run gave: the status code of its
    // last header block (empty without "-i" or without an answer) and how
    // the run ended; for holders that report why a request failed.
    QString lastHttpCode;
    CurlResult lastRun;

    // The host and path of a direct site address ("https://host/path") as
    // they go into "sites/<host>/:<path>": the host one segment, the path
    // decoded and encoded again name by name. False when the host or a name
    // of the path is empty, "." or "..".
    static bool sitePathOf(const QString& host, const QString& path, QString* hostSegment, QString* sitePath);

private:
    // False (the action failed) when an id the service gave cannot stand
    // in a path: empty, "." or "..".
    bool usableId(const QString& what, const QString& id);
    // Looks through the children of the answer's "value" for the first
    // whose member `field` equals name exactly; its "id" goes to *id.
    void findIdByName(const char16_t* field, const QString& name, QString* id);
    bool readPage(const QString& path, bool checkRunning);

    QByteArray answer;  // curl's last output; the byte source serves it
};
