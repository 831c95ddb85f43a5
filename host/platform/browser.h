#pragma once
// Stand-ins for the Windows shell services of the interactive logins:
// opening the user's web browser on an address, and closing it again.
#include <QString>

namespace platform {

// Opens the user's browser on the address (a web address or a local page):
// the program named by the environment variable QUILLANE_BROWSER, else
// xdg-open, started detached and in a process group of its own, with the
// address as its one argument. No shell reads the address, so nothing in it
// is taken as a command. The process id (which is also the id of its
// group), or -1 when the program cannot be found or started.
long long openBrowser(const QString& address);

// Ends the process group that openBrowser started, and only that one, when
// any process of it is still running: asked to end first, killed after a
// short grace. False when nothing of it ran any more.
bool endProcessTree(long long pid);

// Whether any process of that group is still running (ended processes not
// yet reaped do not count).
bool processTreeRunning(long long pid);

}  // namespace platform
