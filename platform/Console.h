#pragma once
#include <string>
#include <string_view>

// The process's terminal and signals, for the terminal front end.
namespace velmora {

// Writes text whole to standard error. Returns 0, or the error that stopped it.
int WriteAllToStandardError(std::string_view text);
// True when standard error is a terminal.
bool StandardErrorIsTerminal();
// Returns the columns of the terminal on standard error, or 0 when it does not say.
int StandardErrorColumns();

// A write to a closed pipe fails with EPIPE instead of ending the process.
void IgnoreBrokenPipeSignal();
// Calls handler on SIGINT, SIGTERM and SIGHUP; a read or write in progress is finished, not cut
// short.
void OnStopSignals(void (*handler)(int));
// With `hold`, the calling thread leaves those signals to the process's other threads until
// called without it (then those it held are handled). Around a read of a device that may never
// answer: a signal sent to the process is otherwise given to the thread waiting in the read,
// and waits with it. Does nothing before OnStopSignals.
void HoldStopSignals(bool hold);

// True when path names a block device (links followed).
bool IsBlockDevicePath(const std::string& path);

// Goes on in a child process and returns true there; this process only waits for it, passes
// SIGINT, SIGTERM and SIGHUP on to it, and ends as it ends, with its status or its signal. A
// read of a device that stops answering keeps the process that made it from ending until the
// read returns, which may be never: with EndWaitingParent the operator's command ends at once
// anyway. The child dies with the waiting process. Returns false, going on in this process,
// where no child can be made.
bool ContinueInChildProcess();
// In that child: has the waiting process end now with `status`. This process's standard output
// and error are let go first (a reader of them sees their end); it is killed once it leaves the
// system, its read having returned. Outside such a child it ends this process with `status`.
void EndWaitingParent(int status);

// Returns the current folder, or an empty text when it cannot be told.
std::string CurrentFolder();
// Returns the path of the running executable, or an empty text.
std::string ExecutablePath();
// Returns the local time now as "YYYY-MM-DD HH:MM:SS".
std::string LocalTimeText();

}  // namespace velmora
