/*
 * Keeps lobbies, games played and one inbox of callback records per user, all under a single
 * mutex. Lobby operations check membership, change the lobby and queue records for the users
 * concerned, without calling into any session; a session collects its records later with
 * TakeInbox. Since the mutex is not recursive, public methods lock once and then work through
 * PostLocked, PostToMembers and RemoveMember, which expect the lock to be held.
 */
#include "platform/store/storesocial.h"

#include <algorithm>
#include <cstring>

namespace {

// Bit 56, type 8 in bits 52 to 55 and the lobby flag at bit 50 give 0x0184000000000000. The low 32
// bits are left for the counter, so the first lobby is 0x0184000000000001.
constexpr uint64_t kLobbyIdBase = (uint64_t{1} << 56) | (uint64_t{kStoreAccountChat} << 52) |
                                  (kStoreLobbyInstanceFlag << 32);

bool HasMember(const std::vector<uint64_t>& members, uint64_t user) {
    return std::find(members.begin(), members.end(), user) != members.end();
}

}  // namespace

void StoreSocial::PostLocked(uint64_t user, const StoreCallbackRecord& record) {
    // Records for user 0 are dropped, so callers need not check for it.
    if (user != 0) mInboxes[user].push_back(record);
}

// For callers that do not hold mLock; calling it from a method that does would deadlock.
void StoreSocial::Post(uint64_t user, const StoreCallbackRecord& record) {
    std::lock_guard lock(mLock);
    PostLocked(user, record);
}

std::vector<StoreCallbackRecord> StoreSocial::TakeInbox(uint64_t user) {
    std::lock_guard lock(mLock);
    auto found = mInboxes.find(user);
    if (found == mInboxes.end()) return {};
    // Moves the records out in posting order and erases the entry, so each record is handed out
    // once. The next post creates a new inbox.
    std::vector<StoreCallbackRecord> taken = std::move(found->second);
    mInboxes.erase(found);
    return taken;
}

void StoreSocial::SetGamePlayed(uint64_t user, const StoreGamePlayed& game) {
    std::lock_guard lock(mLock);
    mGames[user] = game;
}

void StoreSocial::ClearGamePlayed(uint64_t user) {
    std::lock_guard lock(mLock);
    mGames.erase(user);
}

bool StoreSocial::GetGamePlayed(uint64_t user, StoreGamePlayed& game) const {
    std::lock_guard lock(mLock);
    auto found = mGames.find(user);
    if (found == mGames.end()) return false;
    game = found->second;
    return true;
}

// An except of 0 leaves nobody out, as PostLocked ignores that id anyway.
void StoreSocial::PostToMembers(const Lobby& lobby, const StoreCallbackRecord& record, uint64_t except) {
    for (uint64_t member : lobby.members)
        if (member != except) PostLocked(member, record);
}

void StoreSocial::CreateLobby(uint64_t owner, int maxMembers) {
    std::lock_guard lock(mLock);
    StoreCallbackRecord created;
    created.id = StoreCallbackRecord::kLobbyCreated;
    if (owner == 0 || maxMembers < 1) {
        // The record's lobby stays 0 on failure, and no enter record follows.
        created.result = 2;
        PostLocked(owner, created);
        return;
    }
    const uint64_t id = kLobbyIdBase | mNextLobby++;
    Lobby& lobby = mLobbies[id];
    lobby.limit = maxMembers;
    lobby.members.push_back(owner);
    created.result = 1;
    created.lobby = id;
    // Posted before the enter record, so the owner learns the new id before being told of entering
    // it.
    PostLocked(owner, created);
    StoreCallbackRecord enter;
    enter.id = StoreCallbackRecord::kLobbyEnter;
    enter.lobby = id;
    enter.result = StoreCallbackRecord::kEnterSuccess;
    PostLocked(owner, enter);
}

void StoreSocial::JoinLobby(uint64_t user, uint64_t lobbyId) {
    std::lock_guard lock(mLock);
    StoreCallbackRecord enter;
    enter.id = StoreCallbackRecord::kLobbyEnter;
    enter.lobby = lobbyId;
    auto found = mLobbies.find(lobbyId);
    if (found == mLobbies.end()) {
        enter.result = StoreCallbackRecord::kEnterDoesntExist;
    } else if (HasMember(found->second.members, user)) {
        // Joining again succeeds without a second member entry or an update to the others.
        enter.result = StoreCallbackRecord::kEnterSuccess;
    } else if (static_cast<int>(found->second.members.size()) >= found->second.limit) {
        // The limit counts the owner too: with a limit of 4, the owner and three others fill the
        // lobby.
        enter.result = StoreCallbackRecord::kEnterFull;
    } else {
        StoreCallbackRecord update;
        update.id = StoreCallbackRecord::kLobbyChatUpdate;
        update.lobby = lobbyId;
        update.user = user;
        update.changer = user;
        update.flags = StoreCallbackRecord::kEntered;
        // Sent before the user is added, so the update reaches only those already inside; the
        // newcomer gets just the enter record.
        PostToMembers(found->second, update, 0);
        found->second.members.push_back(user);
        enter.result = StoreCallbackRecord::kEnterSuccess;
    }
    PostLocked(user, enter);
}

// Shared by leaving and kicking; does nothing for an unknown lobby or a user who is not a member.
// The member is erased before the update is posted, so only those who remain receive it.
void StoreSocial::RemoveMember(uint64_t lobbyId, uint64_t member, uint64_t changer, uint32_t flags) {
    auto found = mLobbies.find(lobbyId);
    if (found == mLobbies.end()) return;
    std::vector<uint64_t>& members = found->second.members;
    auto at = std::find(members.begin(), members.end(), member);
    if (at == members.end()) return;
    members.erase(at);
    if (members.empty()) {
        // Erasing the lobby also destroys its chat and the vector that members refers to, so
        // nothing may touch either afterwards.
        mLobbies.erase(found);
        return;
    }
    StoreCallbackRecord update;
    update.id = StoreCallbackRecord::kLobbyChatUpdate;
    update.lobby = lobbyId;
    update.user = member;
    update.changer = changer;
    update.flags = flags;
    PostToMembers(found->second, update, 0);
}

void StoreSocial::LeaveLobby(uint64_t user, uint64_t lobby) {
    std::lock_guard lock(mLock);
    RemoveMember(lobby, user, user, StoreCallbackRecord::kLeft);
}

void StoreSocial::KickFromLobby(uint64_t changer, uint64_t lobbyId, uint64_t member) {
    std::lock_guard lock(mLock);
    auto found = mLobbies.find(lobbyId);
    if (found == mLobbies.end() || !HasMember(found->second.members, member)) return;
    StoreCallbackRecord kicked;
    kicked.id = StoreCallbackRecord::kLobbyKicked;
    kicked.lobby = lobbyId;
    kicked.changer = changer;
    // The member is told directly, because the update from RemoveMember no longer reaches them.
    PostLocked(member, kicked);
    RemoveMember(lobbyId, member, changer, StoreCallbackRecord::kKicked);
}

bool StoreSocial::InviteUserToLobby(uint64_t inviter, uint64_t lobbyId, uint64_t invitee, uint64_t gameId) {
    std::lock_guard lock(mLock);
    auto found = mLobbies.find(lobbyId);
    if (found == mLobbies.end() || invitee == 0 || !HasMember(found->second.members, inviter)) return false;
    StoreCallbackRecord invite;
    invite.id = StoreCallbackRecord::kLobbyInvite;
    invite.lobby = lobbyId;
    invite.user = inviter;
    invite.gameId = gameId;
    PostLocked(invitee, invite);
    return true;
}

void StoreSocial::AcceptInvitationInOverlay(uint64_t user, uint64_t lobby, uint64_t inviter) {
    StoreCallbackRecord request;
    request.id = StoreCallbackRecord::kGameLobbyJoinRequested;
    request.lobby = lobby;
    request.user = inviter;
    // Post takes the lock itself, so none is held here. The lobby is not looked up: if it is gone
    // by now, JoinLobby answers kEnterDoesntExist.
    Post(user, request);
}

int StoreSocial::GetNumLobbyMembers(uint64_t lobby) const {
    std::lock_guard lock(mLock);
    auto found = mLobbies.find(lobby);
    return found == mLobbies.end() ? 0 : static_cast<int>(found->second.members.size());
}

uint64_t StoreSocial::GetLobbyMemberByIndex(uint64_t lobby, int index) const {
    std::lock_guard lock(mLock);
    auto found = mLobbies.find(lobby);
    if (found == mLobbies.end() || index < 0 || static_cast<size_t>(index) >= found->second.members.size()) return 0;
    // Members stand in order of joining, and a removal shifts later ones down: when index 1
    // leaves, index 2 becomes 1. An index is therefore good only until the membership changes.
    return found->second.members[index];
}

bool StoreSocial::SendLobbyChatMsg(uint64_t sender, uint64_t lobbyId, const void* data, int length) {
    // 4096 bytes are accepted, 4097 refused.
    if (!data || length <= 0 || static_cast<size_t>(length) > kMaxChatMessage) return false;
    std::lock_guard lock(mLock);
    auto found = mLobbies.find(lobbyId);
    if (found == mLobbies.end() || !HasMember(found->second.members, sender)) return false;
    Lobby& lobby = found->second;
    lobby.chat.emplace_back(sender, std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
    StoreCallbackRecord message;
    message.id = StoreCallbackRecord::kLobbyChatMsg;
    message.lobby = lobbyId;
    message.user = sender;
    // The id is the entry's position, so the third message gets 2. Chat is only appended to, which
    // keeps ids valid as long as the lobby exists.
    message.chatId = static_cast<uint32_t>(lobby.chat.size() - 1);
    PostToMembers(lobby, message, 0);
    return true;
}

int StoreSocial::GetLobbyChatEntry(uint64_t lobbyId, uint32_t chatId, uint64_t* sender, void* buffer,
                                   int size) const {
    std::lock_guard lock(mLock);
    auto found = mLobbies.find(lobbyId);
    if (found == mLobbies.end() || chatId >= found->second.chat.size() || !buffer || size <= 0) return 0;
    const auto& [from, text] = found->second.chat[chatId];
    // A longer text is cut: 10 bytes into a buffer of 4 copies 4. No terminator is added, so the
    // caller must use the returned count.
    const size_t copied = std::min(text.size(), static_cast<size_t>(size));
    std::memcpy(buffer, text.data(), copied);
    if (sender) *sender = from;
    return static_cast<int>(copied);
}

void StoreSocial::SetLobbyGameServer(uint64_t setter, uint64_t lobbyId, uint32_t ip, uint16_t port, uint64_t server) {
    std::lock_guard lock(mLock);
    auto found = mLobbies.find(lobbyId);
    if (found == mLobbies.end() || !HasMember(found->second.members, setter)) return;
    StoreCallbackRecord created;
    created.id = StoreCallbackRecord::kLobbyGameCreated;
    created.lobby = lobbyId;
    created.ip = ip;
    created.port = port;
    created.server = server;
    // The server is only announced, not stored in the lobby, so the record goes to those who are
    // members at this moment.
    PostToMembers(found->second, created, 0);
}

size_t StoreSocial::GetLobbyCount() const {
    std::lock_guard lock(mLock);
    return mLobbies.size();
}

int StoreSocial::GetLobbyLimit(uint64_t lobby) const {
    std::lock_guard lock(mLock);
    auto found = mLobbies.find(lobby);
    // 0 can only mean no such lobby, since CreateLobby refuses limits below 1.
    return found == mLobbies.end() ? 0 : found->second.limit;
}
