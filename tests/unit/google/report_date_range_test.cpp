// The report period: explicit texts, the last X days, months or years up to
// a fixed today, the integer test of X and its message, and the four
// attributes' load and save.
#include "report_date_range.h"

#include "global_parameters.h"
#include "main_ui.h"
#include "platform.h"
#include "test_action.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Replaces the process-wide source of today for one scope. The destructor puts the default back
// even when a failed ASSERT leaves the test early, so no fixed day leaks into later tests.
struct FixedToday {
    explicit FixedToday(const QDate& d) { platform::setTodayFunction([d] { return d; }); }
    ~FixedToday() { platform::setTodayFunction(nullptr); }
};

// The fields are the method, the start text, the end text and X. The two connectors differ in
// method and X, which decides what is evaluated without any settings and which values are left out
// when saving.
const ReportDateRange::Defaults kAnalytics{0, QStringLiteral("2000-01-01"), QStringLiteral("2000-01-01"),
                                           QStringLiteral("0")};
const ReportDateRange::Defaults kYoutube{1, QStringLiteral("2000-01-01"), QStringLiteral("2000-01-01"),
                                         QStringLiteral("7")};

// start is the expected first day. The expected end needs no field because it is today in each
// case.
struct RelativeCase {
    const char* name;
    int method;
    const char* dateX;
    QDate today;
    QDate start;
};

TEST(ReportDateRange, RelativePeriodsEndTodayAndClampToTheMonthsLastDay) {
    // Methods 1, 2 and 3 count X in days, months and years. A day the target month lacks becomes
    // its last day and does not run over: 31 March less one month is 28 or 29 February. The
    // smallest X has no positive counterpart in 32 bits, so negating it takes a wider type:
    // 2147483648 months are 178956970 years and 8 months, which leads from March 2024 to November
    // 178958994.
    const RelativeCase cases[] = {
        {"7 days", 1, "7", QDate(2024, 3, 5), QDate(2024, 2, 27)},
        {"days across a year", 1, "10", QDate(2024, 1, 3), QDate(2023, 12, 24)},
        {"0 days is today", 1, "0", QDate(2024, 3, 5), QDate(2024, 3, 5)},
        {"negative X lies after today", 1, "-3", QDate(2024, 3, 5), QDate(2024, 3, 8)},
        {"month back to February", 2, "1", QDate(2023, 3, 31), QDate(2023, 2, 28)},
        {"month back to a leap February", 2, "1", QDate(2024, 3, 31), QDate(2024, 2, 29)},
        {"three months to 30 days", 2, "3", QDate(2024, 5, 31), QDate(2024, 2, 29)},
        {"months across years", 2, "14", QDate(2024, 3, 15), QDate(2023, 1, 15)},
        {"months forward", 2, "-1", QDate(2024, 1, 31), QDate(2024, 2, 29)},
        {"year from a leap day", 3, "1", QDate(2024, 2, 29), QDate(2023, 2, 28)},
        {"four years from a leap day", 3, "4", QDate(2024, 2, 29), QDate(2020, 2, 29)},
        {"years", 3, "1", QDate(2024, 3, 15), QDate(2023, 3, 15)},
        {"blanks around X", 1, " 7 ", QDate(2024, 3, 5), QDate(2024, 2, 27)},
        {"plus sign", 1, "+7", QDate(2024, 3, 5), QDate(2024, 2, 27)},
        {"largest X", 1, "2147483647", QDate(2024, 3, 5), QDate(2024, 3, 5).addDays(-2147483647LL)},
        {"smallest X", 2, "-2147483648", QDate(2024, 3, 5), QDate(178958994, 11, 5)},
    };
    GlobalParameters gp;
    StubAction action(&gp);
    for (const RelativeCase& c : cases) {
        FixedToday today(c.today);
        ReportDateRange range(kAnalytics);
        range.dateInputMethod = c.method;
        range.dateX = QString::fromUtf8(c.dateX);
        const ReportPeriod p = range.evaluate(&action);
        ASSERT_EQ(p.kind, ReportPeriod::Relative) << c.name;
        EXPECT_EQ(p.start, c.start) << c.name << " " << p.start.toString().toStdString();
        EXPECT_EQ(p.end, c.today) << c.name;
        // All cases share gp, so this also checks that a good evaluation leaves the state alone; a
        // bad X would set it to 5.
        EXPECT_EQ(gp.runState, 2) << c.name;
    }
}

TEST(ReportDateRange, MonthArithmeticAcrossTheYearWithoutZero) {
    // 1 BC is year -1: a month before January of year 1 is December of 1 BC.
    EXPECT_EQ(ReportDateRange::monthsBefore(QDate(1, 1, 31), 1), QDate(-1, 12, 31));
    // QDate has no year 0, so plain subtraction from year 1 would give an invalid date. The step
    // has to skip it in both directions, as the next check shows going forward.
    EXPECT_EQ(ReportDateRange::yearsBefore(QDate(1, 6, 1), 1), QDate(-1, 6, 1));
    EXPECT_EQ(ReportDateRange::yearsBefore(QDate(-1, 6, 1), -1), QDate(1, 6, 1));
    // Years beyond what a date holds give no date.
    EXPECT_FALSE(ReportDateRange::yearsBefore(QDate(2024, 1, 1), -2147483648LL).isValid());
}

TEST(ReportDateRange, BadXFailsTheRunWithItsText) {
    struct Case {
        const char* dateX;
        const char* shown;
    };
    // X must be a decimal integer within 32 bits: 2147483647 passes above, 2147483648 fails here.
    // The message shows the text trimmed, so " abc " appears as "abc" and blanks as nothing.
    const Case cases[] = {
        {"7d", "7d"}, {"7.0", "7.0"}, {"", ""}, {"  ", ""}, {"2147483648", "2147483648"},
        {"-2147483649", "-2147483649"}, {"+", "+"}, {"1 2", "1 2"}, {"0x10", "0x10"},
        {"99999999999999999999999", "99999999999999999999999"}, {" abc ", "abc"}, {"%1", "%1"},
    };
    FixedToday today(QDate(2024, 3, 5));
    // Methods 7 and -1 have no unit of their own, yet X is tested for them too. Only method 0
    // leaves it unread.
    for (int method : {1, 2, 3, 7, -1}) {
        for (const Case& c : cases) {
            // The log and the parameters are new for each case, since the test counts exactly one
            // message and the failed state would otherwise carry over.
            LogCapture log;
            GlobalParameters gp;
            StubAction action(&gp);
            ReportDateRange range(kYoutube);
            range.dateInputMethod = method;
            range.dateX = QString::fromUtf8(c.dateX);
            const ReportPeriod p = range.evaluate(&action);
            EXPECT_TRUE(p.failed()) << c.dateX;
            EXPECT_EQ(gp.runState, 5);
            EXPECT_EQ(action.errorFlag, 1);
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0].first, 1);
            // Joined with + and not filled in with arg, so the case "%1" is compared as plain
            // text. It checks that user input is not taken for a placeholder in the message.
            EXPECT_EQ(log.lines[0].second, QStringLiteral("Error in parameter \"Date(x)\"\nInput was : \"") +
                                               QString::fromUtf8(c.shown) +
                                               QStringLiteral("\" but an integer was expected"));
        }
    }
}

TEST(ReportDateRange, ExplicitTextsAsExpandedAndXIgnored) {
    LogCapture log;
    GlobalParameters gp;
    gp.variables.insert(QStringLiteral("from"), QStringLiteral("2024-01-01"));
    StubAction action(&gp);
    ReportDateRange range(kAnalytics);
    range.startDate = QStringLiteral("${from}");
    range.endDate = QStringLiteral(" 2024-01-31 ");
    // Not an integer, but method 0 does not look at X, so there is neither an error nor a message.
    range.dateX = QStringLiteral("abc");
    const ReportPeriod p = range.evaluate(&action);
    ASSERT_EQ(p.kind, ReportPeriod::Explicit);
    EXPECT_EQ(p.startText, QStringLiteral("2024-01-01"));
    EXPECT_EQ(p.endText, QStringLiteral(" 2024-01-31 "));  // not trimmed
    // An explicit period hands its texts on as they are, without reading them as dates.
    EXPECT_EQ(p.startDay(), p.startText);
    EXPECT_EQ(p.endDay(), p.endText);
    EXPECT_TRUE(log.lines.empty());

    ReportDateRange defaults(kAnalytics);
    const ReportPeriod d = defaults.evaluate(&action);
    EXPECT_EQ(d.startText, QStringLiteral("2000-01-01"));
    EXPECT_EQ(d.endText, QStringLiteral("2000-01-01"));
}

TEST(ReportDateRange, XFromAParameterAndOtherMethods) {
    FixedToday today(QDate(2024, 3, 15));
    GlobalParameters gp;
    gp.variables.insert(QStringLiteral("days"), QStringLiteral("30"));
    StubAction action(&gp);
    ReportDateRange range(kYoutube);
    // The reference is expanded before the integer test, so X is 30. Method 1 comes from the
    // defaults. From 15 March 2024, 30 days back across the 29 days of February is 14 February.
    range.dateX = QStringLiteral("${days}");
    ReportPeriod p = range.evaluate(&action);
    ASSERT_EQ(p.kind, ReportPeriod::Relative);
    EXPECT_EQ(p.x, 30);
    EXPECT_EQ(ReportPeriod::isoDay(p.start), QStringLiteral("2024-02-14"));
    EXPECT_EQ(ReportPeriod::isoDay(p.end), QStringLiteral("2024-03-15"));
    EXPECT_EQ(p.startDay(), QStringLiteral("2024-02-14"));
    EXPECT_EQ(p.endDay(), QStringLiteral("2024-03-15"));

    range.dateInputMethod = 4;
    range.startDate = QStringLiteral("2024-01-01");
    p = range.evaluate(&action);
    ASSERT_EQ(p.kind, ReportPeriod::Other);
    EXPECT_EQ(p.startText, QStringLiteral("2024-01-01"));
    // The end text still holds the default, but endDay() takes the date in p.end for this kind, so
    // the text has no effect on the period.
    EXPECT_EQ(p.endText, QStringLiteral("2000-01-01"));
    EXPECT_EQ(p.end, QDate(2024, 3, 15));
    // Another method keeps the typed start and ends today.
    EXPECT_EQ(p.startDay(), QStringLiteral("2024-01-01"));
    EXPECT_EQ(p.endDay(), QStringLiteral("2024-03-15"));
}

TEST(ReportDateRange, TodayFromTheEnvironment) {
    struct Case {
        const char* value;
        QDate day;
    };
    // Only an existing day written exactly as yyyy-MM-dd is accepted: missing zeros, a trailing
    // blank or 29 February 2023 give an invalid date. A variable that is set but empty is refused
    // as well and does not fall back to the clock.
    const Case cases[] = {
        {"2024-02-29", QDate(2024, 2, 29)}, {"2023-02-29", QDate()}, {"2024-3-5", QDate()},
        {"20240305", QDate()}, {"2024-03-05 ", QDate()}, {"", QDate()}, {"tomorrow", QDate()},
    };
    for (const Case& c : cases) {
        ::setenv("QUILLANE_TODAY", c.value, 1);
        QString bad;
        EXPECT_EQ(platform::today(&bad), c.day) << c.value;
        // The rejected text is handed back for the caller's message. For the empty value it is
        // empty too, so only the invalid date shows the failure.
        EXPECT_EQ(bad, c.day.isValid() ? QString() : QString::fromUtf8(c.value)) << c.value;
    }
    ::unsetenv("QUILLANE_TODAY");
    EXPECT_EQ(platform::today(), QDate::currentDate());

    ::setenv("QUILLANE_TODAY", "2024-13-01", 1);
    LogCapture log;
    GlobalParameters gp;
    StubAction action(&gp);
    ReportDateRange range(kYoutube);
    // The method is 1 by default here, so today is needed, and an unusable value ends the run the
    // way a bad X does, with the value quoted in the message.
    EXPECT_TRUE(range.evaluate(&action).failed());
    EXPECT_EQ(gp.runState, 5);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, 1);
    EXPECT_TRUE(log.lines[0].second.contains(QStringLiteral("'2024-13-01'"))) << log.lines[0].second.toStdString();
    // Method 0 needs no today.
    range.dateInputMethod = 0;
    EXPECT_EQ(range.evaluate(&action).kind, ReportPeriod::Explicit);
    ::unsetenv("QUILLANE_TODAY");
}

TEST(ReportDateRange, LoadAndSaveAgainstEachConnectorsDefaults) {
    struct Case {
        const char* name;
        ReportDateRange::Defaults defaults;
        const char* element;
        const char* saved;
    };
    // An attribute that is missing on load keeps the default, and a value equal to the default is
    // not saved. So X 7 is dropped for one connector and written for the other. The written order
    // is fixed whatever the input order was. "${a&b}" is saved as a reference, escaped again,
    // because expansion happens only in evaluate().
    const Case cases[] = {
        {"analytics defaults", kAnalytics, "<A/>", ""},
        {"youtube defaults", kYoutube, "<A/>", ""},
        {"youtube X 10", kYoutube, "<A dateX='10'/>", " dateX='10'"},
        {"youtube X 7 not written", kYoutube, "<A dateX='7'/>", ""},
        {"analytics X 7 written", kAnalytics, "<A dateX='7'/>", " dateX='7'"},
        {"method 0 against youtube's 1", kYoutube, "<A dateInputMethod='0'/>", " dateInputMethod='0'"},
        {"all four in order", kAnalytics,
         "<A dateX='3' endDate='2024-01-31' startDate='${a&amp;b}' dateInputMethod='2'/>",
         " dateInputMethod='2' startDate='${a&amp;b}' endDate='2024-01-31' dateX='3'"},
    };
    for (const Case& c : cases) {
        ReportDateRange range(c.defaults);
        range.load(XMLNode::parseString(QString::fromUtf8(c.element)));
        WideStream out;
        range.save(out);
        EXPECT_EQ(out.str(), QString::fromUtf8(c.saved)) << c.name;
    }
}

}  // namespace
