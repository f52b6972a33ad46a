#include "networklib/Shard/networkshardhost.h"

#include "networklib/networkclientobject.h"
#include "networklib/networkmanager.h"
#include "systemlib/inifile.h"
#include "systemlib/processflavour.h"

bool NetworkShardHost::IsServer() const { return mNetwork.IsServer(); }

bool NetworkShardHost::IsDedicatedServer() const { return ::IsDedicatedServer(); }

IniFile* NetworkShardHost::GetServerIni() {
    IniFileSet* inis = GetIniFileSet();
    return inis ? inis->GetServerIni() : nullptr;
}

IniFile* NetworkShardHost::GetClusterIni() {
    IniFileSet* inis = GetIniFileSet();
    return inis ? inis->GetClusterIni() : nullptr;
}

bool NetworkShardHost::IsOnlineMode() const { return mNetwork.IsOnlineMode(); }

const cPlayerListingData* NetworkShardHost::GetClientListing(const std::string& userId) const {
    const cNetworkClientObject2* client = mNetwork.GetClientObjectByUserID(userId);
    return client ? &client->GetListing() : nullptr;
}

void NetworkShardHost::CompleteClientAuthentication(const std::string& userId, bool admin) {
    // The client's own admin right, settled when it authenticated, stays.
    const cNetworkClientObject2* client = mNetwork.GetClientObjectByUserID(userId);
    mNetwork.ClientAuthenticationComplete(userId, admin || (client && client->IsServerAdmin()));
}

void NetworkShardHost::CloseClientConnection(const std::string& userId, uint8_t reason) {
    if (const cNetworkClientObject2* client = mNetwork.GetClientObjectByUserID(userId))
        mNetwork.CloseConnectionWithReason(client->GetOwner(), reason);
}

void NetworkShardHost::OnShardGamePacket(uint8_t id, RakNet::BitStream& payload) {
    mNetwork.GetMessageChannel().ReplayFromShard(id, payload);
}
