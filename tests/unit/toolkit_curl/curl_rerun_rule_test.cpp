#include "curl/curl_rerun_rule.h"

#include <gtest/gtest.h>

namespace {

CurlResult finished(int code) {
    CurlResult r;
    r.status = CurlResult::Finished;
    r.exitCode = code;
    return r;
}

TEST(CurlRerunRule, OnlyRunsThatNeverConnected) {
    for (int code : {5, 6, 7}) EXPECT_TRUE(curl::connectionNotMade(finished(code))) << code;
    // Reached the service: the request may have been carried out.
    for (int code : {0, 18, 28, 35, 52, 55, 56, 92}) EXPECT_FALSE(curl::connectionNotMade(finished(code))) << code;
    CurlResult notStarted;
    EXPECT_TRUE(curl::connectionNotMade(notStarted));
    CurlResult crashed;
    crashed.status = CurlResult::Crashed;
    EXPECT_FALSE(curl::connectionNotMade(crashed));
    CurlResult timedOut;
    timedOut.status = CurlResult::TimedOut;
    EXPECT_FALSE(curl::connectionNotMade(timedOut));
}

}  // namespace
