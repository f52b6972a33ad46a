#pragma once
// Process-wide switches the application sets at start-up from its settings and command line, and
// the simulation reads. All are off until set. The command line's own switches are in its record
// (simlib/commandlineoptions.h).

// [MISC] use_threaded_renderer: the first tick of a frame waits for the render thread's copy.
bool IsThreadedRendererEnabled();
void SetThreadedRendererEnabled(bool on);
// "-alternate_gc" or [MISC] use_alternate_gc: the scripts' state collects by itself until started.
bool IsAlternateGCMode();
void SetAlternateGCMode(bool on);
