// Control of the running world from any machine of the game: a console command run on the host
// for an admin, the chat's slash commands, and the reset of the world (which the host passes to
// the other worlds of the cluster). The host checks who asks; the scripts decide the rest.
#include <lua.hpp>

#include <string>

#include "mathlib/vector.h"
#include "networklib/messages/gamemessagefields.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"
#include "transport/packet.h"

namespace {

using Channel = cNetworkMessageChannel;
using gamemessage::ReadText;
using gamemessage::WriteText;

uint32_t PlayerGUID(const cNetworkClientObject2& client) {
    return client.GetPlayerEntity() ? client.GetPlayerEntity()->GetGUID() : 0;
}

}  // namespace

// --- Remote execute ------------------------------------------------------------------------------

void cNetworkManager::SendRemoteExecute(const std::string& command, const Vector2* position) {
    RakNet::BitStream out;
    WriteText(out, command);
    if (position) {
        out.Write(position->x);
        out.Write(position->y);
        NET_LOG("SendRemoteExecute(%s, %f, %f)", command.c_str(), position->x, position->y);
    } else {
        NET_LOG("SendRemoteExecute(%s)", command.c_str());
    }
    mMessageChannel.SendToServer(Channel::SLOT_REMOTE_EXECUTE, out);
}

void cNetworkManager::HandleRemoteExecute(RakNet::BitStream& in, const RakNet::Packet& packet) {
    std::string command;
    if (!ReadText(in, command)) {
        NET_LOG("Failed to deserialize RemoteExecute");
        return;
    }
    const cNetworkClientObject2* client = GetClientObjectByGUID(packet.guid);
    if (!client || client->GetUserId().empty() || !client->IsServerAdmin()) {
        NET_LOG("User [%s] with insufficient authority attempted RemoteExecution",
                client ? client->GetUserId().c_str() : "Not Found");
        return;
    }
    const char* userId = client->GetUserId().c_str();
    const char* name = client->GetListing().GetName().c_str();
    float x = 0.0f;
    float z = 0.0f;
    const bool positioned = in.Read(x) && in.Read(z);
    if (positioned)
        NET_LOG("[(%s) %s] ReceiveRemoteExecute(%s) @(%2.2f, %2.2f)", userId, name, command.c_str(), x, z);
    else
        NET_LOG("[(%s) %s] ReceiveRemoteExecute(%s)", userId, name, command.c_str());
    if (!PushScriptFunction("ExecuteConsoleCommand")) return;
    lua_State* L = mSimulation->GetLuaState();
    lua_pushstring(L, command.c_str());
    lua_pushnumber(L, PlayerGUID(*client));
    if (positioned) {
        lua_pushnumber(L, x);
        lua_pushnumber(L, z);
    }
    mSimulation->CallLua(positioned ? 4 : 2, 0);
}

// --- Slash commands ------------------------------------------------------------------------------

void cNetworkManager::SendSlashCommand(const std::string& text) {
    if (!GetServerGUID().IsAssigned()) return;
    RakNet::BitStream out;
    WriteText(out, text);
    mMessageChannel.SendToServer(Channel::SLOT_SLASH_COMMAND, out);
}

void cNetworkManager::HandleSlashCommand(RakNet::BitStream& in, const RakNet::Packet& packet) {
    std::string text;
    if (!ReadText(in, text)) return;
    cNetworkClientObject2* client = GetClientObjectByGUID(packet.guid);
    if (!client) return;
    client->ResetIdleTimer();
    if (mSimulation) mSimulation->NetworkingSlashCmd(PlayerGUID(*client), client->GetUserId().c_str(), text.c_str());
}

// --- World reset ---------------------------------------------------------------------------------

void cNetworkManager::SendWorldReset() {
    RakNet::BitStream out;
    if (!mIsServer) {
        out.Write(true);
        return mMessageChannel.SendToServer(Channel::SLOT_WORLD_RESET, out);
    }
    // The empty message is the reset itself: this world and the other worlds take it.
    mMessageChannel.SendToServer(Channel::SLOT_WORLD_RESET, out);
    mMessageChannel.ForwardToShards(Channel::SLOT_WORLD_RESET, out);
}

void cNetworkManager::HandleWorldReset(RakNet::BitStream& in, const RakNet::Packet& packet) {
    if (in.GetNumberOfUnreadBits() == 0) {
        // The reset itself is only ever this world's own call or another world's replay.
        if (!packet.wasGeneratedLocally) return;
        if (mLoadingState == kDoneLoading)
            CallScriptGlobal("WorldResetFromSim");
        else
            NET_LOG("Ignored world reset request during loading state");
        return;
    }
    bool request = false;
    if (!in.Read(request) || !request) return;
    if (!MayChangePause(packet)) {
        PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Received world reset request from invalid admin");
        return;
    }
    SendWorldReset();
}
