#pragma once
// Address list cells as users write them: "a@x.example, Doe <d@y.example>".
// A comma separates two addresses only outside a quoted display name
// ("Doe, John" <john@x.example>), an angle-bracket address and a comment,
// as mail headers read them.
#include <QString>
#include <QStringList>

// The entries of the list in their order, each trimmed of blanks; an empty
// cell gives none, a list with an empty entry ("a, ,b") keeps it empty.
QStringList splitAddressList(const QString& cell);
