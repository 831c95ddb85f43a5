/*
 * Defines the shared constant cells for missing, empty and over-long text.
 */
#include "cell_format.h"

namespace cell {
const char kMissingCell[1] = {char(0x80)};
const char kEmptyCell[3] = {char(0x81), 0, 0};
const char kTooLongCell[4] = {char(kTooLongByte), char(kTooLongByte), char(kTooLongByte), char(kTooLongByte)};
}  // namespace cell
