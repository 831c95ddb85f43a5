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

// The forms that read a file given as "@name" strip its line breaks.
bool stripsLineBreaks(const QString& a) {
    return a == QLatin1String("-d") || a == QLatin1String("--data") || a == QLatin1String("--data-ascii");
}

// One line of a configuration as CurlConfig writes it: the option name, a
// separator (blanks, '=' or ':') and the value in quotes. False for any
// other line.
bool splitLine(const QByteArray& line, QByteArray* name, QByteArray* value) {
    int i = 0;
    while (i < line.size() && line.at(i) != ' ' && line.at(i) != '\t' && line.at(i) != '=' && line.at(i) != ':') ++i;
    *name = line.left(i);
    while (i < line.size() && (line.at(i) == ' ' || line.at(i) == '\t' || line.at(i) == '=' || line.at(i) == ':')) ++i;
    return !name->isEmpty() && CurlConfig::unquote(line.mid(i), value);
}

// Takes the data lines out of a configuration when one of them is longer
// than a configuration line may be: *body gets their values joined by '&',
// as curl joins them, and *config keeps the other lines. False (nothing
// changed) when no data line is too long, or when one of them is not a
// plain value that can be moved.
bool takeLongData(QByteArray* config, QByteArray* body) {
    bool tooLong = false;
    int from = 0;
    while (!tooLong && from < config->size()) {
        int to = config->indexOf('\n', from);
        if (to < 0) to = config->size();
        tooLong = to - from > CurlConfig::kMaxLine && config->mid(from, 4) == "data";
        from = to + 1;
    }
    if (!tooLong) return false;
    const QList<QByteArray> lines = config->split('\n');
    QByteArray kept, joined;
    bool found = false;
    for (int k = 0; k < lines.size(); ++k) {
        const QByteArray& line = lines[k];
        QByteArray name, value;
        if (line.startsWith("data") && splitLine(line, &name, &value) && (name == "data" || name == "data-raw")) {
            // A plain "data" value beginning with '@' names a file.
            if (name == "data" && value.startsWith('@')) return false;
            if (found) joined += '&';
            joined += value;
            found = true;
            continue;
        }
        if (line.isEmpty() && k == lines.size() - 1) break;  // after the last line feed
        kept += line;
        kept += '\n';
    }
    if (!found) return false;
    *config = kept;
    *body = joined;
    return true;
}

}  // namespace

bool CurlSecretInput::writePrivateConfig(const QByteArray& text, QString* path) {
    dir.reset(new QTemporaryDir);
    QFile file(dir->isValid() ? dir->filePath(QStringLiteral("request.conf")) : QString());
    const bool written = dir->isValid() && file.open(QIODevice::WriteOnly) &&
                         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         file.write(text) == text.size();
    file.close();
    *path = file.fileName();
    return written;
}

CurlSecretInput::CurlSecretInput(const QStringList& args, const QByteArray& input) {
    CurlConfig headers;
    QStringList rest;
    int bodyOption = -1;    // index in rest of a data option that reads standard input
    int configOption = -1;  // index in rest of "-K" "-": the holder gives curl a configuration there
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (isHeaderOption(a) && i + 1 < args.size() && isSecretHeader(args[i + 1])) {
            headers.header(args[i + 1]);
            ++i;
            continue;
        }
        if (a == QLatin1String("--url") && i + 1 < args.size()) {
            headers.url(args[i + 1]);
            ++i;
            continue;
        }
        if (isDataOption(a) && i + 1 < args.size() && args[i + 1] == QLatin1String("@-")) bodyOption = rest.size();
        if ((a == QLatin1String("-K") || a == QLatin1String("--config")) && i + 1 < args.size() &&
            args[i + 1] == QLatin1String("-"))
            configOption = rest.size();
        rest << a;
    }
    if (configOption >= 0) {
        QByteArray config = headers.text() + input;
        QByteArray body;
        if (!takeLongData(&config, &body)) {
            runArgs = rest;
            runInput = config;
            return;
        }
        // A body too long for a configuration line goes on standard input as
        // it is; the rest of the configuration, secrets and all, goes into a
        // file only the user can read.
        QString path;
        good = writePrivateConfig(config, &path);
        rest[configOption + 1] = path;
        rest.insert(configOption + 2, QStringLiteral("--data-binary"));
        rest.insert(configOption + 3, QStringLiteral("@-"));
        runArgs = rest;
        runInput = body;
        return;
    }
    if (headers.isEmpty()) {
        runArgs = args;
        runInput = input;
        return;
    }
    QByteArray body = input;
    if (bodyOption >= 0 && stripsLineBreaks(rest[bodyOption])) {
        // What curl would have sent from standard input.
        body.replace('\r', QByteArray());
        body.replace('\n', QByteArray());
    }
    // Decided by the line as written: escaping can double the body's size.
    const bool bodyFits = !body.contains('\0') && CurlConfig::dataLineLength(body) <= CurlConfig::kMaxLine;
    if (input.isEmpty() || (bodyOption >= 0 && bodyFits)) {
        CurlConfig config = headers;
        if (bodyOption >= 0) {
            config.data(body);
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
    QString path;
    good = writePrivateConfig(headers.text(), &path);
    runArgs = rest;
    runArgs << QStringLiteral("-K") << path;
    runInput = input;
}

CurlSecretInput::~CurlSecretInput() = default;

namespace curl {

namespace {

template <typename Run>
bool runSecretly(const CurlRequest& request, CurlResult* result, Run run) {
    const CurlSecretInput secret(request.args, request.input);
    if (!secret.ok()) return false;
    CurlRequest moved = request;
    moved.args = secret.args();
    moved.input = secret.input();
    *result = run(moved);
    return true;
}

}  // namespace

bool runOnceSecretly(CurlProcess*& holder, const CurlRequest& request, CurlResult* result) {
    return runSecretly(request, result, [&holder](const CurlRequest& r) { return runOnce(holder, r); });
}

bool runFreshSecretly(const CurlRequest& request, CurlResult* result) {
    return runSecretly(request, result, [](const CurlRequest& r) { return runFresh(r); });
}

}  // namespace curl
