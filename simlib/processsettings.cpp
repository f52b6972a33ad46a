#include "simlib/processsettings.h"

#include <atomic>

namespace {
std::atomic<bool> gThreadedRenderer{false};
std::atomic<bool> gAlternateGC{false};
std::atomic<bool> gPrintTextureInfo{false};
std::atomic<bool> gLuaDebuggerRequested{false};
}  // namespace

bool IsThreadedRendererEnabled() { return gThreadedRenderer.load(std::memory_order_relaxed); }
void SetThreadedRendererEnabled(bool on) { gThreadedRenderer.store(on, std::memory_order_relaxed); }
bool IsAlternateGCMode() { return gAlternateGC.load(std::memory_order_relaxed); }
void SetAlternateGCMode(bool on) { gAlternateGC.store(on, std::memory_order_relaxed); }
bool IsPrintTextureInfo() { return gPrintTextureInfo.load(std::memory_order_relaxed); }
void SetPrintTextureInfo(bool on) { gPrintTextureInfo.store(on, std::memory_order_relaxed); }
bool IsLuaDebuggerRequested() { return gLuaDebuggerRequested.load(std::memory_order_relaxed); }
void SetLuaDebuggerRequested(bool on) { gLuaDebuggerRequested.store(on, std::memory_order_relaxed); }
