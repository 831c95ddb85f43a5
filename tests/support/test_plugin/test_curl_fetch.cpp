#include "test_curl_fetch.h"

#include "contract/connector_contract.h"
#include "curl/curl_config.h"
#include "host_util.h"
#include "contract/row_helpers.h"

#include <cstdlib>

TestCurlFetch::TestCurlFetch(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp) {
    category = 1;
    inputPinCount = 0;
    url = readText(node, u"url");
    method = readText(node, u"method");
    header = readText(node, u"header");
    bearer = readText(node, u"bearer");
    body = readText(node, u"body");
    send = readText(node, u"send", QStringLiteral("args"));
    flag = readText(node, u"flag", QString::fromLatin1(curl::kPlain));
    curlParam = readText(node, u"curlParam");
    nRetry = readInt(node, u"nRetry", curl::kDefaultRetries);
    waitMs = readInt(node, u"waitMs", 600000);
    setRunState = readInt(node, u"setRunState", 0);
    checkRunning = readBool(node, u"checkRunning", false);
    fresh = readBool(node, u"fresh", false);
    readError = readBool(node, u"readError", false);
    repeat = readInt(node, u"repeat", 1);
    fault = readText(node, u"fault");
}

TestCurlFetch::~TestCurlFetch() { curl::release(process); }

void TestCurlFetch::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 1.0);
    saveText(out, u"url", url);
    saveText(out, u"method", method);
    saveText(out, u"header", header);
    saveText(out, u"bearer", bearer);
    saveText(out, u"body", body);
    saveText(out, u"send", send, QStringLiteral("args"));
    saveText(out, u"flag", flag, QString::fromLatin1(curl::kPlain));
    saveText(out, u"curlParam", curlParam);
    saveInt(out, u"nRetry", nRetry, curl::kDefaultRetries);
    saveInt(out, u"waitMs", waitMs, 600000);
    saveInt(out, u"setRunState", setRunState, 0);
    saveBool(out, u"checkRunning", checkRunning, false);
    saveBool(out, u"fresh", fresh, false);
    saveBool(out, u"readError", readError, false);
    saveInt(out, u"repeat", repeat, 1);
    saveText(out, u"fault", fault);
    out << u"/>\n";
}

bool TestCurlFetch::reset() {
    curl::release(process);
    rows.deepReset(0);
    done = 0;
    return false;
}

void TestCurlFetch::selectRunFunction() { runFunction = &TestCurlFetch::firstStep; }

bool TestCurlFetch::firstStep(ActionItem* self) {
    auto* a = static_cast<TestCurlFetch*>(self);
    OneRow* out = a->getOutputRowForOutputPin(0);
    out->setNumberOfColumns(a->readError ? 3 : 2);
    out->setColName(0, QStringLiteral("answer"));
    out->setColName(1, QStringLiteral("runs"));
    out->setMetaType(1, MetaInfo(75, -1));
    if (a->readError) out->setColName(2, QStringLiteral("error"));
    a->done = 0;
    a->memoryFault();
    if (a->setRunState && a->globalParameters) a->globalParameters->runState = a->setRunState;
    a->runFunction = &TestCurlFetch::rowStep;
    return rowStep(self);
}

void TestCurlFetch::memoryFault() {
    // volatile: the compiler may not drop or fold what the sanitizer is to see.
    if (fault == QLatin1String("leak")) {
        char* volatile block = static_cast<char*>(std::malloc(4711));
        block[0] = 1;
        block = nullptr;
    } else if (fault == QLatin1String("overflow")) {
        char* volatile block = static_cast<char*>(std::malloc(16));
        block[16] = 1;
        std::free(block);
    }
}

bool TestCurlFetch::rowStep(ActionItem* self) {
    auto* a = static_cast<TestCurlFetch*>(self);
    // With repeat=2 the third call ends the run; 0 or less ends it without a request.
    if (a->done >= a->repeat) return true;
    ++a->done;
    // A failed request returns true, which ends the run even if repeats are left.
    return a->request();
}

bool TestCurlFetch::request() {
    const QString target = expandString(url);
    const QString token = expandString(bearer);
    // A non-empty expanded token forces the configuration even when `send` is "args", which keeps
    // the token out of curl's argument list.
    const bool viaConfig = send == QLatin1String("config") || !token.isEmpty();
    CurlRequest req;
    req.finishWaitMs = waitMs;
    req.readError = readError;
    req.args << flag;
    if (viaConfig) {
        CurlConfig cfg;
        cfg.url(target);
        if (!header.isEmpty()) cfg.header(header);
        if (!token.isEmpty()) cfg.header(QStringLiteral("Authorization: Bearer ") + token);
        if (!body.isEmpty()) cfg.data(body);
        if (!method.isEmpty()) req.args << QStringLiteral("-X") << method;
        // "-K -" makes curl read its configuration from standard input. The body therefore cannot
        // use that stream and goes into the configuration, while the method stays an argument.
        req.args << QStringLiteral("-K") << QStringLiteral("-");
        req.input = cfg.text();
    } else {
        if (!method.isEmpty()) req.args << QStringLiteral("-X") << method;
        if (!header.isEmpty()) req.args << QStringLiteral("-H") << header;
        if (!body.isEmpty()) {
            // "@-" takes the body from standard input, and --data-binary sends it without
            // stripping line breaks.
            req.args << QStringLiteral("--data-binary") << QStringLiteral("@-");
            req.input = body.toUtf8();
        }
        req.args << target;
    }
    req.args << curl::extraArguments(curlParam);

    curl::RetryPolicy policy;
    policy.retries = nRetry;
    policy.errorText = QStringLiteral("cURL ERROR: TEST request\n");
    policy.checkRunning = checkRunning;
    CurlResult res;
    int runs = 0;
    // The fresh form wraps runFresh in a callable, while the other passes the member process so
    // that later rows can reuse it. Both fill `res` and `runs`.
    int rc = fresh ? curl::runWithRetry(this, [&] { return curl::runFresh(req); }, policy, &res, &runs)
                   : curl::runWithRetry(this, process, req, policy, &res, &runs);
    // No row is made ready for a failed request.
    if (rc != 0) return true;

    rows.reset();
    char** cells = getOutputRowForOutputPin(0)->getAllColForWrite();
    cells[0] = bytesFromQString(&rows, QString::fromUtf8(res.output));
    // The cell needs an address that outlives this call, so the local count is copied into a
    // member.
    runsCell = uint32_t(runs);
    cells[1] = reinterpret_cast<char*>(&runsCell);
    if (readError) cells[2] = bytesFromQString(&rows, QString::fromUtf8(res.error));
    setRowReadyForOutput(0);
    return false;
}
