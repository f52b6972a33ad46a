#include "platform/store/storeuser.h"

StoreUserSession::StoreUserSession(StoreWorld& world, uint64_t userId)
    : mWorld(world), mUserId(userId), mSignedIn(userId != 0 && world.HasUser(userId)) {
    if (mSignedIn && !world.GetRegistry().empty()) mNetworking.Open(world.GetRegistry(), userId);
}

int StoreUserSession::InitiateGameConnection(void* blob, int size, uint64_t gameServer, uint32_t, uint16_t, bool) {
    if (!mSignedIn || !blob || size <= 0) return 0;
    const size_t length =
        mWorld.MakeTicket(mUserId, gameServer, kStoreAppId, static_cast<uint8_t*>(blob), static_cast<size_t>(size));
    if (length) ++mInitiated;
    return static_cast<int>(length);
}

void StoreUserSession::TerminateGameConnection(uint32_t, uint16_t) { ++mTerminated; }

uint64_t StoreUserSession::RequestClanOfficerList(uint64_t group, CallResult done) {
    if (!mSignedIn) return 0;
    ++mOfficerListRequests;
    const uint64_t handle = mNextCall++;
    mCalls[handle] = {group, std::move(done)};
    return handle;
}

void StoreUserSession::CancelCall(uint64_t handle) { mCalls.erase(handle); }

int StoreUserSession::GetClanOfficerCount(uint64_t group) const {
    return static_cast<int>(mWorld.GetGroupOfficers(group).size());
}

uint64_t StoreUserSession::GetClanOfficerByIndex(uint64_t group, int index) const {
    const std::vector<uint64_t> officers = mWorld.GetGroupOfficers(group);
    return index >= 0 && static_cast<size_t>(index) < officers.size() ? officers[index] : 0;
}

int StoreUserSession::GetFriendCount() const { return static_cast<int>(mWorld.GetFriends(mUserId).size()); }

uint64_t StoreUserSession::GetFriendByIndex(int index) const {
    const std::vector<uint64_t> friends = mWorld.GetFriends(mUserId);
    return index >= 0 && static_cast<size_t>(index) < friends.size() ? friends[index] : 0;
}

bool StoreUserSession::SetRichPresence(const std::string& key, const std::string& value) {
    if (!mSignedIn) return false;
    mPresenceSent.emplace_back(key, value);
    mWorld.SetRichPresence(mUserId, key, value);
    return true;
}

int StoreUserSession::GetFriendRichPresenceKeyCount(uint64_t friendId) const {
    return mWorld.GetRichPresenceKeyCount(friendId);
}

std::string StoreUserSession::GetFriendRichPresenceKeyByIndex(uint64_t friendId, int index) const {
    return mWorld.GetRichPresenceKey(friendId, index);
}

std::string StoreUserSession::GetFriendRichPresence(uint64_t friendId, const std::string& key) const {
    return mWorld.GetRichPresenceValue(friendId, key);
}

void StoreUserSession::RunCallbacks() {
    std::map<uint64_t, Call> calls;
    calls.swap(mCalls);
    for (auto& [handle, call] : calls) {
        // The store knows the group when it has officers or members on record.
        const bool known = !mWorld.GetGroupOfficers(call.group).empty();
        if (call.done) call.done(known, false);
    }
    DeliverSocialCallbacks();
    mNetworking.RunCallbacks();
    RunTicketAndJoinCallbacks();
}
