#pragma once
// Logged texts never show a token or a secret. A service or a proxy may echo
// a secret back in another spelling than the one sent, so each character of
// a secret is recognised in every spelling it may take there:
//   as written;
//   %-encoded as UTF-8, hexadecimal digits in either case; form-encoded
//   (a blank as "+");
//   JSON-escaped: \" \\ \/ \b \f \n \r \t, \uXXXX in either case (a pair of
//   them beyond U+FFFF), whether a writer escapes every character, only some
//   (such as <>&='+) or none;
//   HTML- and XML-escaped: &amp; &lt; &gt; &quot; &apos; and numeric
//   references in decimal or hexadecimal (&#38; &#x26;, leading zeros too);
//   and once more over the escape characters themselves, as when an escaped
//   text is escaped again (%252B, &amp;amp;, \u0026amp;, \&quot;).
// The characters of one echo may each take a different spelling. Every such
// occurrence becomes "***"; the text around it is left as it stands, so the
// line still says what went wrong.
#include <QString>
#include <QStringList>

QString maskSecrets(QString text, const QStringList& secrets);

// The value of every JSON member with one of these names becomes "***",
// whatever it holds: a string keeps its quotes ("access_token": "***"), a
// number, literal, object or array is replaced whole. Members are found in
// JSON as it stands, in JSON embedded in a JSON string (\"name\": \"...\")
// and in JSON HTML-escaped inside a page (&quot;name&quot;: &quot;...&quot;).
// Names match whatever their case.
QString maskJsonMembers(QString text, const QStringList& names);
// The value of every URL or form parameter with one of these names
// (...&access_token=...; also %-encoded, name%3Dvalue%26...) becomes "***".
QString maskUrlParameters(QString text, const QStringList& names);

// The names of members and parameters whose values are secrets whatever
// they hold: the OAuth token grant's access_token, refresh_token, id_token
// and client_secret, password, the token relay's form key secret, and the
// key of pre-authorised upload and download addresses, tempauth.
const QStringList& secretMemberNames();

// What every logged text that may hold a service's answer, a request or a
// token answer goes through: each secret masked in every spelling, and the
// values of members and parameters named like tokens and secrets. Fast
// enough for answers of several megabytes.
QString maskLogText(QString text, const QStringList& secrets);
