#include "curl/curl_rerun_rule.h"

namespace curl {

bool connectionNotMade(const CurlResult& run) {
    if (run.status == CurlResult::FailedToStart) return true;
    if (run.status != CurlResult::Finished) return false;
    return run.exitCode == 5 || run.exitCode == 6 || run.exitCode == 7;
}

}  // namespace curl
