#pragma once
// Which failed curl runs may be run again without doing twice what the
// service may already have done. A run that never reached the server sent
// nothing; any other failure (a time-out, a connection cut while the answer
// came) may follow a request the service carried out although its answer
// was lost, and a rerun would carry it out twice.
#include "curl/curl_process.h"

#include <initializer_list>

namespace curl {

// 6 could not resolve the host, 7 could not connect.
inline constexpr std::initializer_list<int> kNeverConnected = {6, 7};
// The same and 5, could not resolve the proxy.
inline constexpr std::initializer_list<int> kNeverConnectedOrProxy = {5, 6, 7};

// Whether curl ended by itself with one of these exit codes.
bool exitedWithOneOf(const CurlResult& run, std::initializer_list<int> codes);

// The run reached no server: curl ended with 6 or 7.
bool neverConnected(const CurlResult& run);

// No connection was made at all: curl did not start, or ended with 5, 6
// or 7.
bool connectionNotMade(const CurlResult& run);

// What a request does, for its client's request runner to decide on a rerun
// by. Reads, token requests, deletes and updates that set the same values
// do no harm when carried out twice; a request that creates something
// (records, form submissions, pushed rows, lists, datasets) would create it
// twice.
enum class RequestKind { Repeatable, Creates };

// Whether a failed run may be run again: a repeatable request always, a
// creating one only when no connection was made.
bool mayRunAgain(RequestKind kind, const CurlResult& run);

// What a row of a creating request whose answer was lost says: the service
// may have carried it out.
inline const char* const kOutcomeUnknown = "no answer from the service; the record may have been created";

}  // namespace curl
