#include "tree/dom_document.h"

#include "tree/dom_pool.h"
#include "readers/streaming_reader.h"

#include <QChar>
#include <cstdlib>
#include <cstring>
#include <new>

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

void DomDocument::failNoMemory() {
    if (result->errorCode == 0 || result->errorCode == 1) result->errorCode = StreamingReader::ErrorNoMemory;
}

// Builds the top record's content. Elements are built on an explicit stack
// of frames rather than by recursion, so that no depth of nesting can
// exhaust the thread's stack.
void DomDocument::build(DomNodeData* top) {
    frames.count = 0;
    frames.push(Frame{top, children.count, texts.count, order.count});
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
            // The new frame's starts are taken before the pushes: reading
            // the counts back right after storing them stalls the loads.
            const std::int32_t childEnd = children.count, textEnd = texts.count, orderEnd = order.count;
            std::int32_t index = childEnd - f->childStart;
            if (!children.push(node) || !order.push(index << 2 | DomNodeData::KindChild) ||
                !frames.push(Frame{node, childEnd + 1, textEnd, orderEnd + 1})) {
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
            if (r->textIsBlank) break;
            const char16_t* t = r->tokenText;
            int n = t ? r->tokenLength : 0;
            while (n > 0 && isBlank(*t)) { ++t; --n; }
            while (n > 0 && isBlank(t[n - 1])) --n;
            char16_t* copy = copyText(t ? t : u"", n);
            std::int32_t index = texts.count - f->textStart;
            if (!copy || !texts.push(copy) || !order.push(index << 2 | DomNodeData::KindText)) {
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
