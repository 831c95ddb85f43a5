#pragma once
// Takes a JSON text from outside (a cell, a setting) into a request body
// only when it is what the body expects, so that it cannot end the value
// early and add members of its own.
#include <QString>

// True when text, blanks around it aside, is exactly one JSON object by the
// JSON grammar (RFC 8259); *out then receives it without the blanks between
// its tokens, every token as written (numbers keep their digits, strings
// their escapes). False for anything else, *out unchanged. Nesting deeper
// than 256 levels counts as not JSON.
bool compactJsonObject(const QString& text, QString* out);
