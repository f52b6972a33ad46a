// The table from link message id to handler, built once. Ids without a handler are dropped
// without a word; the transport's own messages (below 134) arrive without a forward header.
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "transport/messageidentifiers.h"

// Gives the one table that all managers share. It is a local static, so it is filled at the first
// call, and the language guarantees that this happens once even when threads arrive together. The
// entries are pointers to member functions: they hold no object, so a handler that was found still
// has to be called on a particular manager. To support a new message, add its id here together
// with a member function of the same signature as the others.
const cShardManager::HandlerTable& cShardManager::Handlers() {
    // Several ids may lead to one handler. The persistent and non-persistent forms of a migration
    // step share theirs, as do both directions of game calls and voice, the paused and unpaused
    // notices, the six refusals and the four migration failures. The table does not tell such
    // messages apart, so a change to a shared handler affects each id listed with it.
    static const HandlerTable table = {
        {RakNet::ID_CONNECTION_REQUEST_ACCEPTED, &cShardManager::OnConnectionAccepted},
        {RakNet::ID_CONNECTION_ATTEMPT_FAILED, &cShardManager::OnConnectionFailed},
        {RakNet::ID_NO_FREE_INCOMING_CONNECTIONS, &cShardManager::OnMasterFull},
        {RakNet::ID_DISCONNECTION_NOTIFICATION, &cShardManager::OnDisconnected},
        {RakNet::ID_CONNECTION_LOST, &cShardManager::OnDisconnected},
        {ID_SHD_S2M_SECONDARY_INFO, &cShardManager::OnSecondaryInfo},
        {ID_SHD_M2S_MASTER_INFO, &cShardManager::OnMasterInfo},
        {ID_SHD_S2M_SECONDARY_READY, &cShardManager::OnSecondaryReady},
        {ID_SHD_M2S_SHARD_STATE_CHANGE, &cShardManager::OnShardStateChange},
        {ID_SHD_O2M_MIGRATION_REQUEST, &cShardManager::OnMigrationRequest},
        {ID_SHD_O2M_NON_PERSIST_MIGRATION_REQUEST, &cShardManager::OnMigrationRequest},
        {ID_SHD_M2O_MIGRATION_WAIT_DATA, &cShardManager::OnMigrationWaitData},
        {ID_SHD_M2O_NON_PERSIST_MIGRATION_WAIT_DATA, &cShardManager::OnMigrationWaitData},
        {ID_SHD_O2M_PLAYER_DATA, &cShardManager::OnOriginPlayerData},
        {ID_SHD_O2M_NON_PERSIST_PLAYER_DATA, &cShardManager::OnOriginPlayerData},
        {ID_SHD_M2D_PLAYER_DATA, &cShardManager::OnDestinationPlayerData},
        {ID_SHD_M2D_NON_PERSIST_PLAYER_DATA, &cShardManager::OnDestinationPlayerData},
        {ID_SHD_D2M_SAVE_LOCATION, &cShardManager::OnSaveLocation},
        {ID_SHD_D2M_MIGRATION_READY, &cShardManager::OnDestinationReady},
        {ID_SHD_D2M_NON_PERSIST_MIGRATION_READY, &cShardManager::OnDestinationReady},
        {ID_SHD_M2O_MIGRATION_READY, &cShardManager::OnOriginMigrationReady},
        {ID_SHD_D2M_PLAYER_CONNECTED, &cShardManager::OnPlayerConnectedMessage},
        {ID_SHD_M2D_PLAYER_FORWARD, &cShardManager::OnPlayerForward},
        {ID_SHD_M2D_NON_JOINING_PLAYER_FORWARD, &cShardManager::OnPlayerForward},
        {ID_SHD_D2M_PLAYER_DISCONNECTED, &cShardManager::OnPlayerDisconnectedMessage},
        {ID_SHD_M2S_LUA_WORLD_DATA, &cShardManager::OnLuaWorldData},
        {ID_SHD_S2M_WORLD_RESET_START, &cShardManager::OnWorldResetStart},
        {ID_SHD_S2M_SECONDARY_READY_AGAIN, &cShardManager::OnSecondaryReady},
        {ID_SHD_M2S_WORLD_PAUSED, &cShardManager::OnWorldPaused},
        {ID_SHD_M2S_WORLD_UNPAUSED, &cShardManager::OnWorldPaused},
        {ID_SHD_S2M_WORLD_SAVE, &cShardManager::OnWorldSave},
        {ID_SHD_S2M_WORLD_ROLLBACK, &cShardManager::OnWorldRollback},
        {ID_SHD_S2M_PLAYER_LIST, &cShardManager::OnSecondaryPlayerList},
        {ID_SHD_M2S_PLAYER_LIST, &cShardManager::OnClusterPlayerList},
        {ID_SHD_S2M_GAME_RPC, &cShardManager::OnGameRpc},
        {ID_SHD_M2S_GAME_RPC, &cShardManager::OnGameRpc},
        {ID_SHD_S2M_VOICE, &cShardManager::OnVoice},
        {ID_SHD_M2S_VOICE, &cShardManager::OnVoice},
        {ID_SHD_M2S_VERSION_MISMATCH, &cShardManager::OnRefused},
        {ID_SHD_M2S_GAME_MODE_MISMATCH, &cShardManager::OnRefused},
        {ID_SHD_M2S_MASTER_ONLINE, &cShardManager::OnRefused},
        {ID_SHD_M2S_MASTER_OFFLINE, &cShardManager::OnRefused},
        {ID_SHD_M2S_LAN_ONLY_REFUSED, &cShardManager::OnRefused},
        {ID_SHD_M2S_MASTER_NOT_READY, &cShardManager::OnRefused},
        {ID_SHD_M2O_MIGRATION_FAILED, &cShardManager::OnMigrationFailed},
        {ID_SHD_M2D_MIGRATION_FAILED, &cShardManager::OnMigrationFailed},
        {ID_SHD_O2M_MIGRATION_FAILED, &cShardManager::OnMigrationFailed},
        {ID_SHD_D2M_MIGRATION_FAILED, &cShardManager::OnMigrationFailed},
    };
    // Returned by reference, so a lookup for each message does not copy the table; it stays valid
    // until the program's statics are destroyed.
    return table;
}
