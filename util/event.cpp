#include "util/event.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace {

// One lock for every table of every dispatcher and listener: subscriptions change rarely, and a
// single lock leaves no order to get wrong between a dispatcher's table and a listener's.
std::mutex& TablesLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<uint64_t> gNextSerial{1};

}  // namespace

cEventListener::cEventListener() : mSerial(gNextSerial.fetch_add(1, std::memory_order_relaxed)) {}

cEventListener::~cEventListener() {
    std::lock_guard<std::mutex> guard(TablesLock());
    std::map<cEventDispatcher*, int32_t> subscriptions;
    subscriptions.swap(mSubscriptions);
    for (auto& [dispatcher, count] : subscriptions) {
        for (auto& [type, listeners] : dispatcher->mListeners) std::erase(listeners, this);
    }
}

int32_t cEventListener::GetSubscriptionCount(const cEventDispatcher* dispatcher) const {
    std::lock_guard<std::mutex> guard(TablesLock());
    auto it = mSubscriptions.find(const_cast<cEventDispatcher*>(dispatcher));
    return it == mSubscriptions.end() ? 0 : it->second;
}

cEventDispatcher::~cEventDispatcher() {
    std::lock_guard<std::mutex> guard(TablesLock());
    for (auto& [type, listeners] : mListeners) {
        for (cEventListener* listener : listeners) Forget(listener, 1);
    }
    mListeners.clear();
}

void cEventDispatcher::Forget(cEventListener* listener, int32_t removed) {
    auto it = listener->mSubscriptions.find(this);
    if (it == listener->mSubscriptions.end()) return;
    it->second -= removed;
    if (it->second <= 0) listener->mSubscriptions.erase(it);
}

void cEventDispatcher::AddListener(cEventListener* listener, int32_t type) {
    if (!listener) return;
    std::lock_guard<std::mutex> guard(TablesLock());
    mListeners[type].push_back(listener);
    ++listener->mSubscriptions[this];
}

void cEventDispatcher::RemoveListener(cEventListener* listener) {
    if (!listener) return;
    std::lock_guard<std::mutex> guard(TablesLock());
    int32_t removed = 0;
    for (auto& [type, listeners] : mListeners) removed += static_cast<int32_t>(std::erase(listeners, listener));
    // The listener forgets this dispatcher too: otherwise its destructor would later reach a
    // dispatcher that may be gone by then.
    Forget(listener, removed);
}

void cEventDispatcher::RemoveListener(cEventListener* listener, int32_t type) {
    if (!listener) return;
    std::lock_guard<std::mutex> guard(TablesLock());
    auto list = mListeners.find(type);
    if (list == mListeners.end()) return;
    auto it = std::find(list->second.begin(), list->second.end(), listener);
    if (it == list->second.end()) return;
    list->second.erase(it);
    Forget(listener, 1);
}

bool cEventDispatcher::IsSubscribed(const cEventListener* listener, uint64_t serial, int32_t type) const {
    auto list = mListeners.find(type);
    if (list == mListeners.end()) return false;
    const std::vector<cEventListener*>& listeners = list->second;
    // The pointer stands in the list only while that listener lives, so its serial may be read.
    return std::find(listeners.begin(), listeners.end(), listener) != listeners.end() && listener->mSerial == serial;
}

bool cEventDispatcher::Dispatch(const cEvent& event) {
    std::vector<std::pair<cEventListener*, uint64_t>> targets;
    {
        std::lock_guard<std::mutex> guard(TablesLock());
        auto list = mListeners.find(event.type);
        if (list == mListeners.end()) return false;
        targets.reserve(list->second.size());
        for (cEventListener* listener : list->second) targets.emplace_back(listener, listener->mSerial);
    }
    bool handled = false;
    for (const auto& [listener, serial] : targets) {
        {
            std::lock_guard<std::mutex> guard(TablesLock());
            if (!IsSubscribed(listener, serial, event.type)) continue;
        }
        handled = listener->HandleEvent(event) || handled;
    }
    return handled;
}
