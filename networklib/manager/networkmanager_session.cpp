// The small messages between a client and its host about the client's player: a resend of its
// transform after a prediction stall, the end of its map loading, whether friends of its user
// play here, the item-drop manager's gift receipts and notifications, and achievements.
#include <lua.hpp>

#include "networklib/inventory/itemdropmanager.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "simlib/transformmotion.h"
#include "systemlib/peerlog.h"
#include "transport/bitstream.h"
#include "transport/packet.h"

namespace {

using Channel = cNetworkMessageChannel;

// A refused request: the sender or its player is not what the message needs.
void Refused(const char* text) { PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "%s", text); }

}  // namespace

// Counts each call in mResyncRequests, on a host too, but only a client goes on to send. The
// message has no payload: its slot says what is wanted and the host finds the player through the
// packet's GUID.
void cNetworkManager::SendResyncRequest() {
    ++mResyncRequests;
    if (!mIsClient) return;
    // Scratch() hands out the channel's own stream, so it is reset before use; otherwise bytes
    // from an earlier message could go out with this one.
    RakNet::BitStream& out = mMessageChannel.Scratch();
    out.Reset();
    mMessageChannel.SendToServer(Channel::SLOT_RESYNC_REQUEST, out);
}

// Walks from the sender's GUID to its client object, its player entity and that entity's
// transform. Each link can be null and has its own warning, so the log shows where the chain
// broke.
void cNetworkManager::HandleResyncRequest(RakNet::BitStream&, const RakNet::Packet& packet) {
    const cNetworkClientObject2* client = GetClientObjectByGUID(packet.guid);
    if (!client) return Refused("Received resync request from invalid client");
    const Entity* player = client->GetPlayerEntity();
    if (!player) return Refused("Received resync request from client with no player");
    TransformMotion* transform = player->GetTransformMotion();
    if (!transform) return Refused("Received resync request from invalid player");
    transform->ForceNetworkResync();
}

void cNetworkManager::SendDisableLoadingProtection() {
    RakNet::BitStream& out = mMessageChannel.Scratch();
    out.Reset();
    mMessageChannel.SendToServer(Channel::SLOT_DISABLE_LOADING_PROTECTION, out);
}

// Passes the sender's player on to the script function DisableLoadingProtection. A client without
// a player is ignored without a log line.
void cNetworkManager::HandleDisableLoadingProtection(RakNet::BitStream&, const RakNet::Packet& packet) {
    const cNetworkClientObject2* client = GetClientObjectByGUID(packet.guid);
    const Entity* player = client ? client->GetPlayerEntity() : nullptr;
    // The player is tested first, so that without one the function is never pushed and nothing is
    // left behind on the Lua stack.
    if (!player || !PushScriptFunction("DisableLoadingProtection")) return;
    lua_pushnumber(mSimulation->GetLuaState(), player->GetGUID());
    // One argument, the player's GUID pushed above, and no results.
    mSimulation->CallLua(1, 0);
}

// Works out the answer on the client, from its own friends service, and sends a single bool. With
// no other clients listed the answer is false.
void cNetworkManager::SendPlayingWithFriends() {
    const NetID& own = mPunchthrough.GetLocalNetID();
    bool withFriends = false;
    for (const auto& [guid, client] : mGameInfo.mClientObjects) {
        const NetID& netId = client->GetListing().GetNetID();
        // The user's own entry is skipped, matched on both kind and text of the ID. With self, a
        // stranger and a friend listed in that order, the first is skipped, the second fails
        // IsFriend, and the third sets the flag and ends the loop.
        if (netId.GetKind() == own.GetKind() && netId.ToString() == own.ToString()) continue;
        if (mFriendsService->IsFriend(netId)) {
            withFriends = true;
            break;
        }
    }
    RakNet::BitStream& out = mMessageChannel.Scratch();
    out.Reset();
    out.Write(withFriends);
    mMessageChannel.SendToServer(Channel::SLOT_PLAYING_WITH_FRIENDS, out);
    out.Reset();
}

// Stores the client's answer on its client object, which must already have a player.
void cNetworkManager::HandlePlayingWithFriends(RakNet::BitStream& stream, const RakNet::Packet& packet) {
    cNetworkClientObject2* client = GetClientObjectByGUID(packet.guid);
    if (!client) return Refused("Received playing with friends request from invalid client");
    if (!client->GetPlayerEntity()) return Refused("Received playing with friends request from client with no player");
    bool withFriends = false;
    // An unreadable flag is not refused like a bad sender: it is logged and stored as false,
    // overwriting an earlier true.
    if (!stream.Read(withFriends)) {
        PEER_LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to deserialize has_friends_playing");
        withFriends = false;
    }
    client->SetPlayingWithFriends(withFriends);
}

void cNetworkManager::HandleAchievement(RakNet::BitStream& stream, const RakNet::Packet&) {
    uint32_t achievement = 0;
    if (!stream.Read(achievement) || achievement == 0)
        PEER_LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Error decoding achievement");
    if (mGame) mGame->UnlockAchievement(achievement);
}

// The caller fills the stream; it is sent as it stands, without the scratch stream.
void cNetworkManager::SendGiftReceipt(RakNet::BitStream& stream) {
    mMessageChannel.SendToServer(Channel::SLOT_GIFT_RECEIPT, stream);
}

void cNetworkManager::SendInventoryNotification(RakNet::BitStream& stream, const RakNet::RakNetGUID& client) {
    mMessageChannel.SendToClient(Channel::SLOT_INVENTORY_NOTIFICATION, stream, client);
}

// The sender's GUID goes along so that the drop manager can tell whose receipt it is. With no drop
// manager the message is dropped silently.
void cNetworkManager::HandleGiftReceipt(RakNet::BitStream& stream, const RakNet::Packet& packet) {
    if (ItemDropManager* drops = ItemDropManager::Get()) drops->OnGiftReceiptRequest(stream, packet.guid);
}

void cNetworkManager::HandleInventoryNotification(RakNet::BitStream& stream, const RakNet::Packet&) {
    if (ItemDropManager* drops = ItemDropManager::Get()) drops->OnInventoryNotification(stream);
}
