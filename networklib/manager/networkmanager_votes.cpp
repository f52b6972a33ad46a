// Votes: the scripts of the master world (or of the single world) run them; a host only carries
// its players' requests there (a secondary passes them to its master with the user ids they came
// from) and announces the results the scripts decide to every world.
#include <lua.hpp>

#include <string>

#include "networklib/messages/gamemessagefields.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"
#include "transport/packet.h"

namespace {

using Channel = cNetworkMessageChannel;
using gamemessage::ReadFlagIfAny;
using gamemessage::ReadText;
using gamemessage::WriteText;

#define VOTE_ERROR(...) PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, __VA_ARGS__)

// A flag bit, then the text when it is not empty.
void WriteOptionalText(RakNet::BitStream& out, const std::string& text) {
    out.Write(!text.empty());
    if (!text.empty()) WriteText(out, text);
}

// After a set flag bit, a user id; false (logged) when it cannot be read or is empty.
bool ReadFlaggedUserId(RakNet::BitStream& in, std::string& userId, const char* error) {
    // Without a set flag the result is still true and userId keeps what the caller put there, so
    // true means that nothing was malformed, not that an id was found.
    if (!ReadFlagIfAny(in)) return true;
    if (ReadText(in, userId) && !userId.empty()) return true;
    VOTE_ERROR("%s", error);
    return false;
}

}  // namespace

// --- Senders -------------------------------------------------------------------------------------

void cNetworkManager::SendStartVote(uint32_t commandId, const std::string& targetUserId) {
    RakNet::BitStream out;
    out.Write(commandId);
    // An empty target adds nothing after the command id, not even a clear flag bit. The starter is
    // left out as well, because HandleStartVote takes it from the sender's client object.
    if (!targetUserId.empty()) WriteOptionalText(out, targetUserId);
    mMessageChannel.SendToServer(Channel::SLOT_START_VOTE, out);
}

void cNetworkManager::SendVote(uint8_t selection) {
    RakNet::BitStream out;
    out.Write(selection);
    mMessageChannel.SendToServer(Channel::SLOT_VOTE, out);
}

void cNetworkManager::SendStopVote() {
    RakNet::BitStream out;
    // The message has no fields: the flag HandleStopVote looks for is written by a secondary when
    // it passes the request on.
    mMessageChannel.SendToServer(Channel::SLOT_STOP_VOTE, out);
}

void cNetworkManager::SendVotePassed(uint32_t commandId, const std::string& targetUserId) {
    RakNet::BitStream out;
    out.Write(commandId);
    // Unlike in SendStartVote, the target goes without a flag bit. It is the last field, and
    // HandleVoteResult takes whatever follows the command id for it; SendVoteFailed must keep the
    // same layout, as one handler reads both.
    if (!targetUserId.empty()) WriteText(out, targetUserId);
    SignalAnnouncement(Channel::SLOT_VOTE_PASSED, out, RakNet::UNASSIGNED_RAKNET_GUID, true);
}

void cNetworkManager::SendVoteFailed(uint32_t commandId, const std::string& targetUserId) {
    RakNet::BitStream out;
    out.Write(commandId);
    if (!targetUserId.empty()) WriteText(out, targetUserId);
    SignalAnnouncement(Channel::SLOT_VOTE_FAILED, out, RakNet::UNASSIGNED_RAKNET_GUID, true);
}

// --- Handlers ------------------------------------------------------------------------------------

void cNetworkManager::HandleStartVote(RakNet::BitStream& in, const RakNet::Packet& packet) {
    // Fields are read in the order a secondary writes them: command id, flagged target, flagged
    // starter, then the flag that marks a passed-on request. Changing the order here means
    // changing the toMaster stream below too.
    uint32_t commandId = 0;
    if (!in.Read(commandId)) {
        VOTE_ERROR("Error decoding vote command id");
        return;
    }
    std::string target;
    std::string starter;
    if (!ReadFlaggedUserId(in, target, "Error decoding vote target user id")) return;
    if (!ReadFlaggedUserId(in, starter, "Error decoding vote starter user id")) return;
    const int32_t role = mShardManager.GetRole();
    if (ReadFlagIfAny(in)) {
        // Passed on by a secondary: only as a replay of the cluster, and only the master decides.
        if (!packet.wasGeneratedLocally || role != cShardManager::kMaster) return;
    } else {
        cNetworkClientObject2* sender = GetClientObjectByGUID(packet.guid);
        if (!sender) return;
        sender->ResetIdleTimer();
        // For a request straight from a client, this replaces any starter read from the message
        // with the id its client object holds.
        starter = sender->GetUserId();
        // A secondary stops after passing the request on; any other role goes on to run the script
        // here.
        if (role == cShardManager::kSecondary) {
            RakNet::BitStream toMaster;
            toMaster.Write(commandId);
            // Both optional texts must be written even when empty, since the clear bit holds their
            // place. With no target and starter "A" the bits are 0, 1 and "A", 1; leaving out the
            // first 0 would make the master read the starter as the target.
            WriteOptionalText(toMaster, target);
            WriteOptionalText(toMaster, starter);
            toMaster.Write(true);
            mShardManager.SendGamePacketToMaster(Channel::SLOT_START_VOTE, toMaster);
            return;
        }
    }
    if (!PushScriptFunction("Shard_StartVote")) return;
    lua_State* L = mSimulation->GetLuaState();
    lua_pushnumber(L, commandId);
    // The argument count follows what is known. Command 7 alone passes (7); with starter "A" it
    // passes (7, "A"); with target "B" but no starter it passes (7, nil, "B"), where the nil keeps
    // the target in third place.
    int arguments = 1;
    if (!starter.empty() || !target.empty()) {
        if (starter.empty())
            lua_pushnil(L);
        else
            lua_pushstring(L, starter.c_str());
        ++arguments;
    }
    if (!target.empty()) {
        lua_pushstring(L, target.c_str());
        ++arguments;
    }
    mSimulation->CallLua(arguments, 0);
}

void cNetworkManager::HandleVote(RakNet::BitStream& in, const RakNet::Packet& packet) {
    uint8_t selection = 0;
    if (!in.Read(selection)) {
        VOTE_ERROR("Error decoding voter selection");
        return;
    }
    const int32_t role = mShardManager.GetRole();
    std::string voter;
    if (ReadFlagIfAny(in)) {
        // A vote marked as passed on names its own voter, so it counts only when the packet was
        // generated locally and this world is the master; otherwise it is dropped without a log
        // line.
        if (!packet.wasGeneratedLocally || role != cShardManager::kMaster) return;
        if (!ReadText(in, voter) || voter.empty()) {
            VOTE_ERROR("Error decoding voter user id");
            return;
        }
    } else {
        cNetworkClientObject2* sender = GetClientObjectByGUID(packet.guid);
        // Voting asks more than starting a vote: the sender must have a player entity and a user
        // id, because the script is told who voted and, on the master, the id is all that
        // identifies the voter.
        if (!sender || !sender->GetPlayerEntity() || sender->GetUserId().empty()) return;
        sender->ResetIdleTimer();
        voter = sender->GetUserId();
        if (role == cShardManager::kSecondary) {
            RakNet::BitStream toMaster;
            toMaster.Write(selection);
            // The flag goes before the voter's id, as HandleVote reads the id only after a set
            // flag.
            toMaster.Write(true);
            WriteText(toMaster, voter);
            mShardManager.SendGamePacketToMaster(Channel::SLOT_VOTE, toMaster);
            return;
        }
    }
    if (!PushScriptFunction("Shard_ReceiveVote")) return;
    lua_State* L = mSimulation->GetLuaState();
    lua_pushnumber(L, selection);
    lua_pushstring(L, voter.c_str());
    mSimulation->CallLua(2, 0);
}

void cNetworkManager::HandleStopVote(RakNet::BitStream& in, const RakNet::Packet& packet) {
    const int32_t role = mShardManager.GetRole();
    if (ReadFlagIfAny(in)) {
        if (packet.wasGeneratedLocally && role == cShardManager::kMaster) CallScriptGlobal("Shard_StopVote");
        return;
    }
    cNetworkClientObject2* sender = GetClientObjectByGUID(packet.guid);
    // The admin check is made in the world the player is connected to. What goes to the master is
    // a lone set flag with no user id, so the master has no sender to look up and acts on the flag
    // branch above.
    if (!sender || !sender->IsServerAdmin()) return;
    sender->ResetIdleTimer();
    if (role == cShardManager::kSecondary) {
        RakNet::BitStream toMaster;
        toMaster.Write(true);
        mShardManager.SendGamePacketToMaster(Channel::SLOT_STOP_VOTE, toMaster);
        return;
    }
    CallScriptGlobal("Shard_StopVote");
}

void cNetworkManager::HandleVoteResult(RakNet::BitStream& in, bool passed) {
    uint32_t commandId = 0;
    std::string target;
    if (!in.Read(commandId)) return;
    // Leftover bits must decode to a target that is not empty, otherwise the whole announcement is
    // dropped; a message that ends after the command id is a result without a target.
    if (in.GetNumberOfUnreadBits() > 0 && (!ReadText(in, target) || target.empty())) return;
    std::string text = mSimulation ? mSimulation->NetworkingVoteAnnouncement(commandId, target.c_str(), passed) : "";
    // The space is added only before a target, giving "text target passed" with one and "text
    // passed" without.
    if (!target.empty()) text += ' ';
    ChatLogLine("[Vote Announcement] %s%s %s", text.c_str(), target.c_str(), passed ? "passed" : "failed");
}
