#pragma once
// Logged texts never show a token or a secret: every occurrence of each
// given value, as written, percent-encoded or form-encoded (as it stands in
// a request body or a URL that a service echoes back), becomes "***".
#include <QString>
#include <QStringList>

QString maskSecrets(QString text, const QStringList& secrets);

// The value of every JSON string member with one of these names
// ("access_token": "...") becomes "***".
QString maskJsonMembers(QString text, const QStringList& names);
// The value of every URL parameter with one of these names
// (...&access_token=...) becomes "***".
QString maskUrlParameters(QString text, const QStringList& names);
