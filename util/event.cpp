#include "util/event.h"

#include <algorithm>

cEventListener::~cEventListener() {
    std::vector<cEventDispatcher*> dispatchers;
    {
        std::lock_guard<std::mutex> guard(mDispatchersLock);
        dispatchers.swap(mDispatchers);
    }
    for (cEventDispatcher* dispatcher : dispatchers) dispatcher->Forget(this);
}

cEventDispatcher::~cEventDispatcher() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    for (auto& [id, listener] : mListeners) {
        std::lock_guard<std::mutex> listenerGuard(listener->mDispatchersLock);
        auto& list = listener->mDispatchers;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    mListeners.clear();
}

void cEventDispatcher::AddListener(cEventListener* listener, int32_t eventId) {
    if (!listener) return;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mListeners.emplace_back(eventId, listener);
    std::lock_guard<std::mutex> listenerGuard(listener->mDispatchersLock);
    auto& list = listener->mDispatchers;
    if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
}

void cEventDispatcher::RemoveListener(cEventListener* listener) {
    if (!listener) return;
    Forget(listener);
    std::lock_guard<std::mutex> listenerGuard(listener->mDispatchersLock);
    auto& list = listener->mDispatchers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void cEventDispatcher::Forget(cEventListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    std::erase_if(mListeners, [listener](const auto& entry) { return entry.second == listener; });
}

bool cEventDispatcher::Dispatch(const cEvent& event) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // A listener may subscribe or unsubscribe while it handles the event: walk a copy.
    std::vector<cEventListener*> targets;
    for (const auto& [id, listener] : mListeners)
        if (id == event.mType) targets.push_back(listener);
    for (cEventListener* listener : targets) {
        bool stillThere = std::any_of(mListeners.begin(), mListeners.end(),
                                      [listener](const auto& entry) { return entry.second == listener; });
        if (stillThere && listener->OnEvent(event)) return true;
    }
    return false;
}
