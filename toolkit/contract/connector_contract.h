#pragma once
// What every action shares: the failure and warning convention, the run
// test of retry and paging loops, and writing parameters in a save.
#include "action_item.h"
#include "main_ui.h"
#include "wide_stream.h"
#include "xml_node.h"

#include <QString>

// The one escaper every save uses; its buffer is overwritten by each call,
// so two saves must not run at the same time.
ToXMLStringTool& xmlTool();

// A fatal error: logs at level 1, sets the run state to 5 and the error
// flag. Returns true, the value a run step returns to stop.
bool failAction(ActionItem* action, const QString& message);
// Marks the action failed without a message (the message is already out).
bool markFailed(ActionItem* action);
// A warning at the given level (2 as a rule); the run goes on.
void warnAction(ActionItem* action, const QString& message, int level = LOG_WARNING);
// True while the graph runs. An action without global parameters (built by
// the factory) counts as running.
bool isRunning(const ActionItem* action);

// Save helpers: each writes " name='value'" only when the value differs
// from its default.
void saveText(WideStream& out, const char16_t* name, const QString& value, const QString& def = QString());
void saveInt(WideStream& out, const char16_t* name, long long value, long long def);
void saveBool(WideStream& out, const char16_t* name, bool value, bool def);
// A list, always written: " name='a;b'" (joinWithSemicolons, nothing escaped
// but the attribute itself).
void saveTextList(WideStream& out, const char16_t* name, const QStringList& items);

// Attribute readers over the host's xmltoa/xmltoi/xmltob/xmltol.
QString readText(const XMLNode& node, const char16_t* name, const QString& def = QString());
int readInt(const XMLNode& node, const char16_t* name, int def);
long long readLong(const XMLNode& node, const char16_t* name, long long def);
bool readBool(const XMLNode& node, const char16_t* name, bool def);

// The shared body of releaseBuffers for actions with nothing to release.
bool releaseBuffersNoop(ActionItem* action);
