#pragma once
// Which failed curl runs may be run again without doing twice what the
// service may already have done. A run that never reached the server (the
// host name did not resolve, the connection was refused) sent nothing; any
// other failure (a time-out, a connection cut while the answer came) may
// follow a request the service carried out.
#include "curl/curl_process.h"

#include <initializer_list>

namespace curl {

// 6 could not resolve the host, 7 could not connect.
inline constexpr std::initializer_list<int> kNeverConnected = {6, 7};
// The same and 5, could not resolve the proxy.
inline constexpr std::initializer_list<int> kNeverConnectedOrProxy = {5, 6, 7};

// Whether curl ended by itself with one of these exit codes.
inline bool exitedWithOneOf(const CurlResult& run, std::initializer_list<int> codes) {
    if (run.status != CurlResult::Finished) return false;
    for (int c : codes)
        if (run.exitCode == c) return true;
    return false;
}

// The run reached no server: sending the request again is safe.
inline bool neverConnected(const CurlResult& run) { return exitedWithOneOf(run, kNeverConnected); }

}  // namespace curl
