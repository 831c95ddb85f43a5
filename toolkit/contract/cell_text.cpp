/*
 * Converts between cells and text: input cells become QString by column type, and a parsed JSON
 * node becomes an output cell.
 */
#include "contract/cell_text.h"

#include "cell_format.h"
#include "contract/row_helpers.h"

QString cellText(const OneRow* row, int index) {
    const char* c = row->col(index);
    const MetaInfo meta = row->getMetaType(index);
    if (meta.isInteger()) return cell::isMissingInt(c) ? QString() : QString::number(cell::readInt(c));
    // 17 significant digits bring a double back exactly, at the price of 0.1 reading
    // 0.10000000000000001.
    if (meta.isDouble()) return cell::isMissingDouble(c) ? QString() : QString::number(cell::readDouble(c), 'g', 17);
    return cell::readText(c);
}

char* jsonTextCell(const DomNode& node) {
    const char16_t* t = node.text(0);
    if (!t) return missingCell();
    // Comparing in order stops at the first mismatch, so a shorter text is not read past its
    // terminator.
    if (t[0] == u'n' && t[1] == u'u' && t[2] == u'l' && t[3] == u'l' && t[4] == 0) return missingCell();
    return node.textCell(0);
}
