/*
 * Evaluates parameter texts that begin with '>' and compares the results with values worked out by
 * hand for a fixed day. The date has to be pinned before an expression with new Date() runs, or
 * the expected texts would hold on one day only. Failures are checked twice: the evaluator gives a
 * reason, and an action that meets such a text keeps it as it is and logs a warning.
 */
#include "host_expression.h"

#include "platform.h"
#include "test_action.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

// The destructor clears the override even when an ASSERT leaves the test early, so the fixed day
// does not reach later tests. Keep the object alive until the last evaluation that needs the date.
struct FixedToday {
    explicit FixedToday(QDate d) { platform::setTodayFunction([d] { return d; }); }
    ~FixedToday() { platform::setTodayFunction(nullptr); }
};

// A failure returns a null QString, which compares equal to an empty one, so a caller needs ok to
// tell it from an empty value.
QString eval(const QString& text, bool* ok = nullptr, QString* error = nullptr) {
    QString value, why;
    const bool good = hostexpr::evaluate(text, &value, &why);
    if (ok) *ok = good;
    if (error) *error = why;
    return good ? value : QString();
}

}  // namespace

// dateAdd takes years, months and days: a year on and three months back from 5 March 2024 is 5
// December 2024, and ten days back passes the leap day to 24 February. Subtraction groups from the
// left, so 7-2-1 is 4 and not 6.
TEST(HostExpression, ValuesOfTheShippedDefaultsAndTheirParts) {
    FixedToday fixed(QDate(2024, 3, 5));
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {">DateTool(\"yyyy-MM-dd\").print(new Date())", "2024-03-05"},
        {">DateTool(\"dd/MM/yyyy\").print(dateAdd(new Date(),0,0,-10))", "24/02/2024"},
        {">DateTool(\"yyyy-MM-dd\").print(dateAdd(new Date(),1,-3,0))", "2024-12-05"},
        {">\"a\"+\"b\"+(1+2)", "ab3"},
        {">\"x\\\"y\"", "x\"y"},
        {">7-2-1", "4"},
        {">'single'", "single"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(eval(QString::fromUtf8(c.text), &ok), QString::fromUtf8(c.value)) << c.text;
        EXPECT_TRUE(ok) << c.text;
    }
}

TEST(HostExpression, HubSpotFilterDefaultGivesTenDaysAgoInMilliseconds) {
    FixedToday fixed(QDate(2024, 3, 5));
    const QString text = QStringLiteral(
        "> \"{\\\"filters\\\":[{\\\"propertyName\\\":\\\"lastmodifieddate\\\",\\\"operator\\\":\\\"GTE\\\",\\\"value\\\":\\\"\"+"
        "(dateAdd(new Date(),0,0,-10)-0)+\"\\\"}]}\"");
    ASSERT_EQ(text.size(), 130);
    bool ok = false;
    const QString value = eval(text, &ok);
    ASSERT_TRUE(ok);
    const QString head = QStringLiteral("{\"filters\":[{\"propertyName\":\"lastmodifieddate\",\"operator\":\"GTE\",\"value\":\"");
    ASSERT_TRUE(value.startsWith(head)) << value.toStdString();
    ASSERT_TRUE(value.endsWith(QStringLiteral("\"}]}")));
    // Subtracting 0 made the date a number, so only digits stand between the head and the four
    // closing characters dropped here.
    const qint64 ms = value.mid(head.size(), value.size() - head.size() - 4).toLongLong();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
    EXPECT_EQ(when.date(), QDate(2024, 2, 24));
}

TEST(HostExpression, MalformedExpressionsSayWhy) {
    const char* bad[] = {">", ">\"open", ">DateTool(\"yyyy\")", ">new Thing()", ">dateAdd(1,0,0,0)", ">(1+2", ">1 2",
                         ">\"a\"-1"};
    for (const char* text : bad) {
        bool ok = true;
        QString error;
        eval(QString::fromUtf8(text), &ok, &error);
        EXPECT_FALSE(ok) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(HostExpression, AParameterThatDoesNotEvaluateIsNotShownInTheWarning) {
    // Any parameter may begin with ">", a password too: the warning says
    // why, never what the text was.
    LogCapture log;
    StubAction item;
    // The blank and the '!' divide the text into the three pieces looked for below, so a warning
    // that quotes only one of them fails too.
    const QString secret = QStringLiteral(">Pa55 w0rd!zz");
    EXPECT_EQ(item.expandString(secret), secret);
    const QStringList logged = log.texts();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("WARNING: a parameter that begins with '>' is not an expression")))
        << logged[0].toStdString();
    for (const char* piece : {"Pa55", "w0rd", "zz"}) EXPECT_FALSE(logged[0].contains(QLatin1String(piece))) << piece;
}
