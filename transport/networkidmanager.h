#pragma once
// Network ids: the identity every copy of a replicated object shares. The manager hands out
// new ids from a range (the host and the clients use different ranges so that their ids never
// meet), wrapping at its end and skipping ids that live objects still hold, and finds objects
// by id.
#include <cstddef>
#include <unordered_map>

#include "transport/raknettypes.h"

namespace RakNet {

class NetworkIDManager;

// Base of every object that has a network id. Its destructor releases the id.
class NetworkIDObject {
public:
    NetworkIDObject() = default;
    virtual ~NetworkIDObject();
    NetworkIDObject(const NetworkIDObject&) = delete;
    NetworkIDObject& operator=(const NetworkIDObject&) = delete;

    // Moving to another manager releases the id held in the old one.
    void SetNetworkIDManager(NetworkIDManager* manager);
    NetworkIDManager* GetNetworkIDManager() const { return mManager; }
    // The object's id; one from the manager's range the first time when it has none yet (and a
    // manager). UNASSIGNED_NETWORK_ID without a manager.
    NetworkID GetNetworkID();
    // Takes a given id (a copy of another machine's object). False, changing nothing, when
    // another live object of the manager holds it.
    bool SetNetworkID(NetworkID id);

private:
    friend class NetworkIDManager;
    NetworkID mNetworkID = UNASSIGNED_NETWORK_ID;
    NetworkIDManager* mManager = nullptr;
};

class NetworkIDManager {
public:
    NetworkIDManager() = default;
    ~NetworkIDManager();
    NetworkIDManager(const NetworkIDManager&) = delete;
    NetworkIDManager& operator=(const NetworkIDManager&) = delete;

    // New ids come from first..last (both included); the next one handed out is first.
    void SetRange(NetworkID first, NetworkID last);
    // The next id of the range that no live object holds; UNASSIGNED_NETWORK_ID (with an
    // assertion report) when every id of the range is taken.
    NetworkID GetNewNetworkID();

    NetworkIDObject* GET_BASE_OBJECT_FROM_ID(NetworkID id) const;
    template <class T>
    T GET_OBJECT_FROM_ID(NetworkID id) const {
        return static_cast<T>(GET_BASE_OBJECT_FROM_ID(id));
    }
    size_t GetLiveCount() const { return mObjects.size(); }
    // Forgets every object (they keep their ids but no longer have a manager).
    void Clear();

private:
    friend class NetworkIDObject;
    bool Track(NetworkIDObject* object, NetworkID id);
    void Untrack(NetworkIDObject* object);

    std::unordered_map<NetworkID, NetworkIDObject*> mObjects;
    NetworkID mFirst = 0;
    NetworkID mLast = UNASSIGNED_NETWORK_ID - 1;
    NetworkID mNext = 0;
};

}  // namespace RakNet
