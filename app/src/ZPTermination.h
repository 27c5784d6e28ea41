#pragma once

#include <string>
#include <sys/types.h>

class QCoreApplication;

// SIGTERM and SIGINT end the application promptly, whatever it is doing.
//
// Before the event loop runs, a signal ends the process at once: nothing needs giving up yet, and
// start-up may be stuck in a call that never returns. While the loop runs, a signal asks it to
// quit the way the Quit item does, so the clipboard, the capture and the bus name are given up in
// order. When the main thread does not get there within kGraceMilliseconds (a call blocks it), or
// at a second signal, a watchdog thread stops the running capture and ends the process with
// status 128 + the signal number.
namespace ZPTermination {

constexpr int kGraceMilliseconds = 5000;

// Installs the signal handlers and starts the watchdog. Call first, before anything can block.
void install();
// From now on a signal asks the application's loop to quit.
void eventLoopStarting(QCoreApplication& application);

// The running capture, which an emergency exit stops: the tool's process group (0 for none yet)
// and the file it writes. Called on the main thread.
void setRunningCapture(pid_t group, const std::string& partialFile);
void clearRunningCapture();

} // namespace ZPTermination
