// The hosted game's client objects: registering them with their slots, finding them, admitting a
// client the platform authenticated and completing its connection, and their departure.
#include <lua.hpp>

#include "networklib/messages/gamemessageids.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/simulation.h"
#include "systemlib/logtext.h"
#include "transport/rakpeer.h"

cNetworkClientObject2* cNetworkManager::GetClientObjectByGUID(const RakNet::RakNetGUID& guid) const {
    auto found = mGameInfo.mClientObjects.find(guid);
    return found == mGameInfo.mClientObjects.end() ? nullptr : found->second.get();
}

bool cNetworkManager::IsClientReady(const RakNet::RakNetGUID& guid) const {
    const cNetworkClientObject2* client = GetClientObjectByGUID(guid);
    return client && client->IsReady();
}

cNetworkClientObject2* cNetworkManager::GetClientObjectByUserID(const std::string& userId) const {
    // Nobody is known by no name: an object waiting for its user id matches nothing.
    if (userId.empty()) return nullptr;
    for (const auto& [guid, client] : mGameInfo.mClientObjects) {
        if (mGameInfo.mListing.dedicated && guid == mGameInfo.mHostGUID) continue;
        if (client->GetUserId() == userId) return client.get();
    }
    return nullptr;
}

cNetworkClientObject2* cNetworkManager::GetClientObjectByNetID(const NetID& netId) const {
    for (const auto& [guid, client] : mGameInfo.mClientObjects) {
        if (mGameInfo.mListing.dedicated && guid == mGameInfo.mHostGUID) continue;
        if (client->GetListing().GetNetID() == netId) return client.get();
    }
    return nullptr;
}

cNetworkClientObject2& cNetworkManager::AssignClientSlot(std::unique_ptr<cNetworkClientObject2> object) {
    cNetworkClientObject2& client = *object;
    ++mClientObjectsRevision;
    std::unique_ptr<cNetworkClientObject2>& entry = mGameInfo.mClientObjects[client.GetOwner()];
    if (entry) mGameInfo.mPlayerSlotMask &= ~entry->GetClientSlotBit();
    entry = std::move(object);
    client.SetClientSlotBit(0);
    client.SetNetworkManager(this);
    if (!mIsServer) return client;
    // A dedicated server's own entry takes no slot: it is nobody, but every client holds it.
    if (IsHostEntry(client.GetOwner())) {
        OnClientObjectRegistered(client);
        return client;
    }
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t slot = uint64_t{1} << bit;
        if (mGameInfo.mPlayerSlotMask & slot) continue;
        mGameInfo.mPlayerSlotMask |= slot;
        client.SetClientSlotBit(slot);
        OnClientObjectRegistered(client);
        return client;
    }
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "No available client slot found. Total clients = %hu",
        static_cast<uint16_t>(mGameInfo.mClientObjects.size()));
    OnClientObjectRegistered(client);
    return client;
}

void cNetworkManager::DestroyClientObject(const RakNet::RakNetGUID& guid, bool leftCleanly) {
    auto found = mGameInfo.mClientObjects.find(guid);
    if (found == mGameInfo.mClientObjects.end()) return;
    std::unique_ptr<cNetworkClientObject2> client = std::move(found->second);
    mGameInfo.mClientObjects.erase(found);
    ++mClientObjectsRevision;
    client->SetLeftCleanly(leftCleanly);
    // The dedicated server's own entry only leaves the record.
    if (IsHostEntry(client->GetOwner())) return;
    OnClientObjectLeaving(*client);
    if (mIsServer) {
        mPunchthrough.OnClientDisconnected(*client);
        mGameInfo.mPlayerSlotMask &= ~client->GetClientSlotBit();
        if (mHostedData) mHostedData->mPlayersDirty = true;
        // Only a user who had joined leaves in the others' eyes; one moving to another world of
        // the cluster is announced there.
        if (client->IsJoined() && !client->IsMigratingOut())
            SendLeaveAnnouncement(client->GetListing().GetName(), client->GetListing().GetColour(),
                                  static_cast<int>(client->GetLeaveKind()), client->GetOwner());
        // A connection refused before it named its user was nobody the scripts met.
        if (!client->GetUserId().empty() && PushScriptFunction("ClientDisconnected")) {
            lua_pushstring(mSimulation->GetLuaState(), client->GetUserId().c_str());
            mSimulation->CallLua(1, 0);
        }
    }
    client->SetClientSlotBit(0);
    if (client->GetUserId().empty()) return;
    if (mShardManager.GetRole() > cShardManager::kPlayer) mShardManager.OnClientDisconnected(client->GetUserId());
    ForgetClientInventory(client->GetUserId());
}

void cNetworkManager::OnClientAuthenticated(cNetworkClientObject2& client, bool platformAdmin) {
    if (mShardManager.GetRole() != cShardManager::kSecondary) {
        // What the client claims makes an admin only once vouched for: the platform's grant (a
        // group officer) by its NetID, the listing's host and the admin list by its user id.
        const bool named = !client.GetUserId().empty() && (client.GetUserId() == mGameInfo.mListing.host ||
                                                           IsInPermissionList(client.GetUserId(), mAdminList));
        client.SetServerAdmin((platformAdmin && IsVerifiedNetID(client)) || (named && IsVerifiedUserId(client)));
    }
    client.SetMigratingIn(mShardManager.HasIncomingMigration(client.GetUserId(), true));
    PrepareClientInventory(client.GetUserId(), false);
    if (client.IsMigratingIn()) {
        CompleteClientConnection(client.GetUserId());
        return;
    }
    const unsigned char request = ID_GLR_HANDSHAKE_REQUEST_INVENTORY;
    if (mPeer)
        mPeer->Send(reinterpret_cast<const char*>(&request), 1, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0,
                    client.GetOwner(), false);
}

void cNetworkManager::CompleteClientConnection(const std::string& userId) {
    cNetworkClientObject2* client = GetClientObjectByUserID(userId);
    if (!client) {
        NET_LOG("Missing Network Client Object for %s", LogText(userId).c_str());
        return;
    }
    const RakNet::SystemAddress address =
        mPeer ? mPeer->GetSystemAddressFromGuid(client->GetOwner()) : RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    const RakNet::SystemAddress host = mPeer ? mPeer->GetExternalID(address) : RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    mShardManager.OnPlayerConnected(userId, host);
}

bool cNetworkManager::GetIsServerOwner() const {
    if (mIsServer) return true;
    const cNetworkClientObject2* host = GetClientObjectByGUID(GetServerGUID());
    return host && host->GetUserId() == GetLocalUserID();
}

void cNetworkManager::SendShardPacketToClient(const cNetworkClientObject2& client, const RakNet::BitStream& stream) {
    if (!mPeer) return;
    RakNet::BitStream message;
    message.Write(static_cast<uint8_t>(ID_GLR_SHARD_PACKET));
    message.Write(stream);
    mPeer->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, client.GetOwner(), false);
}
