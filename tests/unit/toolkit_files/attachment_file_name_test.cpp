/*
 * Checks the choice of a free number for a file name that is taken, and the test for names that
 * can serve as file names. For the first, files are created in a temporary folder and the name
 * from freeName() is compared; the number goes before the last dot, or at the end if there is no
 * dot. For the second, isUsableName() runs over a list of bad names and a list of good ones.
 */
#include "files/attachment_file_name.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Leaves an empty file. A failed ASSERT ends this function alone, not the test that calls it.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

struct FreeNameCase {
    const char* name;
    std::vector<std::string> existing;
    const char* expected;
};

class FreeName : public ::testing::TestWithParam<FreeNameCase> {};

TEST_P(FreeName, ChoosesTheNumberTheSearchFinds) {
    // A folder whose own path holds a dot: only the file name is cut.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The closing slash is needed because the file names are appended as they are.
    const QString folder = tmp.path() + QStringLiteral("/mail.box/");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const std::string& e : GetParam().existing) touch(folder + QString::fromStdString(e));
    // The answer is the bare name, without the folder.
    EXPECT_EQ(attachment::freeName(folder, QString::fromUtf8(GetParam().name)).toStdString(), GetParam().expected);
}

// The plain name and the numbers 2 to last: reportsUpTo(9) gives nine names, and 10 is the first
// free number.
std::vector<std::string> reportsUpTo(int last) {
    std::vector<std::string> names = {"report.pdf"};
    for (int k = 2; k <= last; ++k) names.push_back("report_" + std::to_string(k) + ".pdf");
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreeName,
    ::testing::Values(FreeNameCase{"report.pdf", {"report.pdf"}, "report_2.pdf"},
                      // Doubling stops at 4, the narrowing starts at 3.
                      FreeNameCase{"report.pdf", {"report.pdf", "report_2.pdf"}, "report_3.pdf"},
                      // 3 is never tried.
                      FreeNameCase{"report.pdf", {"report.pdf", "report_2.pdf", "report_4.pdf"}, "report_5.pdf"},
                      FreeNameCase{"report.pdf", reportsUpTo(9), "report_10.pdf"},
                      // Doubling stops at 32, the narrowing gives 17.
                      FreeNameCase{"report.pdf", reportsUpTo(16), "report_17.pdf"},
                      FreeNameCase{"README", {"README"}, "README_2"},
                      FreeNameCase{"archive.tar.gz", {"archive.tar.gz"}, "archive.tar_2.gz"},
                      // Only the numbered names are looked at.
                      FreeNameCase{"r.txt", {"r_2.txt", "r_3.txt", "r_4.txt"}, "r_5.txt"}));

TEST(UsableName, CatchesNamesThatLeaveTheFolderOrCannotBeFiles) {
    for (const char* bad : {"Re: minutes.eml", "FW : offer.pdf", "a+b.txt", "q?.txt", "a<b", "a>b", "a|b", "a*b",
                            "say \"hi\"", "back\\slash", "../evil.txt", "dir/file", ".", "..", "line\nbreak",
                            "tab\there", "nul\x01"})
        EXPECT_FALSE(attachment::isUsableName(QString::fromUtf8(bad))) << bad;
    // The empty name passes, so this check does not replace one for a missing name.
    for (const char* good : {"report.pdf", "...", ".hidden", "a..b", "Résumé 2024.docx", "", "x y.txt"})
        EXPECT_TRUE(attachment::isUsableName(QString::fromUtf8(good))) << good;
}

}  // namespace
