#pragma once
// The client's modal message box in a process of its own. SDL's X11 box blocks its caller until it
// is dismissed, and runs in a copy of the process that SDL forks: a copy that inherits our signal
// handlers (so a SIGTERM sent to it asks it for an orderly stop it never makes) and outlives a
// parent that is ended. Here the box is the program itself started again with the box's
// arguments, in a process group of its own: the caller waits for it while asking whether the
// program is being ended, and then takes it down with the process SDL forked for it.
#include <functional>
#include <string>

inline constexpr char kMessageBoxArgument[] = "--message-box";

// The box's own process: when the arguments are the box's (program, kMessageBoxArgument, the
// parent's process id, caption, text), shows the box and ends the process (0 once it was
// dismissed, 1 when none could be shown; it never returns then). Returns -1 for any other
// arguments. A stop signal, or the end of the parent, takes the box down.
int RunMessageBoxProcess(int argc, char** argv);

// Shows the box through the program and returns once it is gone: dismissed by the user, or taken
// down when dismiss() answers true (asked every few hundredths of a second). False when the box's
// process could not be started.
bool ShowMessageBoxProcess(const std::string& program, const char* caption, const char* text,
                           const std::function<bool()>& dismiss);
