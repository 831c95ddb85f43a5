#pragma once
// The report period of the report actions (GoogleAds, GoogleAnalytics,
// YoutubeAnalytics, Linkedin): two dates typed as text, or the last X days,
// months or years up to today. The four parameters are saved with the
// action under the same names by every one of them; each action has its own
// defaults and writes the evaluated period into its request its own way.
#include "action_item.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QDate>
#include <QString>

// What one evaluation gives.
struct ReportPeriod {
    enum Kind {
        Explicit,  // method 0: startText and endText as the user gave them
        Relative,  // methods 1 to 3: start and end (today) as days
        Other,     // any other method: startText, endText and today (end)
        Failed,    // the run has been failed; the caller stops
    };
    Kind kind = Failed;
    QString startText;  // expanded startDate (Explicit, Other)
    QString endText;    // expanded endDate (Explicit, Other)
    QDate start;        // Relative
    QDate end;          // today (Relative, Other)
    int x = 0;          // the X read from dateX (Relative, Other)

    bool failed() const { return kind == Failed; }
    // "yyyy-MM-dd"
    static QString isoDay(const QDate& day);
    // The bounds as a request of days takes them: the start as typed unless
    // it is Relative, the end as typed only when Explicit (else today), the
    // others as ISO days.
    QString startDay() const;
    QString endDay() const;
};

class ReportDateRange {
public:
    struct Defaults {
        int dateInputMethod;
        QString startDate;
        QString endDate;
        QString dateX;
    };

    explicit ReportDateRange(Defaults defaults);

    // Reads the four attributes; an absent one takes its default.
    void load(const XMLNode& node);
    // Writes dateInputMethod, startDate, endDate and dateX in that order,
    // each only when it differs from its default.
    void save(WideStream& out) const;

    // Once per run, before the first request that carries the period. Uses
    // the action's parameter expansion; a dateX that is not an integer (for
    // any method but 0) fails the action's run with the "Date(x)" message,
    // and so does a today that cannot be had.
    ReportPeriod evaluate(ActionItem* action) const;

    // The pieces of the evaluation, open to tests.
    // The whole text (already trimmed) as a base-10 integer: an optional
    // sign and decimal digits, in the 32-bit range, nothing else.
    static bool readX(const QString& text, int* x);
    // day minus months or years, on the same day of the month, or the last
    // day of the month where that day does not exist. The invalid date when
    // the year leaves what a date can hold.
    static QDate monthsBefore(const QDate& day, long long months);
    static QDate yearsBefore(const QDate& day, long long years);
    // "Error in parameter \"Date(x)\"\nInput was : \"<text>\" but an integer was expected"
    static QString dateXMessage(const QString& text);

    int dateInputMethod;
    QString startDate;
    QString endDate;
    QString dateX;
    const Defaults defaults;
};
