#pragma once
// Every web request runs the curl program as a child process. CurlProcess is
// the child one action or service client holds and reuses; the functions
// below are the run sequence and the retry rule every client shares.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

class ActionItem;

class CurlProcess : public QProcess {
public:
    CurlProcess();
    ~CurlProcess() override;
};

// What one run of curl does beyond the usual sequence.
struct CurlRequest {
    QString program;              // empty: curl::programPath()
    QStringList args;             // flag word first, "curlParam" words last
    QByteArray input;             // written to standard input (may be empty)
    int startWaitMs = 30000;      // wait for the start
    int finishWaitMs = 600000;    // wait for the end; a run past it is killed
    bool joinJob = true;          // attach the child to the host's job object
    bool writeInputAfterJob = false;  // write the input once the child joined the job
    bool readError = false;       // also keep what curl wrote to standard error
};

struct CurlResult {
    enum Status {
        Finished,      // curl ended by itself; exitCode is its code
        FailedToStart, // the program could not be started
        Crashed,       // curl ended on a signal
        TimedOut,      // curl outlived its wait and was killed
    };
    Status status = FailedToStart;
    int exitCode = -1;    // curl's exit code when Finished, else -1
    QByteArray output;    // all of standard output
    QByteArray error;     // standard error, when CurlRequest::readError
    bool ok() const { return status == Finished && exitCode == 0; }
    // A short text for logs: "exit code 7", "timed out", ...
    QString describe() const;
};

namespace curl {

// The flag words.
inline const char* const kPlain = "-gs";
inline const char* const kWithHeaders = "-gsi";
inline const char* const kHeadersFirst = "-igs";
inline const char* const kVerbose = "-gsv";
inline const char* const kDownload = "-Lgs";

// The counter of token requests: at most 41 runs.
constexpr int kTokenRetries = 40;
// "nRetry" when the element has none.
constexpr int kDefaultRetries = 5;

// "<appDir>/../curl/curl". With windowsSeparators every '/' of the whole path
// becomes a backslash (the host's Windows layout); on this platform the
// native path keeps its slashes.
QString programPathFor(const QString& appDir, bool windowsSeparators);
// The program path under the host's application directory, native form.
QString programPath();

// The words of a "curlParam" text, split like a command line as stored (no
// parameter expansion); an empty text gives no words.
QStringList extraArguments(const QString& curlParam);

// One run on the holder's child, created on first use: start, write the
// input, close standard input, wait for the start, join the job, wait for the
// end, read the whole output. A run that outlives its wait is killed.
CurlResult runOnce(CurlProcess*& holder, const CurlRequest& request);
// The same on a fresh plain QProcess, for clients that make one per request.
CurlResult runFresh(const CurlRequest& request);

// Stops (kills when still running) and deletes the holder's child.
void release(CurlProcess*& holder);

// The retry rule. A run is failed when the judge says so (by default: not
// ok()). After a failed run: when the graph no longer runs, give up quietly;
// else count down from `retries`, and below zero log `errorText` at level 1
// and fail the action; else run again (after beforeRetry, when given, which
// may pause or warn). With checkRunning a graph that no longer runs fails
// quietly before the first run.
struct RetryPolicy {
    int retries = kDefaultRetries;
    QString errorText;                 // e.g. "cURL ERROR: SEND request\n"
    bool checkRunning = false;
    std::function<bool(const CurlResult&)> failed;           // null: !ok()
    std::function<void(const CurlResult&, int left)> beforeRetry;
};

// A token request: up to 41 runs, each failed when curl did not end well or
// printed nothing, then "cURL ERROR: Error get access token\n".
RetryPolicy tokenRetryPolicy(bool checkRunning);

// 0 on success (result holds the answer), 1 on failure (already logged and
// the action failed, unless the stop was quiet). runs, when given, receives
// the number of curl runs made.
int runWithRetry(ActionItem* action, CurlProcess*& holder, const CurlRequest& request,
                 const RetryPolicy& policy, CurlResult* result, int* runs = nullptr);
// The same rule over any run (a fresh process per request, a run that
// rebuilds its arguments each time).
int runWithRetry(ActionItem* action, const std::function<CurlResult()>& runOne,
                 const RetryPolicy& policy, CurlResult* result, int* runs = nullptr);

}  // namespace curl
