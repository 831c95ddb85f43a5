#pragma once
// Values that end up in a MIME header of a mail (a subject, an attachment's
// file name, a content id): a line break in one would start a header of its
// own ("Bcc: ..."), so every character below U+0020 becomes one blank.
#include <QString>

QString mimeHeaderSafe(QString value);
