#pragma once
// The host's parameter expressions: a parameter whose text begins with ">"
// is evaluated when it is expanded, the way the real host does for the
// defaults that some actions ship ("the current date as yyyy-MM-dd", "ten
// days ago in milliseconds"). The stand-in knows the small part of the
// language those defaults use: string and number literals, "+" and "-",
// parentheses, new Date(), dateAdd(date, years, months, days) and
// DateTool("pattern").print(date).
#include <QString>

namespace hostexpr {

// True when the text is an expression (its first character is ">").
inline bool isExpression(const QString& s) { return s.startsWith(QLatin1Char('>')); }

// Evaluates the expression after the ">". On success the value as text
// (numbers without a fraction are written as integers, as the host does);
// on failure false with the reason in *error.
bool evaluate(const QString& expression, QString* value, QString* error);

}  // namespace hostexpr
