/*
 * Installs the process crash handler, then keeps its dump word and mod texts current while the
 * server runs. Attach registers two observers at the network manager, and both lead to Publish,
 * which hands on only what differs from the cached copy. Refresh polls the client mods instead,
 * counted in frames. Both mod texts travel in one SetModLists call, so each path sends the other
 * side's cached text along.
 */
#include "server/servercrashdumps.h"

#include "gamelib/game.h"
#include "gloamreach/crashhandler.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/listings/serverlisting.h"
#include "simlib/simulation.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"

namespace {

// Read at crash time: no lock, no allocation.
lua_State* ProcessScriptState(void*) {
    // A fault may come before the network manager or its simulation exists; the script state is
    // then null.
    cNetworkManager* network = cNetworkManager::Get();
    Simulation* simulation = network ? network->GetSimulation() : nullptr;
    return simulation ? simulation->GetLuaState() : nullptr;
}

}  // namespace

const char* ShardCrashWord(int32_t role) { return role == cShardManager::kMaster ? "master" : "caves"; }

void InstallServerCrashHandler() {
    CrashHandler::Settings settings;
    settings.kind = ShardCrashWord(cShardManager::kDisabled);
    settings.folder = FileUtil::ToDiskPath(PersistentStorage::GetStorageRoot());
    if (Logger* logger = GetLogger(); logger && logger->HasFile())
        settings.logPath = FileUtil::ToDiskPath(logger->GetPath());
    settings.scriptState = &ProcessScriptState;
    CrashHandler::Install(settings);
}

void ServerCrashReport::Publish(int32_t role, const std::vector<ServerModInfo>& serverMods) {
    // Roles are compared by the word they give: a change between two roles other than master sends
    // nothing. The first call passes both tests because mPublished is still false.
    const bool wordChanged = !mPublished || (role == cShardManager::kMaster) != (mRole == cShardManager::kMaster);
    const bool modsChanged = !mPublished || serverMods != mServerMods;
    mPublished = true;
    mRole = role;
    if (wordChanged) CrashHandler::SetKind(ShardCrashWord(role));
    if (!modsChanged) return;
    mServerMods = serverMods;
    CrashHandler::SetModLists(mClientMods, FormatServerMods(mServerMods));
}

ServerCrashReport::~ServerCrashReport() { Detach(); }

void ServerCrashReport::Attach(cGame& game) {
    // Takes the observers off an earlier manager, which would otherwise go on calling this report.
    Detach();
    mNetwork = game.GetNetworkManager();
    if (!mNetwork) return;
    // Both observers hold a bare this, and Detach calls through mNetwork, so Detach has to run
    // while the manager still exists.
    mNetwork->GetShardManager().SetRoleObserver([this](int32_t role) { Publish(role, mServerMods); });
    mNetwork->SetServerModsObserver([this](const std::vector<ServerModInfo>& mods) { Publish(mRole, mods); });
    // Hands over the role and mods that already stand, without waiting for an observer call.
    Publish(mNetwork->GetShardManager().GetRole(), mNetwork->GetListedServerMods());
}

void ServerCrashReport::Detach() {
    if (!mNetwork) return;
    mNetwork->GetShardManager().SetRoleObserver(nullptr);
    mNetwork->SetServerModsObserver(nullptr);
    mNetwork = nullptr;
}

void ServerCrashReport::Refresh(cGame& game) {
    // The counter starts at 0, so the first call reads at once; after that 299 calls return here
    // and the 300th reads again.
    if (--mFramesToClientMods > 0) return;
    mFramesToClientMods = kClientModInterval;
    Simulation* simulation = game.GetSimulation();
    // Without a simulation the text is empty, which clears a list sent earlier.
    std::string clientMods = simulation ? simulation->GetEnabledModNamesDetailed() : std::string();
    if (clientMods == mClientMods) return;
    mClientMods = std::move(clientMods);
    CrashHandler::SetModLists(mClientMods, FormatServerMods(mServerMods));
}
