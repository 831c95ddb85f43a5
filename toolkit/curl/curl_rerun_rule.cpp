#include "curl/curl_rerun_rule.h"

namespace curl {

bool exitedWithOneOf(const CurlResult& run, std::initializer_list<int> codes) {
    if (run.status != CurlResult::Finished) return false;
    for (int c : codes)
        if (run.exitCode == c) return true;
    return false;
}

bool neverConnected(const CurlResult& run) { return exitedWithOneOf(run, kNeverConnected); }

bool connectionNotMade(const CurlResult& run) {
    return run.status == CurlResult::FailedToStart || exitedWithOneOf(run, kNeverConnectedOrProxy);
}

bool mayRunAgain(RequestKind kind, const CurlResult& run) {
    return kind == RequestKind::Repeatable || connectionNotMade(run);
}

}  // namespace curl
