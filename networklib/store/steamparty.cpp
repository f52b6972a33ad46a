/*
 * Keeps the local user's party on a store lobby, with two members as its state: mLobby holds the
 * lobby's id (0 for none), and mPublished holds the id last announced to friends. Script calls
 * start requests to the store, and the registered callbacks change the state when the answers
 * arrive. Between the creation of a lobby and the entry of a second member only mLobby is set, and
 * IsInParty stays false until Publish fills mPublished. Leaving or being removed resets mLobby
 * first, then the presence, the queued invites and the chat history, and tells the scripts last.
 */
#include "networklib/store/steamparty.h"

#include <arpa/inet.h>
#include <lua.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "platform/store/storeuser.h"
#include "systemlib/storeplatform.h"

namespace {

// The %llu format needs exactly unsigned long long, while uint64_t is unsigned long on some
// platforms.
unsigned long long U64(uint64_t value) { return static_cast<unsigned long long>(value); }

// A whole unsigned decimal; 0 for anything else.
uint64_t ParseDecimal(const std::string& text) {
    // strtoull alone would skip leading blanks, accept a sign and stop at the first odd character:
    // "-1" would wrap to the largest value and "12ab" would give 12. Both give 0 here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // turn a good number into 0. 18446744073709551616, one above the 64-bit range, does set it and
    // gives 0.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

// Having the game open is not enough: without both a server address and a port the friend does not
// count as playing on a server.
bool PlaysThisProductOnServer(const StoreGamePlayed& game) {
    return IsGameOfApp(game.gameId, kStoreAppId) && game.ip != 0 && game.port != 0;
}

}  // namespace

// Without a given user the process's one is taken, and the cast gives null when that is another
// kind of store user. No callback is registered then and mLobby stays 0, which is why the handlers
// use mUser without checking it.
SteamParty::SteamParty(StoreUserSession* user, cNetworkManager* network)
    : mUser(user ? user : dynamic_cast<StoreUserSession*>(GetStoreUser())), mNetwork(network) {
    if (!mUser) return;
    using Record = StoreCallbackRecord;
    // The registered function holds a raw pointer to this object, so the registration must not
    // outlive it; the destructor removes it.
    const auto bind = [this](int32_t id, void (SteamParty::*handler)(const Record&)) {
        mUser->RegisterCallback(id, [this, handler](const Record& record) { (this->*handler)(record); });
    };
    bind(Record::kLobbyCreated, &SteamParty::OnLobbyCreated);
    bind(Record::kLobbyEnter, &SteamParty::OnLobbyEnter);
    bind(Record::kLobbyInvite, &SteamParty::OnLobbyInvite);
    bind(Record::kLobbyKicked, &SteamParty::OnLobbyKicked);
    bind(Record::kLobbyChatUpdate, &SteamParty::OnLobbyChatUpdate);
    bind(Record::kGameLobbyJoinRequested, &SteamParty::OnJoinRequested);
    bind(Record::kLobbyGameCreated, &SteamParty::OnLobbyGameCreated);
    bind(Record::kLobbyChatMsg, &SteamParty::OnLobbyChatMsg);
}

SteamParty::~SteamParty() {
    if (!mUser) return;
    // This list must match the ids bound in the constructor: one left out would keep a callback
    // that calls into a destroyed object.
    for (int32_t id : {StoreCallbackRecord::kLobbyCreated, StoreCallbackRecord::kLobbyEnter,
                       StoreCallbackRecord::kLobbyInvite, StoreCallbackRecord::kLobbyKicked,
                       StoreCallbackRecord::kLobbyChatUpdate, StoreCallbackRecord::kGameLobbyJoinRequested,
                       StoreCallbackRecord::kLobbyGameCreated, StoreCallbackRecord::kLobbyChatMsg})
        mUser->UnregisterCallback(id);
}

// Already true for a creator who is still alone; IsInParty asks for a published party as well.
bool SteamParty::InLobby() const { return IsStoreLobbyId(mLobby); }

// A caller that was set replaces the network manager, and with neither the event is dropped. Some
// pushers capture the handler's locals by reference, so the receiver must run them during the call
// and not keep them.
void SteamParty::Event(const char* name, const std::function<int(lua_State*)>& pushArgs) {
    if (mCallEvent)
        mCallEvent(name, pushArgs);
    else if (mNetwork)
        mNetwork->CallScriptEvent(name, pushArgs);
}

// Brings the presence in line with mLobby, so it has to run after mLobby changes. mPublished
// remembers what was last set, which spares the store repeated calls and also marks the party as
// joined.
void SteamParty::Publish() {
    if (!mUser) return;
    if (InLobby()) {
        const std::string value = std::to_string(mLobby);
        if (value == mPublished) return;
        mPublished = value;
        mUser->SetRichPresence("party", value);
    } else if (!mPublished.empty()) {
        mPublished.clear();
        mUser->SetRichPresence("party", std::string());
    }
}

void SteamParty::ClearPendingInvites() {
    if (mPendingInvites.empty()) return;
    NET_LOG("[Steam] Clearing %llu pending invite(s)", U64(mPendingInvites.size()));
    mPendingInvites.clear();
}

// With 2 members the party stays and the answer is false; with 1 or 0 it is left. After true,
// mLobby is 0 and the left event has been sent, so callers must not go on working with the old
// lobby.
bool SteamParty::LeaveWhenAlone() {
    const int members = mUser ? mUser->GetNumLobbyMembers(mLobby) : 0;
    if (members > 1) return false;
    NET_LOG("[Steam] Party '%llu' only has %i member(s) remaining", U64(mLobby), members);
    LeaveParty();
    return true;
}

void SteamParty::InviteToParty(const NetID& member) {
    if (!mUser) return;
    if (member.GetKind() != NetID::STEAM) {
        NET_LOG("[Steam] Failed to invite non-Steam member '%s' to party", member.ToString().c_str());
        return;
    }
    const uint64_t storeId = member.GetSteamID();
    if (storeId == mUser->GetUserId()) {
        NET_LOG("[Steam] Failed to invite self to party");
        return;
    }
    const std::string name = mUser->GetFriendPersonaName(storeId);
    // Judged by the friend's presence, so it also covers parties this user has no part in. An
    // invite that waited in the queue passes through this check again when it is sent.
    if (IsInAnyParty(member)) {
        NET_LOG("[Steam] Failed to invite %s to party: Already in party", name.c_str());
        return;
    }
    if (!InLobby()) {
        // Invites already queued mean that a lobby was requested and its answer is still due. The
        // first invite takes the queue from 0 to 1 and requests the lobby; a second one only takes
        // it to 2 and waits for the same lobby.
        const bool creating = !mPendingInvites.empty();
        mPendingInvites.push_back(member);
        if (!creating) CreateParty();
        return;
    }
    if (mUser->InviteUserToLobby(mLobby, storeId))
        NET_LOG("[Steam] Inviting %s to party '%llu'", name.c_str(), U64(mLobby));
    else
        NET_LOG("[Steam] Failed to invite %s to party '%llu'", name.c_str(), U64(mLobby));
}

// Wants exactly one queued invite, the one that caused the call, so InviteToParty must queue
// before calling. The store user was checked there too. The answer arrives in OnLobbyCreated.
void SteamParty::CreateParty() {
    if (InLobby()) {
        NET_LOG("[Steam] Failed to create party: Already in party '%llu'", U64(mLobby));
    } else if (mPendingInvites.size() == 1) {
        NET_LOG("[Steam] Creating party...");
        mUser->CreateLobby(kMaxMembers);
    } else {
        NET_LOG("[Steam] Failed to create party: %llu pending invite(s)", U64(mPendingInvites.size()));
    }
}

void SteamParty::OnLobbyCreated(const StoreCallbackRecord& record) {
    if (record.result != 1 || record.lobby == 0) {
        NET_LOG("[Steam] Failed to create party");
        // Emptying the queue also lets the next invite request a lobby again, since a queue with
        // entries reads as a request under way.
        ClearPendingInvites();
        return;
    }
    if (InLobby()) {
        NET_LOG("[Steam] Warning: Creating party '%llu' when already in party '%llu'", U64(record.lobby),
                U64(mLobby));
        // Must come before mLobby is overwritten, because LeaveParty takes the lobby to leave from
        // there.
        LeaveParty();
    }
    // Nothing is published and no event is sent yet: the creator is alone, and the queued invites
    // wait for OnLobbyEnter.
    mLobby = record.lobby;
    NET_LOG("[Steam] Created party '%llu'", U64(mLobby));
}

// Tells the creator from a joiner by whether mLobby already holds this lobby. For a creator,
// OnLobbyCreated must therefore run first: otherwise the entry would be taken for a joiner's, and
// LeaveWhenAlone would give up the new lobby with its single member.
void SteamParty::OnLobbyEnter(const StoreCallbackRecord& record) {
    if (record.lobby == 0 || record.result != StoreCallbackRecord::kEnterSuccess) {
        NET_LOG("[Steam] Failed to join party '%llu'", U64(record.lobby));
        if (InLobby() && record.lobby == mLobby) LeaveParty();
        return;
    }
    if (record.lobby == mLobby) {
        // The creator: the friends are invited now, and it is joined once one of them enters.
        NET_LOG("[Steam] Joined party '%llu'", U64(mLobby));
        while (!mPendingInvites.empty()) {
            // A copy, because pop_back destroys the element. The loop ends because InviteToParty,
            // once there is a lobby, sends the invite instead of queueing it again.
            const NetID member = mPendingInvites.back();
            mPendingInvites.pop_back();
            InviteToParty(member);
        }
        return;
    }
    if (InLobby()) {
        NET_LOG("[Steam] Warning: Joining party '%llu' when already in party '%llu'", U64(record.lobby),
                U64(mLobby));
        LeaveParty();
    }
    mLobby = record.lobby;
    NET_LOG("[Steam] Joined party '%llu'", U64(mLobby));
    // Everybody else may have gone between the invitation and the entry; such a party is given up
    // before it is announced.
    if (LeaveWhenAlone()) return;
    Publish();
    // Cleared before the event, so that scripts reacting to it find no lines of an earlier party.
    mChatHistory.clear();
    Event("Networking_JoinedParty");
}

void SteamParty::OnLobbyChatUpdate(const StoreCallbackRecord& record) {
    if (!InLobby() || record.lobby != mLobby) return;
    if (mPublished.empty()) NET_LOG("[Steam] Joined party '%llu'", U64(mLobby));
    const std::string member = mUser->GetFriendPersonaName(record.user);
    const std::string changer = mUser->GetFriendPersonaName(record.changer);
    // The flags are bits and more than one may be set. The chain logs one reason, and a ban or
    // kick takes precedence over plain leaving.
    if (record.flags & StoreCallbackRecord::kBanned)
        NET_LOG("[Steam] %s was banned by %s from party '%llu'", member.c_str(), changer.c_str(), U64(mLobby));
    else if (record.flags & StoreCallbackRecord::kKicked)
        NET_LOG("[Steam] %s was kicked by %s from party '%llu'", member.c_str(), changer.c_str(), U64(mLobby));
    else if (record.flags & (StoreCallbackRecord::kLeft | StoreCallbackRecord::kDisconnected))
        NET_LOG("[Steam] %s has left party '%llu'", member.c_str(), U64(mLobby));
    else if (record.flags & StoreCallbackRecord::kEntered)
        NET_LOG("[Steam] %s has joined party '%llu'", member.c_str(), U64(mLobby));
    // When one of two members goes, the count is 1 and the party ends here with the left event
    // instead of a changed event.
    if (LeaveWhenAlone()) return;
    // An unpublished lobby that has passed the check above is the creator's with its first other
    // member: this is the moment the creator's party counts as joined.
    if (mPublished.empty()) {
        Publish();
        mChatHistory.clear();
        Event("Networking_JoinedParty");
    } else {
        Event("Networking_PartyChanged");
    }
}

void SteamParty::JoinParty(const std::string& partyId) {
    if (!mUser) return;
    // Text that is no decimal number gives 0, which equals mLobby while there is no lobby, so
    // nothing is requested then.
    const uint64_t requested = ParseDecimal(partyId);
    if (requested == mLobby) return;
    // A lobby nobody else has entered is given up for the requested one; with two or more members
    // the request is refused. mLobby changes only when OnLobbyEnter reports the entry.
    if (InLobby() && !LeaveWhenAlone()) {
        NET_LOG("[Steam] Failed to join party '%llu': Already in party '%llu'", U64(requested), U64(mLobby));
        return;
    }
    mUser->JoinLobby(requested);
}

void SteamParty::OnLobbyInvite(const StoreCallbackRecord& record) {
    if (!IsGameOfApp(record.gameId, kStoreAppId)) return;
    if (record.lobby == 0 || record.lobby == mLobby) return;
    const std::string inviter = mUser->GetFriendPersonaName(record.user);
    // A creator still waiting alone does hear of invitations, because JoinParty can give up that
    // lobby.
    if (InLobby() && !mPublished.empty()) {
        NET_LOG("[Steam] Ignoring %s's invitation to join party '%llu'", inviter.c_str(), U64(record.lobby));
        return;
    }
    NET_LOG("[Steam] %s has invited you to join party '%llu'", inviter.c_str(), U64(record.lobby));
    // Passed as text because a Lua number held as a double cannot keep every 64-bit id:
    // 9007199254740993 would become 9007199254740992. JoinParty takes the same text back.
    const std::string party = std::to_string(record.lobby);
    Event("Networking_PartyInvite", [&](lua_State* L) {
        lua_pushlstring(L, inviter.data(), inviter.size());
        lua_pushlstring(L, party.data(), party.size());
        return 2;
    });
}

void SteamParty::OnJoinRequested(const StoreCallbackRecord& record) {
    if (!IsStoreLobbyId(record.lobby) || record.lobby == mLobby) return;
    NET_LOG("[Steam] Attempting to join %s's party...", mUser->GetFriendPersonaName(record.user).c_str());
    // The same rule as in JoinParty: a lobby with no other member makes way, a real party does
    // not.
    if (!InLobby() || LeaveWhenAlone())
        mUser->JoinLobby(record.lobby);
    else
        NET_LOG("[Steam] Failed to join party '%llu': Already in party '%llu'", U64(record.lobby), U64(mLobby));
}

void SteamParty::OnLobbyKicked(const StoreCallbackRecord& record) {
    if (!InLobby() || record.lobby != mLobby) return;
    NET_LOG("[Steam] Removed from party '%llu'", U64(mLobby));
    // The store has already removed the user, so no LeaveLobby follows. The id is reset before
    // Publish, which reads it to decide that the presence must be cleared.
    mLobby = 0;
    Publish();
    ClearPendingInvites();
    mChatHistory.clear();
    Event("Networking_LeftParty");
}

void SteamParty::LeaveParty() {
    if (!mUser) return;
    if (InLobby()) {
        // Needs the id, so it comes before the reset.
        mUser->LeaveLobby(mLobby);
        NET_LOG("[Steam] Leaving party '%llu'", U64(mLobby));
        mLobby = 0;
        Publish();
        ClearPendingInvites();
        mChatHistory.clear();
        // Sent last, so a script that asks for the party or starts a new one from this event meets
        // a finished reset.
        Event("Networking_LeftParty");
        return;
    }
    NET_LOG("[Steam] Failed to leave party: Not in party");
    // There may still be queued invites for a lobby that is being created; they are dropped too,
    // without an event.
    mLobby = 0;
    Publish();
    ClearPendingInvites();
}

void SteamParty::SetPartyServer(const std::string& address, uint16_t port) {
    if (!mUser) return;
    if (!InLobby()) {
        NET_LOG("[Steam] Failed to set party server %s|%hu: Not in party", address.c_str(), port);
        return;
    }
    NET_LOG("[Steam] Setting party server %s|%hu", address.c_str(), port);
    in_addr parsed{};
    const uint32_t ip = ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 ? ntohl(parsed.s_addr) : 0;
    mUser->SetLobbyGameServer(mLobby, ip, port, 0);
}

void SteamParty::OnLobbyGameCreated(const StoreCallbackRecord& record) {
    if (!InLobby() || record.lobby != mLobby || record.ip == 0 || record.port == 0) return;
    in_addr address{};
    // Back to network byte order, the reverse of SetPartyServer, as inet_ntop expects it.
    address.s_addr = htonl(record.ip);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    const uint16_t port = record.port;
    Event("Networking_PartyServer", [&](lua_State* L) {
        lua_pushstring(L, text);
        lua_pushnumber(L, port);
        return 2;
    });
}

void SteamParty::PartyChat(const std::string& text) {
    if (!mUser) return;
    if (!InLobby()) {
        NET_LOG("[Steam] Failed to send party message: Not in party");
        return;
    }
    // The terminating zero is sent too: "hi" goes out as 3 bytes. PartyChat adds nothing to the
    // history; OnLobbyChatMsg does that.
    mUser->SendLobbyChatMsg(mLobby, text.c_str(), static_cast<int>(text.size() + 1));
}

void SteamParty::OnLobbyChatMsg(const StoreCallbackRecord& record) {
    if (!InLobby() || record.lobby != mLobby) return;
    uint64_t sender = 0;
    const int read = mUser->GetLobbyChatEntry(mLobby, record.chatId, &sender, mChatBuffer, kChatBufferSize);
    if (read <= 0) return;
    // A longer message is cut to the buffer's 255 characters; the text ends at the first zero.
    const size_t limit = std::min<size_t>(static_cast<size_t>(read), kChatBufferSize - 1);
    ChatEntry entry;
    entry.netid = MakeStoreNetID(sender);
    entry.name = mUser->GetFriendPersonaName(sender);
    // For "hi" read is 3, the limit 3 and the length 2. The limit matters because the buffer is
    // reused: text without a zero would otherwise run on into bytes of an earlier message.
    entry.message.assign(mChatBuffer, strnlen(mChatBuffer, limit));
    NET_LOG("[Party] (%s) %s: %s", entry.netid.ToString().c_str(), entry.name.c_str(), entry.message.c_str());
    // Makes room first, so the history never exceeds kMaxChatHistory entries and the oldest line
    // goes.
    if (mChatHistory.size() >= kMaxChatHistory) mChatHistory.erase(mChatHistory.begin());
    mChatHistory.push_back(entry);
    Event("Networking_PartyChat", [&](lua_State* L) {
        entry.PushToLua(L);
        return 1;
    });
}

bool SteamParty::IsInParty() const { return !mPublished.empty() && InLobby(); }

// Any text under the key counts, whatever it holds. A person who is not on Steam is in no party.
bool SteamParty::IsInAnyParty(const NetID& person) const {
    return mUser && person.GetKind() == NetID::STEAM &&
           !mUser->GetFriendRichPresence(person.GetSteamID(), "party").empty();
}

bool SteamParty::IsInMyParty(const NetID& person) const {
    if (!mUser || person.GetKind() != NetID::STEAM) return false;
    const uint64_t party = ParseDecimal(mUser->GetFriendRichPresence(person.GetSteamID(), "party"));
    // Both sides are 0 when the friend announces no party and this user has no lobby; without the
    // first test those two would count as sharing one.
    return party != 0 && party == mLobby;
}

// mUser needs no check here: Publish fills mPublished only when there is a store user.
int SteamParty::GetPartyMemberCount() const { return IsInParty() ? mUser->GetNumLobbyMembers(mLobby) : 0; }

// Appends to the caller's list without clearing it, and adds nothing before the party is joined.
void SteamParty::GetPartyMembers(std::vector<cFriendEntry>& entries) const {
    if (!IsInParty()) return;
    const bool session = mNetwork && mNetwork->IsNetworkSessionActive();
    const uint64_t self = mUser->GetUserId();
    const int count = mUser->GetNumLobbyMembers(mLobby);
    for (int i = 0; i < count; ++i) {
        const uint64_t member = mUser->GetLobbyMemberByIndex(mLobby, i);
        cFriendEntry row;
        row.name = mUser->GetFriendPersonaName(member);
        row.netid = MakeStoreNetID(member);
        row.myself = member == self;
        row.inparty = row.myparty = true;
        // During a session the user and each member with a client object are in this very game.
        // Other members are judged by what the store reports, which can set ingame but not mygame.
        if (session && (row.myself || mNetwork->GetClientObjectByNetID(row.netid))) {
            row.ingame = row.mygame = true;
        } else {
            StoreGamePlayed game;
            row.ingame = !row.myself && mUser->GetFriendGamePlayed(member, game) && PlaysThisProductOnServer(game);
        }
        entries.push_back(std::move(row));
    }
}

std::unique_ptr<Party> CreateParty(bool dedicated, cNetworkManager* network) {
    if (dedicated) return std::make_unique<Party>();
    // The null user makes the constructor take the process's store user.
    return std::make_unique<SteamParty>(nullptr, network);
}
