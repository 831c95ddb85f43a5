#pragma once
// The plug-in's one process-wide lock. It guards the little state that the
// actions of a process share (the MongoDB driver table); it is made when the
// library is loaded and is never recursive.
#include <QMutex>

QMutex& pluginLock();
