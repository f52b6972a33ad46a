// TheNet's chat, announcements, dice and votes. Each method decides where it may act and hands the
// message to the network manager, which owns the wire forms and the receiving side. Methods that
// only a host may use return before reading their arguments anywhere else, so a client's script
// with bad arguments gets no error from them either.
#include <lua.hpp>

#include <string>

#include "networklib/replication/networkclientobject.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/networkowner.h"
#include "simlib/simulation.h"

bool NetworkLuaProxy::AcceptChatLine() {
    if (cNetworkManager::Get()->IsServer()) return true;
    return mChatLimiter.Accept(mSimulation->GetStaticTickTime().ticks);
}

namespace {

cNetworkManager& Net() { return *cNetworkManager::Get(); }

// The Entity handle at the index: the host's type error for anything else, "Bad argument
// supplied." for a handle whose object is gone.
EntityLuaProxy* CheckEntity(lua_State* L, int index) {
    EntityLuaProxy* proxy = LuaBinder<EntityLuaProxy>::Check(L, index);
    if (!proxy) luaL_error(L, "Bad argument supplied.");
    return proxy;
}

// The Network component of a live entity that is not on its way out; null otherwise.
NetworkOwner* LiveNetwork(EntityLuaProxy& proxy) {
    Entity* entity = proxy.IsValid() ? proxy.GetEntity() : nullptr;
    return entity && !entity->IsRetired() ? entity->GetNetworkOwner() : nullptr;
}

// The client object of the connection that owns the entity; null when there is none.
const cNetworkClientObject2* OwnerClient(EntityLuaProxy& proxy) {
    const NetworkOwner* network = LiveNetwork(proxy);
    return network ? Net().GetClientObjectByGUID(RakNet::RakNetGUID(network->GetOwner())) : nullptr;
}

// Say(text, whisper?, emote?)
int Say(NetworkLuaProxy& self, lua_State* L) {
    if (!self.AcceptChatLine()) return 0;
    const char* text = luaL_checkstring(L, 1);
    const bool whisper = luaL_optboolean(L, 2, 0) != 0;
    const bool emote = luaL_optboolean(L, 3, 0) != 0;
    // The host speaks as its own client object; a client's host names the client.
    Net().SendSay(text, whisper, emote, std::string());
    return 0;
}

// Talker(text, entity, duration?, number?, text2?) (host only)
int Talker(NetworkLuaProxy&, lua_State* L) {
    if (!Net().IsServer()) return 0;
    const char* text = luaL_checkstring(L, 1);
    EntityLuaProxy* proxy = CheckEntity(L, 2);
    const float duration = static_cast<float>(luaL_optnumber(L, 3, 0.0));
    const int32_t number = OptInt32(L, 4, 0);
    const char* second = luaL_optstring(L, 5, nullptr);
    if (const NetworkOwner* network = LiveNetwork(*proxy))
        Net().SendTalker(text, network->GetNetworkID(), duration, number, second);
    return 0;
}

// SystemMessage(text, thisWorldOnly?) (host only)
int SystemMessage(NetworkLuaProxy&, lua_State* L) {
    if (!Net().IsServer()) return 0;
    const char* text = luaL_checkstring(L, 1);
    const bool localOnly = luaL_optboolean(L, 2, 0) != 0;
    Net().SendSystemMessage(text, localOnly);
    return 0;
}

// Announce(text, entity?, excludeOwner?, category?, thisWorldOnly?) (host only)
int Announce(NetworkLuaProxy&, lua_State* L) {
    if (!Net().IsServer()) return 0;
    const char* text = luaL_checkstring(L, 1);
    uint32_t colour = 0;
    bool coloured = false;
    RakNet::RakNetGUID excluded = RakNet::UNASSIGNED_RAKNET_GUID;
    if (lua_type(L, 2) == LUA_TUSERDATA) {
        EntityLuaProxy* proxy = CheckEntity(L, 2);
        const bool excludeOwner = luaL_optboolean(L, 3, 0) != 0;
        if (const cNetworkClientObject2* owner = OwnerClient(*proxy)) {
            colour = owner->GetListing().GetColour();
            coloured = true;
            if (excludeOwner) excluded = owner->GetOwner();
        }
    }
    const char* category = lua_type(L, 4) == LUA_TSTRING ? lua_tostring(L, 4) : "";
    const bool localOnly = luaL_optboolean(L, 5, 0) != 0;
    Net().SendAnnouncement(text, coloured ? &colour : nullptr, excluded, category, localOnly);
    return 0;
}

// The owner colour of the entity at argument 2 for a death or resurrect line; false when the line
// is empty or the entity has no owner here.
bool ColourOfAnnounced(lua_State* L, const char* text, uint32_t& colour) {
    if (!*text || lua_type(L, 2) != LUA_TUSERDATA) return false;
    const cNetworkClientObject2* owner = OwnerClient(*CheckEntity(L, 2));
    if (!owner) return false;
    colour = owner->GetListing().GetColour();
    return true;
}

// AnnounceDeath(text, entity) (host only)
int AnnounceDeath(NetworkLuaProxy&, lua_State* L) {
    if (!Net().IsServer()) return 0;
    const char* text = luaL_checkstring(L, 1);
    uint32_t colour = 0;
    if (ColourOfAnnounced(L, text, colour)) Net().SendDeathAnnouncement(text, colour);
    return 0;
}

// AnnounceResurrect(text, entity) (host only)
int AnnounceResurrect(NetworkLuaProxy&, lua_State* L) {
    if (!Net().IsServer()) return 0;
    const char* text = luaL_checkstring(L, 1);
    uint32_t colour = 0;
    if (ColourOfAnnounced(L, text, colour)) Net().SendResurrectAnnouncement(text, colour);
    return 0;
}

// DiceRoll(sides, count?) (only with a local player)
int DiceRoll(NetworkLuaProxy&, lua_State* L) {
    if (!Net().GetLocalPlayerEntity()) return 0;
    const int64_t sides = CheckInt64(L, 1);
    const int64_t count = OptInt64(L, 2, 1);
    const uint16_t dice = sides <= 0 ? 100 : sides > cNetworkManager::kMaxDiceSides ? cNetworkManager::kMaxDiceSides
                                                                                    : static_cast<uint16_t>(sides);
    const uint8_t rolls = count <= 0                               ? 1
                          : count >= cNetworkManager::kMaxDiceCount ? cNetworkManager::kMaxDiceCount
                                                                    : static_cast<uint8_t>(count);
    Net().SendDiceRoll(dice, rolls);
    return 0;
}

// StartVote(commandId, targetUserId?)
int StartVote(NetworkLuaProxy&, lua_State* L) {
    const uint32_t command = CheckBits32(L, 1);
    const char* target = luaL_optstring(L, 2, "");
    Net().SendStartVote(command, target);
    return 0;
}

// StopVote()
int StopVote(NetworkLuaProxy&, lua_State*) {
    Net().SendStopVote();
    return 0;
}

// Vote(selection)
int Vote(NetworkLuaProxy&, lua_State* L) {
    Net().SendVote(static_cast<uint8_t>(CheckBits32(L, 1)));
    return 0;
}

// AnnounceVoteResult(commandId, targetUserId?, passed) (host only)
int AnnounceVoteResult(NetworkLuaProxy&, lua_State* L) {
    if (!Net().IsServer()) return 0;
    const uint32_t command = CheckBits32(L, 1);
    const char* target = luaL_optstring(L, 2, "");
    const bool passed = CheckBoolean(L, 3);
    if (passed)
        Net().SendVotePassed(command, target);
    else
        Net().SendVoteFailed(command, target);
    return 0;
}

constexpr NetworkLuaProxy::Method kChatMethods[] = {
    {"Say", &Say},
    {"Talker", &Talker},
    {"SystemMessage", &SystemMessage},
    {"Announce", &Announce},
    {"AnnounceDeath", &AnnounceDeath},
    {"AnnounceResurrect", &AnnounceResurrect},
    {"DiceRoll", &DiceRoll},
    {"StartVote", &StartVote},
    {"StopVote", &StopVote},
    {"Vote", &Vote},
    {"AnnounceVoteResult", &AnnounceVoteResult},
};

}  // namespace

std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::ChatMethods() { return kChatMethods; }
