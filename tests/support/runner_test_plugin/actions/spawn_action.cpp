#include "spawn_action.h"

#include "platform.h"
#include "test_action_util.h"

#include <QFile>
#include <fcntl.h>
#include <spawn.h>

extern char** environ;

SpawnAction::SpawnAction(XMLNode node, GlobalParameters* gp) : ActionItem(node, gp) {
    inputPinCount = 0;
    pidFile = attrText(node, u"pidFile");
    wait = xmltob(node.getAttribute(u"wait"), 1);
    secret = attrText(node, u"secret");
    crash = xmltob(node.getAttribute(u"crash"), 0);
}

void SpawnAction::saveParameters(WideStream& out, QString s) {
    saveAI(out, s, 1.0);
    if (!pidFile.isEmpty()) saveAttr(out, u"pidFile", pidFile);
    if (!wait) out << u" wait='0'";
    if (!secret.isEmpty()) saveAttr(out, u"secret", secret);
    if (crash) out << u" crash='1'";
    out << u"/>\n";
}

bool SpawnAction::step(ActionItem* a) {
    auto* s = static_cast<SpawnAction*>(a);
    if (!s->secret.isEmpty()) {
        s->secretDir.reset(new QTemporaryDir);
        QFile conf(s->secretDir->filePath(QStringLiteral("request.conf")));
        if (!s->secretDir->isValid() || !conf.open(QIODevice::WriteOnly) || conf.write(s->secret.toUtf8()) < 0)
            return failTest(a, QStringLiteral("ERROR: cannot write the secret file"));
    }
    // The child must not hold the host's output pipes open.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char arg0[] = "sleep", arg1[] = "300";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "sleep", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return failTest(a, QStringLiteral("ERROR: cannot start sleep"));
    platform::AssignProcessToJobObject(MainUI::getJobHandle(), pid);

    const QString tmp = s->pidFile + QStringLiteral(".tmp");
    QFile f(tmp);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QByteArray::number(qint64(pid)));
        f.close();
        QFile::remove(s->pidFile);
        QFile::rename(tmp, s->pidFile);
    }
    if (s->crash) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    if (!s->wait) return true;
    for (;;) platform::Sleep(50);
}
