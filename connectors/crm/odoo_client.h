#pragma once
// The Odoo XML-RPC connection held by OdooRead and OdooWrite: saved
// connection settings, the login on the common endpoint, execute_kw calls
// on the object endpoint through curl, XML escaping of the values written
// into request bodies, and XML-RPC values turned into output cells.
#include "action_item.h"
#include "curl/curl_process.h"
#include "curl/curl_rerun_rule.h"
#include "readers/memory_byte_source.h"
#include "readers/xml_reader.h"
#include "row_buffer.h"
#include "text/xml_string_writer.h"
#include "tree/dom_document.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace odoo {
// True for a host label: 1 to 63 ASCII letters, digits and hyphens, no
// hyphen at either end. Only such a database name can name the customer's
// Odoo Online host.
bool isDatabaseLabel(const QString& name);
}  // namespace odoo

class OdooClient {
public:
    OdooClient(ActionItem* owner, XMLNode node);
    ~OdooClient();
    OdooClient(const OdooClient&) = delete;
    OdooClient& operator=(const OdooClient&) = delete;

    // Appends the client's attributes to the holder's element.
    void saveParameters(WideStream& out);
    // 0 when uid holds the user id; 1 on failure (reported) or stop.
    int login(bool evenIfStopped);
    // One call: args without the program and without the user's extra
    // arguments, body the UTF-8 request. 0 when responseRoot holds an
    // answer that is not a fault; 1 on failure (reported) or stop. A call
    // that creates runs again only when curl made no connection; when its
    // answer is lost after that, nothing is reported and lastAnswerLost is
    // set: the holder tells what is in doubt.
    int runRequest(QStringList args, bool evenIfStopped, QByteArray body,
                   curl::RequestKind kind = curl::RequestKind::Repeatable);
    // Ends the curl process and drops the run's buffers and arguments.
    void stop();

    // The text for the inside of an XML-RPC string or int element.
    static QString xmlEscape(const QString& text);
    // False when the text holds a character XML 1.0 cannot hold at all
    // (controls other than tab, line feed and carriage return, U+FFFE,
    // U+FFFF, a surrogate without its partner).
    static bool xmlCanCarry(const QString& text);
    // True when the cell text is one well-formed XML-RPC array (the form
    // OdooRead gives a relation value) and nothing else; *xml then receives
    // it written back by the XML writer, ready to stand inside <value>.
    bool arrayValue(const QString& text, QString* xml);

    // Writes cell `column` from a typed value element (int, string,
    // boolean, array, ...); the empty node gives the missing value.
    void valueToColumn(int column, const DomNode& value, char** cells);

    // The body of the last answer (the header lines that "-i" prints come
    // off), as the reader read it.
    QByteArray answerBody() const;
    // Text with the password, as typed, expanded and escaped, and members
    // named like secrets replaced by ***.
    QString masked(const QString& text) const;

    // The curl arguments of a call to the object endpoint.
    QStringList objectArgs() const;
    // "<methodCall><methodName>execute_kw</methodName><params>" and the
    // parameters up to the method name.
    QString executeHead(const QString& method) const;

    // Helpers over answer trees, by element name (XML-RPC does not order
    // struct members).
    static bool hasName(const DomNode& node, const char16_t* name);
    // Whether the node is a member element whose name is exactly `name`.
    static bool isMemberNamed(const DomNode& node, const QString& name);
    // The member of a struct element named `name`, or the empty node.
    static DomNode member(const DomNode& structNode, const QString& name);
    // A member's value element, and the typed element inside it; the empty
    // node when there is none.
    static DomNode memberValueElement(const DomNode& memberNode);
    static DomNode memberValue(const DomNode& memberNode);
    // The text of a value element's typed content; an untyped value's own
    // text (XML-RPC's plain string); empty when there is none.
    static QString valueText(const DomNode& valueElement);

    int nRetry = 5;
    QString selectedTableName;
    QString selectedTableLabel;
    QString username;
    QString password;
    QString databaseName;
    QString escapedUsername;
    QString escapedPassword;
    QString database;
    QString curlParam;
    QString curlPath;
    QString uid;
    QStringList extraCurlArgs;
    RowBuffer rowBuffer{100};
    CurlProcess* process = nullptr;
    ActionItem* owner;
    MemoryByteSource answerSource;
    XmlReader reader;
    DomDocument document;
    XmlStringWriter xmlWriter;
    DomNode responseRoot;
    // The last call creates, curl may have reached the service, and no
    // usable answer came: whether it was carried out is not known.
    bool lastAnswerLost = false;
    // What came back instead of that answer, masked, for the holder's line.
    QString lostAnswerText;

private:
    QStringList endpointArgs(const char* path) const;
    // Parses the body of lastRun's output into responseRoot; true when it
    // is an XML-RPC answer read whole.
    bool parseAnswer();
    // Every secret of the run, for the masking of logged texts.
    QStringList secrets() const;
    // Logs what the last run gave, when it gave an answer at all.
    void logLastAnswer();

    QString domain;      // the Odoo Online domain of this run's host
    CurlResult lastRun;  // its output holds the bytes the document was parsed from
    int bodyStart = 0;   // where the body begins in that output
    QString expandedPassword;
    // A cell text checked as a relation value is parsed apart from the
    // answer, which stays readable meanwhile.
    QByteArray valueBytes;
    MemoryByteSource valueSource;
    XmlReader valueReader;
    DomDocument valueDocument;
};
