#include "tree/dom_document.h"

#include "tree/dom_pool.h"
#include "readers/encoding_guess.h"
#include "readers/json_reader.h"
#include "readers/streaming_reader.h"

#include <QChar>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

// GCC pairs the work arrays' counts into vector loads that span a count
// stored just before: the store cannot be forwarded and every element
// stalls. The builder's arithmetic gains nothing from such vectors.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

namespace {

inline bool isBlank(char16_t c) { return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t'; }

inline char16_t foldCase(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return char16_t(QChar::toLower(ushort(c)));
}

// End names close an element when they equal its name without regard to
// case; a null end name counts as the empty name.
bool endMatches(const char16_t* name, const char16_t* end) {
    if (!end) end = u"";
    while (*name == *end) {
        if (!*name) return true;
        ++name;
        ++end;
    }
    for (;; ++name, ++end) {
        char16_t a = *name, b = *end;
        if (a != b && foldCase(a) != foldCase(b)) return false;
        if (!a) return true;
    }
}

inline int unitsOf(const char16_t* s) {
    const char16_t* p = s;
    while (*p) ++p;
    return int(p - s);
}

constexpr std::int32_t kChildrenInitial = 50;
constexpr std::int32_t kTextsInitial = 10;
constexpr std::int32_t kOrderInitial = 100;
constexpr std::int32_t kFramesInitial = 64;

// Texts and names lie in the pool as a count word, the units and a zero.
inline std::size_t textBytes(int length) { return 4 + (std::size_t(length) + 1) * 2; }

inline char16_t* writeText(void* at, const char16_t* text, int length) {
    auto* count = static_cast<std::uint32_t*>(at);
    *count = std::uint32_t(length);
    auto* units = reinterpret_cast<char16_t*>(count + 1);
    if (length > 16)
        std::memcpy(units, text, std::size_t(length) * 2);
    else
        for (int i = 0; i < length; ++i) units[i] = text[i];
    units[length] = 0;
    return units;
}

// The builder's helpers run once per element: inlined into its loop.
#if defined(__GNUC__)
#define DOM_HOT_INLINE inline __attribute__((always_inline))
#else
#define DOM_HOT_INLINE inline
#endif

}  // namespace

template <typename T> bool DomDocument::WorkArray<T>::reserve(std::int32_t initial) {
    if (items) return true;
    items = static_cast<T*>(std::malloc(sizeof(T) * std::size_t(initial)));
    if (!items) return false;
    capacity = initial;
    count = 0;
    return true;
}

template <typename T> bool DomDocument::WorkArray<T>::grow(const T& v) {
    std::int64_t wanted = capacity > 0 ? std::int64_t(capacity) * 2 : 16;
    if (wanted > 0x7FFFFFFF) return false;
    T* bigger = static_cast<T*>(std::realloc(items, sizeof(T) * std::size_t(wanted)));
    if (!bigger) return false;
    items = bigger;
    capacity = std::int32_t(wanted);
    items[count++] = v;
    return true;
}

template <typename T> void DomDocument::WorkArray<T>::release() {
    std::free(items);
    items = nullptr;
    count = capacity = 0;
}

DomDocument::DomDocument() = default;

DomDocument::~DomDocument() { clear(); }

void DomDocument::clear() {
    delete pool;
    pool = nullptr;
    children.release();
    texts.release();
    order.release();
    frames.release();
}

std::int64_t DomDocument::treeBytes() const { return pool ? pool->bytesInUse() : 0; }

DOM_HOT_INLINE DomNodeData* DomDocument::newElement(const char16_t* name, int length, DomNodeData* parent) {
    constexpr std::size_t nodeBytes = (sizeof(DomNodeData) + 7) & ~std::size_t(7);
    char* at = static_cast<char*>(pool->allocate(std::int64_t(nodeBytes + (name ? textBytes(length) : 0))));
    if (!at) return nullptr;
    auto* node = reinterpret_cast<DomNodeData*>(at);
    node->name = name ? writeText(at + nodeBytes, name, length) : nullptr;
    node->childCount = node->textCount = node->attributeCount = 0;
    node->parent = parent;
    node->children = nullptr;
    node->texts = nullptr;
    node->attributes = nullptr;
    node->order = nullptr;
    return node;
}

DOM_HOT_INLINE char16_t* DomDocument::copyText(const char16_t* text, int length) {
    void* at = pool->allocate(std::int64_t(textBytes(length)));
    return at ? writeText(at, text, length) : nullptr;
}

// Content of a single kind has a fixed order: children only give the
// entries 0, 4, 8, ... and texts only 1, 5, 9, ... Such elements share one
// constant table instead of a copy of their own.
constexpr std::int32_t kSharedOrder = 1024;
struct SharedOrders {
    std::int32_t children[kSharedOrder];
    std::int32_t texts[kSharedOrder];
    constexpr SharedOrders() : children(), texts() {
        for (std::int32_t i = 0; i < kSharedOrder; ++i) {
            children[i] = i << 2 | DomNodeData::KindChild;
            texts[i] = i << 2 | DomNodeData::KindText;
        }
    }
};
constexpr SharedOrders kSharedOrders;

template <typename T> inline void copyItems(T* to, const T* from, std::int32_t n) {
    if (n > 8)
        std::memcpy(to, from, sizeof(T) * std::size_t(n));
    else
        for (std::int32_t i = 0; i < n; ++i) to[i] = from[i];
}

// Copies the element's part of each work array into the pool and hands the
// room back to its later siblings.
DOM_HOT_INLINE bool DomDocument::finish(const Frame& f) {
    DomNodeData* node = f.node;
    if (!trimTexts && children.count > f.childStart && texts.count > f.textStart) dropLayoutTexts(f);
    const std::int32_t nc = children.count - f.childStart;
    const std::int32_t nt = texts.count - f.textStart;
    const std::int32_t no = nc + nt;
    if (no) {
        const bool shared = (nc == 0 || nt == 0) && no <= kSharedOrder;
        std::size_t bytes = sizeof(DomNodeData*) * std::size_t(nc) + sizeof(char16_t*) * std::size_t(nt) +
                            (shared ? 0 : sizeof(std::int32_t) * std::size_t(no));
        char* at = static_cast<char*>(pool->allocate(std::int64_t(bytes)));
        if (!at) return false;
        if (nc) {
            node->children = reinterpret_cast<DomNodeData**>(at);
            copyItems(node->children, children.items + f.childStart, nc);
            at += sizeof(DomNodeData*) * std::size_t(nc);
        }
        if (nt) {
            node->texts = reinterpret_cast<char16_t**>(at);
            copyItems(node->texts, texts.items + f.textStart, nt);
            at += sizeof(char16_t*) * std::size_t(nt);
        }
        if (shared) {
            node->order = nt ? kSharedOrders.texts : kSharedOrders.children;
        } else {
            auto* own = reinterpret_cast<std::int32_t*>(at);
            copyItems(own, order.items + f.orderStart, no);
            node->order = own;
        }
    }
    node->childCount = nc;
    node->textCount = nt;
    children.count = f.childStart;
    texts.count = f.textStart;
    order.count = f.orderStart;
    return true;
}

// A new element in the element being built (the top frame): appended to
// its children and its order, and opened as a frame of its own.
DOM_HOT_INLINE bool DomDocument::open(DomNodeData* node, std::int32_t kind) {
    const Frame* f = &frames.items[frames.count - 1];
    // The new frame's starts are taken before the pushes: reading the counts
    // back right after storing them stalls the loads.
    const std::int32_t childEnd = children.count, textEnd = texts.count, orderEnd = order.count;
    const std::int32_t index = childEnd - f->childStart;
    return children.push(node) && order.push(index << 2 | DomNodeData::KindChild) &&
           frames.push(Frame{node, childEnd + 1, textEnd, orderEnd + 1, kind});
}

// A text of the element being built, trimmed (unless trimTexts is off) and
// copied into the pool.
DOM_HOT_INLINE bool DomDocument::addText(const char16_t* t, int n) {
    if (!t) n = 0;
    if (trimTexts) {
        while (n > 0 && isBlank(*t)) { ++t; --n; }
        while (n > 0 && isBlank(t[n - 1])) --n;
    }
    char16_t* copy = copyText(t ? t : u"", n);
    const std::int32_t index = texts.count - frames.items[frames.count - 1].textStart;
    return copy && texts.push(copy) && order.push(index << 2 | DomNodeData::KindText);
}

// Kept texts that are only white space beside child elements are layout,
// not content: they leave the element's texts and its order.
void DomDocument::dropLayoutTexts(const Frame& f) {
    std::int32_t keptTexts = f.textStart;
    std::int32_t keptOrder = f.orderStart;
    for (std::int32_t k = f.orderStart; k < order.count; ++k) {
        const std::int32_t entry = order.items[k];
        if ((entry & 3) != DomNodeData::KindText) {
            order.items[keptOrder++] = entry;
            continue;
        }
        char16_t* text = texts.items[f.textStart + (entry >> 2)];
        const char16_t* c = text;
        while (*c && isBlank(*c)) ++c;
        if (!*c) continue;
        const std::int32_t index = keptTexts - f.textStart;
        texts.items[keptTexts++] = text;
        order.items[keptOrder++] = index << 2 | DomNodeData::KindText;
    }
    texts.count = keptTexts;
    order.count = keptOrder;
}

void DomDocument::failNoMemory() {
    if (result->errorCode == 0 || result->errorCode == 1) result->errorCode = StreamingReader::ErrorNoMemory;
}

// Builds the top record's content. Elements are built on an explicit stack
// of frames rather than by recursion, so that no depth of nesting can
// exhaust the thread's stack.
void DomDocument::build(DomNodeData* top) {
    frames.count = 0;
    frames.push(Frame{top, children.count, texts.count, order.count, FrameTop});
    StreamingReader* r = reader;
    for (;;) {
        Frame* f = &frames.items[frames.count - 1];
        int token = r->next();
        switch (token) {
        case StreamingReader::TokenStart: {
            const char16_t* name = r->tokenText ? r->tokenText : u"";
            int length = r->tokenText && r->tokenLength >= 0 ? r->tokenLength : unitsOf(name);
            DomNodeData* node = newElement(name, length, f->node);
            if (!node) { failNoMemory(); return; }
            int na = r->attributeCount;
            if (na > 0) {
                auto* attrs = static_cast<DomAttribute*>(pool->allocate(std::int64_t(sizeof(DomAttribute)) * na));
                if (!attrs) { failNoMemory(); return; }
                for (int i = 0; i < na; ++i) {
                    const StreamingReader::Attribute& a = r->attributes[i];
                    const char16_t* an = a.name ? a.name : u"";
                    attrs[i].name = copyText(an, a.name ? a.nameLength : 0);
                    const char16_t* v = a.value ? a.value : u"";
                    int vl = a.value ? a.valueLength : 0;
                    while (vl > 0 && isBlank(*v)) { ++v; --vl; }
                    while (vl > 0 && isBlank(v[vl - 1])) --vl;
                    attrs[i].value = copyText(v, vl);
                    if (!attrs[i].name || !attrs[i].value) { failNoMemory(); return; }
                }
                node->attributes = attrs;
                node->attributeCount = na;
            }
            if (!open(node, FrameMember)) {
                failNoMemory();
                return;
            }
            break;
        }
        case StreamingReader::TokenEnd: {
            // An end that matches an enclosing element closes every element
            // up to it; one that matches none ends the parse.
            const char16_t* endName = r->tokenText;
            for (;;) {
                f = &frames.items[frames.count - 1];
                if (!finish(*f)) { failNoMemory(); return; }
                bool closes = f->node->name && endMatches(f->node->name, endName);
                if (!closes && result->errorCode == 0) result->errorCode = 1;
                if (frames.count == 1) return;
                --frames.count;
                if (closes) break;
            }
            break;
        }
        case StreamingReader::TokenText: {
            if (r->textIsBlank && trimTexts) break;
            if (!addText(r->tokenText, r->tokenLength)) {
                failNoMemory();
                return;
            }
            break;
        }
        case StreamingReader::TokenEndOfDocument:
            // Elements left open are finished with the tree built so far.
            for (;;) {
                f = &frames.items[frames.count - 1];
                if (!finish(*f)) { failNoMemory(); return; }
                if (frames.count == 1) return;
                if (result->errorCode == 0) result->errorCode = 1;
                --frames.count;
            }
        case StreamingReader::TokenError:
            result->errorCode = r->errorCode;
            result->line = r->line;
            result->column = r->column();
            return;
        default:
            // Raw sections and declarations are not part of the tree.
            break;
        }
    }
}

// JSON straight into the tree: the JsonReader's own scanners, without the
// token protocol and the reader's name stack in between. It follows
// JsonReader::next() step by step; the frames stand for the reader's open
// members and items (the two stacks always agree in JSON: every end closes
// the element its start opened), so the tree, the error, the line and the
// refills of the buffer are the same as when the tokens are read one by one.
void DomDocument::buildJson(DomNodeData* top, JsonReader* r) {
    frames.count = 0;
    frames.push(Frame{top, children.count, texts.count, order.count, FrameTop});
    auto readerError = [&] {
        result->errorCode = r->errorCode;
        result->line = r->line;
        result->column = r->column();
    };
    if (!r->startDocument(guessJsonEncoding)) {
        r->fail(r->errorCode ? r->errorCode : int(StreamingReader::ErrorEmptyInput));
        readerError();
        return;
    }
    r->tokenText = nullptr;
    char16_t* p = r->cursor;
    r->skipWhite(&p);
    // A token whose reading ran into a failed refill is that error instead.
#define JSON_CHECK_READ()                   \
    if (r->errorCode) {                     \
        r->fail(r->errorCode);              \
        r->cursor = p;                      \
        readerError();                      \
        return;                             \
    }
#define JSON_FAIL(code)                                 \
    {                                                   \
        r->fail(r->errorCode ? r->errorCode : (code));  \
        r->cursor = p;                                  \
        readerError();                                  \
        return;                                         \
    }
#define JSON_NO_MEMORY() \
    {                    \
        r->cursor = p;   \
        failNoMemory();  \
        return;          \
    }
    for (;;) {
        char16_t c;
        r->tokenText = nullptr;
        if (r->pendingChar != -1) {
            c = char16_t(r->pendingChar);
            r->pendingChar = -1;
        } else {
            c = r->peek(&p);
            if (!c) {
                JSON_CHECK_READ();
                // The end of the document: elements left open are finished
                // with the tree built so far.
                r->cursor = p;
                r->token = StreamingReader::TokenEndOfDocument;
                for (;;) {
                    if (!finish(frames.items[frames.count - 1])) { failNoMemory(); return; }
                    if (frames.count == 1) return;
                    if (result->errorCode == 0) result->errorCode = 1;
                    --frames.count;
                }
            }
            ++p;
        }
        switch (c) {
        case u'{': {
            r->skipWhite(&p);
            const char16_t d = r->peek(&p);
            if (d == u'}') {
                // {}: one element with the empty name and no content.
                ++p;
                r->skipWhite(&p);
                JSON_CHECK_READ();
                DomNodeData* node = newElement(u"", 0, frames.items[frames.count - 1].node);
                if (!node || !open(node, FrameMember) || !finish(frames.items[frames.count - 1])) JSON_NO_MEMORY();
                --frames.count;
                break;
            }
            if (d != u'"') JSON_FAIL(StreamingReader::ErrorUnquotedValue);
            ++p;
            r->readString(&p);
            // The key goes into its element before the white space after it
            // is skipped: the buffer need not keep it, as the reader's name
            // stack does not need it there either.
            const bool named = r->tokenLength != 0;
            DomNodeData* node = newElement(named ? r->tokenText : u"_", named ? r->tokenLength : 1,
                                           frames.items[frames.count - 1].node);
            if (!node) JSON_NO_MEMORY();
            r->tokenText = nullptr;
            r->skipWhite(&p);
            if (r->peek(&p) != u':') JSON_FAIL(StreamingReader::ErrorJsonMemberColon);
            ++p;
            r->skipWhite(&p);
            JSON_CHECK_READ();
            if (!open(node, FrameMember)) JSON_NO_MEMORY();
            break;
        }
        case u'[': {
            r->skipWhite(&p);
            JSON_CHECK_READ();
            const char16_t* name = r->itemName ? r->itemName : u"";
            DomNodeData* node = newElement(name, r->itemName ? r->itemNameLength : 0, frames.items[frames.count - 1].node);
            if (!node || !open(node, FrameItem)) JSON_NO_MEMORY();
            break;
        }
        case u',':
        case u'}':
        case u']': {
            r->skipWhite(&p);
            JSON_CHECK_READ();
            Frame& f = frames.items[frames.count - 1];
            if (!finish(f)) JSON_NO_MEMORY();
            if (frames.count == 1) {
                // A closing with nothing open ends the parse; the reader
                // stands after that end, as after reading it as a token.
                if (result->errorCode == 0) result->errorCode = 1;
                r->tokenText = const_cast<char16_t*>(u"");
                r->tokenLength = 0;
                r->token = StreamingReader::TokenEnd;
                r->cursor = p;
                return;
            }
            // After a comma the next member or item of the same kind follows.
            if (c == u',') r->pendingChar = f.kind == FrameMember ? u'{' : u'[';
            --frames.count;
            break;
        }
        case u'"':
            r->readString(&p);
            r->skipWhite(&p);
            JSON_CHECK_READ();
            if (!r->textIsBlank && !addText(r->tokenText, r->tokenLength)) JSON_NO_MEMORY();
            break;
        default:
            if (r->readOtherValue(&p, c) == StreamingReader::TokenError) {
                r->cursor = p;
                readerError();
                return;
            }
            JSON_CHECK_READ();
            if (!r->textIsBlank && !addText(r->tokenText, r->tokenLength)) JSON_NO_MEMORY();
            break;
        }
    }
#undef JSON_CHECK_READ
#undef JSON_FAIL
#undef JSON_NO_MEMORY
}

DomNode* DomDocument::parse(DomNode* out, StreamingReader* rd, DomParseResult* res) {
    result = res ? res : &ownResult;
    reader = rd;
    result->errorCode = 0;
    result->line = 0;
    result->column = 0;
    DomNode root;
    if (!pool) {
        pool = new (std::nothrow) DomPool(poolBlockBytes);
        if (!pool || !children.reserve(kChildrenInitial) || !texts.reserve(kTextsInitial) ||
            !order.reserve(kOrderInitial) || !frames.reserve(kFramesInitial)) {
            result->errorCode = StreamingReader::ErrorNoMemory;
            clear();
            if (out) *out = root;
            return out;
        }
    } else {
        pool->recycle();
    }
    children.count = texts.count = order.count = frames.count = 0;
    DomNodeData* top = newElement(nullptr, 0, nullptr);
    if (!top) {
        result->errorCode = StreamingReader::ErrorNoMemory;
    } else if (typeid(*rd) == typeid(JsonReader) && rd->token == StreamingReader::TokenNone) {
        // A JSON reader at the start of its document (as every client's is,
        // after its reset) is read straight into the tree.
        auto* json = static_cast<JsonReader*>(rd);
        if (json->pendingChar == -1 && !json->emptyObjectPending && json->nameDepth == 0)
            buildJson(top, json);
        else
            build(top);
    } else {
        build(top);
    }
    if (rd->errorCode) result->errorCode = rd->errorCode;
    result->line = rd->line;
    result->column = rd->column();
    if (top && top->childCount > 0) {
        if (singleRootUnwrap && top->childCount == 1 && top->textCount == 0)
            root = DomNode(top->children[0]);
        else
            root = DomNode(top);
    } else if (result->errorCode == 0) {
        result->errorCode = 2;
    }
    if (out) *out = root;
    return out;
}
