#include "web/url_path.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlPath, OneSegment) {
    struct Case {
        const char16_t* value;
        bool usable;
        const char* encoded;
    };
    const Case cases[] = {
        {u"0031234", true, "0031234"},
        {u"a.b", true, "a.b"},
        {u"...", true, "..."},
        {u"a/b", true, "a%2Fb"},
        {u"%2F", true, "%252F"},
        {u"?x#y", true, "%3Fx%23y"},
        {u"M\u00fcller", true, "M%C3%BCller"},
        {u"", false, ""},
        {u".", false, ""},
        {u"..", false, ""},
    };
    for (const Case& c : cases) {
        QString out = QStringLiteral("unchanged");
        EXPECT_EQ(web::pathSegment(QString::fromUtf16(c.value), &out), c.usable) << QString::fromUtf16(c.value).toStdString();
        EXPECT_EQ(out, c.usable ? QString::fromLatin1(c.encoded) : QStringLiteral("unchanged"));
    }
}

TEST(UrlPath, SeveralSegments) {
    struct Case {
        const char16_t* path;
        bool usable;
        const char* encoded;
    };
    const Case cases[] = {
        {u"Q1/report.xlsx", true, "Q1/report.xlsx"},
        {u"Shared Documents/a#b?.txt", true, "Shared%20Documents/a%23b%3F.txt"},
        {u"..file/x..", true, "..file/x.."},
        {u"Q1/../../me/drive/root", false, ""},
        {u"./a", false, ""},
        {u"a/.", false, ""},
        {u"a//b", false, ""},
        {u"", false, ""},
        {u"..", false, ""},
    };
    for (const Case& c : cases) {
        QString out;
        EXPECT_EQ(web::pathOfSegments(QString::fromUtf16(c.path), &out), c.usable) << QString::fromUtf16(c.path).toStdString();
        if (c.usable) EXPECT_EQ(out, QString::fromLatin1(c.encoded));
    }
}

}  // namespace
