/*
 * Keeps the process's flavour in one lock-free-style global: relaxed order suffices because no
 * other data is published with it.
 */
#include "systemlib/processflavour.h"

#include <atomic>

namespace {
std::atomic<ProcessFlavour> gFlavour{ProcessFlavour::Client};
}  // namespace

ProcessFlavour GetProcessFlavour() { return gFlavour.load(std::memory_order_relaxed); }
void SetProcessFlavour(ProcessFlavour flavour) { gFlavour.store(flavour, std::memory_order_relaxed); }
