#include "curl/curl_rerun_rule.h"

#include <gtest/gtest.h>

namespace {

CurlResult finished(int code) {
    CurlResult r;
    r.status = CurlResult::Finished;
    r.exitCode = code;
    return r;
}

// Leaves exitCode at its default, as these cases are told apart by status.
CurlResult ended(CurlResult::Status status) {
    CurlResult r;
    r.status = status;
    return r;
}

TEST(CurlRerunRule, OnlyRunsThatNeverConnected) {
    struct Case {
        CurlResult run;
        bool neverConnected;     // the host was not reached
        bool connectionNotMade;  // nor the proxy, or curl did not start
    };
    const Case cases[] = {
        {finished(5), false, true},
        {finished(6), true, true},
        {finished(7), true, true},
        {ended(CurlResult::FailedToStart), false, true},
        // Reached the service: the request may have been carried out.
        {finished(0), false, false},
        {finished(18), false, false},
        {finished(28), false, false},
        {finished(35), false, false},
        {finished(52), false, false},
        {finished(55), false, false},
        {finished(56), false, false},
        {finished(92), false, false},
        {ended(CurlResult::Crashed), false, false},
        {ended(CurlResult::TimedOut), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(curl::neverConnected(c.run), c.neverConnected) << c.run.status << " " << c.run.exitCode;
        EXPECT_EQ(curl::connectionNotMade(c.run), c.connectionNotMade) << c.run.status << " " << c.run.exitCode;
        // A creating request follows connectionNotMade; any other runs again.
        EXPECT_EQ(curl::mayRunAgain(curl::RequestKind::Creates, c.run), c.connectionNotMade);
        EXPECT_TRUE(curl::mayRunAgain(curl::RequestKind::Repeatable, c.run));
    }
}

}  // namespace
