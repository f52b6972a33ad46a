#pragma once
// The one instance of a class that the program makes and others look up: the constructor
// publishes it, the destructor takes it back (unless a later instance took its place), and Get
// answers null while none lives. Derive as class Foo : public PublishedInstance<Foo>.
#include <atomic>

template <class T>
class PublishedInstance {
public:
    static T* Get() { return sInstance.load(std::memory_order_acquire); }

protected:
    PublishedInstance() { sInstance.store(static_cast<T*>(this), std::memory_order_release); }
    ~PublishedInstance() {
        T* self = static_cast<T*>(this);
        sInstance.compare_exchange_strong(self, nullptr);
    }

private:
    static inline std::atomic<T*> sInstance{nullptr};
};
