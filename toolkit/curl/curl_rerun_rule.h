#pragma once
// When a request that changes something on the service (a mail sent, a
// record created) may run again after a failed curl run. Once curl has
// reached the service, the request may have been carried out although the
// answer was lost, and a rerun would do it twice; only a run that never
// made its connection is safe to repeat.
#include "curl/curl_process.h"

namespace curl {

// True when the run made no connection: curl did not start, or ended with
// 5 (proxy name not resolved), 6 (host name not resolved) or 7 (no
// connection).
bool connectionNotMade(const CurlResult& run);

}  // namespace curl
