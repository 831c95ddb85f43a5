#pragma once
// How a parse ended: 0, the reader's error code, or the document's own
// (1 an end that does not match or an element left open, 2 no element at
// the top).
#include <cstdint>

struct DomParseResult {
    std::int32_t errorCode = 0;
    std::int64_t line = 0;
    std::int32_t column = 0;
};
