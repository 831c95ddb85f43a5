/*
 * Tests by recursive descent whether a text is one JSON value, storing nothing but a cursor. The
 * entry point allows blanks at both ends, value() picks the rule from the first unit, and objects
 * and arrays call value() again for what they hold. Each rule leaves the cursor just behind what
 * it accepted; after a false it may stand anywhere, as the whole test has then failed.
 */
#include "text/json_syntax.h"

namespace {

// Nesting beyond this is refused rather than recursed into.
constexpr int kMaxDepth = 512;

class Checker {
public:
    // end is computed from p, so p must stay declared before it. Both point into text, which has
    // to outlive the Checker.
    explicit Checker(const QString& text)
        : p(reinterpret_cast<const char16_t*>(text.utf16())), end(p + text.size()) {}

    bool whole() {
        skipBlanks();
        if (!value(0)) return false;
        skipBlanks();
        // Catches what follows a complete value: "1 2" reads the 1, skips the blank and stops
        // before the 2.
        return p == end;
    }

private:
    bool at(char16_t c) const { return p < end && *p == c; }
    bool digit() const { return p < end && *p >= u'0' && *p <= u'9'; }

    void skipBlanks() {
        while (p < end && (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r')) ++p;
    }

    bool word(const char16_t* w) {
        for (; *w; ++w, ++p) {
            if (p >= end || *p != *w) return false;
        }
        return true;
    }

    // Skips no blanks itself, so each caller does that first.
    bool value(int depth) {
        if (p >= end) return false;
        switch (*p) {
        // Depth counts the container being opened: the outermost is 1, the 512th passes and the
        // 513th is refused.
        case u'{': return object(depth + 1);
        case u'[': return array(depth + 1);
        case u'"': return string();
        case u't': return word(u"true");
        case u'f': return word(u"false");
        case u'n': return word(u"null");
        default: return number();
        }
    }

    bool object(int depth) {
        if (depth > kMaxDepth) return false;
        ++p;  // {
        skipBlanks();
        if (at(u'}')) return ++p, true;
        for (;;) {
            // A name is required here, also after a comma, so {"a":1,} fails at the closing brace.
            if (!at(u'"') || !string()) return false;
            skipBlanks();
            if (!at(u':')) return false;
            ++p;
            skipBlanks();
            if (!value(depth)) return false;
            skipBlanks();
            if (at(u'}')) return ++p, true;
            if (!at(u',')) return false;
            ++p;
            skipBlanks();
        }
    }

    bool array(int depth) {
        if (depth > kMaxDepth) return false;
        ++p;  // [
        skipBlanks();
        if (at(u']')) return ++p, true;
        for (;;) {
            if (!value(depth)) return false;
            skipBlanks();
            if (at(u']')) return ++p, true;
            if (!at(u',')) return false;
            ++p;
            skipBlanks();
        }
    }

    // The cursor must stand on the opening quote, which is stepped over without a test; both
    // callers have checked it.
    bool string() {
        ++p;  // opening quote
        while (p < end) {
            const char16_t c = *p++;
            if (c == u'"') return true;
            if (c < 0x20) return false;  // control characters must be escaped
            if (c != u'\\') continue;
            if (p >= end) return false;
            const char16_t e = *p++;
            if (e == u'u') {
                for (int i = 0; i < 4; ++i, ++p) {
                    if (p >= end) return false;
                    const char16_t h = *p;
                    const bool hex = (h >= u'0' && h <= u'9') || (h >= u'a' && h <= u'f') || (h >= u'A' && h <= u'F');
                    if (!hex) return false;
                }
            } else if (e != u'"' && e != u'\\' && e != u'/' && e != u'b' && e != u'f' && e != u'n' && e != u'r' &&
                       e != u't') {
                return false;
            }
        }
        return false;  // not closed
    }

    bool number() {
        if (at(u'-')) ++p;
        // A zero ends the integer part, so "01" leaves the 1 for the caller to refuse.
        if (at(u'0')) {
            ++p;
        } else if (digit()) {
            while (digit()) ++p;
        } else {
            return false;
        }
        if (at(u'.')) {
            ++p;
            if (!digit()) return false;
            while (digit()) ++p;
        }
        if (at(u'e') || at(u'E')) {
            ++p;
            if (at(u'+') || at(u'-')) ++p;
            if (!digit()) return false;
            while (digit()) ++p;
        }
        return true;
    }

    const char16_t* p;
    const char16_t* end;
};

}  // namespace

bool isOneJsonValue(const QString& text) { return Checker(text).whole(); }
