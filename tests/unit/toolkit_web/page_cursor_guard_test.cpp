#include "web/page_cursor_guard.h"

#include <gtest/gtest.h>

namespace {

TEST(PageCursorGuard, EachCursorOnce) {
    web::PageCursorGuard guard;
    EXPECT_TRUE(guard.take(QStringLiteral("a")));
    EXPECT_TRUE(guard.take(QStringLiteral("b")));
    EXPECT_FALSE(guard.take(QStringLiteral("a")));  // a cursor that comes round again
    EXPECT_FALSE(guard.take(QStringLiteral("b")));
    guard.clear();                                   // a new read
    EXPECT_TRUE(guard.take(QStringLiteral("a")));
}

TEST(PageCursorGuard, APageLikeTheOneBefore) {
    web::PageCursorGuard guard;
    EXPECT_TRUE(guard.takePage("rows 1-10"));
    EXPECT_TRUE(guard.takePage("rows 11-20"));
    EXPECT_FALSE(guard.takePage("rows 11-20"));
    // Only the page just before counts: pages may legitimately look alike
    // further apart.
    EXPECT_TRUE(guard.takePage("rows 1-10"));
    guard.clear();
    EXPECT_TRUE(guard.takePage("rows 1-10"));
}

TEST(PageCursorGuard, KeepsItsOwnCopyOfAPage) {
    // Callers may hand raw data over an answer that the next request
    // overwrites.
    web::PageCursorGuard guard;
    char buffer[] = "rows 1-10";
    EXPECT_TRUE(guard.takePage(QByteArray::fromRawData(buffer, 9)));
    buffer[5] = '9';
    EXPECT_TRUE(guard.takePage(QByteArray::fromRawData(buffer, 9)));
    EXPECT_FALSE(guard.takePage("rows 9-10"));
}

}  // namespace
