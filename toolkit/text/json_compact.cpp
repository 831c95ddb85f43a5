/*
 * Checks a text against the JSON grammar and copies it without blanks in the same pass. One cursor
 * moves forward over the text, and what it accepts goes to the output unit by unit, so nothing is
 * decoded or formatted anew. Each parsing step returns false at the first mismatch, and that false
 * runs up to the entry point, which hands the copy over only after the whole text has been read.
 */
#include "text/json_compact.h"

namespace {

constexpr int kMaxDepth = 256;

class Compactor {
public:
    // Keeps bare pointers into text, which must outlive the Compactor and stay unmodified.
    explicit Compactor(const QString& text) : p(text.constData()), end(text.constData() + text.size()) {
        out.reserve(text.size());
    }

    bool object() {
        skipBlanks();
        // value() would take any JSON value, so the demand for an object is made here: "[1]" stops
        // at this line.
        if (p == end || *p != u'{') return false;
        if (!value(0)) return false;
        skipBlanks();
        return p == end;
    }

    QString out;

private:
    const QChar* p;
    const QChar* end;

    static bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
    static bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
    static bool isHex(QChar c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

    void skipBlanks() {
        while (p != end && isBlank(*p)) ++p;
    }
    // Copies and consumes c when it comes next; otherwise cursor and output stay as they are, so
    // it also serves for optional units.
    bool take(char16_t c) {
        if (p == end || *p != c) return false;
        out += *p++;
        return true;
    }

    bool value(int depth) {
        skipBlanks();
        if (p == end) return false;
        switch (p->unicode()) {
        case u'{': return container(depth, u'}', true);
        case u'[': return container(depth, u']', false);
        case u'"': return string();
        case u't': return word(u"true");
        case u'f': return word(u"false");
        case u'n': return word(u"null");
        default: return number();
        }
    }

    bool container(int depth, char16_t close, bool members) {
        // Depth starts at 0, so 256 nested containers pass and the 257th is refused, which bounds
        // the recursion.
        if (depth >= kMaxDepth) return false;
        out += *p++;
        skipBlanks();
        if (take(close)) return true;
        for (;;) {
            if (members) {
                skipBlanks();
                if (!string()) return false;
                skipBlanks();
                if (!take(u':')) return false;
            }
            // After a comma a value must follow: in "[1,]" the "]" reaches number(), which refuses
            // it.
            if (!value(depth + 1)) return false;
            skipBlanks();
            if (take(close)) return true;
            if (!take(u',')) return false;
        }
    }

    bool string() {
        if (!take(u'"')) return false;
        while (p != end) {
            const QChar c = *p;
            if (c == u'"') {
                out += *p++;
                return true;
            }
            if (c.unicode() < 0x20) return false;
            if (c == u'\\') {
                out += *p++;
                if (p == end) return false;
                const char16_t e = p->unicode();
                if (e == u'u') {
                    out += *p++;
                    for (int i = 0; i < 4; ++i) {
                        if (p == end || !isHex(*p)) return false;
                        out += *p++;
                    }
                    continue;
                }
                // An accepted escape letter is copied below the checks, so the quote in \" does
                // not end the string.
                if (e != u'"' && e != u'\\' && e != u'/' && e != u'b' && e != u'f' && e != u'n' && e != u'r' &&
                    e != u't')
                    return false;
            }
            out += *p++;
        }
        return false;
    }

    bool word(const char16_t* w) {
        for (; *w; ++w)
            if (!take(*w)) return false;
        return true;
    }

    bool digits() {
        if (p == end || !isDigit(*p)) return false;
        while (p != end && isDigit(*p)) out += *p++;
        return true;
    }

    bool number() {
        take(u'-');
        if (p == end) return false;
        // After a leading zero no further integer digit is read: "01" leaves the 1, and the caller
        // fails on it.
        if (*p == u'0') {
            out += *p++;
        } else if (!digits()) {
            return false;
        }
        if (take(u'.') && !digits()) return false;
        if (p != end && (*p == u'e' || *p == u'E')) {
            out += *p++;
            if (!take(u'+')) take(u'-');
            if (!digits()) return false;
        }
        return true;
    }
};

}  // namespace

bool compactJsonObject(const QString& text, QString* out) {
    Compactor c(text);
    // A failed run leaves a partial copy in c.out, so the result is assigned only after this test.
    if (!c.object()) return false;
    *out = c.out;
    return true;
}
