#include "sharepoint_file_download.h"

#include "cell_format.h"
#include "contract/connector_contract.h"
#include "drive_item_path.h"
#include "tree/node_text.h"
#include "web/http_answer.h"
#include "main_ui.h"
#include "contract/row_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

const QString kStatusColumn = QStringLiteral("_SharepointDownloadStatus");
const QString kDefaultRemoteColumn = QStringLiteral("filePath");
constexpr int kFinishWaitMs = 600000;
// Bytes of an error answer shown in messages.
constexpr int kShownAnswerBytes = 200;
// The most bytes of an error answer read to find its code: the service's
// error documents are small, a longer file is none.
constexpr qint64 kErrorAnswerBytes = 1024 * 1024;

// The function-local statics are built on first use and live until the program exits, since output
// rows keep the bare pointer to the cell.
char* statusOk() { static ConstantCell c(QStringLiteral("OK")); return c.cell(); }
char* statusSkipped() { static ConstantCell c(QStringLiteral("SKIPPED")); return c.cell(); }
char* statusNotFound() { static ConstantCell c(QStringLiteral("NOT FOUND")); return c.cell(); }
char* statusError() { static ConstantCell c(QStringLiteral("ERROR")); return c.cell(); }

// The text of an input cell of any type.
QString cellText(const OneRow* row, int index) {
    const char* c = row->col(index);
    const MetaInfo meta = row->getMetaType(index);
    if (meta.isInteger()) return !c || cell::isMissingInt(c) ? QString() : QString::number(int32_t(cell::readInt(c)));
    // 17 significant digits let a double be read back unchanged, so 0.1 becomes
    // "0.10000000000000001"; a missing number gives an empty text, just as a missing integer does.
    if (meta.isDouble()) return !c || cell::isMissingDouble(c) ? QString() : QString::number(cell::readDouble(c), 'g', 17);
    return cell::readText(c);
}

QByteArray readStart(const QString& path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.read(bytes);
}

// The code of a JSON error answer; empty for any other answer. *cut: the
// answer was read only in part (the connection closed mid-answer), so
// nothing in it is trusted, not even a code read before the cut.
QString errorCodeOf(GraphConnection& connection, const QByteArray& answer, bool* cut) {
    *cut = false;
    if (!answer.startsWith('{') || answer.size() > kErrorAnswerBytes) return QString();
    const DomNode root = connection.parseAnswer(answer);
    if (!connection.answerWhole()) {
        *cut = true;
        return QString();
    }
    if (!root.name() || QString::fromUtf16(root.name()) != QLatin1String("error")) return QString();
    return nodeText(root.childNode(u"code"));
}

// The start of an error answer for a message. Secrets are masked in the
// whole answer before it is cut, so that one standing across the cut does
// not show in part.
QString shownAnswer(const GraphConnection& connection, const QByteArray& answer, bool asUtf8) {
    if (!asUtf8) return connection.masked(QString::fromLatin1(answer)).left(kShownAnswerBytes);
    // The limit counts UTF-8 bytes here, so 100 two-byte characters already fill it.
    return QString::fromUtf8(connection.masked(QString::fromUtf8(answer)).toUtf8().left(kShownAnswerBytes));
}

// Puts the downloaded file in place of the local file, or makes an empty
// one when the answer had no body (curl then writes no file).
bool moveIntoPlace(const QString& part, const QString& local) {
    // Curl's --create-dirs had no effect when no file was written, so the directories are made
    // here. Truncating also empties an older local file, which then matches the empty remote one.
    if (!QFile::exists(part)) {
        QFileInfo info(local);
        QDir().mkpath(info.absolutePath());
        QFile f(local);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    // rename() replaces an existing file in one step: a reader never sees
    // the old file half overwritten.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(local).constData()) == 0) return true;
    // After a failed rename the old local file is still intact, and only the temporary one is
    // dropped.
    QFile::remove(part);
    return false;
}

}  // namespace

SharepointFileDownload::SharepointFileDownload(XMLNode node, GlobalParameters* gp)
    : ActionItem(node, gp), connection(this, node) {
    category = 1;
    inputPinCount = 1;
    remoteFile = readText(node, u"remoteFile", kDefaultRemoteColumn);
    localFile = readText(node, u"localFile");
    abortOnError = readBool(node, u"abortOnError", false);
}

SharepointFileDownload::~SharepointFileDownload() = default;

ActionItem* SharepointFileDownload::create(XMLNode node, GlobalParameters* gp) {
    return new (std::nothrow) SharepointFileDownload(node, gp);
}

// The connection's attributes must come before the closing "/>". abortOnError is written only when
// set, because the constructor reads an absent attribute as false.
void SharepointFileDownload::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 2.99);
    saveText(out, u"remoteFile", remoteFile, kDefaultRemoteColumn);
    saveText(out, u"localFile", localFile);
    if (abortOnError) out << u" abortOnError='1'";
    connection.saveParameters(out);
    out << u"/>\n";
}

bool SharepointFileDownload::reset() {
    connection.reset();
    return false;
}

void SharepointFileDownload::selectRunFunction() { runFunction = &SharepointFileDownload::runFirst; }

char SharepointFileDownload::canRunInParallel(QString, bool* b) {
    if (b) *b = true;
    return 0;
}

QString SharepointFileDownload::cleanRemotePath(QString path) { return driveitem::cleanPath(std::move(path)); }

bool SharepointFileDownload::contentUrl(const QString& siteId, const QString& driveId, const QString& remotePath,
                                        QString* url) {
    QString item;
    if (!driveitem::itemPath(siteId, driveId, remotePath, &item)) return false;
    *url = GraphConnection::graphEndpoint() + item + QStringLiteral(":/content");
    return true;
}

bool SharepointFileDownload::runFirst(ActionItem* item) {
    auto* self = static_cast<SharepointFileDownload*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    if (!row) return true;

    // The added column's index equals the input's column count: with 3 input columns it is column
    // 3, counted from 0.
    outputRowWithExtraColumn(self, row, kStatusColumn)->setMetaType(row->sz(), MetaInfo());

    const QString missing = QStringLiteral("\nERROR SharePointDownloadFile: cannot find column '%1'");
    self->remoteColumnIndex = row->getIndexOfColumn(self->remoteFile);
    if (self->remoteColumnIndex < 0) return failAction(self, missing.arg(self->remoteFile));
    // -1 means that no local column is configured, and downloadRow then derives the local path
    // from the remote one.
    self->localColumnIndex = -1;
    if (!self->localFile.isEmpty()) {
        self->localColumnIndex = row->getIndexOfColumn(self->localFile);
        if (self->localColumnIndex < 0) return failAction(self, missing.arg(self->localFile));
    }

    if (self->connection.requestAccessToken(true) != 0) return true;
    // The drive is looked up only once the site is resolved, and both lookups come after the token
    // request. A failure in any of them ends the run before a row is emitted.
    if (self->connection.resolveSite(true) || self->connection.resolveDrive(true)) return true;

    // The row already taken from the pin is handled here, otherwise the first file would be lost;
    // runNext reuses the column indexes found above.
    self->runFunction = &SharepointFileDownload::runNext;
    return self->downloadRow(row);
}

bool SharepointFileDownload::runNext(ActionItem* item) {
    auto* self = static_cast<SharepointFileDownload*>(item);
    const OneRow* row = self->getNextRowFromInPin(0);
    if (!row) return true;
    return self->downloadRow(row);
}

// Changes the last cell of the row most recently emitted, so it must be called after
// emitRowWithExtraCell and before the next row goes out.
void SharepointFileDownload::setStatus(char* cell) {
    OneRow* out = getOutputRowForOutputPin(0);
    char** cells = out->getAllColForWrite();
    if (cells && out->sz() > 0) cells[out->sz() - 1] = cell;
}

bool SharepointFileDownload::downloadRow(const OneRow* row) {
    const QString remotePath = cleanRemotePath(expandString(cellText(row, remoteColumnIndex)));
    emitRowWithExtraCell(this, row, statusOk());

    if (remotePath.isEmpty()) {
        setStatus(statusSkipped());
        return false;
    }
    // A name that curl would fold ("", ".", "..") would fetch another item
    // with the bearer token. As every name of a path that passes is a plain
    // one, the path also stays below the working directory when it names
    // the local file.
    QString url;
    if (!contentUrl(connection.siteId, connection.listOrDriveId, remotePath, &url)) {
        setStatus(statusError());
        const QString text = QStringLiteral("SharePointDownloadFile: ") + driveitem::refusedText(remotePath) +
                             QStringLiteral("; the file is not downloaded");
        if (abortOnError) return failAction(this, QStringLiteral("ERROR ") + text);
        warnAction(this, QStringLiteral("WARNING ") + text);
        return false;
    }
    QString localPath;
    if (localColumnIndex >= 0) localPath = expandFile(cellText(row, localColumnIndex));
    if (localPath.isEmpty()) localPath = remotePath;

    bool stopRun = false;
    switch (download(url, remotePath, localPath, &stopRun)) {
    case Downloaded: setStatus(statusOk()); break;
    case Missing: setStatus(statusNotFound()); break;
    case Failed: setStatus(statusError()); break;
    case Stopped:
        // Nothing was downloaded: the row must not claim otherwise.
        setStatus(statusError());
        return true;
    }
    return stopRun;
}

SharepointFileDownload::Outcome SharepointFileDownload::download(const QString& url, const QString& remotePath,
                                                                 const QString& localPath, bool* stopRun) {
    // curl writes into a file beside the target; only a successful answer
    // replaces the local file, so an error page never stands in its place.
    const QString part = localPath + QStringLiteral(".part-") + QString::number(QCoreApplication::applicationPid());
    QStringList args;
    args << QString::fromLatin1(curl::kDownload) << url
         << QStringLiteral("--create-dirs") << QStringLiteral("-o") << part << QStringLiteral("-H")
         << connection.bearerHeader() << QStringLiteral("-X") << QStringLiteral("GET") << QStringLiteral("-w")
         << QStringLiteral("%{http_code}") << connection.extraCurlArgs;

    int triesLeft = connection.nRetry;
    bool renewed = false;
    if (!isRunning(this)) return Stopped;
    // A try that brought no usable answer: warned, then run again while
    // tries are left. false: go on; true: *outcome ends the download.
    auto failedTry = [&](const QString& warning, Outcome* outcome) {
        warnAction(this, warning);
        if (--triesLeft < 0) {
            if (abortOnError) *stopRun = failAction(this, QStringLiteral("cURL ERROR: Download request"));
            *outcome = Failed;
            return true;
        }
        if (!isRunning(this)) {
            *outcome = Stopped;
            return true;
        }
        return false;
    };
    for (;;) {
        Outcome outcome = Failed;
        const CurlResult run = connection.runOnProcess(args, QByteArray(), kFinishWaitMs);
        if (!run.ok()) {
            QFile::remove(part);
            if (failedTry(QStringLiteral("cURL Warning: Error code: %1. Retrying...").arg(run.exitCode), &outcome))
                return outcome;
            continue;
        }

        const int status = http::writtenStatus(run.output);
        if (http::isSuccess(status)) {
            if (moveIntoPlace(part, localPath)) return Downloaded;
            const QString text = QStringLiteral("downloading '%1': cannot write the local file '%2'").arg(remotePath, localPath);
            if (abortOnError)
                *stopRun = failAction(this, QStringLiteral("ERROR ") + text);
            else
                warnAction(this, QStringLiteral("WARNING ") + text);
            return Failed;
        }

        // An error answer: what the service said decides, and nothing of it
        // stays on disk.
        const QByteArray answer = readStart(part, kErrorAnswerBytes + 1);
        QFile::remove(part);
        bool cut = false;
        const QString code = errorCodeOf(connection, answer, &cut);
        if (cut) {
            const QString warning = QStringLiteral("WARNING SharePointDownloadFile: the answer for '%1' (HTTP %2) was "
                                                   "cut short. Retrying...")
                                        .arg(remotePath)
                                        .arg(status);
            if (failedTry(warning, &outcome)) return outcome;
            continue;
        }
        if (code == QLatin1String("itemNotFound")) {
            if (abortOnError)
                *stopRun = failAction(this, QStringLiteral("sharepoint Error: %1.")
                                                .arg(shownAnswer(connection, answer, false)));
            return Missing;
        }
        // An expired token is renewed once for this file.
        if (code == QLatin1String("TokenExpired") && !renewed) {
            renewed = true;
            if (connection.renewBearer(&args)) {
                if (!isRunning(this)) return Stopped;
                continue;
            }
        }
        if (abortOnError)
            *stopRun = failAction(this, QStringLiteral("ERROR downloading '") + remotePath +
                                            QStringLiteral("': Error Message:") +
                                            shownAnswer(connection, answer, true));
        return Failed;
    }
}
