#include "mongo_driver_log.h"

#include "secrets/secret_mask.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace {

struct Hidden {
    QMutex lock;
    QStringList secrets;  // one entry per connection that hides it
};

Hidden& hidden() {
    static Hidden h;
    return h;
}

std::atomic<decltype(&::mongoc_log_default_handler)> defaultHandler{nullptr};

}  // namespace

void MongoDriverLog::hide(const QStringList& secrets) {
    Hidden& h = hidden();
    QMutexLocker guard(&h.lock);
    h.secrets += secrets;
}

void MongoDriverLog::show(const QStringList& secrets) {
    Hidden& h = hidden();
    QMutexLocker guard(&h.lock);
    for (const QString& s : secrets) h.secrets.removeOne(s);
}

QString MongoDriverLog::masked(const QString& message) {
    Hidden& h = hidden();
    QStringList secrets;
    {
        QMutexLocker guard(&h.lock);
        secrets = h.secrets;
    }
    return maskLogText(message, secrets);
}

void MongoDriverLog::setDefaultHandler(decltype(&::mongoc_log_default_handler) fn) { defaultHandler = fn; }

void MongoDriverLog::handler(mongoc_log_level_t level, const char* domain, const char* message, void* userData) {
    const auto print = defaultHandler.load();
    if (!print || !message) return;
    const QByteArray text = masked(QString::fromUtf8(message)).toUtf8();
    print(level, domain, text.constData(), userData);
}
