/*
 * Keeps the manager's map of live ids in step with the id and manager pointer held in each object.
 * GetNetworkID draws an id on first need, SetNetworkID takes a given one, and both register it
 * through Track. Whichever side is destroyed first cuts the tie: an object erases its entry, a
 * manager clears its objects' pointers. The map does not own the objects.
 */
#include "transport/networkidmanager.h"

#include "systemlib/assert.h"

namespace RakNet {

NetworkIDObject::~NetworkIDObject() {
    if (mManager) mManager->Untrack(this);
}

void NetworkIDObject::SetNetworkIDManager(NetworkIDManager* manager) {
    if (manager == mManager) return;
    if (mManager) mManager->Untrack(this);
    mManager = manager;
    // If the new manager already has this id for another object, the newcomer loses it and draws a
    // fresh one at the next GetNetworkID.
    if (mManager && mNetworkID != UNASSIGNED_NETWORK_ID && !mManager->Track(this, mNetworkID))
        mNetworkID = UNASSIGNED_NETWORK_ID;
}

NetworkID NetworkIDObject::GetNetworkID() {
    if (mNetworkID == UNASSIGNED_NETWORK_ID && mManager) {
        const NetworkID id = mManager->GetNewNetworkID();
        if (id != UNASSIGNED_NETWORK_ID && mManager->Track(this, id)) mNetworkID = id;
    }
    return mNetworkID;
}

bool NetworkIDObject::SetNetworkID(NetworkID id) {
    if (id == mNetworkID) return true;
    if (mManager) {
        if (id != UNASSIGNED_NETWORK_ID && mManager->GET_BASE_OBJECT_FROM_ID(id)) return false;
        // Untrack looks the entry up by the old mNetworkID, so it must run before that changes.
        mManager->Untrack(this);
        if (id != UNASSIGNED_NETWORK_ID) mManager->Track(this, id);
    }
    mNetworkID = id;
    return true;
}

NetworkIDManager::~NetworkIDManager() { Clear(); }

void NetworkIDManager::SetRange(NetworkID first, NetworkID last) {
    ORVU_ASSERT(first <= last && last != UNASSIGNED_NETWORK_ID);
    if (first > last || last == UNASSIGNED_NETWORK_ID) return;
    mFirst = first;
    mLast = last;
    mNext = first;
}

NetworkID NetworkIDManager::GetNewNetworkID() {
    // Each try moves past one live id, so one more try than there are live ids finds a free
    // one whenever the range has one.
    for (size_t tries = 0; tries <= mObjects.size(); ++tries) {
        const NetworkID candidate = mNext;
        // With range 5 to 7, 5 and 6 live and mNext at 5, the third try returns 7 and mNext wraps
        // to 5.
        mNext = candidate == mLast ? mFirst : candidate + 1;
        if (!mObjects.contains(candidate)) return candidate;
        if (mFirst == mLast) break;
    }
    ORVU_ASSERT(!"every network id of the range is taken");
    return UNASSIGNED_NETWORK_ID;
}

NetworkIDObject* NetworkIDManager::GET_BASE_OBJECT_FROM_ID(NetworkID id) const {
    const auto found = mObjects.find(id);
    return found == mObjects.end() ? nullptr : found->second;
}

void NetworkIDManager::Clear() {
    // Without this, an object that outlives the manager would call Untrack on a destroyed one.
    for (auto& [id, object] : mObjects) object->mManager = nullptr;
    mObjects.clear();
}

bool NetworkIDManager::Track(NetworkIDObject* object, NetworkID id) { return mObjects.emplace(id, object).second; }

void NetworkIDManager::Untrack(NetworkIDObject* object) {
    if (object->mNetworkID != UNASSIGNED_NETWORK_ID) {
        const auto found = mObjects.find(object->mNetworkID);
        if (found != mObjects.end() && found->second == object) mObjects.erase(found);
    }
}

}  // namespace RakNet
