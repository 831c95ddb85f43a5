/*
 * Screens attachment names and finds an unused numbered one by probing the disk. freeName only
 * looks and reserves nothing, so the name is free just at the moment of the check.
 */
#include "files/attachment_file_name.h"

#include <QFileInfo>

namespace attachment {

bool isUsableName(const QString& name) {
    if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
    static const QString forbidden = QStringLiteral(":<>|+*?\"\\/");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || forbidden.contains(c)) return false;
    return true;
}

bool isUnwantedPicture(const QString& name, bool saveJpg, bool savePngGif) {
    const auto endsWith = [&name](const char* suffix) {
        return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
    };
    if (!saveJpg && (endsWith(".jpg") || endsWith(".jpeg"))) return true;
    return !savePngGif && (endsWith(".png") || endsWith(".gif"));
}

QString numberedName(const QString& name, int k) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    return stem + QLatin1Char('_') + QString::number(k) + ext;
}

QString freeName(const QString& folder, const QString& name) {
    auto taken = [&](int k) { return QFileInfo::exists(folder + numberedName(name, k)); };
    int n = 2;
    // Far past any real folder; stops a loop on a file system that claims
    // every name exists.
    while (taken(n) && n < (1 << 30)) n *= 2;
    // With _2 to _9 taken, doubling stops at 16, so the search covers 9 to 16. Candidate 12 is
    // free and becomes hi, the range is now short enough to walk, and 9 is taken, so 10 is
    // returned. The walk ends at hi at the latest, which was seen free.
    if (n > 2) {
        int lo = n / 2 + 1;
        int hi = n;
        while (lo + 5 < hi) {
            const int mid = (lo + hi) / 2;
            if (taken(mid))
                lo = mid + 1;
            else
                hi = mid;
        }
        n = lo;
        while (taken(n)) ++n;
    }
    return numberedName(name, n);
}

}  // namespace attachment
