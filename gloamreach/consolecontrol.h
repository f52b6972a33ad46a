#pragma once
// Console close events: SIGINT, SIGTERM and SIGHUP. The first asks the frame loop to end after
// the frame in progress, and shutdown then runs in order; a later one, while that is under way,
// gets the signal's default action and ends the process at once; the dedicated server writes a
// line to standard error and ignores it, so its save is never cut short.
//
// The state is shared between the signal handler and the main thread, read and written
// atomically: running, stop requested, shutdown finished.
enum ConsoleControlState : int { kConsoleRunning = 0, kConsoleStopRequested = 1, kConsoleShutdownFinished = 2 };

void InstallConsoleControlHandler();
// Restores the default actions.
void RemoveConsoleControlHandler();

ConsoleControlState GetConsoleControlState();
void SetConsoleControlState(ConsoleControlState state);
// What the handler does with one event: true when it asked for an orderly stop, false when the
// event is left to the default action.
bool OnConsoleControlEvent();
// What the stop's request does at once, before the frame loop hears of it (the storage folder's
// running mark let go, so that a game started again waits for this one's end): run in the signal
// handler, so it may only do what is safe there. Null for nothing.
void SetConsoleStopAction(void (*action)());

// The program's own stop for a fault it cannot play on from (its X display failed): the frame loop
// ends as after a first console close event, the shutdown runs in order, and the process exits
// with status 1. Any thread may ask.
void RequestFailureStop();
bool IsFailureStopRequested();
