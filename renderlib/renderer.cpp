#include "renderlib/renderer.h"

#include <algorithm>

void Renderer::AddFrameCallback(FrameCallback function, void* userData) {
    CriticalSectionLock lock(mCallbackLock);
    mFrameCallbacks.emplace_back(function, userData);
}

void Renderer::RemoveFrameCallback(FrameCallback function, void* userData) {
    CriticalSectionLock lock(mCallbackLock);
    auto found = std::find(mFrameCallbacks.begin(), mFrameCallbacks.end(), std::make_pair(function, userData));
    if (found != mFrameCallbacks.end()) mFrameCallbacks.erase(found);
}

void Renderer::EndFrame() {
    // Each entry is read under the lock and called outside it: a callback may add or remove
    // callbacks (a manager torn down during another one's release), and a removed entry is never
    // called afterwards.
    for (size_t i = 0;; ++i) {
        std::pair<FrameCallback, void*> entry;
        {
            CriticalSectionLock lock(mCallbackLock);
            if (i >= mFrameCallbacks.size()) break;
            entry = mFrameCallbacks[i];
        }
        entry.first(entry.second);
    }
}
