/*
 * Publishes the process's pad layer through one atomic pointer, whose release store pairs with the
 * acquiring load.
 */
#include "platform/padinput.h"

#include <atomic>

namespace {
std::atomic<PadInput*> gPadInput{nullptr};
}  // namespace

PadInput* GetPadInput() { return gPadInput.load(std::memory_order_acquire); }

void InstallPadInput(PadInput* pads) { gPadInput.store(pads, std::memory_order_release); }
