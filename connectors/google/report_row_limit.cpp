/*
 * Reads the limit through a double, so "1e3" gives 1000 and "2.9" gives 2.
 */
#include "report_row_limit.h"

#include <cmath>

long long reportRowLimit(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value >= 9223372036854775808.0) return 0;
    return static_cast<long long>(value);
}
