#include "util/event.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// One lock for every table of every dispatcher and listener: subscriptions change rarely, and a
// single lock leaves no order to get wrong between a dispatcher's table and a listener's.
std::mutex& TablesLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<uint64_t> gNextSerial{1};

// One delivery under way: a handler running on some thread. The record lives on the dispatching
// thread's stack and names the listener only by address and serial, so nothing reads the
// listener once its handler has returned (it may have destroyed itself).
struct Delivery {
    const cEventListener* listener;
    uint64_t serial;
    const cEventDispatcher* dispatcher;
    int32_t type;
    std::thread::id thread;
};

// Under TablesLock.
std::vector<const Delivery*>& Deliveries() {
    static std::vector<const Delivery*> deliveries;
    return deliveries;
}

// Signalled whenever a delivery ends.
std::condition_variable& DeliveryEnded() {
    static std::condition_variable ended;
    return ended;
}

// Which deliveries a remover waits for: those to the listener on other threads, narrowed to one
// dispatcher and one id where given.
struct DeliveryFilter {
    const cEventListener* listener;
    uint64_t serial;
    const cEventDispatcher* dispatcher = nullptr;
    const int32_t* type = nullptr;

    bool Matches(const Delivery& delivery, std::thread::id self) const {
        return delivery.listener == listener && delivery.serial == serial && delivery.thread != self &&
               (!dispatcher || delivery.dispatcher == dispatcher) && (!type || delivery.type == *type);
    }
};

// Called with TablesLock held through the lock; returns with it held.
void WaitForDeliveries(std::unique_lock<std::mutex>& lock, const DeliveryFilter& filter) {
    const std::thread::id self = std::this_thread::get_id();
    DeliveryEnded().wait(lock, [&] {
        return std::none_of(Deliveries().begin(), Deliveries().end(),
                            [&](const Delivery* delivery) { return filter.Matches(*delivery, self); });
    });
}

// Ends a delivery's record however its handler returns.
class DeliveryScope {
public:
    explicit DeliveryScope(const Delivery& delivery) : mDelivery(delivery) {}
    ~DeliveryScope() {
        {
            std::lock_guard<std::mutex> guard(TablesLock());
            std::vector<const Delivery*>& deliveries = Deliveries();
            deliveries.erase(std::find(deliveries.begin(), deliveries.end(), &mDelivery));
        }
        DeliveryEnded().notify_all();
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

private:
    const Delivery& mDelivery;
};

}  // namespace

cEventListener::cEventListener() : mSerial(gNextSerial.fetch_add(1, std::memory_order_relaxed)) {}

cEventListener::~cEventListener() { StopListening(); }

void cEventListener::StopListening() {
    std::unique_lock<std::mutex> lock(TablesLock());
    std::map<cEventDispatcher*, int32_t> subscriptions;
    subscriptions.swap(mSubscriptions);
    for (auto& [dispatcher, count] : subscriptions) {
        for (auto& [type, listeners] : dispatcher->mListeners) std::erase(listeners, this);
    }
    WaitForDeliveries(lock, DeliveryFilter{this, mSerial});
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
    std::unique_lock<std::mutex> lock(TablesLock());
    int32_t removed = 0;
    for (auto& [type, listeners] : mListeners) removed += static_cast<int32_t>(std::erase(listeners, listener));
    // The listener forgets this dispatcher too: otherwise its destructor would later reach a
    // dispatcher that may be gone by then.
    Forget(listener, removed);
    if (removed > 0) WaitForDeliveries(lock, DeliveryFilter{listener, listener->mSerial, this});
}

void cEventDispatcher::RemoveListener(cEventListener* listener, int32_t type) {
    if (!listener) return;
    std::unique_lock<std::mutex> lock(TablesLock());
    auto list = mListeners.find(type);
    if (list == mListeners.end()) return;
    auto it = std::find(list->second.begin(), list->second.end(), listener);
    if (it == list->second.end()) return;
    list->second.erase(it);
    Forget(listener, 1);
    WaitForDeliveries(lock, DeliveryFilter{listener, listener->mSerial, this, &type});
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
    const std::thread::id self = std::this_thread::get_id();
    bool handled = false;
    for (const auto& [listener, serial] : targets) {
        // Checked and recorded under one lock: a remover either took the listener out before
        // (and it is skipped) or sees this delivery and waits for it.
        const Delivery delivery{listener, serial, this, event.type, self};
        {
            std::lock_guard<std::mutex> guard(TablesLock());
            if (!IsSubscribed(listener, serial, event.type)) continue;
            Deliveries().push_back(&delivery);
        }
        DeliveryScope scope(delivery);
        handled = listener->HandleEvent(event) || handled;
    }
    return handled;
}
