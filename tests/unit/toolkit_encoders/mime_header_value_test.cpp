#include "text/mime_header_value.h"

#include <gtest/gtest.h>

namespace {

TEST(MimeHeaderSafe, ControlCharactersBecomeBlanks) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"", u""},
        {u"Q1\r\nBcc: leak@x.test", u"Q1  Bcc: leak@x.test"},
        {u"\ttab\u0001one\u001fend", u" tab one end"},
        // Only the C0 range: DEL, non-ASCII text and blanks stay.
        {u"a\u007fb \u00e9\u2028", u"a\u007fb \u00e9\u2028"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf16(c.in);
        EXPECT_EQ(mimeHeaderSafe(in), QString::fromUtf16(c.out)) << in.toStdString();
    }
    // A text holding a zero unit in the middle keeps its length.
    const QString withZero = QString::fromUtf16(u"a\u0000b", 3);
    EXPECT_EQ(mimeHeaderSafe(withZero), QStringLiteral("a b"));
}

}  // namespace
