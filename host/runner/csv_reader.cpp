/*
 * Turns the bytes of a CSV text into a typed CellTable, or into a message saying where the text is
 * wrong. The bytes are checked as UTF-8 and decoded whole, then a parser hands out one record at a
 * time: the first sets the column names and types, the later ones become cells by those types.
 * Rows gather in a local table that replaces the caller's only after the last record, so a failed
 * parse leaves no half-filled table. The parser returns false both at the end and on an error, so
 * its error text must be checked once the loop is over.
 */
#include "csv_reader.h"

#include "cell_format.h"
#include "main_ui.h"

#include <QFile>
#include <QSet>
#include <vector>

namespace {

// The quoted flag is kept because the text alone cannot tell a quoted empty field from an unquoted
// one, and a text column stores the two differently.
struct Field {
    QString text;
    bool quoted = false;
};

struct Record {
    // The line on which the record starts; a quoted field may carry the record over several more.
    int line = 0;
    std::vector<Field> fields;
};

// Offset of the first byte that does not belong to a valid UTF-8 sequence,
// or -1 when the whole text is valid.
int firstInvalidUtf8(const QByteArray& b) {
    const int n = b.size();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.constData());
    int i = 0;
    while (i < n) {
        unsigned char c = p[i];
        int extra;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        // The lead byte gives the number of continuation bytes and the top bits of the code point.
        // C0, C1 and F5 upward can start no valid sequence. For E2 82 AC, cp goes from 0x2 to 0x82
        // to 0x20AC.
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
        else return i;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += extra + 1;
    }
    return -1;
}

// Walks the text by position. It keeps only a reference to the text, which must therefore outlive
// the parser.
class Parser {
public:
    explicit Parser(const QString& text) : s(text), n(text.size()) {}

    // Next record; false at the end of the text or on an error.
    bool next(Record* rec) {
        if (pos >= n) return false;
        rec->line = line;
        rec->fields.clear();
        // A field is read before the end of the text is tested, so a comma at the very end still
        // yields an empty last field: "a," has two fields. A final line end opens no further
        // record.
        for (;;) {
            Field f;
            if (!readField(&f)) return false;
            rec->fields.push_back(std::move(f));
            if (pos >= n) return true;
            QChar c = s.at(pos);
            if (c == QLatin1Char(',')) { ++pos; continue; }
            // A line end closes the record.
            if (c == QLatin1Char('\r')) { ++pos; if (pos < n && s.at(pos) == QLatin1Char('\n')) ++pos; }
            else ++pos;
            ++line;
            return true;
        }
    }
    const QString& error() const { return err; }

private:
    bool readField(Field* f) {
        if (pos < n && s.at(pos) == QLatin1Char('"')) {
            f->quoted = true;
            // A quote left open swallows the rest of the text, so the error names the line where
            // it was opened, not the last one.
            const int openLine = line;
            ++pos;
            for (;;) {
                if (pos >= n) return fail(openLine, QStringLiteral("a quoted field is not closed"));
                QChar c = s.at(pos);
                if (c == QLatin1Char('"')) {
                    if (pos + 1 < n && s.at(pos + 1) == QLatin1Char('"')) { f->text += c; pos += 2; continue; }
                    ++pos;
                    break;
                }
                // A CRLF inside quotes is counted once, at its LF; a CR alone counts by itself.
                // The characters stay in the field as they are.
                if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && !(pos + 1 < n && s.at(pos + 1) == QLatin1Char('\n'))))
                    ++line;
                f->text += c;
                ++pos;
            }
            if (pos < n && !isEnd(s.at(pos)))
                return fail(line, QStringLiteral("text after the closing quote of a field (a quote inside a quoted field is written \"\")"));
            return true;
        }
        const int start = pos;
        while (pos < n && !isEnd(s.at(pos))) {
            if (s.at(pos) == QLatin1Char('"'))
                return fail(line, QStringLiteral("a quote inside an unquoted field (quote the whole field and double the quote)"));
            ++pos;
        }
        f->text = s.mid(start, pos - start);
        return true;
    }
    static bool isEnd(QChar c) { return c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r'); }
    bool fail(int atLine, const QString& what) {
        err = QStringLiteral("line %1: %2").arg(atLine).arg(what);
        return false;
    }

    const QString& s;
    const int n;
    int pos = 0;
    int line = 1;
    QString err;
};

// Takes the signed and the unsigned 32-bit range together, because only the bits are stored: -2
// and 4294967294 give the same cell.
bool parseInt(const QString& text, uint32_t* out, QString* why) {
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < -2147483648LL || v > 4294967295LL) {
        *why = QStringLiteral("'%1' is not a 32-bit integer").arg(text);
        return false;
    }
    if (v == -1 || v == 4294967295LL) {
        // The host keeps a missing integer as all bits set.
        *why = QStringLiteral("%1 cannot be stored: its bits mark the missing value (leave the field empty for a missing value)").arg(text.trimmed());
        return false;
    }
    *out = uint32_t(v);
    return true;
}

}  // namespace

bool CsvReader::readFile(const QString& path, CellTable* table, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the table %1: %2").arg(path, f.errorString());
        return false;
    }
    QString why;
    // parse knows lines and columns but not the file, so the path is put in front of its message
    // here.
    if (!parse(f.readAll(), table, &why)) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

bool CsvReader::parse(const QByteArray& raw, CellTable* table, QString* error) {
    *table = CellTable();
    QByteArray bytes = raw;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    if (bytes.isEmpty()) {
        *error = QStringLiteral("the table is empty: a header row naming the columns is needed");
        return false;
    }
    // This has to come before decoding, since fromUtf8 replaces invalid bytes without reporting
    // them.
    const int bad = firstInvalidUtf8(bytes);
    if (bad >= 0) {
        *error = QStringLiteral("line %1: the text is not UTF-8 (byte 0x%2)")
                     .arg(bytes.left(bad).count('\n') + 1)
                     .arg(uint(uchar(bytes.at(bad))), 2, 16, QLatin1Char('0'));
        return false;
    }
    // With its length: the QByteArray overload stops at the first zero byte.
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    Parser parser(text);
    Record rec;
    if (!parser.next(&rec)) {
        *error = parser.error().isEmpty() ? QStringLiteral("the table has no header row") : parser.error();
        return false;
    }

    // An empty first line parses as one unquoted empty field. A quoted empty field passes and
    // names a single column with the empty text.
    if (rec.fields.size() == 1 && !rec.fields[0].quoted && rec.fields[0].text.isEmpty()) {
        *error = QStringLiteral("line %1: the header row is empty; it must name the columns").arg(rec.line);
        return false;
    }
    QVector<QString> names;
    QVector<MetaInfo> metas;
    QSet<QString> seen;
    for (const Field& f : rec.fields) {
        QString name = f.text;
        MetaInfo m(MetaText, -1);
        // The suffix must match exactly and is cut from the name: "qty:int" becomes the integer
        // column "qty", while "qty:Int" stays a text column under its full name. Duplicates are
        // looked for after the cut, so "qty" and "qty:int" clash.
        if (name.endsWith(QLatin1String(":int"))) { name.chop(4); m = MetaInfo(MetaInteger, -1); }
        else if (name.endsWith(QLatin1String(":double"))) { name.chop(7); m = MetaInfo(MetaDouble, -1); }
        if (seen.contains(name))
            MainUI::addLog(LOG_WARNING, QStringLiteral("line %1: the column '%2' is named twice; actions see the first one").arg(rec.line).arg(name));
        seen.insert(name);
        names.append(name);
        metas.append(m);
    }
    CellTable t;
    t.setLayout(names, metas);
    const int cols = names.size();

    std::vector<const char*> row;
    while (parser.next(&rec)) {
        // A blank line carries nothing in a table of several columns.
        if (cols > 1 && rec.fields.size() == 1 && !rec.fields[0].quoted && rec.fields[0].text.isEmpty()) continue;
        // In a table of one column a blank line does get here, and becomes a row with a missing
        // value.
        if (int(rec.fields.size()) != cols) {
            *error = QStringLiteral("line %1: %2 field(s) where the header has %3").arg(rec.line).arg(rec.fields.size()).arg(cols);
            return false;
        }
        row.clear();
        for (int c = 0; c < cols; ++c) {
            const Field& f = rec.fields[size_t(c)];
            const MetaInfo m = metas[c];
            if (m.isText()) {
                if (uint32_t(f.text.size()) > cell::kMaxTextUnits) {
                    *error = QStringLiteral("line %1, column '%2': the text has %3 UTF-16 units; a cell holds at most %4")
                                 .arg(rec.line).arg(names[c]).arg(f.text.size()).arg(cell::kMaxTextUnits);
                    return false;
                }
                // A quoted field with nothing in it leaves text null, which textCell would store
                // as missing; a text that is empty but not null is passed in its place.
                row.push_back(!f.quoted && f.text.isEmpty() ? cell::kMissingCell : t.textCell(f.text.isNull() ? QString(QLatin1String("")) : f.text));
                continue;
            }
            // An empty field, quoted or not, is a missing number.
            if (f.text.trimmed().isEmpty()) { row.push_back(t.missingCell(c)); continue; }
            QString why;
            if (m.isInteger()) {
                uint32_t v = 0;
                if (!parseInt(f.text, &v, &why)) {
                    *error = QStringLiteral("line %1, column '%2': %3").arg(rec.line).arg(names[c], why);
                    return false;
                }
                row.push_back(t.intCell(v));
            } else {
                bool ok = false;
                const double v = f.text.trimmed().toDouble(&ok);
                if (!ok) {
                    *error = QStringLiteral("line %1, column '%2': '%3' is not a number").arg(rec.line).arg(names[c], f.text);
                    return false;
                }
                row.push_back(t.doubleCell(v));
            }
        }
        t.appendOwned(row);
    }
    if (!parser.error().isEmpty()) {
        *error = parser.error();
        return false;
    }
    *table = std::move(t);
    return true;
}
