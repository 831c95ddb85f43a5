#include "contract/plugin_lock.h"

namespace {
// A namespace-scope object: constructed at library load, before any action
// can run, and destroyed at unload.
QMutex lock;
}  // namespace

QMutex& pluginLock() { return lock; }
