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
// pause, until a run exits with 0 and prints something. 0: *answer holds
// what it printed; 1: the setting is missing or every run failed (both
// reported, the owner failed), or the graph stopped (checkRunning).
int postTokenForm(ActionItem* owner, CurlProcess*& process, const QStringList& extraArgs, const QByteArray& form,
                  bool checkRunning, QByteArray* answer);

// A good answer begins with "Success:"; the token is what follows the first
// "|", or the whole answer when there is none.
bool tokenFromAnswer(const QByteArray& answer, QString* token);

}  // namespace relay
