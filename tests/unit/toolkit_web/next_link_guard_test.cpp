/*
 * Checks the verdicts NextLinkGuard gives on a next-page link, judged against the address the
 * paging began with. The table test builds a fresh guard for each case, so no verdict there
 * depends on an earlier link. The second test keeps one guard through several calls, since what it
 * examines is the memory of links already seen and how start and clear change it.
 */
#include "web/next_link_guard.h"

#include <gtest/gtest.h>

using web::NextLinkGuard;

namespace {

struct Case {
    const char* first;
    const char* link;
    NextLinkGuard::Verdict verdict;
};

// OtherHost covers more than the host name: the http link and the one on port 8443 name the same
// host and still get it, so scheme and port count too. Malformed is expected for user information
// before the host, for relative or empty text, and for the file scheme.
const Case kCases[] = {
    {"https://graph.microsoft.com/v1.0/sites", "https://graph.microsoft.com/v1.0/sites?$skiptoken=2", NextLinkGuard::Follow},
    // Host names compare without regard to case; the default port is implied.
    {"https://graph.microsoft.com/v1.0/a", "https://GRAPH.microsoft.com:443/v1.0/a?p=2", NextLinkGuard::Follow},
    {"https://graph.microsoft.com/v1.0/a", "https://graph.microsoft.com.evil.example/v1.0/a", NextLinkGuard::OtherHost},
    {"https://graph.microsoft.com/v1.0/a", "https://evil.example/?graph.microsoft.com", NextLinkGuard::OtherHost},
    {"https://graph.microsoft.com/v1.0/a", "http://graph.microsoft.com/v1.0/a?p=2", NextLinkGuard::OtherHost},
    {"https://graph.microsoft.com/v1.0/a", "https://graph.microsoft.com:8443/v1.0/a", NextLinkGuard::OtherHost},
    {"https://graph.microsoft.com/v1.0/a", "https://graph.microsoft.com@evil.example/v1.0/a", NextLinkGuard::Malformed},
    {"https://graph.microsoft.com/v1.0/a", "https://user:pw@graph.microsoft.com/v1.0/a", NextLinkGuard::Malformed},
    {"https://graph.microsoft.com/v1.0/a", "/v1.0/a?p=2", NextLinkGuard::Malformed},
    {"https://graph.microsoft.com/v1.0/a", "", NextLinkGuard::Malformed},
    {"https://graph.microsoft.com/v1.0/a", "file:///etc/passwd", NextLinkGuard::Malformed},
    // The first address itself counts as asked for.
    {"https://graph.microsoft.com/v1.0/a", "https://graph.microsoft.com/v1.0/a", NextLinkGuard::Repeated},
    // Without a usable origin nothing is followed.
    {"not an address", "https://graph.microsoft.com/v1.0/a", NextLinkGuard::OtherHost},
};

}  // namespace

TEST(NextLinkGuard, JudgesEachLinkAgainstTheFirstAddress) {
    for (const Case& c : kCases) {
        NextLinkGuard guard(QString::fromUtf8(c.first));
        // The streamed pair names the failing case, and EXPECT rather than ASSERT lets the
        // remaining cases run.
        EXPECT_EQ(guard.check(QString::fromUtf8(c.link)), c.verdict) << c.first << " -> " << c.link;
    }
}

TEST(NextLinkGuard, ALinkIsFollowedOnceAndALoopIsCaught) {
    NextLinkGuard guard(QStringLiteral("https://api.example/items"));
    EXPECT_EQ(guard.check(QStringLiteral("https://api.example/items?page=2")), NextLinkGuard::Follow);
    EXPECT_EQ(guard.check(QStringLiteral("https://api.example/items?page=3")), NextLinkGuard::Follow);
    // Page 2 returns after page 3, so a guard that compared only with the previous link would miss
    // this loop.
    EXPECT_EQ(guard.check(QStringLiteral("https://api.example/items?page=2")), NextLinkGuard::Repeated);
    // Starting again forgets the links seen: page 2, Repeated just above, is Follow once more.
    guard.start(QStringLiteral("https://api.example/items"));
    EXPECT_EQ(guard.check(QStringLiteral("https://api.example/items?page=2")), NextLinkGuard::Follow);
    guard.clear();
    // After clear there is no origin to match, so the same link gets the verdict the table expects
    // for an unusable first address.
    EXPECT_EQ(guard.check(QStringLiteral("https://api.example/items?page=2")), NextLinkGuard::OtherHost);
}
