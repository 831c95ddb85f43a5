/*
 * Moves headers and bodies out of the argument list into configuration text once, at construction,
 * then runs curl with that text as often as needed. run makes one attempt and splits off the
 * status; runUntilAnswered repeats it, parsing what comes back, until an answer counts or the
 * retry policy gives up. Running changes nothing in the request, so a retry sends the same one.
 */
#include "google_api_request.h"

#include "curl/curl_config.h"
#include "curl/curl_secret_input.h"
#include "google_answer.h"
#include "main_ui.h"
#include "web/http_answer.h"

namespace {

bool isHeaderOption(const QString& a) { return a == QLatin1String("-H") || a == QLatin1String("--header"); }

bool isBodyOption(const QString& a) {
    return a == QLatin1String("-d") || a == QLatin1String("--data") || a == QLatin1String("--data-binary") ||
           a == QLatin1String("--data-raw");
}

}  // namespace

GoogleApiRequest::GoogleApiRequest(const QStringList& args, bool status) : withStatus(status) {
    CurlConfig moved;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // The i + 1 test leaves an option that stands last, without a value, among the plain
        // arguments. Otherwise ++i takes the value along: url, -H, h, --compressed leaves url and
        // --compressed in plainArgs.
        if (i + 1 < args.size() && isHeaderOption(a)) {
            moved.header(args[++i]);
        } else if (i + 1 < args.size() && isBodyOption(a)) {
            moved.data(args[++i]);
        } else {
            plainArgs << a;
        }
    }
    config = moved.text();
}

QStringList GoogleApiRequest::curlArguments(const QStringList& extraArgs) const {
    QStringList args = plainArgs;
    args << QStringLiteral("-K") << QStringLiteral("-");
    if (withStatus) args << QStringLiteral("-w") << QStringLiteral("%{http_code}");
    return args + extraArgs;
}

GoogleApiRequest::Result GoogleApiRequest::run(CurlProcess*& process, const QStringList& extraArgs) const {
    // A body too long for a configuration line (a long filter) goes on
    // standard input by itself, the headers into a private file.
    CurlRequest request;
    request.args = curlArguments(extraArgs);
    request.input = config;
    Result r;
    if (!curl::runOnceSecretly(process, request, &r.run)) {
        MainUI::addLog(LOG_ERROR, QStringLiteral("ERROR: cannot write the private curl configuration file\n"));
        return Result();  // counts as a run that did not start
    }
    r.body = r.run.output;
    // The write-out follows the body directly: its last three bytes.
    if (withStatus) r.status = http::takeWrittenStatus(&r.body);
    return r;
}

bool GoogleApiRequest::runUntilAnswered(ActionItem* owner, CurlProcess*& process, const QStringList& extraArgs,
                                        int retries, GoogleAnswer& answer, const QString& failText,
                                        const std::function<void(const Result&)>& eachRun) const {
    // Carries the verdict from runOne to policy.failed, which is given only curl's result and
    // cannot tell whether the answer parsed.
    bool counts = false;
    const auto runOne = [&] {
        const Result r = run(process, extraArgs);
        if (eachRun) eachRun(r);
        // The parse has to come before errorObject, which would otherwise look at the previous
        // tree. A 404 with an error object counts; a 404 with other JSON is run again.
        counts = r.answered() && answer.parse(r.body) &&
                 (!withStatus || http::isSuccess(r.status) || !answer.errorObject().isEmpty());
        return r.run;
    };
    curl::RetryPolicy policy;
    policy.retries = retries;
    policy.errorText = failText;
    policy.failed = [&](const CurlResult&) { return !counts; };
    return curl::runWithRetry(owner, runOne, policy, nullptr) == 0;
}
