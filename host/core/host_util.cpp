/*
 * Converts text between the forms the host uses: a command line into words, a string into a row
 * cell, a string list into XML elements and back. Cells come either from the caller's row buffer
 * or from shared constants, so a caller must not write through the returned pointer.
 */
#include "host_util.h"

#include "cell_format.h"

QStringList commandLineToSL(const QString& line) {
    QStringList words;
    const int n = line.size();
    int i = 0;
    while (i < n) {
        while (i < n && (line.at(i) == QLatin1Char(' ') || line.at(i) == QLatin1Char('\t'))) ++i;
        if (i >= n) break;
        QString word;
        bool quoted = false;
        while (i < n) {
            QChar c = line.at(i);
            if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) break;
            if (c == QLatin1Char('\\')) {
                int slashes = 0;
                while (i < n && line.at(i) == QLatin1Char('\\')) { ++slashes; ++i; }
                if (i < n && line.at(i) == QLatin1Char('"')) {
                    // 2n backslashes and a quote: n backslashes, the quote
                    // delimits; 2n+1: n backslashes and a literal quote.
                    word += QString(slashes / 2, QLatin1Char('\\'));
                    // After an even run the quote is left unread, and the next pass of the loop
                    // takes it as a delimiter.
                    if (slashes % 2) { word += QLatin1Char('"'); ++i; }
                } else {
                    word += QString(slashes, QLatin1Char('\\'));
                }
                continue;
            }
            if (c == QLatin1Char('"')) {
                // A doubled quote inside quotes is a literal quote and quoting goes on: "a""b"
                // gives a"b.
                if (quoted && i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
                    word += QLatin1Char('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            word += c;
            ++i;
        }
        // Appended even when empty, so a bare "" on the line counts as a word.
        words.append(word);
    }
    return words;
}

char* bytesFromQString(RowBuffer* buf, const QString& s) {
    if (s.isNull()) return const_cast<char*>(cell::kMissingCell);
    uint32_t units = uint32_t(s.size());
    // Refused by the host when the row is taken, never cut to fit.
    if (units > cell::kMaxTextUnits) return const_cast<char*>(cell::kTooLongCell);
    // Room for the longest prefix, 4 bytes, plus the units and the final zero: "ab" asks for 10
    // bytes and uses 7.
    char* p = buf->alloc(int(units + 1) * 2 + 4);
    if (!p) return const_cast<char*>(cell::kMissingCell);
    cell::writeText(p, reinterpret_cast<const char16_t*>(s.utf16()), units);
    return p;
}

// The constructor from pointer and size copies the characters; the null test keeps a missing value
// from turning into an empty text.
QString detach(const QString& s) { return s.isNull() ? QString() : QString(s.constData(), s.size()); }

void toXML(QStringList list, WideStream& out) {
    for (const QString& s : list) out << u"<s v='" << ToXMLStringTool::escape(s) << u"'/>";
}

QStringList fromXMLSL(XMLNode node) {
    QStringList list;
    for (int i = 0; i < node.nChildNode(); ++i) {
        XMLNode c = node.getChildNode(i);
        list.append(xmlText(c.getAttribute(u"v")));
    }
    return list;
}
