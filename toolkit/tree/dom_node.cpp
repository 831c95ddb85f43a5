#include "tree/dom_node.h"

#include "cell_format.h"
#include "contract/row_helpers.h"

#include <QChar>
#include <cstring>

namespace {

inline char16_t foldCase(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return char16_t(QChar::toLower(ushort(c)));
}

// The wanted name's next character, with "\\\\" and "\\/" standing for
// their second character.
inline char16_t nextWanted(const char16_t*& w) {
    char16_t c = *w;
    if (c == u'\\' && (w[1] == u'\\' || w[1] == u'/')) {
        c = w[1];
        w += 2;
    } else if (c) {
        ++w;
    }
    return c;
}

bool sameName(const char16_t* have, const char16_t* wanted) {
    for (;;) {
        char16_t w = nextWanted(wanted);
        char16_t h = *have++;
        if (h == w) {
            if (!h) return true;
            continue;
        }
        if (!h || !w || foldCase(h) != foldCase(w)) return false;
    }
}

// A text is a cell once the byte just before its first unit carries bit 7:
// a count word below 2^31 never does, a length prefix always ends with it.
// Prefix bytes before the last have bit 7 clear; the unused leading bytes of
// the count word are set to 0xFF so that the prefix's start can be found.
inline bool isCell(const unsigned char* units) { return (units[-1] & 0x80) != 0; }

inline unsigned char* cellStart(unsigned char* units) {
    int n = 1;
    while (n < 4 && !(units[-1 - n] & 0x80)) ++n;
    return units - n;
}

// Text cells hold fewer than 2^28 - 1 units.
constexpr std::uint32_t kMaxCellUnits = (1u << 28) - 2;

}  // namespace

DomNode DomNode::childNode(const char16_t* name, int* iterator) const {
    if (!d || !name) return DomNode();
    int i = iterator ? *iterator : 0;
    if (i < 0) i = 0;
    for (int n = d->childCount; i < n; ++i) {
        const char16_t* have = d->children[i]->name;
        if (have && sameName(have, name)) {
            if (iterator) *iterator = i + 1;
            return DomNode(d->children[i]);
        }
    }
    return DomNode();
}

int DomNode::textLength(int index) const {
    const char16_t* t = text(index);
    if (!t) return -1;
    auto* units = reinterpret_cast<unsigned char*>(const_cast<char16_t*>(t));
    if (isCell(units)) {
        int used = 0;
        return int(cell::readPrefix(cellStart(units), &used)) - 1;
    }
    std::uint32_t count;
    std::memcpy(&count, units - 4, 4);
    return int(count);
}

char* DomNode::textCell(int index) const {
    const char16_t* t = text(index);
    if (!t) return missingCell();
    auto* units = reinterpret_cast<unsigned char*>(const_cast<char16_t*>(t));
    if (isCell(units)) return reinterpret_cast<char*>(cellStart(units));
    std::uint32_t count;
    std::memcpy(&count, units - 4, 4);
    // Longer than a cell can carry: the mark the host refuses, never a
    // missing value that would lose the text in silence.
    if (count > kMaxCellUnits) return const_cast<char*>(cell::kTooLongCell);
    std::uint32_t L = count + 1;
    int n = cell::prefixLength(L);
    unsigned char* start = units - n;
    std::memset(units - 4, 0xFF, std::size_t(4 - n));
    cell::writePrefix(start, L);
    return reinterpret_cast<char*>(start);
}

int listItemCount(const DomNode& list) {
    const int n = list.childCount();
    if (n == 1) {
        const DomNode only = list.childNodeAt(0);
        if (only.childCount() == 0 && only.textCount() == 0) return 0;
    }
    return n;
}

char* DomNode::textCellCut(int index, int units) const {
    const char16_t* t = text(index);
    if (!t) return missingCell();
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char16_t*>(t));
    if (isCell(bytes)) return reinterpret_cast<char*>(cellStart(bytes));
    std::uint32_t count;
    std::memcpy(&count, bytes - 4, 4);
    if (units >= 0 && std::uint32_t(units) < count) {
        const_cast<char16_t*>(t)[units] = 0;
        count = std::uint32_t(units);
        std::memcpy(bytes - 4, &count, 4);
    }
    return textCell(index);
}
