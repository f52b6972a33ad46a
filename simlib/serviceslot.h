#pragma once
// The slot behind each service the simulation calls: the implementation the game object or the
// program installed, or else the service's own default, which answers as a build without that
// service does. Get never returns null; installing null brings the default back.
#include <atomic>

template <class Service>
class ServiceSlot {
public:
    static Service& Get() {
        Service* installed = sInstalled.load(std::memory_order_acquire);
        return installed ? *installed : Default();
    }
    static void Install(Service* service) { sInstalled.store(service, std::memory_order_release); }

private:
    static Service& Default() {
        static Service none;
        return none;
    }

    static inline std::atomic<Service*> sInstalled{nullptr};
};
