/*
 * Keeps XML as a tree of light handles: copies of an XMLNode share one Data block, so a change
 * made through one handle shows through the others. Parsing from a string or a file ends in
 * parseStream, which builds the tree with a stack of open elements and returns an empty node on
 * failure. Pointers returned for names, attributes and texts lead into the tree's own strings. The
 * conversion functions accept null text, so a lookup that finds nothing can be passed straight to
 * them.
 */
#include "xml_node.h"

#include <QFile>
#include <QXmlStreamReader>
#include <cstdlib>
#include <cstring>

struct XMLNode::Data {
    QString name;
    QVector<QPair<QString, QString>> attributes;
    QVector<XMLNode> children;
    QVector<QString> texts;
    int line = 0;
};

// Lets the parser set a line number and attach a finished node. The parent given to append must
// not be empty, since its data is used unchecked.
struct XmlNodeBuilder {
    static XMLNode make(const QString& name, int line) {
        XMLNode n;
        n.d = std::make_shared<XMLNode::Data>();
        n.d->name = name;
        n.d->line = line;
        return n;
    }
    static void append(XMLNode& parent, const XMLNode& child) { parent.d->children.append(child); }
};

XMLNode::XMLNode() = default;

XMLNode XMLNode::emptyNode() { return XMLNode(); }

XMLNode XMLNode::createElement(const QString& name) { return XmlNodeBuilder::make(name, 0); }

bool XMLNode::isEmpty() const { return !d; }

XMLCSTR XMLNode::getName() const {
    return d ? reinterpret_cast<XMLCSTR>(d->name.utf16()) : nullptr;
}

QString XMLNode::name() const { return d ? d->name : QString(); }

// The test for the terminator comes first, so b is not read past its end. The last line rejects a
// longer b: "id" does not match "idx".
static bool sameName(const QString& a, XMLCSTR b) {
    int n = a.size();
    for (int i = 0; i < n; ++i)
        if (b[i] == 0 || a.at(i).unicode() != b[i]) return false;
    return b[n] == 0;
}

// The index is a cursor: the search starts at *i and a match sets it to the position after the
// hit, while a miss leaves it alone. The pointer holds only while the node lives and the attribute
// keeps its value.
XMLCSTR XMLNode::getAttribute(XMLCSTR name, int* i) const {
    if (!d || !name) return nullptr;
    int start = i ? *i : 0;
    for (int k = start; k < d->attributes.size(); ++k) {
        if (sameName(d->attributes[k].first, name)) {
            if (i) *i = k + 1;
            return reinterpret_cast<XMLCSTR>(d->attributes[k].second.utf16());
        }
    }
    return nullptr;
}

// The temporary name only has to last for the call; the result points into the node, not into n.
XMLCSTR XMLNode::getAttribute(const char* name, int* i) const {
    QString n = QString::fromUtf8(name);
    return getAttribute(reinterpret_cast<XMLCSTR>(n.utf16()), i);
}

int XMLNode::nAttribute() const { return d ? d->attributes.size() : 0; }
QString XMLNode::attributeName(int i) const { return d && i >= 0 && i < d->attributes.size() ? d->attributes[i].first : QString(); }
QString XMLNode::attributeValue(int i) const { return d && i >= 0 && i < d->attributes.size() ? d->attributes[i].second : QString(); }

// An existing name has its value replaced in place, so names stay unique and keep their order.
void XMLNode::addAttribute(const QString& name, const QString& value) {
    if (!d) return;
    for (auto& a : d->attributes)
        if (a.first == name) { a.second = value; return; }
    d->attributes.append(qMakePair(name, value));
}

int XMLNode::nChildNode() const { return d ? d->children.size() : 0; }

XMLNode XMLNode::getChildNode(int i) const {
    if (!d || i < 0 || i >= d->children.size()) return XMLNode();
    return d->children[i];
}

// Works with the same cursor as getAttribute: with children a, b, a and a start of 0, two searches
// for "a" leave it at 1 and then 3. Stored children always have data, because both places that
// append them create it first.
XMLNode XMLNode::getChildNode(XMLCSTR name, int* i) const {
    if (!d || !name) return XMLNode();
    int start = i ? *i : 0;
    for (int k = start; k < d->children.size(); ++k) {
        if (sameName(d->children[k].d->name, name)) {
            if (i) *i = k + 1;
            return d->children[k];
        }
    }
    return XMLNode();
}

XMLNode XMLNode::getChildNode(const char* name, int* i) const {
    QString n = QString::fromUtf8(name);
    return getChildNode(reinterpret_cast<XMLCSTR>(n.utf16()), i);
}

// The returned handle shares its data with the stored child, so filling it in afterwards changes
// the tree.
XMLNode XMLNode::addChild(const QString& name) {
    if (!d) return XMLNode();
    XMLNode c = XmlNodeBuilder::make(name, 0);
    d->children.append(c);
    return c;
}

int XMLNode::nText() const { return d ? d->texts.size() : 0; }

XMLCSTR XMLNode::getText(int i) const {
    if (!d || i < 0 || i >= d->texts.size()) return nullptr;
    return reinterpret_cast<XMLCSTR>(d->texts[i].utf16());
}

void XMLNode::addText(const QString& text) { if (d) d->texts.append(text); }

int XMLNode::lineNumber() const { return d ? d->line : 0; }

static bool isBlank(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r')) return false;
    return true;
}

// Elements still open are on the stack, the innermost last. On an error the partial tree is
// dropped, so callers get a whole document or nothing.
static XMLNode parseStream(QXmlStreamReader& xml, QString* error) {
    QVector<XMLNode> stack;
    XMLNode root;
    // The reader hands over character data in pieces (either side of a
    // comment, a CDATA section); an element's text is all of them, up to
    // the next child element or its end tag.
    QString text;
    auto endText = [&] {
        if (!stack.isEmpty() && !text.isEmpty() && !isBlank(text)) stack.last().addText(text);
        text.clear();
    };
    while (!xml.atEnd()) {
        QXmlStreamReader::TokenType t = xml.readNext();
        // Must run before the stack changes, so that text goes to the element that was open while
        // it was read: in <a>x<b/>y</a>, a gets the two texts "x" and "y".
        if (t == QXmlStreamReader::StartElement || t == QXmlStreamReader::EndElement) endText();
        if (t == QXmlStreamReader::StartElement) {
            if (stack.isEmpty() && !root.isEmpty()) {
                if (error) *error = QStringLiteral("line %1: a second top-level element").arg(xml.lineNumber());
                return XMLNode();
            }
            // Elements are freed recursively: a tree deeper than any saved
            // graph could overflow the stack.
            if (stack.size() >= 512) {
                if (error) *error = QStringLiteral("line %1: elements nested too deeply").arg(xml.lineNumber());
                return XMLNode();
            }
            // The element name loses its namespace prefix but attribute names keep theirs: <p:a
            // q:b='1'/> gives element a with attribute q:b.
            XMLNode n = XmlNodeBuilder::make(xml.name().toString(), int(xml.lineNumber()));
            for (const QXmlStreamAttribute& a : xml.attributes()) n.addAttribute(a.qualifiedName().toString(), a.value().toString());
            // Root and the stack entry share data, so children appended through the stack later
            // appear under root.
            if (stack.isEmpty()) root = n;
            else XmlNodeBuilder::append(stack.last(), n);
            stack.append(n);
        } else if (t == QXmlStreamReader::EndElement) {
            if (!stack.isEmpty()) stack.removeLast();
        } else if (t == QXmlStreamReader::Characters) {
            text += xml.text();
        }
    }
    // A reader error also ends the loop above, so only this test tells a broken document from a
    // complete one.
    if (xml.hasError()) {
        if (error)
            *error = QStringLiteral("line %1, column %2: %3").arg(xml.lineNumber()).arg(xml.columnNumber()).arg(xml.errorString());
        return XMLNode();
    }
    if (root.isEmpty() && error) *error = QStringLiteral("no element found");
    return root;
}

XMLNode XMLNode::parseString(const QString& text, QString* error) {
    QXmlStreamReader xml(text);
    return parseStream(xml, error);
}

XMLNode XMLNode::parseFile(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot open: %1").arg(f.errorString());
        return XMLNode();
    }
    // Bytes, so the reader takes the encoding from the declaration.
    QXmlStreamReader xml(f.readAll());
    return parseStream(xml, error);
}

// Only null gives the default here; an empty text is returned as it is, unlike in the conversions
// below.
XMLCSTR xmltoa(XMLCSTR t, XMLCSTR v) { return t ? t : v; }

// The first character alone decides: "true" and "Yes" give 1, "no" gives 0, and "on" gives the
// default.
char xmltob(XMLCSTR t, char v) {
    if (!t || !*t) return v;
    char16_t c = t[0];
    if (c == u'1' || c == u't' || c == u'T' || c == u'y' || c == u'Y') return 1;
    if (c == u'0' || c == u'f' || c == u'F' || c == u'n' || c == u'N') return 0;
    return v;
}

// Outer white space is ignored but the rest must be a number that fits: " 12 " gives 12, while
// "12px" or an overflow gives v.
int xmltoi(XMLCSTR t, int v) {
    if (!t || !*t) return v;
    bool ok = false;
    int r = QString::fromUtf16(t).trimmed().toInt(&ok);
    return ok ? r : v;
}

long long xmltol(XMLCSTR t, long long v) {
    if (!t || !*t) return v;
    bool ok = false;
    long long r = QString::fromUtf16(t).trimmed().toLongLong(&ok);
    return ok ? r : v;
}

// ---- ToXMLStringTool

ToXMLStringTool::~ToXMLStringTool() { freeBuffer(); }

void ToXMLStringTool::freeBuffer() {
    std::free(buf);
    buf = nullptr;
    cap = 0;
}

// Line breaks and tabs become character references because an XML parser turns raw ones in
// attribute values into spaces. Escaping both kinds of quote lets the result stand between either.
QString ToXMLStringTool::escape(const QString& source) {
    QString out;
    out.reserve(source.size() + 16);
    for (QChar ch : source) {
        switch (ch.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        case '\n': out += QLatin1String("&#10;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        case '\t': out += QLatin1String("&#9;"); break;
        default: out += ch;
        }
    }
    return out;
}

// The buffer belongs to the tool and is reused, so the result is valid only until the next toXML
// or freeBuffer. It only grows: "a<b" escapes to 6 units and needs 7 with the zero.
XMLSTR ToXMLStringTool::toXML(const QString& source) {
    QString e = escape(source);
    int need = e.size() + 1;
    if (need > cap) {
        char16_t* nb = static_cast<char16_t*>(std::realloc(buf, size_t(need) * 2));
        if (!nb) return nullptr;
        buf = nb;
        cap = need;
    }
    std::memcpy(buf, e.utf16(), size_t(e.size()) * 2);
    buf[e.size()] = 0;
    return buf;
}

XMLSTR ToXMLStringTool::toXML(XMLCSTR source) {
    return toXML(source ? QString::fromUtf16(source) : QString());
}

// ---- XMLParserBase64Tool

XMLParserBase64Tool::~XMLParserBase64Tool() { freeBuffer(); }

void XMLParserBase64Tool::freeBuffer() {
    std::free(out);
    std::free(enc);
    out = nullptr;
    enc = nullptr;
}

// Characters are checked first because QByteArray::fromBase64 skips invalid ones silently. The
// tool owns the result, which the next successful decode or freeBuffer releases.
unsigned char* XMLParserBase64Tool::decode(XMLCSTR data, int* outlen, XMLError* xe) {
    if (xe) *xe = eXMLErrorNone;
    QString text = data ? QString::fromUtf16(data) : QString();
    QByteArray in;
    in.reserve(text.size());
    for (QChar c : text) {
        ushort u = c.unicode();
        if (u == ' ' || u == '\n' || u == '\r' || u == '\t') continue;
        bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' || u == '=';
        if (!ok) {
            if (xe) *xe = eXMLErrorBase64DecodeIllegalCharacter;
            if (outlen) *outlen = 0;
            return nullptr;
        }
        in.append(char(u));
    }
    // White space is already gone here, so Base64 broken over several lines passes as long as its
    // real characters come in fours.
    if (in.size() % 4) {
        if (xe) *xe = eXMLErrorBase64DataSizeIsNotMultipleOf4;
        if (outlen) *outlen = 0;
        return nullptr;
    }
    QByteArray bytes = QByteArray::fromBase64(in);
    std::free(out);
    // The extra byte holds a zero that *outlen does not count, so decoded text can be read as a C
    // string.
    out = static_cast<unsigned char*>(std::malloc(size_t(bytes.size()) + 1));
    if (!out) { if (outlen) *outlen = 0; return nullptr; }
    std::memcpy(out, bytes.constData(), size_t(bytes.size()));
    out[bytes.size()] = 0;
    if (outlen) *outlen = bytes.size();
    return out;
}

// Uses its own buffer, so an earlier decode result survives. Five input bytes give 8 characters,
// stored as 9 units with the zero.
XMLSTR XMLParserBase64Tool::encode(const unsigned char* in, int len) {
    QByteArray b64 = QByteArray(reinterpret_cast<const char*>(in), len).toBase64();
    std::free(enc);
    enc = static_cast<char16_t*>(std::malloc(size_t(b64.size() + 1) * 2));
    if (!enc) return nullptr;
    for (int i = 0; i < b64.size(); ++i) enc[i] = char16_t(uchar(b64[i]));
    enc[b64.size()] = 0;
    return enc;
}
