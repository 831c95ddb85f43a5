#pragma once
// "maxRows" of the report actions: the expanded text read as a number and
// cut toward zero. A text that is no number, a negative value, or one
// beyond what 64 bits count gives 0, which means no limit.
#include <QString>

long long reportRowLimit(const QString& text);
