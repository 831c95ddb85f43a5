#pragma once
// A test-only action that fetches URLs through the curl convention: one
// output row per request with the answer, the number of curl runs and the
// result. Parameters:
//   url          the address (expanded)
//   method       "-X" method, none by default
//   header       one extra header text
//   bearer       a token sent as "Authorization: Bearer ..." (expanded);
//                whenever it is set the request goes as a -K - configuration
//   body         a request body: "--data-binary @-" on standard input, or
//                the configuration's data line
//   send         "args" (default) or "config": URL and headers in the
//                argument list, or everything in a -K - configuration
//   flag         the flag word, "-gs" by default
//   nRetry       retries after a failed run (default 5)
//   curlParam    extra words, split like a command line, appended last
//   waitMs       the wait for curl to finish (default 600000)
//   setRunState  when not 0, the graph's run state is set to it first (a
//                graph that another action stopped)
//   checkRunning test the run state before the first run
//   fresh        a new process for every request instead of the reused one
//   readError    keep standard error in the column "error"
//   repeat       number of requests (default 1), each one row
//   fault        a memory fault of the first step, for tests that the
//                sanitizer build catches one: "leak" (a block never freed)
//                or "overflow" (a write one past a heap block)
#include "action_item.h"
#include "curl/curl_process.h"
#include "row_buffer.h"

#include <QString>
#include <QStringList>

class TestCurlFetch : public ActionItem {
public:
    TestCurlFetch(XMLNode node, GlobalParameters* gp);
    ~TestCurlFetch() override;

    const char* getName() override { return "TestCurlFetch"; }
    void saveParameters(WideStream& out, QString s) override;
    bool releaseBuffers() override { return false; }
    bool reset() override;
    void selectRunFunction() override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override { return new TestCurlFetch(node, gp); }

private:
    static bool firstStep(ActionItem* self);
    static bool rowStep(ActionItem* self);
    bool request();
    void memoryFault();

    QString url, method, header, bearer, body, send, flag, curlParam, fault;
    int nRetry = curl::kDefaultRetries;
    int waitMs = 600000;
    int setRunState = 0;
    bool checkRunning = false;
    bool fresh = false;
    bool readError = false;
    int repeat = 1;

    CurlProcess* process = nullptr;
    RowBuffer rows;
    int done = 0;
    uint32_t runsCell = 0;
};
