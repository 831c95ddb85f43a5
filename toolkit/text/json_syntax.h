#pragma once
// A strict test of JSON text (RFC 8259), for values a user asks to send as
// JSON as they stand. The pull reader is lenient by design (it takes "1 2",
// "[1,]" or an unclosed "[1"), so it cannot tell whether a text would break
// the body it is put into.
#include <QString>

// True when the text is exactly one JSON value, blanks around it allowed:
// an object, an array, a string, a number, true, false or null.
bool isOneJsonValue(const QString& text);
