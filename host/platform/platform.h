#pragma once
// Stand-ins for the Windows services the plug-in uses.
#include <QDate>
#include <QString>
#include <cstdint>
#include <functional>

namespace platform {

// Job object: every process assigned to it is ended when the host ends.
void* jobHandle();
bool AssignProcessToJobObject(void* job, long long pid);
// A child that has ended and was reaped leaves the job, so its process id,
// free for reuse, is never ended with the job.
void ReleaseProcessFromJob(void* job, long long pid);
// The ids the job holds now (tests).
int jobProcessCount(void* job);
void endJobProcesses();

// Sleep and clock, injectable so tests can record pauses without waiting.
// Pauses recorded through QUILLANE_RECORD_SLEEP move the clock on by their
// length, so deadlines behave as if the pauses had been waited for.
void Sleep(unsigned int ms);
uint64_t GetTickCount64();
void setSleepFunction(std::function<void(unsigned int)> fn);
void setClockFunction(std::function<uint64_t()> fn);

// Today's local date, the day report periods count back from. With the
// environment variable QUILLANE_TODAY=YYYY-MM-DD set, that date instead, so
// runs can be repeated on a fixed day; a value that is not such a date gives
// the invalid date and, in *badValue, the value. A function set in code
// (tests) goes before both; an empty one restores them.
QDate today(QString* badValue = nullptr);
void setTodayFunction(std::function<QDate()> fn);

// Dynamic libraries.
void* LoadLibrary(const QString& path, QString* error = nullptr);
void* GetProcAddress(void* lib, const char* name);
void FreeLibrary(void* lib);

}  // namespace platform
