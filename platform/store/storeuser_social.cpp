// The signed-in user's friends, games, groups and lobbies, and the store callbacks the world owes
// the user.
#include "platform/store/storeuser.h"

void StoreUserSession::RegisterCallback(int32_t id, CallbackListener listener) {
    if (listener)
        mListeners[id] = std::move(listener);
    else
        mListeners.erase(id);
}

void StoreUserSession::UnregisterCallback(int32_t id) { mListeners.erase(id); }

void StoreUserSession::DeliverSocialCallbacks() {
    if (!mSignedIn) return;
    for (const StoreCallbackRecord& record : mWorld.GetSocial().TakeInbox(mUserId)) {
        if (record.id == StoreCallbackRecord::kLocalFileChange) mRemoteStorage.BeginDelivery();
        auto found = mListeners.find(record.id);
        if (found == mListeners.end()) continue;
        // The listener may unregister itself while it runs.
        const CallbackListener listener = found->second;
        listener(record);
    }
}

int StoreUserSession::GetFriendCount(int flags) const { return mWorld.GetFriendCount(mUserId, flags); }

uint64_t StoreUserSession::GetFriendByIndex(int index, int flags) const {
    return mWorld.GetFriendByIndex(mUserId, index, flags);
}

int StoreUserSession::GetFriendRelationship(uint64_t other) const {
    return mSignedIn ? mWorld.GetFriendRelationship(mUserId, other) : 0;
}

bool StoreUserSession::GetFriendGamePlayed(uint64_t other, StoreGamePlayed& game) const {
    return mWorld.GetSocial().GetGamePlayed(other, game);
}

void StoreUserSession::SetGamePlayed(uint32_t appId, uint32_t ip, uint16_t port) {
    if (!mSignedIn) return;
    StoreGamePlayed game;
    game.gameId = appId & 0xFFFFFFu;
    game.ip = ip;
    game.port = port;
    mWorld.GetSocial().SetGamePlayed(mUserId, game);
}

int StoreUserSession::GetClanCount() const { return static_cast<int>(mWorld.GetUserGroups(mUserId).size()); }

uint64_t StoreUserSession::GetClanByIndex(int index) const {
    const std::vector<uint64_t> groups = mWorld.GetUserGroups(mUserId);
    return index >= 0 && static_cast<size_t>(index) < groups.size() ? groups[index] : 0;
}

void StoreUserSession::CreateLobby(int maxMembers) {
    if (mSignedIn) mWorld.GetSocial().CreateLobby(mUserId, maxMembers);
}

void StoreUserSession::JoinLobby(uint64_t lobby) {
    if (mSignedIn) mWorld.GetSocial().JoinLobby(mUserId, lobby);
}

void StoreUserSession::LeaveLobby(uint64_t lobby) {
    if (mSignedIn) mWorld.GetSocial().LeaveLobby(mUserId, lobby);
}

bool StoreUserSession::InviteUserToLobby(uint64_t lobby, uint64_t invitee) {
    return mSignedIn && mWorld.HasUser(invitee) &&
           mWorld.GetSocial().InviteUserToLobby(mUserId, lobby, invitee, kStoreAppId & 0xFFFFFFu);
}

int StoreUserSession::GetNumLobbyMembers(uint64_t lobby) const { return mWorld.GetSocial().GetNumLobbyMembers(lobby); }

uint64_t StoreUserSession::GetLobbyMemberByIndex(uint64_t lobby, int index) const {
    return mWorld.GetSocial().GetLobbyMemberByIndex(lobby, index);
}

bool StoreUserSession::SendLobbyChatMsg(uint64_t lobby, const void* data, int length) {
    return mSignedIn && mWorld.GetSocial().SendLobbyChatMsg(mUserId, lobby, data, length);
}

int StoreUserSession::GetLobbyChatEntry(uint64_t lobby, uint32_t chatId, uint64_t* sender, void* buffer,
                                        int size) const {
    return mWorld.GetSocial().GetLobbyChatEntry(lobby, chatId, sender, buffer, size);
}

void StoreUserSession::SetLobbyGameServer(uint64_t lobby, uint32_t ip, uint16_t port, uint64_t server) {
    if (mSignedIn) mWorld.GetSocial().SetLobbyGameServer(mUserId, lobby, ip, port, server);
}
