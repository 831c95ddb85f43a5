#pragma once
// The host's XML element: saved action parameters arrive as one. Copies
// share one element (cheap to pass by value, as the host's API does).
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

typedef const char16_t* XMLCSTR;
typedef char16_t* XMLSTR;

enum XMLError { eXMLErrorNone = 0, eXMLErrorBase64DataSizeIsNotMultipleOf4, eXMLErrorBase64DecodeIllegalCharacter,
                eXMLErrorBase64DecodeTruncatedData, eXMLErrorBase64DecodeBufferTooSmall, eXMLErrorSyntax };

class XMLNode {
public:
    XMLNode();
    static XMLNode emptyNode();
    static XMLNode createElement(const QString& name);

    // Parses one document with Qt's XML stream reader; on failure returns the
    // empty node and fills *error with a message naming the line.
    static XMLNode parseString(const QString& text, QString* error = nullptr);
    static XMLNode parseFile(const QString& path, QString* error = nullptr);

    bool isEmpty() const;
    XMLCSTR getName() const;
    QString name() const;

    // Attribute value or null when absent. With i, searching starts at *i and
    // *i receives the position after the match.
    XMLCSTR getAttribute(XMLCSTR name, int* i = nullptr) const;
    XMLCSTR getAttribute(const char* name, int* i = nullptr) const;
    int nAttribute() const;
    QString attributeName(int i) const;
    QString attributeValue(int i) const;
    void addAttribute(const QString& name, const QString& value);

    int nChildNode() const;
    XMLNode getChildNode(int i = 0) const;
    XMLNode getChildNode(XMLCSTR name, int* i = nullptr) const;
    XMLNode getChildNode(const char* name, int* i = nullptr) const;
    XMLNode addChild(const QString& name);

    int nText() const;
    XMLCSTR getText(int i = 0) const;
    void addText(const QString& text);

    // Line of the element in the parsed file (0 when built in memory).
    int lineNumber() const;

private:
    struct Data;
    std::shared_ptr<Data> d;
    friend struct XmlNodeBuilder;
};

XMLCSTR xmltoa(XMLCSTR t, XMLCSTR v = u"");
char xmltob(XMLCSTR t, char v = 0);
int xmltoi(XMLCSTR t, int v = 0);
long long xmltol(XMLCSTR t, long long v = 0);

inline QString xmlText(XMLCSTR t) { return t ? QString::fromUtf16(t) : QString(); }

// Escapes a text for an attribute value: ' & < > " and also line breaks and
// tabs, so multi-line parameters come back unchanged after a reload.
class ToXMLStringTool {
public:
    ToXMLStringTool() = default;
    ~ToXMLStringTool();
    // The result lives in the tool's buffer until the next call.
    XMLSTR toXML(XMLCSTR source);
    XMLSTR toXML(const QString& source);
    void freeBuffer();
    static QString escape(const QString& source);
private:
    char16_t* buf = nullptr;
    int cap = 0;
};

class XMLParserBase64Tool {
public:
    ~XMLParserBase64Tool();
    // Decoded bytes, owned by the tool until the next call.
    unsigned char* decode(XMLCSTR data, int* outlen = nullptr, XMLError* xe = nullptr);
    XMLSTR encode(const unsigned char* in, int len);
    void freeBuffer();
private:
    unsigned char* out = nullptr;
    char16_t* enc = nullptr;
};
