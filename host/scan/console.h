// The process around the scan: the console, the environment handed to the module, Ctrl-C.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// Sets up stdout and stderr for UTF-8 bytes as written (no newline translation on Windows).
// True when stdout is a terminal on which RewindLines works.
bool PrepareConsole();

// Columns of the terminal on stdout; 0 when unknown.
int TerminalColumns();

// Moves the cursor of the terminal on out back to the start of the last `lines` lines and
// clears them (ANSI, to the end of the screen; the console API on Windows).
void RewindLines(std::FILE* out, int lines);

// Sets an environment variable of this process, where the module reads it.
void SetProcessVariable(const std::string& name, const std::string& value);

// Why the file named by TORVANE_TRACE cannot take the module's trace; empty when it can (or
// when the trace goes to standard error or nowhere).
std::string TraceFileProblem();

// After InstallStopHandler, SIGINT and SIGTERM (on Windows also Ctrl-C, Ctrl-Break and closing
// the console) ask the run to stop; a second one ends the process at once.
void InstallStopHandler();
bool StopRequested();
// The signal that asked to stop (SIGINT for the console events), 0 before one came.
int StopSignal();
// Sleeps up to ms, returning early when a stop is requested.
void SleepUnlessStopped(std::uint32_t ms);

}  // namespace host
