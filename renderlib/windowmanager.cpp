#include "renderlib/windowmanager.h"

#include <atomic>

namespace {
std::atomic<bool> gNoVSync{false};
}  // namespace

bool WindowManager::Initialize() {
    mHasFocus = true;
    return true;
}

bool IsNoVSync() { return gNoVSync.load(std::memory_order_relaxed); }
void SetNoVSync(bool on) { gNoVSync.store(on, std::memory_order_relaxed); }
