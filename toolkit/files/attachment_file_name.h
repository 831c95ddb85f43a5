#pragma once
// Names under which mail attachments are saved into a folder: which names
// may be used at all, and the free name chosen when a file of that name is
// already there ("report.pdf" -> "report_2.pdf").
#include <QString>

namespace attachment {

// False for a name that must not become a file name in the folder: one that
// holds any of : < > | + * ? " \ /, a character below U+0020, or that is
// "." or ".." (the folder itself, its parent). The empty name passes: each
// caller treats it on its own.
bool isUsableName(const QString& name);

// True for a picture the user chose not to save: a name ending in ".jpg" or
// ".jpeg" unless saveJpg, in ".png" or ".gif" unless savePngGif, in any case.
bool isUnwantedPicture(const QString& name, bool saveJpg, bool savePngGif);

// stem + "_" + k + ext, the name cut at its last "." (a name without one is
// all stem).
QString numberedName(const QString& name, int k);

// A free name for `name`, whose file exists in `folder` (which ends with
// "/"): candidate k is numberedName(name, k); k = 2, 4, 8, ... until
// candidate k is free, then narrowed down between the last taken power of
// two and k. The number found is a free one, not always the smallest.
QString freeName(const QString& folder, const QString& name);

}  // namespace attachment
