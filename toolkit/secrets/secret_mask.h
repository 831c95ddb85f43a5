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

// The names of members and parameters whose values are secrets whatever
// they hold: access_token, refresh_token, client_secret, id_token, password
// and their kin.
const QStringList& secretMemberNames();

// What every logged text that may hold a service's answer or a request goes
// through: each secret masked, and the values of members and parameters
// named like tokens and secrets.
QString maskLogText(QString text, const QStringList& secrets);
