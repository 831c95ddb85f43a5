#pragma once
// Row helpers several actions share, and text cells built in a row buffer.
#include "action_item.h"
#include "row_buffer.h"

#include <QString>
#include <QVector>

// -1 for an empty name (the column is not configured). Otherwise the
// column's index; when absent, logs "ERROR: column '<name>' not found.",
// fails the action and returns the negative index.
int inputColumnIndexOrFail(ActionItem* action, const OneRow* row, QString name);
// Output row 0 := the first input row's columns plus one more named `name`
// at the end, with the meta type the resize gives (a caller that needs
// another sets it); returns the row.
OneRow* outputRowWithExtraColumn(ActionItem* action, const OneRow* first, const QString& name);
// Output row 0 := the input row's cells plus one more; the row is made ready.
void emitRowWithExtraCell(ActionItem* action, const OneRow* row, char* cell);
// Items joined by ";" with nothing escaped.
QString joinWithSemicolons(QVector<QString> items);

// A text cell from a zero-terminated 16-bit text; null gives the missing cell.
char* textCell(RowBuffer& buf, const char16_t* text);
char* textCell(RowBuffer& buf, const char16_t* text, int units);
// A constant cell made once and shared by every row (status columns).
class ConstantCell {
public:
    explicit ConstantCell(const QString& text);
    ~ConstantCell();
    ConstantCell(const ConstantCell&) = delete;
    ConstantCell& operator=(const ConstantCell&) = delete;
    char* cell() const { return data; }
private:
    char* data;
};
char* missingCell();
char* emptyCell();
