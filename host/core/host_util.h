#pragma once
// Small helpers of the host's core library that actions call.
#include "row_buffer.h"
#include "wide_stream.h"
#include "xml_node.h"
#include <QString>
#include <QStringList>

// Splits a text like a Windows command line (quotes and backslash rules).
QStringList commandLineToSL(const QString& line);
// A text cell in the buffer, in the host cell format.
char* bytesFromQString(RowBuffer* buf, const QString& s);
// An unshared copy.
QString detach(const QString& s);
// A string list as child elements <s v='...'/> and back.
void toXML(QStringList list, WideStream& out);
QStringList fromXMLSL(XMLNode node);
