#pragma once
// The argument list and standard input of one curl run, with the secrets
// taken off the command line, where every local user can read them.
//
// Holders write their arguments the usual way: "-H" "Authorization: ..."
// pairs, and a body on standard input after "-d", "--data",
// "--data-binary" or "--data-raw" "@-", or a configuration after "-K -".
// A URL that carries a key of its own (a pre-authorised upload address) is
// given as "--url" URL. Every Authorization header and every "--url" address
// moves into a curl configuration: on standard
// input ("-K -", joining the holder's own configuration there), with a text
// body travelling inside the same configuration; or, when the body cannot
// stand in a configuration line (a zero byte, or a line past
// CurlConfig::kMaxLine once quoted) or standard input is used otherwise, in
// a file readable only by the user, in a private folder that the object
// removes when it is destroyed. A holder's own configuration whose data
// line is past that bound is split the same way: the body on standard input
// ("--data-binary @-"), the other lines in the private file.
#include "curl/curl_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class QTemporaryDir;

class CurlSecretInput {
public:
    CurlSecretInput(const QStringList& args, const QByteArray& input);
    ~CurlSecretInput();
    CurlSecretInput(const CurlSecretInput&) = delete;
    CurlSecretInput& operator=(const CurlSecretInput&) = delete;

    const QStringList& args() const { return runArgs; }
    const QByteArray& input() const { return runInput; }
    // False when the private configuration file could not be written; the
    // run must not go ahead (the header would be lost).
    bool ok() const { return good; }
    // Whether a configuration file is in use (tests).
    bool usesFile() const { return dir != nullptr; }

private:
    bool writePrivateConfig(const QByteArray& text, QString* path);

    QStringList runArgs;
    QByteArray runInput;
    std::unique_ptr<QTemporaryDir> dir;
    bool good = true;
};

namespace curl {

// The request run once with its secrets off the command line: its arguments
// and input go through a CurlSecretInput, kept until the run has ended, and
// the rest of the request (program, waits, job) stays as given. False, with
// nothing run, when the private configuration file could not be written:
// each caller reports that in its own words.
bool runOnceSecretly(CurlProcess*& holder, const CurlRequest& request, CurlResult* result);
// The same on a fresh process (runFresh).
bool runFreshSecretly(const CurlRequest& request, CurlResult* result);

}  // namespace curl
