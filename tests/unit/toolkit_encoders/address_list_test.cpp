#include "text/address_list.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressList, SplitsAtCommasOutsideQuotesBracketsAndComments) {
    struct Case {
        const char16_t* cell;
        QStringList entries;
    };
    const Case cases[] = {
        {u"", {}},
        {u"a@x.example", {"a@x.example"}},
        {u"a@x.example, b@y.example", {"a@x.example", "b@y.example"}},
        {u"\"Doe, John\" <john@x.example>", {"\"Doe, John\" <john@x.example>"}},
        {u"\"Doe, John\" <john@x.example>,b@y.example", {"\"Doe, John\" <john@x.example>", "b@y.example"}},
        // An escaped quote does not end the quoted name.
        {u"\"Say \\\"hi, there\\\"\" <s@x.example>, t@x.example", {"\"Say \\\"hi, there\\\"\" <s@x.example>", "t@x.example"}},
        {u"<\"odd,local\"@x.example>, c@z.example", {"<\"odd,local\"@x.example>", "c@z.example"}},
        {u"d@x.example (Doe, J. (work)), e@x.example", {"d@x.example (Doe, J. (work))", "e@x.example"}},
        // Empty entries stay, for callers that keep them.
        {u"a@x.example, ,b@y.example", {"a@x.example", "", "b@y.example"}},
        // An open quote runs to the end: nothing after it is split off.
        {u"\"open, a@x.example", {"\"open, a@x.example"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitAddressList(QString::fromUtf16(c.cell)), c.entries) << QString::fromUtf16(c.cell).toStdString();
}

}  // namespace
