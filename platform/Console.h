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

// Returns the current folder, or an empty text when it cannot be told.
std::string CurrentFolder();
// Returns the path of the running executable, or an empty text.
std::string ExecutablePath();
// Returns the local time now as "YYYY-MM-DD HH:MM:SS".
std::string LocalTimeText();

}  // namespace velmora
