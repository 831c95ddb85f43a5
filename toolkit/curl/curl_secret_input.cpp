#include "curl/curl_secret_input.h"

#include "curl/curl_config.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

bool isHeaderOption(const QString& a) { return a == QLatin1String("-H") || a == QLatin1String("--header"); }

bool isSecretHeader(const QString& h) {
    return h.trimmed().startsWith(QLatin1String("Authorization:"), Qt::CaseInsensitive);
}

bool isDataOption(const QString& a) {
    return a == QLatin1String("-d") || a == QLatin1String("--data") || a == QLatin1String("--data-binary") ||
           a == QLatin1String("--data-raw") || a == QLatin1String("--data-ascii");
}

}  // namespace

CurlSecretInput::CurlSecretInput(const QStringList& args, const QByteArray& input) {
    CurlConfig headers;
    QStringList rest;
    int bodyOption = -1;  // index in rest of a data option that reads standard input
    bool inputIsConfig = false;  // the holder already gives curl a configuration there
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (isHeaderOption(a) && i + 1 < args.size() && isSecretHeader(args[i + 1])) {
            headers.header(args[i + 1]);
            ++i;
            continue;
        }
        if (isDataOption(a) && i + 1 < args.size() && args[i + 1] == QLatin1String("@-")) bodyOption = rest.size();
        if ((a == QLatin1String("-K") || a == QLatin1String("--config")) && i + 1 < args.size() &&
            args[i + 1] == QLatin1String("-"))
            inputIsConfig = true;
        rest << a;
    }
    if (headers.isEmpty()) {
        runArgs = args;
        runInput = input;
        return;
    }
    if (inputIsConfig) {
        runArgs = rest;
        runInput = headers.text() + input;
        return;
    }
    const bool bodyFits = !input.contains('\0') && input.size() <= kMaxConfigBody;
    if (input.isEmpty() || (bodyOption >= 0 && bodyFits)) {
        CurlConfig config = headers;
        if (bodyOption >= 0) {
            config.data(input);
            rest.removeAt(bodyOption);  // the option
            rest.removeAt(bodyOption);  // its "@-"
        }
        runArgs = rest;
        runArgs << QStringLiteral("-K") << QStringLiteral("-");
        runInput = config.text();
        return;
    }
    // Standard input carries the body as it is: the headers go into a file
    // only the user can read.
    dir.reset(new QTemporaryDir);
    QFile file(dir->isValid() ? dir->filePath(QStringLiteral("request.conf")) : QString());
    good = dir->isValid() && file.open(QIODevice::WriteOnly) &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
           file.write(headers.text()) == headers.text().size();
    file.close();
    runArgs = rest;
    runArgs << QStringLiteral("-K") << file.fileName();
    runInput = input;
}

CurlSecretInput::~CurlSecretInput() = default;
