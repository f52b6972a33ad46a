#include "systemlib/decidedwrites.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "systemlib/persistentstorage.h"

namespace {

struct Listener {
    PersistentStorage::DecidedWritesListener listener;
    void* context;
    std::thread::id thread;

    bool Is(PersistentStorage::DecidedWritesListener l, void* c) const { return listener == l && context == c; }
};

std::mutex sLock;
std::vector<Listener> sListeners;
// Decisions so far, and how many of them this thread has told its listeners of: the end of every
// script call asks, so the usual answer (nothing new) takes no lock.
std::atomic<uint64_t> sDecisions{0};
thread_local uint64_t tTold = 0;

bool IsListening(const Listener& listener) {
    std::lock_guard<std::mutex> guard(sLock);
    return std::any_of(sListeners.begin(), sListeners.end(),
                       [&](const Listener& l) { return l.Is(listener.listener, listener.context); });
}

}  // namespace

namespace DecidedWrites {

void Note() { sDecisions.fetch_add(1, std::memory_order_acq_rel); }

void Tell() {
    const uint64_t decisions = sDecisions.load(std::memory_order_acquire);
    if (decisions == tTold) return;
    tTold = decisions;
    std::vector<Listener> here;
    {
        std::lock_guard<std::mutex> guard(sLock);
        for (const Listener& listener : sListeners)
            if (listener.thread == std::this_thread::get_id()) here.push_back(listener);
    }
    // A listener may remove itself or another one while it is told (its scripts may end).
    for (const Listener& listener : here)
        if (IsListening(listener)) listener.listener(listener.context);
}

}  // namespace DecidedWrites

void PersistentStorage::AddDecidedWritesListener(DecidedWritesListener listener, void* context) {
    std::lock_guard<std::mutex> guard(sLock);
    sListeners.push_back({listener, context, std::this_thread::get_id()});
}

void PersistentStorage::RemoveDecidedWritesListener(DecidedWritesListener listener, void* context) {
    std::lock_guard<std::mutex> guard(sLock);
    std::erase_if(sListeners, [&](const Listener& l) { return l.Is(listener, context); });
}
