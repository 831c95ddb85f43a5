#pragma once
// The maker's OAuth relay, which renews Microsoft Graph and Power BI tokens:
// a client posts its token form (client id, client secret, ...) to
// "https://HOST/oauth/AzureRenewToken.php", HOST the setting "relay/host",
// and reads "Success:...|<token>" or an error text back.
#include <QByteArray>
#include <QString>
#include <QStringList>

class ActionItem;
class CurlProcess;

namespace relay {

QString tokenUrl(const QString& host);

// Runs curl "-gs" URL "-X" "POST" <extraArgs> "-d" "@-" with the form on
// standard input (it holds the client secret), up to 41 times with no
// pause, until a run exits with 0 and prints something that is not a
// success answer cut short (see tokenFromAnswer). 0: *answer holds what it
// printed; 1: the setting is missing or every run failed (both reported,
// the owner failed), or the graph stopped (checkRunning).
int postTokenForm(ActionItem* owner, CurlProcess*& process, const QStringList& extraArgs, const QByteArray& form,
                  bool checkRunning, QByteArray* answer);

// A good answer begins with "Success:"; the token is what follows the first
// "|", or the whole answer when there is none. A success answer whose token
// is empty, or holds a character no header value can carry (a control
// character before its final line break), was cut short or garbled on the
// way: it gives no token.
bool tokenFromAnswer(const QByteArray& answer, QString* token);
// Begins with "Success:" but gives no usable token.
bool isCutSuccess(const QByteArray& answer);

// An answer as a text for the log: whatever follows a "Success:" in it (an
// answer the relay or a proxy wrapped in something else still holds the
// token there) is "***" up to the end of its line. The caller masks its
// own secrets on top (maskLogText).
QString answerForLog(const QByteArray& answer);

}  // namespace relay
