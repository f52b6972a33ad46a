// What the network manager does with the cosmetic inventory: the records of admitted and
// departed users, the vanity items and event level of the player listings, and what the
// inventory asks of the manager (scripts, client objects, the end of an admission, the notice of
// an opened item).
#include <algorithm>

#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"
#include "transport/rakpeer.h"

// Without an inventory manager the list stays empty and is still handed to the listing, so the
// listing is set on both paths.
void cNetworkManager::CopyInventoryToListing(cNetworkClientObject2& client) {
    std::vector<HashedString> vanity;
    if (const cInventoryManager* inventory = GetInventoryManager())
        inventory->CopyClientVanityItems(client.GetUserId(), vanity);
    client.GetListing().SetVanityItems(vanity);
}

// Opens the user's records with both managers under the same id that ForgetClientInventory later
// takes to drop them. Each manager is tested on its own, so a missing one does not keep the other
// from its record.
void cNetworkManager::PrepareClientInventory(const std::string& userId, bool hostOwn) {
    if (cInventoryManager* inventory = GetInventoryManager()) inventory->CreateClientRecords(userId, hostOwn);
    if (ItemDropManager* drops = ItemDropManager::Get()) drops->AddClient(userId, hostOwn);
}

void cNetworkManager::ForgetClientInventory(const std::string& userId) {
    if (cInventoryManager* inventory = GetInventoryManager()) inventory->RemoveClient(userId);
    if (ItemDropManager* drops = ItemDropManager::Get()) drops->RemoveClient(userId);
}

uint16_t cNetworkManager::GetOwnEventLevel() {
    const cInventoryManager* inventory = GetInventoryManager();
    if (!inventory) return 0;
    const int32_t level = inventory->GetEventLevel(HashedString(GetActiveFestivalEventName()));
    // The level goes out in 16 bits. A plain cast would wrap 70000 to 4464 and turn -1 into 65535;
    // the clamp gives 65535 and 0.
    return static_cast<uint16_t>(std::clamp(level, 0, 0xFFFF));
}

std::string cNetworkManager::GetActiveFestivalEventName() {
    return mSimulation ? mSimulation->GetActiveFestivalEventServerName() : std::string();
}

void cNetworkManager::CallScriptFunction(const char* name, const std::string& text) {
    if (mSimulation) mSimulation->CallLuaStringFunction(name, text.c_str(), nullptr);
}

// On false the caller's token is left as it was, so the result must be tested before the token is
// used.
bool cNetworkManager::FindClientToken(const std::string& userId, std::string& token) const {
    const cNetworkClientObject2* client = GetClientObjectByUserID(userId);
    if (!client) return false;
    token = client->GetSessionText();
    return true;
}

void cNetworkManager::SetClientEventLevel(const std::string& userId, int32_t level) {
    if (cNetworkClientObject2* client = GetClientObjectByUserID(userId))
        client->GetListing().SetEventLevel(static_cast<uint16_t>(std::clamp(level, 0, 0xFFFF)));
}

// False means there is no peer or the peer refused the message. True means only that it was
// queued, not that the host has it. Messages on ordering channel 0 arrive in the order they were
// sent.
bool cNetworkManager::SendToHost(const RakNet::BitStream& message) {
    return mPeer && mPeer->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, GetServerGUID(),
                                false) != 0;
}

// Tells an unknown user (kNoClient) from a message that could not be queued (kRefused), so a
// caller can treat the two differently.
OnlineNetwork::ClientSend cNetworkManager::SendToClient(const std::string& userId, const RakNet::BitStream& message) {
    const cNetworkClientObject2* client = GetClientObjectByUserID(userId);
    if (!client) return ClientSend::kNoClient;
    if (!mPeer || mPeer->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0,
                              mPeer->GetSystemAddressFromGuid(client->GetOwner()), false) == 0)
        return ClientSend::kRefused;
    return ClientSend::kSent;
}

bool cNetworkManager::GetClientEventLevel(const std::string& userId, uint16_t& level) const {
    const cNetworkClientObject2* client = GetClientObjectByUserID(userId);
    if (!client) return false;
    level = client->GetListing().GetEventLevel();
    return true;
}

// A client that is known but not yet ready gets the same answer as an unknown sender, and userId
// is then left unchanged.
bool cNetworkManager::FindReadyClient(const RakNet::RakNetGUID& sender, std::string& userId) const {
    const cNetworkClientObject2* client = GetClientObjectByGUID(sender);
    if (!client || !client->IsReady()) return false;
    userId = client->GetUserId();
    return true;
}

bool cNetworkManager::IsClientConnected(const std::string& userId) const {
    return GetClientObjectByUserID(userId) != nullptr;
}

void cNetworkManager::PushClientPlayerEvent(const std::string& userId, const char* event) {
    const cNetworkClientObject2* client = GetClientObjectByUserID(userId);
    // A connected client may have no player entity; the event is then dropped, not kept for later.
    if (client && client->GetPlayerEntity()) client->GetPlayerEntity()->PushEvent(event);
}

bool cNetworkManager::HasLocalPlayerForDrops() const {
    // The scripts set this tag on a player that must not receive drops.
    constexpr uint32_t kNoItemDropsTag = 0x9440204E;
    // Without a local player the answer is false too, so the tag is only asked of an entity that
    // exists.
    return mLocalPlayerEntity && !mLocalPlayerEntity->HasTag(kNoItemDropsTag);
}

void cNetworkManager::SendInventoryNotification(const std::string& userId, RakNet::BitStream& stream) {
    // Turns the user id into the owner's GUID for the overload that sends. For a user who has no
    // client object nothing is sent.
    if (const cNetworkClientObject2* client = GetClientObjectByUserID(userId))
        SendInventoryNotification(stream, client->GetOwner());
}
