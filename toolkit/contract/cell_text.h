#pragma once
// Texts of cells the connectors read and write: an input cell as text
// whatever its column type, and a parsed JSON value as an output cell.
#include "tree/dom_node.h"
#include "one_row.h"

#include <QString>

// The text of an input row's cell: integer cells (read unsigned) and double
// cells as decimal text, text cells as they are; a missing value gives a
// null text.
QString cellText(const OneRow* row, int index);
// The node's first text as an output text cell, made in place over the
// parsed text (valid until the document parses again); a node without text,
// or the JSON null, gives the missing cell.
char* jsonTextCell(const DomNode& node);
