// A host or a client of a network game, headless, on the scripts of a data folder: the network
// manager's process tests run two of these. The program makes the game object, the network
// manager and the simulation, hands the scripts their part through NetgameStart(options) and
// then runs the frame loop of the game: the network clock, the hold, the manager's update, then
// the simulation step. What happens is reported as lines of text in a file, flushed at once:
// "port <n>", "guid <g>", "state <n>", "session <id>", "clients <n>", "ready <user id>",
// "player <user id> <prefab>" (a user's player entity was bound), "dropsactive <1 or 0>" (the
// item drops started or stopped) and whatever the scripts report with report(text). With -world
// the scripts build a small world (options.world), the host gives every ready client a player
// entity it owns ("bound <user id>") and reports its free player colours ("freecolours <n>");
// every side reports the users' objects ("object <user id>", "gone <user id>") with their
// colours and prefabs ("colour <user id> <hex>", "prefab <user id> <hash>") and the whole-unit x
// of the entity named "mover" ("moverx <n>").
//
// The lines appended to the -commands file are run as they come: "quit" ends the program;
// "away <user id>" moves that user's player entity far away, "back <user id>" to the origin;
// "heartbeat" runs the item drops' update over a whole heartbeat interval ("heartbeat <1 or 0>":
// whether the drops were active). Three ask the host for what only an admin may have, straight
// from the network manager (the scripts' own checks are skipped: the host's check is what a test
// watches): "pause" the world, "remote <Lua code>" run on the host, "ban <user id>".
//
// With GLR_STORE_SETTINGS the store client signs in the user those settings name, as the client
// program does: that store user is the player (its tickets prove it to a dedicated server), and
// -userid may be left out. Without them the player is the -userid store identity, unproven.
//
// -online signs the account in as the given user id (the login service is not asked) and plays
// an online game: the web services come from the [WEB_SERVICES] of the -webservices file (a
// test's fake services), the web client, the account and the item drops run every frame, and the
// scripts see online = true.
//
//   netgame -report <file> -data <folder> -persistent_storage_root <path> [-userid <store id>]
//           (-host [-port <n>] [-players <n>] [-kick] [-loading] | -join <address> -joinport <port>)
//           [-password <text>] [-lifetime <ms>] [-rpc] [-world] [-commands <file>]
//           [-online <user id> -webservices <file>]
//
// A client ends a second after its first network-disconnect event. -kick closes every client
// that reported ready with ID_GLR_USER_KICKED. The scripts see the options table {role = "host"
// or "join", address, port, password, loading, rpc, world, online}; a host told -loading goes
// back to loading its world once it has started; -rpc has a client exchange remote calls with
// its host and ask for its player once it is in the game.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "game/components/networkcomponent.h"
#include "game/components/transformcomponent.h"
#include "game/gloamreachsim.h"
#include "gamelib/game.h"
#include "gloamreach/datamounting.h"
#include "maplib/tilegroupmanager.h"
#include "networklib/web/accountclient.h"
#include "networklib/web/curlrequestmanager.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/hosting/playercolourpool.h"
#include "platform/store/cloudsaves.h"
#include "platform/store/storeclient.h"
#include "platform/store/storeuser.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/httpclient.h"
#include "simlib/webservices.h"
#include "systemlib/fileutil.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/orvufile.h"
#include "systemlib/persistentstorage.h"
#include "tools/headless/headlesssimulation.h"
#include "transport/rakpeer.h"
#include "util/event.h"
#include "util/hashedstring.h"

namespace {

constexpr float kFrameTime = 1.0f / 60.0f;

struct Options {
    std::string report;
    std::string data;
    std::string storage;
    uint64_t userId = 0;
    bool host = false;
    std::string joinAddress;
    uint16_t joinPort = 0;
    std::string password;
    bool kick = false;
    bool loading = false;
    bool world = false;
    std::string commands;
    bool rpc = false;
    std::string onlineUserId;
    std::string webServices;
    unsigned lifetimeMs = 60000;
    NetworkCommandLine network;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "-host") {
            o.host = true;
            continue;
        }
        if (key == "-kick") {
            o.kick = true;
            continue;
        }
        if (key == "-loading") {
            o.loading = true;
            continue;
        }
        if (key == "-world") {
            o.world = true;
            continue;
        }
        if (key == "-rpc") {
            o.rpc = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        const auto number = [&] { return std::strtoul(value, nullptr, 10); };
        if (key == "-report")
            o.report = value;
        else if (key == "-data")
            o.data = value;
        else if (key == "-persistent_storage_root")
            o.storage = value;
        else if (key == "-userid")
            o.userId = std::strtoull(value, nullptr, 10);
        else if (key == "-join")
            o.joinAddress = value;
        else if (key == "-joinport")
            o.joinPort = static_cast<uint16_t>(number());
        else if (key == "-password")
            o.password = value;
        else if (key == "-commands")
            o.commands = value;
        else if (key == "-online")
            o.onlineUserId = value;
        else if (key == "-webservices")
            o.webServices = value;
        else if (key == "-lifetime")
            o.lifetimeMs = static_cast<unsigned>(number());
        else if (key == "-port")
            o.network.port = static_cast<uint16_t>(number());
        else if (key == "-players")
            o.network.players = static_cast<int32_t>(number());
        else
            return false;
    }
    return !o.report.empty() && !o.data.empty() && !o.storage.empty() && (o.host || !o.joinAddress.empty()) &&
           o.onlineUserId.empty() == o.webServices.empty();
}

FILE* gReport = nullptr;

void Report(const std::string& line) {
    std::fprintf(gReport, "%s\n", line.c_str());
    std::fflush(gReport);
}

// report(text): a line of the scripts in the report.
int ScriptReport(lua_State* L) {
    Report(luaL_checkstring(L, 1));
    return 0;
}

// Calls NetgameStart(options) with the role and target of the command line.
void StartScripts(Simulation& sim, const Options& options) {
    lua_State* L = sim.GetLuaState();
    lua_pushcfunction(L, &ScriptReport);
    lua_setglobal(L, "report");
    lua_getglobal(L, "NetgameStart");
    lua_newtable(L);
    lua_pushstring(L, options.host ? "host" : "join");
    lua_setfield(L, -2, "role");
    lua_pushstring(L, options.joinAddress.c_str());
    lua_setfield(L, -2, "address");
    lua_pushinteger(L, options.joinPort);
    lua_setfield(L, -2, "port");
    lua_pushstring(L, options.password.c_str());
    lua_setfield(L, -2, "password");
    lua_pushboolean(L, options.loading);
    lua_setfield(L, -2, "loading");
    lua_pushboolean(L, options.world);
    lua_setfield(L, -2, "world");
    lua_pushboolean(L, options.rpc);
    lua_setfield(L, -2, "rpc");
    lua_pushboolean(L, !options.onlineUserId.empty());
    lua_setfield(L, -2, "online");
    sim.CallLua(1, 0);
}

// Counts the network-disconnect events: a client ends a second after its first one.
class DisconnectWatch : public cEventListener {
public:
    bool HandleEvent(const cEvent& event) override {
        ++mCount;
        return false;
    }
    int mCount = 0;
};

// What changed in the manager since the last frame, as report lines.
class Observer {
public:
    void Look(cNetworkManager& net, bool kick) {
        if (RakNet::RakPeer* peer = net.GetPeer(); peer && peer->IsActive() && peer->GetMyGUID() != mGuid) {
            mGuid = peer->GetMyGUID();
            if (net.IsServer()) Report("port " + std::to_string(peer->GetMyBoundAddress().GetPort()));
            Report("guid " + mGuid.ToString());
        }
        Change("state", net.GetConnectionState(), mState);
        if (net.GetSessionIdentifier() != mSession) {
            mSession = net.GetSessionIdentifier();
            Report("session " + mSession);
        }
        Change("clients", static_cast<int32_t>(net.GetClientObjects().size()), mClients);
        if (const ItemDropManager* drops = ItemDropManager::Get()) Change("dropsactive", drops->IsActive(), mDropsActive);
        for (const auto& [guid, client] : net.GetClientObjects()) {
            if (!client->IsReady() || guid == net.GetServerGUID()) continue;
            if (mReady.insert(guid).second) Report("ready " + client->GetUserId());
            if (Entity* player = client->GetPlayerEntity(); player && mPlayers.insert(guid).second)
                Report("player " + client->GetUserId() + " " + player->GetPrefabName());
            if (kick && mKicked.insert(guid).second) net.CloseConnectionWithReason(guid, ID_GLR_USER_KICKED, true);
        }
    }

private:
    static void Change(const char* name, int32_t now, int32_t& seen) {
        if (now == seen) return;
        seen = now;
        Report(std::string(name) + " " + std::to_string(now));
    }

    RakNet::RakNetGUID mGuid;
    int32_t mState = -1;
    int32_t mClients = -1;
    int32_t mDropsActive = 0;
    std::string mSession;
    std::set<RakNet::RakNetGUID> mReady;
    std::set<RakNet::RakNetGUID> mKicked;
    std::set<RakNet::RakNetGUID> mPlayers;
};

// The replicated world as this side sees it, as report lines; on the host also the players it
// binds to ready clients and the commands that move them.
class WorldWatch {
public:
    void Look(cNetworkManager& net, Simulation& sim) {
        LookAtUsers(net);
        for (Entity* entity : sim.GetEntityManager()->GetEntities()) {
            if (entity->IsRetired() || entity->GetPrefabName() != "mover") continue;
            const int x = static_cast<int>(std::floor(entity->GetWorldPosition().x));
            if (x != mMoverX) Report("moverx " + std::to_string(mMoverX = x));
        }
        if (!net.IsServer()) return;
        if (const cPlayerColourPool* pool = net.GetColourPool()) {
            const int free = static_cast<int>(pool->GetFreeColours().size());
            if (free != mFreeColours) Report("freecolours " + std::to_string(mFreeColours = free));
        }
        for (const auto& [guid, client] : net.GetClientObjects()) {
            if (guid == net.GetServerGUID() || !client->IsReady() || !mBound.insert(guid).second) continue;
            lua_State* L = sim.GetLuaState();
            lua_getglobal(L, "NetgameSpawnPlayer");
            lua_pushstring(L, client->GetUserId().c_str());
            if (!sim.CallLua(1, 1)) continue;
            const uint32_t entityGuid = static_cast<uint32_t>(lua_tonumber(L, -1));
            lua_pop(L, 1);
            Entity* player = sim.GetEntityManager()->GetEntityByGUID(entityGuid);
            cNetworkComponent* network = player ? player->GetComponent<cNetworkComponent>() : nullptr;
            if (!network) continue;
            network->SetOwner(guid);
            net.SetUserPlayerEntity(guid.g, player);
            Report("bound " + client->GetUserId());
        }
    }

    // One line of the command file; false for "quit".
    bool Run(const std::string& line, cNetworkManager& net) {
        if (line == "quit") return false;
        if (line == "pause") {
            net.SendServerPaused(true, "netgame");
            return true;
        }
        if (line == "heartbeat") {
            ItemDropManager* drops = ItemDropManager::Get();
            const bool active = drops && drops->IsActive();
            if (active) drops->Update(ItemDropManager::kHeartbeatSeconds);
            Report(std::string("heartbeat ") + (active ? "1" : "0"));
            return true;
        }
        const size_t blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        const cNetworkClientObject2* client =
            blank == std::string::npos ? nullptr : net.GetClientObjectByUserID(line.substr(blank + 1));
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (verb == "remote") net.SendRemoteExecute(rest, nullptr);
        if (verb == "ban") net.SendBan(rest, nullptr);
        Entity* player = client ? client->GetPlayerEntity() : nullptr;
        TransformComponent* transform = player ? player->GetComponent<TransformComponent>() : nullptr;
        if (transform && (verb == "away" || verb == "back")) {
            transform->SetPosition(Vector3(verb == "away" ? 5000.0f : 0.0f, 0.0f, 0.0f));
            Report("moved " + line);
        }
        return true;
    }

private:
    void LookAtUsers(cNetworkManager& net) {
        std::map<std::string, std::pair<uint32_t, uint32_t>> users;
        for (const auto& [guid, client] : net.GetClientObjects()) {
            if (client->GetUserId().empty()) continue;
            const cPlayerListingData& listing = client->GetListing();
            users[client->GetUserId()] = {listing.GetColour(), listing.GetPrefab().GetHash()};
        }
        for (const auto& [user, now] : users) {
            auto seen = mUsers.find(user);
            if (seen == mUsers.end()) Report("object " + user);
            if (seen == mUsers.end() || seen->second.first != now.first) {
                char hex[16];
                std::snprintf(hex, sizeof(hex), "%08X", now.first);
                Report("colour " + user + " " + hex);
            }
            if (seen == mUsers.end() || seen->second.second != now.second)
                Report("prefab " + user + " " + std::to_string(now.second));
        }
        for (const auto& [user, before] : mUsers)
            if (!users.count(user)) Report("gone " + user);
        mUsers = std::move(users);
    }

    std::map<std::string, std::pair<uint32_t, uint32_t>> mUsers;
    std::set<RakNet::RakNetGUID> mBound;
    int mMoverX = INT32_MIN;
    int mFreeColours = -1;
};

// The lines appended to a file since the last look.
class CommandFile {
public:
    explicit CommandFile(std::string path) : mPath(std::move(path)) {}
    std::vector<std::string> TakeLines() {
        std::vector<std::string> lines;
        if (mPath.empty()) return lines;
        std::ifstream in(mPath);
        if (!in || !in.seekg(static_cast<std::streamoff>(mOffset))) return lines;
        std::string line;
        while (std::getline(in, line) && !in.eof()) {
            mOffset += line.size() + 1;
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string mPath;
    size_t mOffset = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "netgame: bad arguments\n");
        return 2;
    }
    gReport = std::fopen(options.report.c_str(), "a");
    if (!gReport) return 2;

    Logger logger;
    SetLogger(&logger);
    logger.SetChannelMask(kClientLogChannelMask);
    logger.SetStdoutEnabled(false);
    FileUtil::CreateDirectory(options.storage);
    logger.OpenFile((options.storage + "/client_log").c_str());
    HashStringLookup hashLookup;
    SetHashStringLookup(&hashLookup);
    PersistentStorage::SetStorageRoot(options.storage);
    PersistentStorage::CreateUserFolders();
    PersistentStorage storage;
    IniFileSet inis;
    SetIniFileSet(&inis);
    inis.LoadAll();
    // The player's store identity: "OU_" and its id is the offline user id. The store client's
    // signed-in user when the store's settings name one, else the -userid identity.
    StoreClient& store = StoreClient::Process();
    if (!store.Init()) {
        Report("error store");
        std::fclose(gReport);
        return 2;
    }
    LocalStoreUser namedUser(options.userId);
    StoreUserSession* signedIn = store.GetSignedInUser();
    if (!signedIn && options.userId == 0) {
        std::fprintf(stderr, "netgame: bad arguments\n");
        store.Shutdown();
        std::fclose(gReport);
        return 2;
    }
    SetStoreUser(signedIn ? static_cast<StoreUser*>(signedIn) : &namedUser);
    TileGroupManager tileGroups;
    InstallTileGroupManager(&tileGroups);

    // The web services of an online game, before the account first talks to the login service.
    std::unique_ptr<CurlRequestManager> webRequests;
    if (!options.webServices.empty()) {
        IniFile settings;
        if (!settings.Load(options.webServices)) {
            Report("error webservices");
            std::fclose(gReport);
            return 2;
        }
        ApplyWebServiceSettings(settings, GetWebServiceSettings());
        CurlOptions curl;
        curl.caFile = GetWebServiceSettings().caFile;
        curl.resolve = GetWebServiceSettings().resolve;
        webRequests = NewCurlRequestManager(std::move(curl));
        GetHttpClient().InstallClient2(webRequests.get());
    }

    int status = 0;
    if (chdir(options.data.c_str()) != 0 || !OrvuFile::Initialize(OrvuFile::Settings{}) || !MountDataFolder()) {
        Report("error data");
        status = 1;
    } else {
        DisconnectWatch disconnects;
        cGame game;
        game.SetRunState(cGame::RUN_STATE_RUNNING);
        game.GetSecondEventDispatcher()->AddListener(&disconnects, cNetworkManager::kEventNetworkDisconnect);
        cNetworkManager net(options.network);
        cNetworkManager::SetInstance(&net);
        // The account's offline identity comes from the store user through the manager.
        GetAccountClient().Init(AccountStartup{});
        // As a login does: the account signed in, the network online.
        const bool online = !options.onlineUserId.empty();
        if (online) {
            GetAccountClient().SetLoggedIn(options.onlineUserId, "token-" + options.onlineUserId);
            net.SetOnlineMode(true);
        }
        game.SetNetworkManager(&net);
        net.SetGame(&game);
        {
            GloamreachSim sim(&game);
            net.SetSimulation(&sim);
            if (!sim.Reset()) {
                Report("error reset");
                status = 1;
            } else {
                StartScripts(sim, options);
                Observer observer;
                WorldWatch world;
                CommandFile commands(options.commands);
                bool quit = false;
                const auto start = std::chrono::steady_clock::now();
                const auto end = start + std::chrono::milliseconds(options.lifetimeMs);
                auto nextFrame = start;
                int framesLeft = -1;  // after a client's first disconnect event
                while (std::chrono::steady_clock::now() < end && !sim.IsQuitRequested() && framesLeft != 0 && !quit) {
                    const auto now = std::chrono::steady_clock::now();
                    net.SetNetworkTime(static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()));
                    sim.SetNetworkHold(net.ShouldHoldSimulation());
                    // The store's callbacks, then the game's order: the web answers, the account,
                    // the item drops, the manager.
                    store.RunCallbacks();
                    if (online) {
                        GetHttpClient().Update();
                        GetAccountClient().Update(kFrameTime);
                        if (ItemDropManager* drops = ItemDropManager::Get()) drops->Update(kFrameTime);
                    }
                    net.Update(kFrameTime);
                    sim.ClearFirstPostUpdateOfFrame();
                    sim.FrameUpdate(kFrameTime, false);
                    observer.Look(net, options.kick);
                    if (options.world) world.Look(net, sim);
                    for (const std::string& line : commands.TakeLines()) quit = quit || !world.Run(line, net);
                    if (framesLeft > 0) --framesLeft;
                    if (framesLeft < 0 && !options.host && disconnects.mCount > 0) framesLeft = 60;
                    nextFrame += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<float>(kFrameTime));
                    std::this_thread::sleep_until(nextFrame);
                }
                CallRequestShutdown(sim);
            }
            net.ShutdownNetwork(false);
            net.SetSimulation(nullptr);
        }
        game.SetNetworkManager(nullptr);
        cNetworkManager::SetInstance(nullptr);
    }
    OrvuFile::Shutdown();
    GetHttpClient().InstallClient2(nullptr);
    webRequests.reset();
    SetStoreUser(nullptr);
    store.Shutdown();
    SetIniFileSet(nullptr);
    SetHashStringLookup(nullptr);
    SetLogger(nullptr);
    std::fclose(gReport);
    return status;
}
