// The players of the cluster.
#include "networklib/Shard/shardmanager.h"

void cShardManager::ClearPlayers() {}
bool cShardManager::HasIncomingMigrations() const { return false; }
void cShardManager::SweepDepartedPlayers() {}
void cShardManager::EndPlayersOfLostWorld(uint32_t) {}
void cShardManager::SendClusterPlayerList(const ShardRecord*) {}
void cShardManager::SendSecondaryPlayerList() {}
void cShardManager::OnPlayerConnectedMessage(const RakNet::Packet&, uint8_t, RakNet::BitStream&, uint32_t) {}
void cShardManager::OnPlayerDisconnectedMessage(const RakNet::Packet&, uint8_t, RakNet::BitStream&, uint32_t) {}
void cShardManager::OnSecondaryPlayerList(const RakNet::Packet&, uint8_t, RakNet::BitStream&, uint32_t) {}
void cShardManager::OnClusterPlayerList(const RakNet::Packet&, uint8_t, RakNet::BitStream&, uint32_t) {}
