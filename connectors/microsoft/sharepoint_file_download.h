#pragma once
// Downloads one file of a SharePoint document library (a drive) per input
// row and passes the row on with the column "_SharepointDownloadStatus":
// "OK", "SKIPPED", "NOT FOUND" or "ERROR".
#include "action_item.h"
#include "graph_connection.h"

#include <QString>

class SharepointFileDownload : public ActionItem {
public:
    SharepointFileDownload(XMLNode node, GlobalParameters* gp);
    ~SharepointFileDownload() override;

    const char* getName() override { return "SharepointFileDownload"; }
    void saveParameters(WideStream& out, QString s) override;
    bool reset() override;
    void selectRunFunction() override;
    char canRunInParallel(QString s, bool* b) override;
    ActionItem* create(XMLNode node, GlobalParameters* gp) override;

    static bool runFirst(ActionItem* self);
    static bool runNext(ActionItem* self);
    bool downloadRow(const OneRow* row);

    // The remote path of a cell: "\" becomes "/", then one "/" goes from
    // the end and one from the start.
    static QString cleanRemotePath(QString path);
    // ".../sites/<site>/drives/<drive>/root:/<path>:/content", the path's
    // names percent-encoded and its separators kept. False for a path with
    // an empty, "." or ".." name, which would reach another item.
    static bool contentUrl(const QString& siteId, const QString& driveId, const QString& remotePath, QString* url);

    QString remoteFile;
    QString localFile;
    bool abortOnError = false;
    int remoteColumnIndex = -1;
    int localColumnIndex = -1;
    GraphConnection connection;

private:
    enum Outcome { Downloaded, Missing, Failed, Stopped };
    // Runs curl for one file, with reruns and at most one token renewal;
    // the file is kept only when the service answered with success.
    Outcome download(const QString& url, const QString& remotePath, const QString& localPath, bool* stopRun);
    void setStatus(char* cell);
};
