#pragma once
// Process-wide switches the application sets at start-up from its command line and settings, and
// the simulation reads. All are off until set.

// [MISC] use_threaded_renderer: the first tick of a frame waits for the render thread's copy.
bool IsThreadedRendererEnabled();
void SetThreadedRendererEnabled(bool on);
// "-alternate_gc" or [MISC] use_alternate_gc: the scripts' state collects by itself until started.
bool IsAlternateGCMode();
void SetAlternateGCMode(bool on);
// "-printtextureinfo" on the command line.
bool IsPrintTextureInfo();
void SetPrintTextureInfo(bool on);
// "-enable_lua_debugger" on the command line (RurIze:ShouldInitDebugger).
bool IsLuaDebuggerRequested();
void SetLuaDebuggerRequested(bool on);
