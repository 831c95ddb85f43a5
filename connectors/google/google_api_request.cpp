#include "google_api_request.h"

#include "curl/curl_config.h"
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
    CurlRequest request;
    request.args = curlArguments(extraArgs);
    request.input = config;
    Result r;
    r.run = curl::runOnce(process, request);
    r.body = r.run.output;
    // The write-out follows the body directly: its last three bytes.
    if (withStatus) r.status = http::takeWrittenStatus(&r.body);
    return r;
}
