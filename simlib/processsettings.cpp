/*
 * Holds two process-wide flags as atomics, so threads may read and set them without a data race.
 */
#include "simlib/processsettings.h"

#include <atomic>

namespace {
std::atomic<bool> gThreadedRenderer{false};
std::atomic<bool> gAlternateGC{false};
}  // namespace

// Relaxed order: seeing a flag set says nothing about other memory written before it.
bool IsThreadedRendererEnabled() { return gThreadedRenderer.load(std::memory_order_relaxed); }
void SetThreadedRendererEnabled(bool on) { gThreadedRenderer.store(on, std::memory_order_relaxed); }
bool IsAlternateGCMode() { return gAlternateGC.load(std::memory_order_relaxed); }
void SetAlternateGCMode(bool on) { gAlternateGC.store(on, std::memory_order_relaxed); }
