/*
 * Escapes zero-terminated UTF-16 text by looking up each character in a table that the constructor
 * picks by mode. Callers measure with length, allocate one unit more, then call escape; both use
 * find, so their counts agree.
 */
#include "text/entity_escaper.h"

namespace {

// "<" is escaped in attribute values as well: a bare "<" there is not XML.
const EntityEscaper::Entry kAttributeRows[] = {{u'&', u"amp;", 4}, {u'"', u"quot;", 5}, {u'\'', u"apos;", 5}, {u'<', u"lt;", 3}};
const EntityEscaper::Entry kTextRows[] = {{u'&', u"amp;", 4}, {u'<', u"lt;", 3}};

}  // namespace

EntityEscaper::EntityEscaper(int mode) : mode_(mode) {
    if (mode == 1) {
        table_ = kAttributeRows;
        entries_ = int(sizeof kAttributeRows / sizeof kAttributeRows[0]);
    } else if (mode == 2) {
        table_ = kTextRows;
        entries_ = int(sizeof kTextRows / sizeof kTextRows[0]);
    } else {
        // Any other mode escapes nothing; zero entries keep find from touching the null table.
        table_ = nullptr;
        entries_ = 0;
    }
}

const EntityEscaper::Entry* EntityEscaper::find(char16_t c) const {
    for (int i = 0; i < entries_; ++i)
        if (table_[i].character == c) return &table_[i];
    return nullptr;
}

int EntityEscaper::length(const char16_t* source) const {
    int n = 0;
    if (!source) return 0;
    for (const char16_t* s = source; *s; ++s) {
        const Entry* e = find(*s);
        // One unit for "&" plus the entity name: "a<b" counts 1 + 4 + 1 = 6.
        n += e ? 1 + e->entityLength : 1;
    }
    return n;
}

// A null source writes just the finishing zero.
char16_t* EntityEscaper::escape(char16_t* destination, const char16_t* source) const {
    char16_t* d = destination;
    if (source) {
        for (const char16_t* s = source; *s; ++s) {
            if (const Entry* e = find(*s)) {
                *d++ = u'&';
                for (int k = 0; k < e->entityLength; ++k) *d++ = e->entity[k];
            } else {
                *d++ = *s;
            }
        }
    }
    *d = 0;
    return destination;
}
