#pragma once
// The runner's log: one line per message on standard error, as
// "ERROR: ...", "WARNING: ...", "INFO: ..." or "DEBUG: ...", up to a level.
#include "main_ui.h"

#include <QString>

class LogSink {
public:
    static void install(int maxLevel);
    // The line written for a message; a text that already starts with a
    // level word ("ERROR: column 'x' not found.") keeps it, once.
    static QString format(LogLevel level, const QString& text);
};
