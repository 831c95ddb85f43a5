#include "secrets/secret_mask.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// --- the text and small helpers ---------------------------------------------

struct Text {
    const char16_t* s;
    int n;
};

char16_t lowerAscii(char16_t c) { return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c; }

bool isSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexValue(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// True when the units at `pos` are `ascii` (lower-case letters match either case).
bool hasAt(const Text& t, int pos, const char* ascii) {
    for (int i = 0; ascii[i]; ++i)
        if (pos + i >= t.n || lowerAscii(t.s[pos + i]) != char16_t(ascii[i])) return false;
    return true;
}

bool endsWith(const Text& t, int end, const char* ascii) {
    int len = 0;
    while (ascii[len]) ++len;
    return end >= len && hasAt(t, end - len, ascii);
}

// --- secrets in every spelling ----------------------------------------------
//
// The text is read as what its units may stand for: at each place, every
// character that some spelling beginning there decodes to, with where that
// spelling ends. A secret matches where its characters follow one another
// in such readings, each in whatever spelling, so one echo may mix them.
// Only sets of places are kept (a spelling may have several lengths at one
// place, "&" against "&amp;"), which bounds the work at each place by the
// secret's length, whatever the text holds.

// How many spellings deep: a spelling, and the escape characters of that
// spelling in a spelling of their own (%252B, &amp;amp;, \u0026amp;).
constexpr int kDepth = 2;

// Every spelling other than the character itself begins with one of these
// (in a spelling of their own they still begin with one of them).
bool isEscapeStart(char16_t c) { return c == '%' || c == '\\' || c == '&' || c == '+'; }

template <class T, int Max>
struct SmallSet {
    int n = 0;
    T at[Max];
    void add(const T& v) {
        for (int i = 0; i < n; ++i)
            if (at[i] == v) return;
        if (n < Max) at[n++] = v;
    }
};

struct Reading {
    char32_t c;  // what the spelling stands for
    int end;     // where it ends
    bool operator==(const Reading& o) const { return c == o.c && end == o.end; }
};
using Readings = SmallSet<Reading, 24>;
using Places = SmallSet<int, 24>;

void read(const Text& t, int pos, int depth, Readings& out);

int hexPair(const Text& t, int pos) {
    if (pos + 1 >= t.n) return -1;
    const int hi = hexValue(t.s[pos]), lo = hexValue(t.s[pos + 1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

int hexQuad(const Text& t, int pos) {
    if (pos + 3 >= t.n) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hexValue(t.s[pos + i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// After a '%' that ends at e: "HH", and for a UTF-8 lead byte the
// continuation bytes, each "%HH" with its '%' in any spelling.
void percentTail(const Text& t, int e, int depth, Readings& out) {
    const int lead = hexPair(t, e);
    if (lead < 0) return;
    if (lead < 0x80) {
        out.add({char32_t(lead), e + 2});
        return;
    }
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (!more || lead > 0xF4) return;
    struct Partial {
        int end;
        char32_t value;
        bool operator==(const Partial& o) const { return end == o.end && value == o.value; }
    };
    SmallSet<Partial, 8> cur, next;
    cur.add({e + 2, char32_t(lead & (0x3F >> more))});
    for (int k = 0; k < more && cur.n; ++k) {
        next.n = 0;
        for (int i = 0; i < cur.n; ++i) {
            Readings r;
            read(t, cur.at[i].end, depth - 1, r);
            for (int j = 0; j < r.n; ++j) {
                if (r.at[j].c != '%') continue;
                const int b = hexPair(t, r.at[j].end);
                if ((b & 0xC0) == 0x80) next.add({r.at[j].end + 2, (cur.at[i].value << 6) | char32_t(b & 0x3F)});
            }
        }
        cur = next;
    }
    for (int i = 0; i < cur.n; ++i) out.add({cur.at[i].value, cur.at[i].end});
}

// After a '\' that ends at e: uXXXX (a pair of them beyond U+FFFF), a
// letter escape, or \" \\ \/ with the escaped character in any spelling.
void jsonTail(const Text& t, int e, int depth, Readings& out) {
    if (e >= t.n) return;
    const char16_t c = t.s[e];
    if (c == 'u') {
        const int unit = hexQuad(t, e + 1);
        if (unit < 0) return;
        if (unit >= 0xD800 && unit < 0xDC00) {
            Readings slash;
            read(t, e + 5, depth - 1, slash);
            for (int i = 0; i < slash.n; ++i) {
                const int p = slash.at[i].end;
                if (slash.at[i].c != '\\' || p >= t.n || t.s[p] != 'u') continue;
                const int low = hexQuad(t, p + 1);
                if (low >= 0xDC00 && low < 0xE000)
                    out.add({0x10000 + ((char32_t(unit) - 0xD800) << 10) + char32_t(low - 0xDC00), p + 5});
            }
        }
        out.add({char32_t(unit), e + 5});
        return;
    }
    switch (c) {
    case 'b': out.add({'\b', e + 1}); return;
    case 'f': out.add({'\f', e + 1}); return;
    case 'n': out.add({'\n', e + 1}); return;
    case 'r': out.add({'\r', e + 1}); return;
    case 't': out.add({'\t', e + 1}); return;
    default: break;
    }
    Readings escaped;
    read(t, e, depth - 1, escaped);
    for (int i = 0; i < escaped.n; ++i) {
        const char32_t x = escaped.at[i].c;
        if (x == '"' || x == '\\' || x == '/') out.add(escaped.at[i]);
    }
}

// After a '&' that ends at e: amp; lt; gt; quot; apos; (either case), or
// #NN; and #xHH; (any leading zeros).
void entityTail(const Text& t, int e, Readings& out) {
    if (e >= t.n) return;
    if (t.s[e] == '#') {
        int i = e + 1;
        const bool hex = i < t.n && lowerAscii(t.s[i]) == 'x';
        if (hex) ++i;
        char32_t v = 0;
        const int first = i;
        for (; i < t.n && i - first < 16; ++i) {
            const int d = hex ? hexValue(t.s[i]) : (t.s[i] >= '0' && t.s[i] <= '9' ? t.s[i] - '0' : -1);
            if (d < 0) break;
            v = v * (hex ? 16 : 10) + char32_t(d);
            if (v > 0x10FFFF) return;
        }
        if (i > first && i < t.n && t.s[i] == ';') out.add({v, i + 1});
        return;
    }
    static const struct {
        const char* name;
        char32_t c;
    } named[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto& n : named)
        if (hasAt(t, e, n.name)) {
            int len = 0;
            while (n.name[len]) ++len;
            out.add({n.c, e + len});
        }
}

// Adds every reading of the text at pos, spellings up to `depth` deep.
void read(const Text& t, int pos, int depth, Readings& out) {
    if (pos >= t.n) return;
    const char16_t c = t.s[pos];
    if (c >= 0xD800 && c < 0xDC00 && pos + 1 < t.n && t.s[pos + 1] >= 0xDC00 && t.s[pos + 1] < 0xE000)
        out.add({0x10000 + ((char32_t(c) - 0xD800) << 10) + char32_t(t.s[pos + 1] - 0xDC00), pos + 2});
    else
        out.add({c, pos + 1});
    if (depth == 0 || !isEscapeStart(c)) return;
    // The escape character itself, as written or in a spelling of its own.
    Readings start;
    read(t, pos, depth - 1, start);
    for (int i = 0; i < start.n; ++i) {
        const int e = start.at[i].end;
        switch (start.at[i].c) {
        case '+': out.add({' ', e}); break;
        case '%': percentTail(t, e, depth, out); break;
        case '\\': jsonTail(t, e, depth, out); break;
        case '&': entityTail(t, e, out); break;
        default: break;
        }
    }
}

struct Secret {
    std::vector<char32_t> chars;
    char16_t firstUnit;
};

std::vector<Secret> secretsOf(const QStringList& secrets) {
    std::vector<Secret> out;
    for (const QString& s : secrets) {
        if (s.isEmpty()) continue;
        Secret m;
        const char16_t* u = reinterpret_cast<const char16_t*>(s.utf16());
        const int n = s.size();
        m.firstUnit = u[0];
        for (int i = 0; i < n; ++i) {
            if (u[i] >= 0xD800 && u[i] < 0xDC00 && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
                m.chars.push_back(0x10000 + ((char32_t(u[i]) - 0xD800) << 10) + (u[i + 1] - 0xDC00));
                ++i;
            } else {
                m.chars.push_back(u[i]);  // a lone surrogate is matched as the unit it is
            }
        }
        bool known = false;
        for (const Secret& o : out) known = known || o.chars == m.chars;
        if (!known) out.push_back(std::move(m));
    }
    return out;
}

// The end of the longest spelling of the secret whose first character is
// read at `first`, or -1.
int secretEnd(const Text& t, const Readings& first, const Secret& secret) {
    Places a, b;
    Places* cur = &a;
    Places* next = &b;
    for (int i = 0; i < first.n; ++i)
        if (first.at[i].c == secret.chars[0]) cur->add(first.at[i].end);
    for (size_t k = 1; k < secret.chars.size() && cur->n; ++k) {
        next->n = 0;
        for (int i = 0; i < cur->n; ++i) {
            Readings r;
            read(t, cur->at[i], kDepth, r);
            for (int j = 0; j < r.n; ++j)
                if (r.at[j].c == secret.chars[k]) next->add(r.at[j].end);
        }
        std::swap(cur, next);
    }
    return cur->n ? *std::max_element(cur->at, cur->at + cur->n) : -1;
}

// --- values of members and parameters named like secrets --------------------

struct Span {
    int start, end;
};

// How a JSON text stands in the log: as it is, embedded in a JSON string
// (every quote and backslash escaped once more), or HTML-escaped in a page.
enum class Level { Raw, Json, Html };

struct Quote {
    Level level;
    char16_t q;  // the quote it stands for
    int length;  // how many units it takes
};

// The spelling of a quote that ends at `end`, if any.
bool quoteEndingAt(const Text& t, int end, Quote* out) {
    if (end <= 0) return false;
    const char16_t c = t.s[end - 1];
    if (c == '"') {
        if (end >= 2 && t.s[end - 2] == '\\') *out = {Level::Json, '"', 2};
        else *out = {Level::Raw, '"', 1};
        return true;
    }
    if (c == '\'') {
        *out = {Level::Raw, '\'', 1};
        return true;
    }
    if (c == ';') {
        if (endsWith(t, end, "&quot;")) *out = {Level::Html, '"', 6};
        else if (endsWith(t, end, "&#34;")) *out = {Level::Html, '"', 5};
        else if (endsWith(t, end, "&#x22;")) *out = {Level::Html, '"', 6};
        else return false;
        return true;
    }
    if (endsWith(t, end, "\\u0022")) {
        *out = {Level::Json, '"', 6};
        return true;
    }
    return false;
}

// The length of the spelling of `quote` that begins at pos, or 0.
int quoteStartingAt(const Text& t, int pos, const Quote& quote) {
    switch (quote.level) {
    case Level::Raw: return pos < t.n && t.s[pos] == quote.q ? 1 : 0;
    case Level::Json:
        if (hasAt(t, pos, "\\\"")) return 2;
        return hasAt(t, pos, "\\u0022") ? 6 : 0;
    case Level::Html:
        if (hasAt(t, pos, "&quot;") || hasAt(t, pos, "&#x22;")) return 6;
        return hasAt(t, pos, "&#34;") ? 5 : 0;
    }
    return 0;
}

struct Logical {
    char32_t c;
    int length;
    bool stop;  // the end of the text this level lives in
};

// One character of the JSON text as the level spells it.
Logical readLogical(const Text& t, int pos, Level level) {
    const char16_t c = t.s[pos];
    if (c == '\n') return {c, 1, true};  // no JSON string or scalar spans lines
    if (level == Level::Json) {
        if (c == '"') return {c, 1, true};  // the string that holds the JSON ends
        if (c == '\\' && pos + 1 < t.n) {
            const char16_t e = t.s[pos + 1];
            if (e == 'u' && pos + 5 < t.n) {
                int v = 0;
                for (int i = 2; i < 6 && v >= 0; ++i) {
                    const int h = hexValue(t.s[pos + i]);
                    v = h < 0 ? -1 : v * 16 + h;
                }
                if (v >= 0) return {char32_t(v), 6, false};
            }
            switch (e) {
            case 'n': return {'\n', 2, false};
            case 't': return {'\t', 2, false};
            case 'r': return {'\r', 2, false};
            default: return {e, 2, false};
            }
        }
    } else if (level == Level::Html && c == '&') {
        static const struct { const char* text; char16_t c; } named[] = {
            {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&#34;", '"'},
            {"&#x22;", '"'}, {"&#39;", '\''}, {"&#92;", '\\'}, {"&#x5c;", '\\'},
        };
        for (const auto& e : named) {
            if (hasAt(t, pos, e.text)) {
                int len = 0;
                while (e.text[len]) ++len;
                return {e.c, len, false};
            }
        }
    }
    return {c, 1, false};
}

// Where a JSON string whose content begins at pos ends: the position of its
// closing quote, or where the text it lives in ends.
int stringEnd(const Text& t, int pos, Level level, char16_t q, int* closeLength) {
    bool escaped = false;
    *closeLength = 0;
    while (pos < t.n) {
        const Logical l = readLogical(t, pos, level);
        if (l.stop) return pos;
        if (escaped) {
            escaped = false;
        } else if (l.c == '\\') {
            escaped = true;
        } else if (l.c == q) {
            *closeLength = l.length;
            return pos;
        }
        pos += l.length;
    }
    return pos;
}

// The end of the object or array that begins at pos.
int structureEnd(const Text& t, int pos, Level level) {
    int depth = 0;
    while (pos < t.n) {
        const Logical l = readLogical(t, pos, level);
        if (l.stop && l.c != '\n') return pos;
        pos += l.length;
        if (l.c == '{' || l.c == '[') {
            ++depth;
        } else if (l.c == '}' || l.c == ']') {
            if (--depth == 0) return pos;
        } else if (l.c == '"') {
            int closeLength;
            pos = stringEnd(t, pos, level, '"', &closeLength);
            if (!closeLength) return pos;
            pos += closeLength;
        }
    }
    return pos;
}

int scalarEnd(const Text& t, int pos) {
    while (pos < t.n) {
        const char16_t c = t.s[pos];
        if (c == ',' || c == '}' || c == ']' || isSpace(c) || c == '"' || c == '\'' || c == '<' || c == '&' ||
            c == '\\')
            break;
        ++pos;
    }
    return pos;
}

struct Names {
    std::vector<QString> lower;
    bool matchesEndingAt(const Text& t, int end, int* start) const {
        if (end <= 0) return false;
        const char16_t last = lowerAscii(t.s[end - 1]);
        for (const QString& name : lower) {
            const int len = name.size();
            if (len == 0 || end < len || name.at(len - 1).unicode() != last) continue;
            const char16_t* u = reinterpret_cast<const char16_t*>(name.utf16());
            int i = 0;
            while (i < len && lowerAscii(t.s[end - len + i]) == u[i]) ++i;
            if (i == len) {
                *start = end - len;
                return true;
            }
        }
        return false;
    }
};

Names namesOf(const QStringList& names) {
    Names out;
    for (const QString& n : names) {
        QString l;
        for (QChar c : n) l += QChar(lowerAscii(c.unicode()));
        if (!l.isEmpty()) out.lower.push_back(l);
    }
    return out;
}

// The member whose name-value colon is at `colon`: its value's span.
bool jsonMemberValue(const Text& t, int colon, const Names& names, Span* value) {
    int end = colon;
    while (end > 0 && isSpace(t.s[end - 1])) --end;
    Quote quote;
    if (!quoteEndingAt(t, end, &quote)) return false;
    int nameStart;
    if (!names.matchesEndingAt(t, end - quote.length, &nameStart)) return false;
    Quote opening;
    if (!quoteEndingAt(t, nameStart, &opening) || opening.level != quote.level || opening.q != quote.q) return false;

    int pos = colon + 1;
    while (pos < t.n && isSpace(t.s[pos])) ++pos;
    if (pos >= t.n) return false;
    if (const int open = quoteStartingAt(t, pos, quote)) {
        int closeLength;
        *value = {pos + open, stringEnd(t, pos + open, quote.level, quote.q, &closeLength)};
    } else {
        const Logical first = readLogical(t, pos, quote.level);
        if (first.c == '{' || first.c == '[') *value = {pos, structureEnd(t, pos, quote.level)};
        else *value = {pos, scalarEnd(t, pos)};
    }
    return value->end > value->start;
}

bool isNameChar(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// A parameter name must begin the parameter: after ?, &, ; (of &amp;), a
// blank, a quote, or the %- or \u-spelling of ? and &.
bool beginsParameter(const Text& t, int start) {
    if (start == 0 || !isNameChar(t.s[start - 1])) return true;
    return endsWith(t, start, "%26") || endsWith(t, start, "%3f") || endsWith(t, start, "\\u0026") ||
           endsWith(t, start, "\\u003f");
}

// The parameter whose '=' (or %3D) of `length` units is at pos: its value's span.
bool parameterValue(const Text& t, int pos, int length, const Names& names, Span* value) {
    int start;
    if (!names.matchesEndingAt(t, pos, &start) || !beginsParameter(t, start)) return false;
    int end = pos + length;
    while (end < t.n) {
        const char16_t c = t.s[end];
        if (c == '&' || c == '#' || isSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\') break;
        // In an encoded address the parameter ends at the encoded '&'.
        if (length > 1 && c == '%' && hasAt(t, end, "%26")) break;
        ++end;
    }
    *value = {pos + length, end};
    return end > pos + length;
}

QString mask(const QString& text, const QStringList& secrets, const QStringList* jsonNames,
             const QStringList* parameterNames) {
    static const QString stars = QStringLiteral("***");
    const Text t{reinterpret_cast<const char16_t*>(text.utf16()), text.size()};
    const std::vector<Secret> wanted = secretsOf(secrets);
    const Names members = jsonNames ? namesOf(*jsonNames) : Names();
    const Names parameters = parameterNames ? namesOf(*parameterNames) : Names();
    if (wanted.empty() && members.lower.empty() && parameters.lower.empty()) return text;

    // What each ASCII unit may begin: a secret (its first unit as written,
    // or a unit that begins an escape), or a named value (the ':' of a
    // member, the '=' or %3D of a parameter).
    enum : uint8_t { kSecret = 1, kNamed = 2 };
    uint8_t role[128] = {};
    std::vector<char16_t> firstOther;
    for (const Secret& s : wanted) {
        if (s.firstUnit < 128) role[s.firstUnit] |= kSecret;
        else firstOther.push_back(s.firstUnit);
    }
    if (!wanted.empty())
        for (char16_t c : {u'%', u'\\', u'&', u'+'}) role[c] |= kSecret;
    if (!members.lower.empty()) role[':'] |= kNamed;
    if (!parameters.lower.empty()) {
        role['='] |= kNamed;
        role['%'] |= kNamed;
    }

    std::vector<Span> spans;
    for (int pos = 0; pos < t.n; ++pos) {
        const char16_t c = t.s[pos];
        uint8_t r;
        if (c < 128) {
            r = role[c];
            if (!r) continue;
        } else {
            if (firstOther.empty() || std::find(firstOther.begin(), firstOther.end(), c) == firstOther.end())
                continue;
            r = kSecret;
        }
        if (r & kNamed) {
            Span v;
            const bool found = c == ':'   ? jsonMemberValue(t, pos, members, &v)
                               : c == '=' ? parameterValue(t, pos, 1, parameters, &v)
                                          : hasAt(t, pos, "%3d") && parameterValue(t, pos, 3, parameters, &v);
            if (found) spans.push_back(v);
        }
        if (!(r & kSecret)) continue;
        // What this place may stand for is read once for every secret.
        Readings first;
        read(t, pos, kDepth, first);
        int longest = -1;
        for (const Secret& s : wanted)
            if (s.firstUnit == c || isEscapeStart(c)) longest = std::max(longest, secretEnd(t, first, s));
        if (longest > pos) spans.push_back({pos, longest});
    }
    if (spans.empty()) return text;

    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    QString out;
    out.reserve(text.size());
    int done = 0;
    for (size_t i = 0; i < spans.size();) {
        const int start = spans[i].start;
        int end = spans[i].end;
        // Spans that touch or overlap become one "***".
        for (++i; i < spans.size() && spans[i].start <= end; ++i) end = std::max(end, spans[i].end);
        out.append(text.constData() + done, start - done);
        out.append(stars);
        done = end;
    }
    out.append(text.constData() + done, t.n - done);
    return out;
}

}  // namespace

QString maskSecrets(QString text, const QStringList& secrets) { return mask(text, secrets, nullptr, nullptr); }

QString maskJsonMembers(QString text, const QStringList& names) { return mask(text, {}, &names, nullptr); }

QString maskUrlParameters(QString text, const QStringList& names) { return mask(text, {}, nullptr, &names); }

const QStringList& secretMemberNames() {
    static const QStringList names = {
        QStringLiteral("access_token"), QStringLiteral("refresh_token"), QStringLiteral("id_token"),
        QStringLiteral("client_secret"), QStringLiteral("password"),     QStringLiteral("secret"),
        QStringLiteral("tempauth"),
    };
    return names;
}

QString maskLogText(QString text, const QStringList& secrets) {
    return mask(text, secrets, &secretMemberNames(), &secretMemberNames());
}
