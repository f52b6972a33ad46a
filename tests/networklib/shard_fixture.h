/*
 * Drives real shard managers from a single test thread and lets the test look at both ends of the
 * link. Settings go into a World's host before Start, and the master must start first, because
 * secondaries need the port it was given. PumpUntil then runs the managers' frames while the fakes
 * answer their questions from plain fields and append what they are told to vectors. RawLink
 * speaks the same link protocol without a manager, and ShardCluster combines these into the usual
 * registration sequences.
 */
#pragma once
// Worlds of a cluster in one test process: each world is a shard manager over a host of its own,
// with its settings in memory, a clock the test moves, and records of the signals, script calls,
// passwords and messages the manager hands to it. The link peers are real, on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "networklib/Shard/shardforwardheader.h"
#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "networklib/Shard/shardplayerlist.h"
#include "networklib/Shard/shardworlddata.h"
#include "networklib/web/chatwebhookreport.h"
#include "networklib/web/httpinterfacefactory.h"
#include "networklib/listings/playerlistingdata.h"
#include "networklib/saves/sessionsnapshots.h"
#include "platform/store/gameserver.h"
#include "support/bit_strings.h"
#include "systemlib/appversion.h"
#include "systemlib/inifile.h"
#include "transport/bitstream.h"
#include "transport/messageidentifiers.h"
#include "transport/packet.h"
#include "transport/rakpeer.h"

namespace shardtest {

// World events are kept in this form too, so script calls and events share one ordered list.
struct ScriptCall {
    std::string function;
    std::vector<ShardScriptValue> arguments;
};

// The world entity's state: a few bits the master writes and a secondary reads.
class FakeWorldData : public ShardWorldData {
public:
    // Clear it before pumping to play a world whose entity exists but has nothing to send yet.
    bool ready = true;
    std::string state = "1011";     // written as bits
    std::vector<std::string> read;  // what arrived, as bits

    bool IsWorldReady() const override { return ready; }
    void SerializeWorldData(RakNet::BitStream& out, bool) override { testsupport::Fill(out, state); }
    void DeserializeWorldData(RakNet::BitStream& in) override {
        read.push_back(testsupport::Bits(in, in.GetReadOffset()));
    }
};

// Getters read the public fields at the moment of the call, so a test can change an answer between
// two frames. Most notifications are only recorded; the few that also change state here are the
// ones that remove a client, mark a migration or store a file.
class FakeShardHost : public ShardHost {
public:
    IniFile server;
    IniFile cluster;
    int serverSaves = 0;
    bool dedicated = true;
    uint16_t masterPortOverride = 0;
    uint32_t gameMs = 0;
    double seconds = 0.0;
    bool signalsEnabled = true;
    std::vector<std::string> signals;
    std::vector<ScriptCall> calls;
    bool quitRequested = false;
    bool isServer = true;
    bool online = false;
    bool sessionRunning = true;
    bool paused = false;
    uint16_t serverPort = 10999;
    uint16_t externalPort = 10999;
    std::string gameMode = "survival";
    std::string sessionId = "SESSION";
    std::string serverTags = "tags";
    std::string worldGen = "worldgen";
    std::string clusterName = "Cluster";
    std::string clusterDescription = "Description";
    int32_t maxPlayers = 6;
    bool lanOnly = false;
    bool sameLan = true;
    bool willRegister = false;
    bool broadcasting = true;
    std::vector<std::string> passwords;
    std::vector<bool> incomingLimits;  // SetMaxIncomingConnections calls
    std::vector<uint8_t> closedAllWith;
    std::vector<std::pair<uint8_t, std::string>> gamePackets;  // id, payload bits
    std::vector<std::string> voicePackets;
    struct MasterInfo {
        std::string name, description;
        int32_t maxPlayers;
        bool lanOnly;
    };
    std::vector<MasterInfo> masterInfos;
    // The players on this world, and the listings of the client objects of connecting players.
    std::map<std::string, cPlayerListingData> localListings;
    std::map<std::string, cPlayerListingData> clientListings;
    std::vector<std::pair<std::string, bool>> admitted;    // user id, admin
    std::vector<std::pair<std::string, uint8_t>> refused;  // user id, reason
    std::vector<std::string> leftEvents;
    int listingDirtyMarks = 0;
    // The one source for who is in the world: both IsUserInWorld and GetClientState answer from
    // it. Admission does not fill it, so the test inserts the user itself.
    std::set<std::string> inWorld;

    // Writes to the server settings alone; the cluster settings stay empty unless a test fills
    // them directly.
    void Set(const char* key, const std::string& value) { server.SetValue("SHARD", key, value.c_str()); }

    bool IsDedicatedServer() const override { return dedicated; }
    IniFile* GetServerIni() override { return &server; }
    IniFile* GetClusterIni() override { return &cluster; }
    // Reports success without touching the disk; the counter is the evidence that a save was
    // requested.
    bool SaveServerIni() override {
        ++serverSaves;
        return true;
    }
    uint16_t GetMasterPortOverride() const override { return masterPortOverride; }
    uint32_t GetGameTimeMs() const override { return gameMs; }
    double GetSeconds() const override { return seconds; }
    bool AreSignalsEnabled() const override { return signalsEnabled; }
    void SendSignal(const char* suffix) override {
        // Signals sent while disabled are dropped, not kept for later, so CountSignals counts what
        // would have gone out.
        if (signalsEnabled) signals.emplace_back(suffix);
    }
    bool CallScript(const char* function, const std::vector<ShardScriptValue>& arguments) override {
        calls.push_back({function, arguments});
        return true;
    }
    // Filed under the name "PushEntityEvent", so CountCalls with that name counts world events.
    // The event name is copied into a string, which keeps the record valid after the caller's
    // pointer is gone.
    void PushWorldEvent(const char* event) override { calls.push_back({"PushEntityEvent", {std::string(event)}}); }
    void RequestQuit() override { quitRequested = true; }
    bool IsServer() const override { return isServer; }
    bool IsOnlineMode() const override { return online; }
    bool IsSessionRunning() const override { return sessionRunning; }
    bool IsWorldPaused() const override { return paused; }
    uint16_t GetServerPort() const override { return serverPort; }
    uint16_t GetExternalPort() const override { return externalPort; }
    std::string GetGameMode() const override { return gameMode; }
    std::string GetSessionIdentifier() const override { return sessionId; }
    std::string GetServerTags() const override { return serverTags; }
    std::string GetWorldGenData() const override { return worldGen; }
    std::string GetClusterName() const override { return clusterName; }
    std::string GetClusterDescription() const override { return clusterDescription; }
    int32_t GetMaxPlayers() const override { return maxPlayers; }
    bool IsLanOnly() const override { return lanOnly; }
    void ApplyMasterInfo(const std::string& name, const std::string& description, int32_t players, bool lan) override {
        masterInfos.push_back({name, description, players, lan});
    }
    void SetClusterPassword(const std::string& password) override { passwords.push_back(password); }
    void SetMaxIncomingConnections(bool unlimited) override { incomingLimits.push_back(unlimited); }
    bool IsIPOnSameLAN(const std::string&) const override { return sameLan; }
    bool WillRegisterInLobby() const override { return willRegister; }
    void SetBroadcasting(bool on) override { broadcasting = on; }
    void CloseAllPlayerConnections(uint8_t reason) override { closedAllWith.push_back(reason); }
    void OnShardGamePacket(uint8_t id, RakNet::BitStream& payload) override {
        // Recording starts at the read position, so whatever the manager has already read from the
        // stream is left out.
        gamePackets.emplace_back(id, testsupport::Bits(payload, payload.GetReadOffset()));
    }
    void OnShardVoicePacket(RakNet::BitStream& payload) override {
        voicePackets.push_back(testsupport::Bits(payload, payload.GetReadOffset()));
    }

    // Returns pointers into localListings, in user id order. Map nodes do not move when others are
    // added, but erasing a player leaves its pointer dangling.
    std::vector<cPlayerListingData*> RefreshLocalPlayerListings() override {
        std::vector<cPlayerListingData*> listings;
        for (auto& [userId, listing] : localListings) listings.push_back(&listing);
        return listings;
    }
    const cPlayerListingData* GetClientListing(const std::string& userId) const override {
        const auto found = clientListings.find(userId);
        return found == clientListings.end() ? nullptr : &found->second;
    }
    bool IsUserInWorld(const std::string& userId) const override { return inWorld.count(userId) > 0; }
    void MarkPlayerListingDirty() override { ++listingDirtyMarks; }
    // Only notes the decision; neither the client object nor inWorld changes.
    void CompleteClientAuthentication(const std::string& userId, bool admin) override {
        admitted.emplace_back(userId, admin);
    }
    void CloseClientConnection(const std::string& userId, uint8_t reason) override {
        refused.emplace_back(userId, reason);
        // The client object goes but its entry in clientListings stays, so a listing alone does
        // not mean that the user is still connected.
        clients.erase(userId);
    }
    void SendPlayerLeftEvent(const cPlayerListingData& listing) override { leftEvents.push_back(listing.GetName()); }

    // --- Players between worlds: client objects by user id, save files by path.
    std::map<std::string, ClientState> clients;
    std::map<std::string, std::string> files;
    // Makes SaveSaveFile report failure and keep the file's former content.
    bool saveFails = false;
    uint32_t snapshot = 2;
    std::string password = "PASS";
    // What SerializeInventory writes, as bits; what arriving players brought. With realInventory
    // both go to the process's inventory manager, as in the game.
    bool realInventory = false;
    std::string inventoryBits = "1011001110101";
    std::vector<std::pair<std::string, std::string>> arrivedInventories;
    std::vector<std::pair<std::string, std::string>> clientMessages;  // user id, message bits
    std::vector<std::pair<std::string, uint32_t>> colourOwners;
    std::vector<std::string> metrics;
    // A player's client.
    int startedMigrating = 0;
    struct Destination {
        std::string address;
        uint16_t port;
        std::string password;
        std::string netId;
    };
    std::vector<Destination> destinations;
    std::vector<std::string> failedConnections;
    // Called as a player's data is read or written and as a player is sent away.
    std::function<void()> spy;

    // A connected player whose admission steps are done, not yet in the world.
    void Connect(const std::string& userId) {
        // Creates the client or reuses an existing one. On reuse, fields not set here, such as
        // migrationStarted, keep their values.
        ClientState& client = clients[userId];
        client.exists = true;
        // The GUID follows from the user id, so the same player has the same GUID in every world
        // of the process. The | 1 keeps it from being zero: a hash of 0 becomes 1.
        client.guid = RakNet::RakNetGUID(std::hash<std::string>{}(userId) | 1);
        client.setupComplete = false;
        cPlayerListingData& listing = clientListings[userId];
        listing.SetUserId(userId);
        listing.SetName("Name_" + userId);
    }
    // For user "OU_1" this gives "session/SESSION/OU_1_", without a trailing slash. The path
    // depends on sessionId, so changing that field hides files stored earlier.
    std::string UserFolder(const std::string& userId) const { return "session/" + sessionId + "/" + userId + "_"; }

    std::string GetClusterPassword() const override { return password; }
    ClientState GetClientState(const std::string& userId) const override {
        const auto found = clients.find(userId);
        if (found == clients.end()) return {};
        // Works on a copy and replaces its inWorld flag with the answer from the set, so a value
        // stored in clients has no effect. Unknown users get a default state.
        ClientState state = found->second;
        state.inWorld = inWorld.count(userId) > 0;
        return state;
    }
    std::string GetUserIdByGuid(const RakNet::RakNetGUID& guid) const override {
        for (const auto& [userId, client] : clients)
            if (client.guid == guid) return userId;
        return {};
    }
    void SetMigrationStarted(const std::string& userId, bool started) override {
        // Uses find rather than operator[], which would create a client for a user who has already
        // left.
        if (auto found = clients.find(userId); found != clients.end()) found->second.migrationStarted = started;
    }
    bool HasClientWithNetId(const NetID& netId) const override {
        // Listings outlive their client objects, so a NetID counts only while its user is still in
        // clients.
        for (const auto& [userId, listing] : clientListings)
            if (clients.count(userId) && listing.GetNetID() == netId) return true;
        return false;
    }
    void SetColourOwner(const std::string& userId, uint32_t colour) override { colourOwners.emplace_back(userId, colour); }
    void SerializeInventory(const std::string& userId, RakNet::BitStream& out) override {
        if (realInventory)
            ShardHost::SerializeInventory(userId, out);
        else
            testsupport::Fill(out, inventoryBits);
    }
    void ReadArrivingInventory(const std::string& userId, RakNet::BitStream& in) override {
        // Recorded before the real inventory code runs, because that code reads on from the same
        // stream and would move the starting point of the record.
        arrivedInventories.emplace_back(userId, testsupport::Bits(in, in.GetReadOffset()));
        if (realInventory) ShardHost::ReadArrivingInventory(userId, in);
    }
    void SendMigrationToClient(const std::string& userId, const RakNet::BitStream& message) override {
        // The spy runs first, so it can still see the client object that this call removes. The
        // test for an empty function matters, since calling one throws.
        if (spy) spy();
        // Taken from bit 0, so the record holds the whole message whatever its read position is.
        clientMessages.emplace_back(userId, testsupport::Bits(message, 0));
        clients.erase(userId);
    }
    void PostMetric(const std::string& json) override { metrics.push_back(json); }
    std::optional<std::string> GetUserSessionFolder(const std::string& userId) const override {
        return UserFolder(userId);
    }
    uint32_t GetCurrentSnapshot() const override { return snapshot; }
    // Compares parsed numbers and does not rely on the map's text order: with snapshots 9 and 10
    // present the result is 10. Names that do not parse are skipped, and a folder without
    // snapshots gives no value.
    std::optional<uint32_t> FindNewestSnapshot(const std::string& folder) const override {
        std::optional<uint32_t> newest;
        for (const auto& [path, bytes] : files) {
            // The added slash makes this match whole folder names; without it, a folder whose name
            // merely begins with this one would match as well.
            if (path.rfind(folder + "/", 0) != 0) continue;
            const std::optional<uint32_t> n = ParseSnapshotName(path.substr(folder.size() + 1));
            // The test for an empty newest lets snapshot 0 count as a find.
            if (n && (!newest || *n > *newest)) newest = n;
        }
        return newest;
    }
    bool LoadSaveFile(const std::string& path, std::string& bytes) override {
        if (spy) spy();
        const auto found = files.find(path);
        // A missing file leaves the caller's bytes as they were.
        if (found == files.end()) return false;
        bytes = found->second;
        return true;
    }
    bool SaveSaveFile(const std::string& path, const std::string& bytes) override {
        // Called before the failure switch is looked at, so the spy sees attempted saves as well
        // as successful ones.
        if (spy) spy();
        if (saveFails) return false;
        files[path] = bytes;
        return true;
    }
    void StartMigrating() override { ++startedMigrating; }
    void SetMigrationInfo(const std::string& address, uint16_t port, const std::string& pass,
                          const NetID& netId) override {
        destinations.push_back({address, port, pass, netId.ToString()});
    }
    void FailPendingConnection(const char* reason) override { failedConnections.emplace_back(reason); }
    // Ignores its argument and forwards to the free function, whose name differs only in the case
    // of "Url".
    std::string GetLobbyBaseURL(const std::string&) const override { return GetLobbyBaseUrl(); }
    std::string GetSessionToken() const override { return "token"; }

    // The world's identity: its stand-in game server's store id when it has one.
    const StoreGameServer* gameServer = nullptr;
    uint64_t storeId = 90071992547450000ull;
    // What a chat-webhook report is made of here.
    bool dataCollection = true;
    ChatWebhookReportFacts reportFacts{"OU_7", true, false, ""};
    NetID GetLocalNetID() const override {
        NetID id;
        // Chosen at each call, so attaching a game server later changes the world's identity. The
        // pointer is not owned: the server must outlive its use here, or the pointer must be reset
        // first.
        id.FromSteamID(gameServer ? gameServer->GetSteamID() : storeId);
        return id;
    }
    void PostChatWebhookReport(const std::string& message, const char* icon) override {
        // online starts out false, so no report is sent until a test turns it on.
        if (!dataCollection || !online) return;
        SendChatWebhookReport(BuildChatWebhookReportBody(BuildChatWebhookReportText(reportFacts, message), icon));
    }

    size_t CountCalls(const std::string& function) const {
        return std::count_if(calls.begin(), calls.end(), [&](const ScriptCall& c) { return c.function == function; });
    }
    // Points into calls, so the result is good only until the next call or event is recorded,
    // which may move the vector's elements. Null when the function was not called.
    const ScriptCall* LastCall(const std::string& function) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->function == function) return &*it;
        return nullptr;
    }
    size_t CountSignals(const std::string& suffix) const { return std::count(signals.begin(), signals.end(), suffix); }
};

// The ShardClient component's replicated list.
class FakePlayerList : public ShardPlayerList {
public:
    int dirtyMarks = 0;
    std::map<std::string, cPlayerListingData> listings;

    void MarkDirty() override { ++dirtyMarks; }
    const cPlayerListingData* FindListing(const std::string& userId) const override {
        const auto found = listings.find(userId);
        return found == listings.end() ? nullptr : &found->second;
    }
    // The pointers refer to entries of listings and stay valid until that entry is erased.
    std::vector<const cPlayerListingData*> GetListings() const override {
        std::vector<const cPlayerListingData*> all;
        for (const auto& [userId, listing] : listings) all.push_back(&listing);
        return all;
    }
};

// One world: its host, its manager and its world entity.
struct World {
    FakeShardHost host;
    FakeWorldData worldData;
    FakePlayerList playerList;
    std::unique_ptr<cShardManager> manager = std::make_unique<cShardManager>(host);

    // Sharding is switched on for each world, even one that a test leaves unconfigured and
    // unstarted.
    World() { host.Set("shard_enabled", "true"); }

    // The master's settings: bound to 127.0.0.1 on a port of the system's choice.
    void ConfigureMaster(const std::string& key = "key") {
        host.Set("is_master", "true");
        host.Set("master_port", "0");
        host.Set("cluster_key", key);
    }
    // masterPort must come from LinkPort of a master that has already started, since its
    // configured port is 0. A different key plays a secondary that does not belong to the cluster.
    void ConfigureSecondary(uint32_t id, const std::string& name, uint16_t masterPort, const std::string& key = "key") {
        host.Set("is_master", "false");
        host.Set("id", std::to_string(id));
        host.Set("name", name);
        host.Set("master_ip", "127.0.0.1");
        host.Set("master_port", std::to_string(masterPort));
        host.Set("cluster_key", key);
    }
    // Takes the role and starts the link, with the world entity registered.
    void Start() {
        manager->SetWorldDataComponent(&worldData);
        manager->SetPlayerListObject(&playerList);
        manager->StartShardMode(false);
        manager->OnServerStarted();
    }
    uint16_t LinkPort() const { return manager->GetLinkBoundAddress().GetPort(); }
    // Moves both clocks.
    void Advance(double secondsToAdd) {
        host.seconds += secondsToAdd;
        host.gameMs += static_cast<uint32_t>(secondsToAdd * 1000.0);
    }
};

// A link connection the test writes by hand, to play a secondary that misbehaves or to watch
// what the master relays.
struct RawLink {
    struct Message {
        uint8_t id = 0;
        ShardForwardHeader header;
        std::string payload;  // bits
    };
    RakNet::RakPeer peer;
    // Unassigned until Poll has taken the acceptance packet. Send addresses this GUID, so it has
    // to wait for that.
    RakNet::RakNetGUID master;
    std::vector<uint8_t> systemMessages;
    std::vector<Message> messages;

    RawLink() {
        RakNet::SocketDescriptor socket(0, "127.0.0.1");
        // One connection is enough, since this peer talks to the master alone; port 0 lets several
        // raw links run side by side.
        EXPECT_EQ(peer.Startup(1, &socket, 1), RakNet::RAKNET_STARTED);
    }
    // Only begins the connection; the key travels as the connection password. The outcome arrives
    // as a message that Poll has to pick up.
    void Connect(uint16_t port, const std::string& key = "key") {
        peer.Connect("127.0.0.1", port, key.data(), static_cast<int>(key.size()));
    }
    // The source id is written as given, so a test can speak for a shard it never registered as.
    // One ordered channel carries these messages, so they arrive in the order sent.
    void Send(uint8_t id, uint32_t source, RakNet::BitStream* payload = nullptr, bool forwarded = false,
              uint32_t destination = 0) {
        RakNet::BitStream message;
        WriteShardMessage(message, id, forwarded, destination, source, payload);
        peer.Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, master, false);
    }
    // Takes what arrived; link messages are read through their header.
    void Poll() {
        while (RakNet::Packet* packet = peer.Receive()) {
            RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(packet->data, packet->bitSize);
            uint8_t id = 0;
            in.Read(id);
            if (id == RakNet::ID_CONNECTION_REQUEST_ACCEPTED) master = packet->guid;
            // Ids below 135 are kept as bare numbers; from 135 on, a link header is expected after
            // the id.
            if (id < 135) {
                systemMessages.push_back(id);
            } else {
                Message message;
                message.id = id;
                RakNet::BitSize_t bits = 0;
                // The payload is cut to the bit count reported by the header reader, which drops
                // anything behind it. With a bad header the message is still stored, with an empty
                // payload, so Got finds it.
                if (ReadShardHeader(in, message.header, bits) == ShardHeaderError::kNone)
                    message.payload = testsupport::Bits(in, in.GetReadOffset()).substr(0, bits);
                messages.push_back(message);
            }
            // Comes after the parsing because the stream is a view of the packet's own memory.
            peer.DeallocatePacket(packet);
        }
    }
    // Searches everything polled so far, and nothing clears the lists. To wait for a second
    // message of the same id, empty them first.
    bool Got(uint8_t id) const {
        return std::any_of(messages.begin(), messages.end(), [&](const Message& m) { return m.id == id; }) ||
               std::count(systemMessages.begin(), systemMessages.end(), id) > 0;
    }
};

inline constexpr std::chrono::seconds kWait{10};

// Runs every world's frame until the condition holds; false when it did not within the wait.
inline bool PumpUntil(const std::vector<World*>& worlds, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Frames run before the condition is looked at, so even a limit of zero gives each world
        // one update. The order of the vector is the order of the updates.
        for (World* w : worlds) w->manager->Update(0.0f);
        if (done()) return true;
        // The deadline uses real time, because the peers exchange real packets; the worlds' own
        // clocks stand still meanwhile.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs the frames for a while for messages that must not arrive.
inline void PumpFor(const std::vector<World*>& worlds, std::chrono::milliseconds duration) {
    // A condition that never holds turns the wait into a fixed span, and the false result is
    // expected and ignored. Check for the unwanted message afterwards.
    PumpUntil(
        worlds, [] { return false; }, duration);
}

// A secondary's info message as a raw link writes it.
inline void WriteSecondaryInfo(RakNet::BitStream& out, uint32_t version, const std::string& name, bool offline = true) {
    out.Write(version);
    WriteShardString(out, name);
    WriteShardString(out, "survival");
    WriteShardString(out, "RAWSESSION");
    // With offline false the bit is left out altogether, not written as false, so the message ends
    // after the strings.
    if (offline) out.Write(true);
}

// A running master; the tests start the secondaries they need.
class ShardCluster : public ::testing::Test {
protected:
    World master;
    World caves;
    World ruins;

    void SetUp() override {
        master.ConfigureMaster();
        master.Start();
        // The link must be up before a test starts a secondary, because LinkPort is read from the
        // bound address.
        ASSERT_EQ(master.manager->GetLinkState(), cShardManager::kLinkUp);
    }
    // Includes worlds that were not started; their managers get frames as well.
    std::vector<World*> All() { return {&master, &caves, &ruins}; }
    void Configure(World& world, uint32_t id, const std::string& name) {
        world.ConfigureSecondary(id, name, master.LinkPort());
    }
    // The secondary is ready and the master has announced it.
    bool Registered(World& world) {
        const ShardRecord* record = master.manager->GetShardTable().Find(world.manager->GetShardId());
        return world.manager->GetLinkState() == cShardManager::kLinkUp && record && record->state == 1 &&
               world.manager->GetShardTable().Find(1) != nullptr;
    }
    void StartAndRegister(World& world, uint32_t id, const std::string& name) {
        Configure(world, id, name);
        world.Start();
        // A failed ASSERT leaves only this helper. The calling test runs on unless it wraps the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(PumpUntil(All(), [&] { return Registered(world); }));
    }
    // A raw link connected to the master, not yet registered.
    void ConnectRaw(RawLink& raw) {
        raw.Connect(master.LinkPort());
        // The raw link has no manager to drive it, so it is polled inside the condition, once per
        // round of frames.
        ASSERT_TRUE(PumpUntil(All(), [&] {
            raw.Poll();
            return raw.master.IsAssigned();
        }));
    }
    // A raw link that registered as the given shard and is ready.
    void RegisterRaw(RawLink& raw, uint32_t id) {
        ConnectRaw(raw);
        RakNet::BitStream info;
        // Sends this program's own version number, so the version is no reason to turn the link
        // away.
        WriteSecondaryInfo(info, AppVersion::GetVersionNumber(), "Raw");
        raw.Send(ID_SHD_S2M_SECONDARY_INFO, id, &info);
        ASSERT_TRUE(PumpUntil(All(), [&] {
            raw.Poll();
            return raw.Got(ID_SHD_M2S_MASTER_INFO);
        }));
        // The ready message is two strings, a 16-bit port and two more strings; the strings are
        // left empty here.
        RakNet::BitStream ready;
        for (const char* text : {"", ""}) WriteShardString(ready, text);
        ready.Write(uint16_t{11000});
        for (const char* text : {"", ""}) WriteShardString(ready, text);
        raw.Send(ID_SHD_S2M_SECONDARY_READY, id, &ready);
        // The master's own state is the last thing a world that became ready hears.
        const std::string masterState = testsupport::Field(1, 32);
        ASSERT_TRUE(PumpUntil(All(), [&] {
            raw.Poll();
            // Compares the first 32 bits of the payload with shard id 1, so a state change about
            // another shard does not end the wait. A shorter payload simply compares unequal.
            return std::any_of(raw.messages.begin(), raw.messages.end(), [&](const RawLink::Message& m) {
                return m.id == ID_SHD_M2S_SHARD_STATE_CHANGE && m.payload.compare(0, 32, masterState) == 0;
            });
        }));
    }
};

}  // namespace shardtest
