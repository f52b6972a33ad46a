// The scripts' remote calls (senders, handlers and the unpackers of what arrives) and a client's
// requests for its player: spawn, lobby character and resume, and the host's answers to them.
#include <algorithm>
#include <cstring>
#include <lua.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "networklib/inventory/inventorymanager.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/messages/playerrequests.h"
#include "networklib/messages/rpcvalues.h"
#include "networklib/saves/sessionfolders.h"
#include "networklib/saves/sessionsnapshots.h"
#include "networklib/saves/usersessionserializer.h"
#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/entityreplication.h"
#include "simlib/luaargs.h"
#include "simlib/networkowner.h"
#include "simlib/recordedmaps.h"
#include "simlib/simulation.h"
#include "systemlib/logtext.h"
#include "systemlib/persistentstorage.h"
#include "transport/bitstream.h"
#include "transport/packet.h"
#include "transport/rakpeer.h"
#include "util/hashedstring.h"
#include "util/numberutil.h"
#include "util/stringutil.h"

namespace {

#define RPC_LOG(...) PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, __VA_ARGS__)

using Channel = cNetworkMessageChannel;

// A player request that was refused or could not be read.
void RequestError(const char* text) { PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "%s", text); }

// Seven bits hold codes 0 to 127, which is why CallHead::Read refuses a code whose bit 7 is set.
// Sender and receiver both take the width from here, so changing it changes the message format.
constexpr unsigned kCodeBits = 7;
// Six bits count up to 63, the same figure as kMaxShardReceivers below; the two must change
// together, or a full list would be written with a wrong count.
constexpr unsigned kReceiverCountBits = 6;
constexpr int kMaxShardReceivers = 63;
// The most values a call to a server or to another world hands to its script handler. The handlers
// decode no more than this and DecodeLuaRPCArgs cuts the count to it; calls to a client are not
// held to it.
constexpr int kMaxCallValues = 50;
// Room the unpackers keep on the script stack beyond the values they push.
constexpr int64_t kStackHeadroom = 20;
// Stands in when the ownership check fails for a new spawn or a seamless replacement. A resumed
// player gets no such replacement: its resume fails instead.
constexpr const char* kDefaultCharacter = "zezeva";

// A message carries the hash and not the name, so a hash is usable only where KnownNameText can
// turn it back into text.
bool IsKnownHash(uint32_t hash) { return KnownNameText(hash) != nullptr; }

// Only the low byte of the value is passed on, so bits must not exceed 8 and the caller has to
// make sure that the value fits the width.
void WriteBitsOf(RakNet::BitStream& out, uint32_t value, unsigned bits) {
    const auto byte = static_cast<unsigned char>(value);
    out.WriteBits(&byte, bits);
}

// Counterpart of WriteBitsOf, with the same limit of 8 bits. When the stream runs short, value
// keeps what the caller had in it.
bool ReadBitsOf(RakNet::BitStream& in, unsigned bits, uint32_t& value) {
    unsigned char byte = 0;
    if (!in.ReadBits(&byte, bits)) return false;
    value = byte;
    return true;
}

// The head every script call starts with: the tick parity, the namespace (mod form) and the code.
struct CallHead {
    // Filled in by StartCall from the channel, not from the script's arguments.
    bool parity = false;
    bool mod = false;
    // Stays 0 in the form without a namespace, where Write leaves it out of the message
    // altogether.
    uint32_t space = 0;
    uint32_t code = 0;
    // Read moves this past what it consumed. A mod call has its namespace at 1 and its code at 2,
    // so next ends at 3; a plain call has its code at 1 and ends at 2.
    int next = 1;  // the first argument after the code

    // Reads [namespace,] code from the stack; false (logged) when either is refused. A code is
    // taken by its low byte, whose bit 7 (a missing code included) refuses it.
    bool Read(lua_State* L) {
        if (mod) {
            // A missing namespace is hashed as an empty text, while a value that is neither a
            // string nor a number raises a script error from luaL_optstring.
            space = HashStringNoCase(luaL_optstring(L, next++, ""));
            // Refused here when this side cannot name the hash itself, since the receiver's
            // PushNamespace would have to look up the same hash and drop the call.
            if (space == 0 || !IsKnownHash(space)) {
                RPC_LOG("Error encoding lua RPC mod namespace");
                return false;
            }
        }
        // The default of 255 has bit 7 set, so a missing code fails the test below. A code of 300
        // keeps its low byte 44 and passes as 44; 200 is 0xC8 and is refused; -1 becomes 0xFF and
        // is refused too.
        code = static_cast<uint8_t>(SaturatingCast<int64_t>(luaL_optnumber(L, next++, 255)));
        if (code & 0x80) {
            RPC_LOG("Error encoding lua RPC code");
            return false;
        }
        return true;
    }
    // The handlers read these fields back in exactly this order. The mod flag itself is not sent:
    // the slot the message travels on tells the two forms apart.
    void Write(RakNet::BitStream& out) const {
        out.Write(parity);
        if (mod) out.Write(space);
        WriteBitsOf(out, code, kCodeBits);
    }
};

// Without a simulation the tick counts as 0, so a parity can still be worked out.
uint32_t TickOf(const Simulation* sim) { return sim ? sim->GetUpdateTickTime().ticks : 0; }

// Starts a script call in the channel's scratch stream, its tick parity set and its head read from
// the stack; null (logged) when the head is refused.
RakNet::BitStream* StartCall(Channel& channel, const Simulation* sim, lua_State* L, CallHead& head) {
    // The scratch stream is shared by the senders, so it is reset before use as well as after.
    // Bits left by a call that a script error cut short would otherwise lead the next message.
    RakNet::BitStream& out = channel.Scratch();
    out.Reset();
    head.parity = channel.TickParity(TickOf(sim));
    return head.Read(L) ? &out : nullptr;
}

// The client targets of a script call: calls visit(guid) for each, in order. nil names every
// client object; a string one user id; a table its string values; unknown user ids are skipped.
template <class Visit>
void ForEachClientTarget(const cNetworkManager& net, lua_State* L, int index, Visit&& visit) {
    // The strict type test keeps numbers out: lua_tostring would accept one and turn it into a
    // string in place on the stack.
    const auto byUserId = [&](int at) {
        if (lua_type(L, at) != LUA_TSTRING) return;
        if (const cNetworkClientObject2* client = net.GetClientObjectByUserID(lua_tostring(L, at)))
            visit(client->GetOwner());
    };
    switch (lua_type(L, index)) {
        case LUA_TNIL:
            // This walks the live container, so visit must not add or remove client objects.
            // EncodeRPCToClient therefore only collects guids here and sends afterwards.
            for (const auto& [guid, client] : net.GetClientObjects()) visit(guid);
            break;
        case LUA_TSTRING:
            byUserId(index);
            break;
        case LUA_TTABLE:
            // The list ends at its first nil, so with {"a", nil, "b"} the third entry is not
            // reached. An entry of another type is skipped without ending the list.
            for (int i = 1;; ++i) {
                lua_rawgeti(L, index, i);
                if (lua_isnil(L, -1)) {
                    lua_pop(L, 1);
                    break;
                }
                // The entry just read is on top of the stack, and its absolute index is passed so
                // that it stays right whatever byUserId pushes.
                byUserId(lua_gettop(L));
                lua_pop(L, 1);
            }
            break;
        default:
            break;
    }
}

// A world id named by a number or numeric text; false for anything else.
bool ShardIdOf(lua_State* L, int index, uint32_t& id) {
    const int type = lua_type(L, index);
    if (type != LUA_TNUMBER && type != LUA_TSTRING) return false;
    // Numeric text such as "12" is accepted and "abc" is not. Without this test lua_tonumber would
    // turn "abc" into 0, which would then be looked up as a world id.
    if (type == LUA_TSTRING && !lua_isnumber(L, index)) return false;
    id = ToBits32(lua_tonumber(L, index));
    return true;
}

// The ordered set of receiver worlds, without allocation (a script error may unwind past it).
struct ShardReceivers {
    // One slot more than the limit. The 64th id is still stored and shows up as a count above
    // kMaxShardReceivers, which EncodeRPCToShard refuses; a 65th sets overflow instead of writing
    // past the array.
    uint32_t ids[kMaxShardReceivers + 1];
    int count = 0;
    bool overflow = false;

    // Keeps the ids ascending and without duplicates. With {2, 5, 9}, adding 5 stops at index 1
    // and changes nothing; adding 7 stops at index 2, moves 9 to index 3 and stores 7 in its
    // place.
    void Add(uint32_t id) {
        int at = 0;
        while (at < count && ids[at] < id) ++at;
        if (at < count && ids[at] == id) return;
        if (count > kMaxShardReceivers) {
            overflow = true;
            return;
        }
        // Runs from the end downwards so that each id is copied before its slot is overwritten.
        for (int i = count; i > at; --i) ids[i] = ids[i - 1];
        ids[at] = id;
        ++count;
    }
};

// Pushes Ents[guid] of a live entity the context's rule accepts.
struct EntityRule {
    Simulation* sim;
    RakNet::RakNetGUID relevantTo;  // unassigned: any live entity
};

// Callback that ReadRPCValues is given for the entities named in a call. It pushes exactly one
// value when it returns true and nothing when it returns false.
bool ResolveEntity(void* context, lua_State* L, RakNet::NetworkID id) {
    const auto& rule = *static_cast<const EntityRule*>(context);
    Entity* entity = GetEntityByNetworkID(rule.sim, id);
    if (!entity || entity->IsRetired()) return false;
    const NetworkOwner* network = entity->GetNetworkOwner();
    // For a call from a client, the entity must have a network owner and be relevant to that
    // client, so a client cannot name an entity it is not being shown. With an unassigned guid the
    // test is skipped.
    if (rule.relevantTo.IsAssigned() && (!network || !network->IsRelevantToClient(rule.relevantTo.g))) return false;
    PushScriptEntity(L, entity);
    return true;
}

// Reads the namespace hash of a mod call and pushes its text; false (logged) when unknown.
bool PushNamespace(lua_State* L, RakNet::BitStream& in) {
    uint32_t hash = 0;
    // The read, the zero test and the lookup fail alike, so a message that is cut short and one
    // with an unknown namespace end with the same log line.
    const char* text = in.Read(hash) && hash != 0 ? KnownNameText(hash) : nullptr;
    if (!text) {
        RPC_LOG("Error decoding lua RPC mod namespace");
        return false;
    }
    lua_pushstring(L, text);
    return true;
}

// Seven bits cannot carry a code above 127, so no range test is needed after the read.
bool PushCode(lua_State* L, RakNet::BitStream& in) {
    uint32_t code = 0;
    if (!ReadBitsOf(in, kCodeBits, code)) {
        RPC_LOG("Error decoding lua RPC code");
        return false;
    }
    lua_pushnumber(L, code);
    return true;
}

// The data values of the call at the top of the stack into a new table; false when the call
// ends here (logged where the values said why). Only the values the unpacker passes on are
// decoded (maxValues); data.size still counts all.
bool PushData(lua_State* L, RakNet::BitStream& in, EntityRule* rule, int maxValues) {
    // The table stays on the stack even when reading fails. The callers restore the saved stack
    // top in that case, which removes it together with the arguments pushed before it.
    lua_newtable(L);
    return ReadRPCValues(L, in, rule ? &ResolveEntity : nullptr, rule, maxValues) == RPCReadResult::kRead;
}

// The script's name for a call's sender: the text, a table's "userid", or a placeholder.
const char* SenderText(lua_State* L, int index) {
    // The sender may be an entity's table or a user id, as HandleServerRPC pushes one or the
    // other. The result is used for the log and does not decide whether the call runs.
    if (lua_type(L, index) == LUA_TSTRING) return lua_tostring(L, index);
    if (lua_type(L, index) != LUA_TTABLE) return "UNKNOWN";
    lua_getfield(L, index, "userid");
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "UNKNOWN_TABLE";
    lua_pop(L, 1);  // the table keeps the string alive
    return text;
}

// data.size of the table at the index (a number is required).
int64_t DataSize(lua_State* L, int index) {
    lua_getfield(L, index, "size");
    // A size that is not a number raises a script error, so control does not come back to the
    // unpacker. Numeric text is refused too, as the type is tested rather than whether it
    // converts.
    if (lua_type(L, -1) != LUA_TNUMBER)
        luaL_error(L, "%s expected, got %s", lua_typename(L, LUA_TNUMBER), luaL_typename(L, -1));
    const int64_t size = SaturatingCast<int64_t>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return size;
}

// Pushes data[1..count] of the table at the index; false (nothing left pushed) when a table
// among them names no entity with a Network component.
bool PushDataValues(lua_State* L, int index, int count) {
    // The top before the first push. Going back to it on a refusal drops the values pushed so far,
    // so the caller has nothing to clean up.
    const int base = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        // A nil value is pushed like the others. As the count comes from data.size and not from
        // the table's length, an argument list with holes keeps its positions: values 1, nil, 3
        // arrive as three arguments.
        lua_rawgeti(L, index, i);
        if (lua_type(L, -1) == LUA_TTABLE && ScriptEntityNetworkID(L, -1) == RakNet::UNASSIGNED_NETWORK_ID) {
            lua_settop(L, base);
            return false;
        }
    }
    return true;
}

// Prefab and skin names that differ only in case count as the same, in line with HashStringNoCase,
// which gives them one hash.
bool SameNoCase(const std::string& a, const std::string& b) { return ToLower(a) == ToLower(b); }

// Unlike KnownNameText this never gives null: an unknown hash becomes an empty text, so callers
// that must tell the difference test the hash first.
std::string HashText(uint32_t hash) {
    const char* text = KnownNameText(hash);
    return text ? text : std::string();
}

}  // namespace

// --- Script calls: senders -------------------------------------------------------------------

void cNetworkManager::EncodeRPCToServer(lua_State* L, bool mod) {
    // The message is the head followed by the values, which start at head.next. HandleServerRPC is
    // its reader and learns the sender from the packet, so no user is written here.
    CallHead head{false, mod};
    RakNet::BitStream* started = StartCall(mMessageChannel, mSimulation, L, head);
    if (!started) return;
    RakNet::BitStream& out = *started;
    head.Write(out);
    if (WriteRPCValues(L, head.next, out, false))
        mMessageChannel.SendToServer(mod ? Channel::SLOT_SERVER_MOD_RPC : Channel::SLOT_SERVER_RPC, out);
    out.Reset();
}

void cNetworkManager::EncodeRPCToClient(lua_State* L, bool mod) {
    // Calls to clients go out from a server alone; elsewhere the script's call ends here without a
    // log line.
    if (!IsServer()) return;
    CallHead head{false, mod};
    RakNet::BitStream* started = StartCall(mMessageChannel, mSimulation, L, head);
    if (!started) return;
    RakNet::BitStream& out = *started;
    // The receivers stand between the code and the values. A plain call has them at 2 with the
    // values from 3; a mod call has them at 3 with the values from 4.
    const int targets = head.next;
    const int values = targets + 1;
    bool anyTarget = false;
    // This pass only finds out whether there is anyone to call, before a single bit is written. An
    // empty table, unknown user ids, or nil while no client object exists all end with the refusal
    // below.
    ForEachClientTarget(*this, L, targets, [&](const RakNet::RakNetGUID&) { anyTarget = true; });
    if (!anyTarget) {
        RPC_LOG("Invalid RPC sender list");
        return;
    }
    head.Write(out);
    if (WriteRPCValues(L, values, out, false)) {
        // A local call runs scripts that may change the client objects or send calls of their own
        // through the scratch stream: collect the targets first and call the own user last.
        std::vector<RakNet::RakNetGUID> guids;
        ForEachClientTarget(*this, L, targets, [&](const RakNet::RakNetGUID& guid) { guids.push_back(guid); });
        const RakNet::RakNetGUID own(GetMyGUID());
        // Moves this process's own user to the end and keeps the others in order: A, own, B
        // becomes A, B, own.
        std::stable_partition(guids.begin(), guids.end(),
                              [&](const RakNet::RakNetGUID& guid) { return !(guid == own); });
        const int slot = mod ? Channel::SLOT_CLIENT_MOD_RPC : Channel::SLOT_CLIENT_RPC;
        for (const RakNet::RakNetGUID& guid : guids) mMessageChannel.SendToClient(slot, out, guid);
    }
    out.Reset();
}

// The message holds this world's id, the head, the six-bit receiver count, the receiver ids and
// then the values. HandleShardRPCMessage reads them in that order, so the two have to be changed
// together.
void cNetworkManager::EncodeRPCToShard(lua_State* L, bool mod) {
    if (!IsServer()) return;
    CallHead head{false, mod};
    RakNet::BitStream* started = StartCall(mMessageChannel, mSimulation, L, head);
    if (!started) return;
    RakNet::BitStream& out = *started;
    const int receiversArg = head.next;
    const int values = receiversArg + 1;
    ShardReceivers receivers;
    uint32_t id = 0;
    switch (lua_type(L, receiversArg)) {
        case LUA_TNIL:
            // The ids come from the shard manager itself, so they need no IsKnownShard test,
            // unlike those a script names.
            for (uint32_t shard : mShardManager.GetShardIds()) receivers.Add(shard);
            break;
        case LUA_TNUMBER:
        case LUA_TSTRING:
            // An unknown world is left out silently. If nothing else was named, the set stays
            // empty and the call is refused below.
            if (ShardIdOf(L, receiversArg, id) && mShardManager.IsKnownShard(id)) receivers.Add(id);
            break;
        case LUA_TTABLE:
            lua_pushnil(L);
            while (lua_next(L, receiversArg)) {
                // Inside a table only numbers count: a text such as "2" is skipped here although
                // it is accepted as the sole receiver. The table's keys are ignored, so a list and
                // a map of ids work alike.
                if (lua_type(L, -1) == LUA_TNUMBER && ShardIdOf(L, -1, id) && mShardManager.IsKnownShard(id))
                    receivers.Add(id);
                // Removes the value and leaves the key, which lua_next needs to find the next
                // entry.
                lua_pop(L, 1);
            }
            break;
        default:
            break;
    }
    if (receivers.count == 0) {
        RPC_LOG("Invalid RPC sender list");
        return;
    }
    // A set of 64 would need a seventh bit for its count. Such a call is dropped as a whole rather
    // than sent to the first 63 worlds.
    if (receivers.overflow || receivers.count > kMaxShardReceivers) {
        RPC_LOG("Error encoding RPC sender list");
        return;
    }
    out.Write(mShardManager.GetShardId());
    head.Write(out);
    WriteBitsOf(out, static_cast<uint32_t>(receivers.count), kReceiverCountBits);
    for (int i = 0; i < receivers.count; ++i) out.Write(receivers.ids[i]);
    if (WriteRPCValues(L, values, out, true)) {
        const int slot = mod ? Channel::SLOT_SHARD_MOD_RPC : Channel::SLOT_SHARD_RPC;
        // The other worlds first: the local call runs scripts that may reuse the scratch stream.
        out.ResetReadPointer();
        mShardManager.ForwardGamePacket(static_cast<uint8_t>(slot), out);
        mMessageChannel.Broadcast(slot, out);
    }
    out.Reset();
}

// --- Script calls: handlers ------------------------------------------------------------------

void cNetworkManager::HandleServerRPC(RakNet::BitStream& in, const RakNet::Packet& packet, bool mod) {
    // Reads in the order EncodeRPCToServer wrote and pushes the script's arguments as it goes: the
    // player or user id, the parity, the namespace of a mod call, the code and the data table.
    if (in.GetNumberOfUnreadBits() == 0) return;
    cNetworkClientObject2* client = GetClientObjectByGUID(packet.guid);
    if (!client) {
        RPC_LOG("Error decoding lua RPC sender");
        return;
    }
    lua_State* L = mSimulation ? mSimulation->GetLuaState() : nullptr;
    if (!L) return;
    bool parity = false;
    if (!in.Read(parity)) {
        RPC_LOG("Error decoding lua RPC sim tick");
        return;
    }
    const int base = lua_gettop(L);
    lua_getglobal(L, mod ? "HandleModRPC" : "HandleRPC");
    if (Entity* player = client->GetPlayerEntity())
        PushScriptEntity(L, player);
    else
        lua_pushstring(L, client->GetUserId().c_str());
    lua_pushboolean(L, parity);
    // Ties the entities in the call to the sending client, so ResolveEntity tests their relevance
    // to it.
    EntityRule rule{mSimulation, packet.guid};
    // The chain stops at the first part that fails, and the reset of the stack below then removes
    // the handler function and whatever arguments were already pushed.
    if ((mod && !PushNamespace(L, in)) || !PushCode(L, in) || !PushData(L, in, &rule, kMaxCallValues)) {
        lua_settop(L, base);
        return;
    }
    // Done before the script runs, since the script may end the session and leave this pointer
    // invalid. A call that could not be decoded does not count as activity.
    client->ResetIdleTimer();
    // Four arguments are the player or user id, the parity, the code and the data table; the
    // namespace makes the fifth.
    mSimulation->CallLua(mod ? 5 : 4, 0);
}

void cNetworkManager::HandleClientRPCMessage(RakNet::BitStream& in, const RakNet::Packet& packet, bool mod) {
    if (in.GetNumberOfUnreadBits() == 0) return;
    lua_State* L = mSimulation ? mSimulation->GetLuaState() : nullptr;
    if (!L) return;
    bool parity = false;
    if (!in.Read(parity)) {
        RPC_LOG("Error decoding lua RPC sim tick");
        return;
    }
    const int base = lua_gettop(L);
    lua_getglobal(L, mod ? "HandleClientModRPC" : "HandleClientRPC");
    lua_pushboolean(L, parity);
    // The unassigned guid switches the relevance test off, so entities need only exist here and
    // not be retired.
    EntityRule rule{mSimulation, RakNet::UNASSIGNED_RAKNET_GUID};
    if ((mod && !PushNamespace(L, in)) || !PushCode(L, in) || !PushData(L, in, &rule, kRPCUnlimitedValues)) {
        lua_settop(L, base);
        return;
    }
    // One argument fewer than for a server call, as no sender is passed: parity, code and data,
    // with the namespace as the fourth.
    mSimulation->CallLua(mod ? 4 : 3, 0);
}

void cNetworkManager::HandleShardRPCMessage(RakNet::BitStream& in, const RakNet::Packet& packet, bool mod) {
    if (in.GetNumberOfUnreadBits() == 0) return;
    lua_State* L = mSimulation ? mSimulation->GetLuaState() : nullptr;
    if (!L) return;
    uint32_t source = 0;
    if (!in.Read(source)) {
        RPC_LOG("Error decoding lua RPC sender");
        return;
    }
    const int base = lua_gettop(L);
    // The early exits after this point go through here, so that the function and the arguments
    // pushed so far leave the stack.
    const auto stop = [&] { lua_settop(L, base); };
    lua_getglobal(L, mod ? "HandleShardModRPC" : "HandleShardRPC");
    lua_pushnumber(L, source);
    bool parity = false;
    if (!in.Read(parity)) {
        RPC_LOG("Error decoding lua RPC sim tick");
        return stop();
    }
    lua_pushboolean(L, parity);
    if ((mod && !PushNamespace(L, in)) || !PushCode(L, in)) return stop();
    uint32_t count = 0;
    if (!ReadBitsOf(in, kReceiverCountBits, count)) {
        RPC_LOG("Error decoding lua RPC receiver");
        return stop();
    }
    bool forThisWorld = false;
    // Goes on to the end even after a match, because the values follow the last id and the read
    // position has to reach them.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (!in.Read(id)) {
            RPC_LOG("Error decoding lua RPC ShardId");
            return stop();
        }
        forThisWorld = forThisWorld || id == mShardManager.GetShardId();
    }
    // The message is also broadcast in the sender's own world, which drops it here unless it is on
    // the list. No entity rule is passed, so ReadRPCValues gets no resolver for a call between
    // worlds.
    if (!forThisWorld || !PushData(L, in, nullptr, kMaxCallValues)) return stop();
    mSimulation->CallLua(mod ? 5 : 4, 0);
}

// --- Script calls: unpackers -----------------------------------------------------------------

bool cNetworkManager::DecodeLuaRPCArgs(lua_State* L) {
    // Fixes the layout the indices below rely on: the function at 1, the sender at 2 and the data
    // table at 3.
    lua_settop(L, 3);
    // A negative size is treated as no values at all, so the loop and the argument count cannot go
    // below zero.
    int64_t count = std::max<int64_t>(DataSize(L, 3), 0);
    if (count > kMaxCallValues) {
        PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "CallLuaRPC from sender %s was of size %d, which exceeds %d",
                 LogText(SenderText(L, 2)).c_str(), static_cast<int>(count), static_cast<int>(kMaxCallValues));
        // The call still runs with the first 50 values and the rest are dropped. The cut comes
        // before the stack is grown, so at most 50 + 20 = 70 slots are asked for.
        count = kMaxCallValues;
    }
    if (!mSimulation || !lua_checkstack(L, static_cast<int>(count + kStackHeadroom))) {
        PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "CallLuaRPC failed to allocate the stack to slot size %d",
                 static_cast<int>(count + kStackHeadroom));
        return false;
    }
    if (!PushDataValues(L, 3, static_cast<int>(count))) return false;
    // Takes the data table out from between the sender and its values, which leaves function,
    // sender, value 1 and so on, the order a call needs. With two values CallLua is given 2 + 1 =
    // 3 arguments.
    lua_remove(L, 3);
    mSimulation->CallLua(static_cast<int>(count) + 1, 0);
    return true;
}

bool cNetworkManager::DecodeClientLuaRPCArgs(lua_State* L) {
    // As in DecodeLuaRPCArgs but without a sender: the function is at 1 and the data table at 2,
    // so the argument count below is the number of values alone.
    lua_settop(L, 2);
    const int64_t count = std::max<int64_t>(DataSize(L, 2), 0);
    // The stack limit is far below INT_MAX: a size beyond it cannot be pushed either.
    const int64_t slots = std::min<int64_t>(count + kStackHeadroom, INT32_MAX);
    if (!mSimulation || !lua_checkstack(L, static_cast<int>(slots))) {
        PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "CallLuaRPC failed to allocate the stack to slot size %d",
                 static_cast<int>(slots));
        return false;
    }
    if (!PushDataValues(L, 2, static_cast<int>(count))) return false;
    lua_remove(L, 2);
    mSimulation->CallLua(static_cast<int>(count), 0);
    return true;
}

// --- A client's player requests: senders ---------------------------------------------------

void cNetworkManager::SendSpawnRequest(lua_State* L) {
    RakNet::BitStream& out = mMessageChannel.Scratch();
    out.Reset();
    // When WriteSpawnRequest refuses the script's arguments nothing is sent, and the reset below
    // discards what it had written.
    if (WriteSpawnRequest(L, out)) mMessageChannel.SendToServer(Channel::SLOT_SPAWN_REQUEST, out);
    out.Reset();
}

void cNetworkManager::SendLobbyCharacterRequest(lua_State* L) {
    RakNet::BitStream& out = mMessageChannel.Scratch();
    out.Reset();
    WriteLobbyCharacterRequest(L, out);
    mMessageChannel.SendToServer(Channel::SLOT_LOBBY_CHARACTER_REQUEST, out);
    out.Reset();
}

// --- A client's player requests: the host ----------------------------------------------------

namespace {

// Skins as the requests carry them: while bits remain, at most five flags with their hashes.
bool ReadSkins(RakNet::BitStream& in, std::string (&skins)[cNetworkManager::kSpawnSkins]) {
    for (int i = 0; i < cNetworkManager::kSpawnSkins && in.GetNumberOfUnreadBits() > 0; ++i) {
        bool present = false;
        // The loop condition has just shown that a bit is left, so this read needs no test of its
        // own.
        in.Read(present);
        // An absent skin leaves its slot empty and still uses up the index. A clear flag followed
        // by a set one with its hash fills skins[1], not skins[0].
        if (!present) continue;
        uint32_t hash = 0;
        if (!in.Read(hash)) {
            RequestError("Error decoding spawn character skins");
            return false;
        }
        skins[i] = HashText(hash);
    }
    return true;
}

}  // namespace

void cNetworkManager::HandleLobbyCharacterRequest(RakNet::BitStream& in, const RakNet::RakNetGUID& sender) {
    if (in.GetNumberOfUnreadBits() == 0) return;
    cNetworkClientObject2* client = GetClientObjectByGUID(sender);
    if (!client) return RequestError("Error decoding spawn request sender");
    // A lobby choice counts only before the user has a player; one that arrives later is dropped
    // with an error and does not reset the idle timer.
    if (client->GetPlayerEntity())
        return RequestError("Player already exists for client: ignoring character select request");
    uint32_t character = 0;
    in.Read(character);
    std::string skins[kSpawnSkins];
    if (!ReadSkins(in, skins)) return;
    if (PushScriptFunction("RequestedLobbyCharacter")) {
        lua_State* L = mSimulation->GetLuaState();
        lua_pushstring(L, client->GetUserId().c_str());
        // An unknown hash is passed to the script as an empty text here, while HandleSpawnRequest
        // refuses one.
        lua_pushstring(L, HashText(character).c_str());
        for (const std::string& skin : skins) lua_pushstring(L, skin.c_str());
        mSimulation->CallLua(2 + kSpawnSkins, 0);
    }
    // The script may have ended the session: look the client up again.
    if (cNetworkClientObject2* still = GetClientObjectByGUID(sender)) still->ResetIdleTimer();
}

void cNetworkManager::HandleSpawnRequest(RakNet::BitStream& in, const RakNet::RakNetGUID& sender) {
    if (in.GetNumberOfUnreadBits() == 0) return;
    cNetworkClientObject2* client = GetClientObjectByGUID(sender);
    if (!client) return RequestError("Error decoding spawn request sender");
    if (client->GetPlayerEntity()) return RequestError("Player already exists for client: ignoring spawn request");
    uint32_t character = 0;
    // A spawn needs a character that can be named, so a short read, a zero and an unknown hash are
    // refused alike, before the rest of the message is read.
    if (!in.Read(character) || character == 0 || !IsKnownHash(character))
        return RequestError("Error decoding spawn character name");
    bool hasSelection = false;
    in.Read(hasSelection);
    // Stays 0 when the client sent no selection, the same value SpawnNewPlayerOnServer falls back
    // to when it resets one.
    int32_t selection = 0;
    if (hasSelection && !in.Read(selection)) return RequestError("Error decoding spawn character skillselection");
    std::string skins[kSpawnSkins];
    if (!ReadSkins(in, skins)) return;
    // Holds hashes on both sides; SpawnNewPlayerOnServer turns them into text for the script. When
    // a key is sent twice the later value replaces the earlier one.
    std::map<uint32_t, uint32_t> names;
    uint32_t pairs = 0;
    if (in.GetNumberOfUnreadBits() > 0 && in.Read(pairs)) {
        for (uint32_t i = 0; i < pairs && in.GetNumberOfUnreadBits() > 0; ++i) {
            uint32_t key = 0;
            uint32_t value = 0;
            if (in.Read(key) && in.Read(value)) names[key] = value;
        }
    }
    SpawnNewPlayerOnServer(HashText(character), skins, names, selection, *client);
}

bool cNetworkManager::VerifySpawnRequest(const std::string& userId) {
    // The scripts have to allow the spawn: a missing function or a failed call counts as a
    // refusal.
    if (!PushScriptFunction("VerifySpawnNewPlayerOnServerRequest")) return false;
    lua_State* L = mSimulation->GetLuaState();
    lua_pushstring(L, userId.c_str());
    if (!mSimulation->CallLua(1, 1)) return false;
    const bool allowed = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return allowed;
}

// Lets the scripts replace the character and the skins, which are both input and output. They are
// written only after the script call has succeeded, so on false the caller's values are unchanged.
bool cNetworkManager::ValidateSpawnPrefab(const std::string& userId, std::string& character,
                                          std::string (&skins)[kSpawnSkins], bool seamless) {
    if (!PushScriptFunction("ValidateSpawnPrefabRequest")) return false;
    lua_State* L = mSimulation->GetLuaState();
    lua_pushstring(L, userId.c_str());
    lua_pushstring(L, character.c_str());
    for (const std::string& skin : skins) lua_pushstring(L, skin.c_str());
    lua_pushboolean(L, seamless);
    if (!mSimulation->CallLua(3 + kSpawnSkins, 1 + kSpawnSkins)) return false;
    // The answer is the character followed by the skins, all on top of the stack. With five skins
    // and a top of 10 the six results sit at 5 to 10, and 10 - 5 = 5 is the character.
    const int first = lua_gettop(L) - kSpawnSkins;
    // Without a character in the answer the request keeps its own.
    const std::string validated = lua_type(L, first) == LUA_TSTRING ? lua_tostring(L, first) : character;
    bool changed = !SameNoCase(validated, character);
    for (int i = 0; i < kSpawnSkins; ++i) {
        // A skin missing from the answer becomes empty and does not keep the requested one, unlike
        // the character. Clearing a skin that was asked for therefore counts as a change.
        const std::string skin = lua_type(L, first + 1 + i) == LUA_TSTRING ? lua_tostring(L, first + 1 + i) : "";
        changed = changed || !SameNoCase(skin, skins[i]);
        skins[i] = skin;
    }
    lua_pop(L, 1 + kSpawnSkins);
    if (changed) NET_LOG("Invalid spawn request, defaulting to %s", LogText(validated).c_str());
    character = validated;
    return true;
}

void cNetworkManager::SpawnSeamlessPlayerReplacement(const std::string& requested,
                                                     const std::string (&requestedSkins)[kSpawnSkins],
                                                     cNetworkClientObject2& client) {
    if (!mGameInfo.mHostGUID.IsAssigned() || !mSimulation) return;
    // The guid and the user id are copied because the scripts called below may end the session;
    // the last step finds the client again by this guid.
    const RakNet::RakNetGUID owner = client.GetOwner();
    const std::string userId = client.GetUserId();
    if (!VerifySpawnRequest(userId)) return;
    NET_LOG("Seamless Spawn request: %s", LogText(requested).c_str());
    NET_LOG("Skin request: (%s) (%s) (%s) (%s) (%s)", LogText(requestedSkins[0]).c_str(),
            LogText(requestedSkins[1]).c_str(), LogText(requestedSkins[2]).c_str(), LogText(requestedSkins[3]).c_str(),
            LogText(requestedSkins[4]).c_str());
    std::string character = requested;
    // Failing the ownership check does not end the request: it goes on with the default character,
    // and the scripts then validate that one together with the skins that were asked for.
    if (!cInventoryManager::CheckOwnershipViaLink(userId, HashStringNoCase(character))) {
        NET_LOG("Invalid prefab request by %s, defaulting to %s", LogText(userId).c_str(), kDefaultCharacter);
        character = kDefaultCharacter;
    }
    std::string skins[kSpawnSkins];
    for (int i = 0; i < kSpawnSkins; ++i) skins[i] = requestedSkins[i];
    if (!ValidateSpawnPrefab(userId, character, skins, true)) return;
    // The scripts hear which player the new one replaces: the one the user has until the swap.
    const Entity* previous = client.GetPlayerEntity();
    // Read before the spawn and the swap, so that the number passed to the script later does not
    // depend on the old entity still being there.
    const uint32_t previousGuid = previous ? previous->GetGUID() : 0;
    Entity* entity = mSimulation->SpawnPrefab(character.c_str());
    if (!entity) return;
    // The new entity takes over the user's ownership before the script hears of it, so the script
    // finds the swap already made.
    if (NetworkOwner* network = entity->GetNetworkOwner()) network->HandleSeamlessPlayerSwap(owner.g);
    if (PushScriptFunction("SpawnSeamlessPlayerReplacementFromSim")) {
        lua_State* L = mSimulation->GetLuaState();
        lua_pushnumber(L, entity->GetGUID());
        // The pointer is only compared with null here and not followed. A user without an earlier
        // player gives the script nil instead of a number.
        if (previous)
            lua_pushnumber(L, previousGuid);
        else
            lua_pushnil(L);
        for (const std::string& skin : skins) lua_pushstring(L, skin.c_str());
        mSimulation->CallLua(2 + kSpawnSkins, 0);
    }
    if (cNetworkClientObject2* still = GetClientObjectByGUID(owner)) still->ResetIdleTimer();
    if (mHostedData) mHostedData->mPlayersDirty = true;
}

void cNetworkManager::SpawnNewPlayerOnServer(const std::string& requested,
                                             const std::string (&requestedSkins)[kSpawnSkins],
                                             const std::map<uint32_t, uint32_t>& names, int32_t skillSelection,
                                             cNetworkClientObject2& client) {
    // Leaves silently when there is no hosted game or no simulation to spawn into.
    if (!mInNetworkGame || !mGameInfo.mHostGUID.IsAssigned() || !mSimulation) return;
    lua_State* L = mSimulation->GetLuaState();
    const RakNet::RakNetGUID owner = client.GetOwner();
    const std::string userId = client.GetUserId();
    if (!VerifySpawnRequest(userId)) return;

    const bool isHost = owner == RakNet::RakNetGUID(GetMyGUID());
    NET_LOG("Spawn request: %s from %s%s", LogText(requested).c_str(), isHost ? "[Host] " : "",
            LogText(client.GetListing().GetName()).c_str());
    NET_LOG("Skin request: (%s) (%s) (%s) (%s) (%s)", LogText(requestedSkins[0]).c_str(),
            LogText(requestedSkins[1]).c_str(), LogText(requestedSkins[2]).c_str(), LogText(requestedSkins[3]).c_str(),
            LogText(requestedSkins[4]).c_str());
    NET_LOG("Skill Selection request: %d", skillSelection);

    std::string character = requested;
    if (!cInventoryManager::CheckOwnershipViaLink(userId, HashStringNoCase(character))) {
        NET_LOG("Invalid prefab request by %s, defaulting to %s and clearing skill selection", LogText(userId).c_str(),
                kDefaultCharacter);
        character = kDefaultCharacter;
        // The selection came with the requested character, so it does not carry over to the
        // default one.
        skillSelection = 0;
    }
    std::string skins[kSpawnSkins];
    for (int i = 0; i < kSpawnSkins; ++i) skins[i] = requestedSkins[i];
    // A separate copy goes into the validation so that the result can be compared with the
    // character that went in, which is how a replacement by the scripts is noticed.
    std::string validated = character;
    if (!ValidateSpawnPrefab(userId, validated, skins, false)) return;
    // A change of skins alone, or of upper and lower case in the name, keeps the skill selection;
    // a different character resets it to 0.
    if (!SameNoCase(validated, character)) {
        NET_LOG("And resetting skill selection");
        skillSelection = 0;
    }

    Entity* entity = mSimulation->SpawnPrefab(validated.c_str());
    if (!entity) return;
    // Ownership is set before the script call below, so the script receives an entity that already
    // belongs to its user.
    if (NetworkOwner* network = entity->GetNetworkOwner()) network->SetOwner(owner.g);
    if (cNetworkClientObject2* still = GetClientObjectByGUID(owner)) still->ResetIdleTimer();
    if (PushScriptFunction("SpawnNewPlayerOnServerFromSim")) {
        lua_pushnumber(L, entity->GetGUID());
        for (const std::string& skin : skins) lua_pushstring(L, skin.c_str());
        lua_newtable(L);
        // Each pair becomes one field of the table on top of the stack. lua_setfield removes the
        // value it stores, so the table is on top again for the next pair.
        for (const auto& [key, value] : names) {
            lua_pushstring(L, HashText(value).c_str());
            lua_setfield(L, -2, HashText(key).c_str());
        }
        // The selection is passed as entry 1 of a table of its own, not as a plain number.
        lua_newtable(L);
        lua_pushnumber(L, skillSelection);
        lua_rawseti(L, -2, 1);
        // With five skins this is 1 + 5 + 2 = 8 arguments: the entity's GUID, the skins, the table
        // of names and the skill table.
        mSimulation->CallLua(1 + kSpawnSkins + 2, 0);
    }
    if (mHostedData) mHostedData->mPlayersDirty = true;
}

// --- Resuming a saved player -------------------------------------------------------------------

void cNetworkManager::SendResumeRequest() {
    NET_LOG("Attempting to send resume request");
    RakNet::BitStream& out = mMessageChannel.Scratch();
    out.Reset();
    // The request has no content: HandleResumeRequest works from the sender's guid alone.
    mMessageChannel.SendToServer(Channel::SLOT_RESUME_REQUEST, out);
}

namespace {

// Carries the manager and the user's guid through the storage's plain callback. It holds the guid
// and not a client pointer, so OnResumeRequestLoadComplete can check that the client is still
// present.
struct ResumeLoad {
    cNetworkManager* net;
    RakNet::RakNetGUID client;
};

void OnResumeLoaded(void* target, bool success, const char*, const uint8_t* data, int32_t size, int32_t, void*) {
    const auto& load = *static_cast<const ResumeLoad*>(target);
    load.net->OnResumeRequestLoadComplete(success, data, size, load.client);
}

}  // namespace

void cNetworkManager::HandleResumeRequest(const RakNet::RakNetGUID& sender) {
    if (mLoadingState != kDoneLoading) {
        NET_LOG("Ignored request to resume during loading state");
        return;
    }
    cNetworkClientObject2* client = GetClientObjectByGUID(sender);
    if (!client) return RequestError("Error decoding resume request sender");
    // A user who already has a player may not resume a second one, and this request costs the
    // connection, while those that come during loading or migration are merely ignored.
    if (client->GetPlayerEntity()) {
        RequestError("Error receiving resume request when player already exists");
        if (mPeer) mPeer->CloseConnection(sender, true, 0, RakNet::LOW_PRIORITY);
        return;
    }
    if (client->IsMigratingOut()) {
        NET_LOG("Ignored request to resume during migration");
        return;
    }
    if (client->IsRemoteShardClient() && mShardManager.IsMasterOrSecondary()) {
        // The user's player lives on the world the cluster last saw it on.
        NET_LOG("Restarting player migration on master server");
        bool startedOut = false;
        // Three outcomes: on failure the connection is closed; when a migration has started, the
        // user leaves for another world and nothing is loaded here; otherwise the user stays, is
        // no longer marked as remote, and the resume goes on below.
        if (!mShardManager.RestartMigration(client->GetUserId(), startedOut)) {
            CloseConnectionWithReason(sender, ID_GLR_USER_CONNECTION_FAILED, false);
            return;
        }
        if (startedOut) return;
        client->SetRemoteShardClient(false);
    }
    std::optional<std::string> folder = SessionFolders::Current(*this);
    std::optional<uint32_t> newest;
    if (folder) {
        // Extends the session folder in place to the user's own, so it must run before the search
        // for the newest snapshot.
        SessionFolders::AppendServerAwareUser(*this, *folder, client->GetUserId());
        newest = GetSessionSnapshotFile(*folder, 1, UINT32_MAX);
    }
    const std::string path = folder && newest ? SnapshotPath(*folder, *newest) : folder.value_or(std::string());
    NET_LOG("Resuming user: %s", path.c_str());
    PersistentStorage* storage = GetPersistentStorage();
    // Having no snapshot is an ordinary case, such as a user without a saved player. It goes
    // through the same completion as a failed load, so the joining flag and the notification are
    // still dealt with.
    if (!newest || !storage) return OnResumeRequestLoadComplete(false, nullptr, 0, sender);
    // The storage gets a pointer to this local, so the code counts on the callback having run by
    // the time GetPersistentString returns.
    ResumeLoad load{this, sender};
    const StorageCallback loaded{&load, &OnResumeLoaded};
    storage->GetPersistentString(PersistentStorage::GetSavePath(), path, &loaded, 0, nullptr);
}

void cNetworkManager::OnResumeRequestLoadComplete(bool success, const uint8_t* data, int32_t size,
                                                  const RakNet::RakNetGUID& guid) {
    // The client must still be connected when the load ends; otherwise the result is dropped.
    if (!mIsServer || !GetClientObjectByGUID(guid)) return;
    bool resumed = false;
    lua_State* L = mSimulation ? mSimulation->GetLuaState() : nullptr;
    if (success && data && size > 0 && L) {
        UserSessionData session;
        RakNet::BitStream record =
            RakNet::BitStream::ReadOnlyView(data, RakNet::BitStream::BytesToBits(static_cast<uint32_t>(size)));
        // A record that cannot be read leaves resumed false and takes the same path as a user
        // without a saved player.
        if (UserSessionSerializer::Deserialize(record, session)) resumed = ResumeUserSession(session, guid);
    } else if (mIdleTimeout <= 60.0f) {
        // Reached only when there was no record to work with. No script has run since the check at
        // the top, so the client is used without another test.
        GetClientObjectByGUID(guid)->ResetIdleTimer();
    }
    // Looked up anew because ResumeUserSession runs scripts, which may have ended the session.
    cNetworkClientObject2* client = GetClientObjectByGUID(guid);
    if (!client) return;
    client->ClearMigratingIn();
    if (mHostedData) mHostedData->mPlayersDirty = true;
    // A secondary world does not keep a user it could not resume. The migration is started again
    // and the method returns, so this client gets no resume notification from here.
    if (mShardManager.GetRole() == cShardManager::kSecondary && !resumed) {
        NET_LOG("Forwarding despawned player to master server");
        bool startedOut = false;
        mShardManager.RestartMigration(client->GetUserId(), startedOut);
        return;
    }
    cPlayerListingData& listing = client->GetListing();
    // Clears the joining flag and leaves the other user flags as they were.
    listing.SetUserFlags(listing.GetUserFlags() & ~cPlayerListingData::kUserFlagJoining);
    RakNet::BitStream& out = mMessageChannel.Scratch();
    out.Reset();
    // Success is one set bit and failure an empty message; HandleResumeNotification reads the
    // missing bit as false.
    if (resumed) out.Write(true);
    mMessageChannel.SendToClient(Channel::SLOT_RESUME_NOTIFICATION, out, guid);
    out.Reset();
}

namespace {
// The session table's data.migration.sessionid (the table at index), when it is a text.
std::optional<std::string> MigrationSessionId(lua_State* L, int index) {
    std::optional<std::string> id;
    if (lua_type(L, index) != LUA_TTABLE) return id;
    // index has to be an absolute stack position, as ResumeUserSession passes it. Every field
    // pushed here is popped again on each path, so the stack ends as it began.
    lua_getfield(L, index, "data");
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_getfield(L, -1, "migration");
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_getfield(L, -1, "sessionid");
            // The text is copied into the optional before the pops below, after which the script
            // side may release it.
            if (lua_type(L, -1) == LUA_TSTRING) id = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return id;
}
}  // namespace

bool cNetworkManager::ResumeUserSession(const UserSessionData& session, const RakNet::RakNetGUID& guid) {
    lua_State* L = mSimulation->GetLuaState();
    // The results are addressed from this mark: the session table lands at base + 1 and the
    // character's prefab name at base + 2. The reset at the end returns to it.
    const int base = lua_gettop(L);
    if (!PushScriptFunction("ParseUserSessionData")) return false;
    // Passed with its length, so a zero byte inside the text does not cut it short.
    lua_pushlstring(L, session.text.data(), session.text.size());
    if (!mSimulation->CallLua(1, 2)) return false;
    // The session table stays at base + 1 until the end.
    const std::string character = lua_type(L, base + 2) == LUA_TSTRING ? lua_tostring(L, base + 2) : "";
    const std::string userId = GetClientObjectByGUID(guid) ? GetClientObjectByGUID(guid)->GetUserId() : "";
    bool resumed = false;
    if (character.empty()) {
        NET_LOG("Failed to parse prefab data in: OnResumeRequestLoadComplete");
    } else if (!cInventoryManager::CheckOwnershipViaLink(userId, HashStringNoCase(character))) {
        NET_LOG("Invalid resume prefab request. Ownership check of %s failed for %s", LogText(character).c_str(),
                LogText(userId).c_str());
    } else {
        // What the player brings from another world belongs to that migration's session while the
        // player is made.
        cInventoryManager* inventory = GetInventoryManager();
        if (const std::optional<std::string> sessionId = MigrationSessionId(L, base + 1); sessionId && inventory)
            inventory->SetSpawnSessionId(*sessionId);
        if (Entity* entity = mSimulation->SpawnPrefab(character.c_str()); !entity) {
            NET_LOG("Failed to instantiate prefab in: OnResumeRequestLoadComplete");
        } else {
            // As with a new spawn, the owner is set before the script that fills in the player
            // runs.
            if (NetworkOwner* network = entity->GetNetworkOwner()) network->SetOwner(guid.g);
            if (cNetworkClientObject2* client = GetClientObjectByGUID(guid)) client->ResetIdleTimer();
            // The script may answer with an entity other than the one spawned above, so the map
            // data follows its answer. Without an answer this stays null and the map data is not
            // applied.
            const Entity* player = nullptr;
            if (PushScriptFunction("ResumeExistingUserSession")) {
                lua_pushvalue(L, base + 1);
                lua_pushnumber(L, entity->GetGUID());
                if (mSimulation->CallLua(2, 1))
                    if (const EntityLuaProxy* proxy = LuaBinder<EntityLuaProxy>::To(L, -1)) player = proxy->GetEntity();
            }
            // The explored map goes to the player the scripts answered with, while it lives.
            if (session.mapDataLength > 0 && player && !player->IsRetired())
                if (RecordedMaps* maps = FindRecordedMaps(player))
                    maps->DeserializeRecordedMaps(session.mapData, session.mapDataLength);
            // Means that the entity was made: it is set even when the script function is missing
            // or gives back no player.
            resumed = true;
        }
        // Runs whether or not the spawn worked, so the session id does not stay in force for the
        // next player made.
        if (inventory) inventory->ClearSpawnSessionId();
    }
    lua_settop(L, base);
    return resumed;
}

void cNetworkManager::HandleResumeNotification(RakNet::BitStream& in) {
    NET_LOG("ReceiveResumeNotification");
    bool resumed = false;
    // A message without content is the host's way of saying that nothing was resumed, so resumed
    // stays false. The script is told in both cases.
    if (in.GetNumberOfUnreadBits() > 0) in.Read(resumed);
    if (!PushScriptFunction("ResumeRequestLoadComplete")) return;
    lua_pushboolean(mSimulation->GetLuaState(), resumed);
    mSimulation->CallLua(1, 0);
}
