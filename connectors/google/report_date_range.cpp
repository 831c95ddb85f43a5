/*
 * Turns the saved date parameters into a ReportPeriod. evaluate goes by dateInputMethod: method 0
 * only expands the two texts, while the others read X and fetch today, and 1 to 3 count back from
 * it. Month and year steps share one helper that works on a running month number, so crossing a
 * year boundary needs no special case. Failures go through failAction and leave kind at Failed,
 * which a caller has to test before it uses the dates.
 */
#include "report_date_range.h"

#include "contract/connector_contract.h"
#include "platform.h"

#include <algorithm>
#include <climits>

namespace {

// Dates count years without a year 0 (1 BC is -1); the arithmetic below
// works on the continuous numbering and converts at both ends.
long long continuousYear(int year) { return year < 0 ? year + 1LL : year; }

// Undoes continuousYear: 0 becomes -1 and -1 becomes -2, while positive years pass unchanged.
// False when the year does not fit an int.
bool dateYear(long long continuous, int* year) {
    const long long y = continuous <= 0 ? continuous - 1 : continuous;
    if (y < INT_MIN || y > INT_MAX) return false;
    *year = static_cast<int>(y);
    return true;
}

// Rounds toward minus infinity, so that the month left over is 0 to 11 before year 0 too:
// floorDiv(-1, 12) is -1 and leaves 11, December, where plain division would give 0 and leave -1.
long long floorDiv(long long a, long long b) {
    long long q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

// The day in the month numbered year * 12 + (month - 1), clamped to that
// month's last day.
QDate dayInMonth(long long monthIndex, int day) {
    const long long continuous = floorDiv(monthIndex, 12);
    const int month = static_cast<int>(monthIndex - continuous * 12) + 1;
    int year = 0;
    if (!dateYear(continuous, &year)) return QDate();
    const QDate first(year, month, 1);
    if (!first.isValid()) return QDate();
    // One month before 31 March 2023 is index 24277, which is year 2023 and month 2, and the day
    // becomes min(31, 28) = 28.
    return QDate(year, month, std::min(day, first.daysInMonth()));
}

}  // namespace

QString ReportPeriod::isoDay(const QDate& day) { return day.toString(QStringLiteral("yyyy-MM-dd")); }

QString ReportPeriod::startDay() const { return kind == Relative ? isoDay(start) : startText; }

QString ReportPeriod::endDay() const { return kind == Explicit ? endText : isoDay(end); }

ReportDateRange::ReportDateRange(Defaults d)
    : dateInputMethod(d.dateInputMethod), startDate(d.startDate), endDate(d.endDate), dateX(d.dateX),
      defaults(std::move(d)) {}

void ReportDateRange::load(const XMLNode& node) {
    dateInputMethod = readInt(node, u"dateInputMethod", defaults.dateInputMethod);
    startDate = readText(node, u"startDate", defaults.startDate);
    endDate = readText(node, u"endDate", defaults.endDate);
    dateX = readText(node, u"dateX", defaults.dateX);
}

void ReportDateRange::save(WideStream& out) const {
    saveInt(out, u"dateInputMethod", dateInputMethod, defaults.dateInputMethod);
    saveText(out, u"startDate", startDate, defaults.startDate);
    saveText(out, u"endDate", endDate, defaults.endDate);
    saveText(out, u"dateX", dateX, defaults.dateX);
}

bool ReportDateRange::readX(const QString& text, int* x) {
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Refuses an empty text and a lone sign.
    if (i == text.size()) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
        // Stopping here keeps a long run of digits from overflowing value. 2147483648 still
        // passes, so that -2147483648 can be read; without the minus the range test below refuses
        // it.
        if (value > 1LL + INT_MAX) return false;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return false;
    *x = static_cast<int>(value);
    return true;
}

QDate ReportDateRange::monthsBefore(const QDate& day, long long months) {
    if (!day.isValid()) return QDate();
    return dayInMonth(continuousYear(day.year()) * 12 + (day.month() - 1) - months, day.day());
}

QDate ReportDateRange::yearsBefore(const QDate& day, long long years) {
    if (!day.isValid()) return QDate();
    return dayInMonth((continuousYear(day.year()) - years) * 12 + (day.month() - 1), day.day());
}

QString ReportDateRange::dateXMessage(const QString& text) {
    QString message = QStringLiteral("Error in parameter \"Date(x)\"\nInput was : \"%1\" but an integer was expected");
    return message.replace(QStringLiteral("%1"), text);
}

ReportPeriod ReportDateRange::evaluate(ActionItem* action) const {
    ReportPeriod p;
    if (dateInputMethod == 0) {
        p.kind = ReportPeriod::Explicit;
        p.startText = action->expandString(startDate);
        p.endText = action->expandString(endDate);
        return p;
    }
    const QString text = action->expandString(dateX).trimmed();
    // p.kind is still Failed at this point, so returning p tells the caller to stop.
    if (!readX(text, &p.x)) {
        failAction(action, dateXMessage(text));
        return p;
    }
    QString badToday;
    const QDate today = platform::today(&badToday);
    if (!today.isValid()) {
        failAction(action, QStringLiteral("ERROR: QUILLANE_TODAY is '%1', not a date written YYYY-MM-DD\n").arg(badToday));
        return p;
    }
    // Set before the switch because the default case returns today as well.
    p.end = today;
    switch (dateInputMethod) {
    // Widened before the minus, since the negated lowest int does not fit an int. A negative X
    // puts the start after today.
    case 1: p.start = today.addDays(-static_cast<qint64>(p.x)); break;
    case 2: p.start = monthsBefore(today, p.x); break;
    case 3: p.start = yearsBefore(today, p.x); break;
    default:
        p.kind = ReportPeriod::Other;
        p.startText = action->expandString(startDate);
        p.endText = action->expandString(endDate);
        return p;
    }
    // Only an X of hundreds of millions of years gets here.
    if (!p.start.isValid()) {
        failAction(action, dateXMessage(text));
        return p;
    }
    p.kind = ReportPeriod::Relative;
    return p;
}
