/*
 * Evaluates a parameter expression in one pass without building a tree: a recursive-descent parser
 * computes each value as it reads it. evaluate() strips the leading ">" and runs a Parser. There
 * expression() folds "+" and "-" from left to right over term(), which reads literals,
 * parentheses, a unary minus and the known names, and calls back into expression() for arguments.
 * A value's kind decides how "+" treats it, and textOf() writes the final one. The methods share
 * one read position, and a false return ends the whole parse.
 */
#include "host_expression.h"

#include "platform.h"

#include <QDateTime>
#include <cmath>

namespace hostexpr {
namespace {

// Only the field that matches kind counts. The others can hold leftovers, because "+" and "-"
// reuse the left operand as the result.
struct Value {
    enum Kind { Text, Number, Date } kind = Text;
    QString text;
    double number = 0;
    QDateTime date;
};

QString textOf(const Value& v) {
    switch (v.kind) {
    case Value::Text: return v.text;
    case Value::Number:
        // Below 2^53 a double holds every whole number exactly, so 3.0 is written as "3". The
        // bound also keeps the cast to qint64 in range.
        if (std::isfinite(v.number) && v.number == std::floor(v.number) && std::fabs(v.number) < 9007199254740992.0)
            return QString::number(qint64(v.number));
        // 17 significant digits let the double be read back unchanged, but they show its rounding:
        // 0.1 + 0.2 gives "0.30000000000000004".
        return QString::number(v.number, 'g', 17);
    case Value::Date: return v.date.toString(Qt::ISODate);
    }
    return QString();
}

class Parser {
public:
    explicit Parser(const QString& s) : src(s) {}

    bool run(Value* out) {
        if (!expression(out)) return false;
        skipBlanks();
        // The whole text must be used up: "1 2" fails with "unexpected '2' at position 3".
        if (pos != src.size()) return fail(QStringLiteral("unexpected '%1'").arg(src.mid(pos, 12)));
        return true;
    }
    QString error;

private:
    // A reference, not a copy: the string must outlive the parser, as the local body in evaluate()
    // does.
    const QString& src;
    int pos = 0;
    int depth = 0;

    bool fail(const QString& why) {
        // The first message wins, so the precise inner reason survives when a caller fails again
        // with a more general one. Positions are counted from 1.
        if (error.isEmpty()) error = why + QStringLiteral(" at position %1").arg(pos + 1);
        return false;
    }
    void skipBlanks() {
        while (pos < src.size() && src.at(pos).isSpace()) ++pos;
    }
    bool take(QChar c) {
        skipBlanks();
        if (pos < src.size() && src.at(pos) == c) {
            ++pos;
            return true;
        }
        return false;
    }
    bool expect(QChar c) { return take(c) || fail(QStringLiteral("'%1' expected").arg(c)); }
    QString word() {
        skipBlanks();
        const int start = pos;
        while (pos < src.size() && (src.at(pos).isLetterOrNumber() || src.at(pos) == QLatin1Char('_'))) ++pos;
        return src.mid(start, pos - start);
    }

    bool asNumber(const Value& v, double* n) {
        // A date counts as its milliseconds since the epoch, so a date minus a date gives a number
        // of milliseconds. Text is not converted, even if it holds digits.
        if (v.kind == Value::Number) *n = v.number;
        else if (v.kind == Value::Date) *n = double(v.date.toMSecsSinceEpoch());
        else return fail(QStringLiteral("a number is needed"));
        return true;
    }

    bool expression(Value* out) {
        // Bounds the recursion, and so the call stack. Failing paths leave depth raised, which
        // does no harm because a failure ends the parse.
        if (++depth > 64) return fail(QStringLiteral("nested too deep"));
        if (!term(out)) return false;
        for (;;) {
            if (take(QLatin1Char('+'))) {
                Value rhs;
                if (!term(&rhs)) return false;
                // One text operand is enough to join instead of add, and the order matters: 1 + 2
                // + "a" gives "3a", but "a" + 1 + 2 gives "a12".
                if (out->kind == Value::Text || rhs.kind == Value::Text) {
                    out->text = textOf(*out) + textOf(rhs);
                    out->kind = Value::Text;
                } else {
                    double a, b;
                    if (!asNumber(*out, &a) || !asNumber(rhs, &b)) return false;
                    out->kind = Value::Number;
                    out->number = a + b;
                }
            } else if (take(QLatin1Char('-'))) {
                Value rhs;
                double a, b;
                if (!term(&rhs) || !asNumber(*out, &a) || !asNumber(rhs, &b)) return false;
                out->kind = Value::Number;
                out->number = a - b;
            } else {
                break;
            }
        }
        --depth;
        return true;
    }

    bool stringLiteral(Value* out) {
        const QChar quote = src.at(pos++);
        QString s;
        while (pos < src.size() && src.at(pos) != quote) {
            QChar c = src.at(pos++);
            // After a backslash, any character other than n, t and r stands for itself, which is
            // how the enclosing quote gets into the text.
            if (c == QLatin1Char('\\') && pos < src.size()) {
                c = src.at(pos++);
                if (c == QLatin1Char('n')) c = QLatin1Char('\n');
                else if (c == QLatin1Char('t')) c = QLatin1Char('\t');
                else if (c == QLatin1Char('r')) c = QLatin1Char('\r');
            }
            s += c;
        }
        if (pos >= src.size()) return fail(QStringLiteral("unterminated text"));
        ++pos;
        out->kind = Value::Text;
        out->text = s;
        return true;
    }

    bool integerArgument(int* n) {
        Value v;
        double d;
        if (!expression(&v) || !asNumber(v, &d)) return false;
        // Must come before the cast, since converting a NaN or an out-of-range double to int is
        // undefined. The cast then cuts the fraction: 2.9 becomes 2.
        if (!std::isfinite(d) || std::fabs(d) > 1e6) return fail(QStringLiteral("number out of range"));
        *n = int(d);
        return true;
    }

    bool term(Value* out) {
        skipBlanks();
        if (pos >= src.size()) return fail(QStringLiteral("value expected"));
        const QChar c = src.at(pos);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) return stringLiteral(out);
        if (c == QLatin1Char('(')) {
            ++pos;
            return expression(out) && expect(QLatin1Char(')'));
        }
        if (c == QLatin1Char('-')) {
            ++pos;
            double n;
            // A sign recurses into term() without passing through expression(), so it has to count
            // towards the depth itself. It binds to one term only: -2 + 5 gives 3.
            if (++depth > 64) return fail(QStringLiteral("nested too deep"));
            if (!term(out) || !asNumber(*out, &n)) return false;
            --depth;
            out->kind = Value::Number;
            out->number = -n;
            return true;
        }
        if (c.isDigit()) {
            const int start = pos;
            while (pos < src.size() && (src.at(pos).isDigit() || src.at(pos) == QLatin1Char('.'))) ++pos;
            bool ok = false;
            out->number = src.mid(start, pos - start).toDouble(&ok);
            out->kind = Value::Number;
            return ok || fail(QStringLiteral("bad number"));
        }
        const QString name = word();
        if (name == QLatin1String("new")) {
            if (word() != QLatin1String("Date") || !expect(QLatin1Char('(')) || !expect(QLatin1Char(')')))
                return fail(QStringLiteral("only new Date() is known"));
            out->kind = Value::Date;
            // The day comes from platform::today(), the time of day from the system clock.
            out->date = QDateTime(platform::today(), QTime::currentTime());
            return true;
        }
        if (name == QLatin1String("dateAdd")) {
            Value d;
            int years, months, days;
            if (!expect(QLatin1Char('(')) || !expression(&d)) return false;
            if (d.kind != Value::Date) return fail(QStringLiteral("dateAdd needs a date"));
            if (!expect(QLatin1Char(',')) || !integerArgument(&years) || !expect(QLatin1Char(',')) ||
                !integerArgument(&months) || !expect(QLatin1Char(',')) || !integerArgument(&days) ||
                !expect(QLatin1Char(')')))
                return false;
            out->kind = Value::Date;
            // Years go first, then months, then days, and Qt moves a day the month lacks back to
            // its last one: January 31 plus one month and one day is March 1. Negative counts go
            // back in time.
            out->date = d.date.addYears(years).addMonths(months).addDays(days);
            return true;
        }
        if (name == QLatin1String("DateTool")) {
            Value pattern, d;
            // DateTool(...).print(...) is matched as one fixed form; there is no DateTool value
            // that could be stored or used otherwise.
            if (!expect(QLatin1Char('(')) || !expression(&pattern) || !expect(QLatin1Char(')'))) return false;
            if (!expect(QLatin1Char('.')) || word() != QLatin1String("print") || !expect(QLatin1Char('(')) ||
                !expression(&d) || !expect(QLatin1Char(')')))
                return fail(QStringLiteral("DateTool(pattern).print(date) expected"));
            if (pattern.kind != Value::Text || d.kind != Value::Date) return fail(QStringLiteral("DateTool needs a pattern and a date"));
            // The host's patterns name milliseconds "SSS"; Qt names them "zzz".
            QString qtPattern = pattern.text;
            qtPattern.replace(QLatin1String("SSS"), QLatin1String("zzz"));
            out->kind = Value::Text;
            out->text = d.date.toString(qtPattern);
            return true;
        }
        // The name is empty when the next character cannot start a word, such as "*" or ")".
        return fail(name.isEmpty() ? QStringLiteral("value expected") : QStringLiteral("unknown name '%1'").arg(name));
    }
};

}  // namespace

bool evaluate(const QString& expression, QString* value, QString* error) {
    // The ">" is optional here, and error positions count from the character after it. On failure
    // *value stays untouched.
    const QString body = isExpression(expression) ? expression.mid(1) : expression;
    Parser p(body);
    Value v;
    if (!p.run(&v)) {
        if (error) *error = p.error;
        return false;
    }
    *value = textOf(v);
    return true;
}

}  // namespace hostexpr
