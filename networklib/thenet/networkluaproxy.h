#pragma once
// TheNet: the script object through which the game scripts reach the network manager. Its class
// "NetworkProxy" has no constructor; the one object is made with the simulation's script classes
// (Install) and lives as long as the script state holds it. Its methods forward to the network
// manager; it turns the game's network-disconnect, player-left and pop-up events (7, 8, 12) into
// the script calls OnNetworkDisconnect(reason, reset, keep, details), OnPlayerLeave(guid,
// announced) and OnPushPopupDialog(text).
#include <cstddef>
#include <cstdint>
#include <span>

#include "networklib/chatlimiter.h"
#include "networklib/thenet/sessionscript.h"
#include "simlib/luabinder.h"
#include "util/event.h"

class Simulation;

class NetworkLuaProxy : public cEventListener {
public:
    static constexpr const char* className = "NetworkProxy";
    using Method = LuaBinderMethod<NetworkLuaProxy>;
    static std::span<const Method> Methods();
    // The session and snapshot methods (networklib/thenet/networkluaproxy_sessions.cpp and
    // networkluaproxy_snapshots.cpp), part of Methods().
    static std::span<const Method> SessionMethods();
    static std::span<const Method> SnapshotMethods();
    // The remote calls and player requests (networklib/thenet/networkluaproxy_rpc.cpp), part of Methods().
    static std::span<const Method> RPCMethods();
    // The network state, pause and platform-query methods (networklib/thenet/networkluaproxy_state.cpp).
    static std::span<const Method> StateMethods();
    // Kicks, bans, the permission lists and the admin questions (networkluaproxy_admin.cpp).
    static std::span<const Method> AdminMethods();
    // The server browser and the listings' fields (networkluaproxy_listings.cpp).
    static std::span<const Method> ListingMethods();
    // Chat, announcements, dice and votes (networkluaproxy_chat.cpp).
    static std::span<const Method> ChatMethods();
    // Party, friends and the store's answers (networkluaproxy_social.cpp).
    static std::span<const Method> SocialMethods();
    // A method's place in the binding table (networklib/thenet/networkluaproxy_order.cpp); names the
    // table does not list come after all others.
    static size_t TablePosition(const char* name);

    // Registers "NetworkProxy" and makes the global TheNet for the simulation's state. The
    // process's network manager must exist.
    static void Install(Simulation* sim);

    explicit NetworkLuaProxy(Simulation* sim);
    ~NetworkLuaProxy() override;

    bool HandleEvent(const cEvent& event) override;
    Simulation* GetSimulation() const { return mSimulation; }
    // Lets a client's chat line through the limiter at the simulation's current tick; a host's
    // lines always pass.
    bool AcceptChatLine();
    ChatLimiter& GetChatLimiter() { return mChatLimiter; }
    // The callbacks of world snapshots, and of world saves' ends, that wait in the shard's archive.
    SessionScript::WaitingCallbacks& GetWaitingSnapshots() { return mWaitingSnapshots; }

private:
    Simulation* mSimulation;
    ChatLimiter mChatLimiter;
    SessionScript::WaitingCallbacks mWaitingSnapshots;
};
