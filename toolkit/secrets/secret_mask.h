#pragma once
// Logged texts never show a token or a secret: every occurrence of each
// given value, as written, percent-encoded or form-encoded (as it stands in
// a request body or a URL that a service echoes back), becomes "***".
#include <QString>
#include <QStringList>

QString maskSecrets(QString text, const QStringList& secrets);
