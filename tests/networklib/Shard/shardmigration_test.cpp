// Players moving between the worlds of a cluster: a master and its secondaries in one process,
// linked over 127.0.0.1, with clocks the tests move; raw links play worlds that stall or leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "../fake_online_network.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemdropmanager.h"
#include "../shard_fixture.h"
#include "support/test_support.h"

using shardtest::PumpFor;
using shardtest::PumpUntil;
using shardtest::RawLink;
using shardtest::ShardCluster;
using shardtest::World;
using testsupport::Field;
using testsupport::LogCapture;

namespace {

// Expected bits, field by field, with the stream's own alignment.
struct Golden {
    std::string bits;
    Golden& U(uint64_t value, int width) {
        bits += Field(value, width);
        return *this;
    }
    Golden& Bit(bool value) { return U(value ? 1 : 0, 1); }
    Golden& Align() {
        while (bits.size() % 8) bits.push_back('0');
        return *this;
    }
    Golden& Bytes(const std::string& text) {
        for (unsigned char c : text) U(c, 8);
        return *this;
    }
    Golden& Str(const std::string& text) {
        U(text.size(), 16);
        Align();
        return Bytes(text);
    }
    // The 24-bit block length: its bytes least significant first.
    Golden& Length24(uint32_t length) { return U(length & 0xFF, 8).U((length >> 8) & 0xFF, 8).U(length >> 16, 8); }
    Golden& Raw(const std::string& pattern) {
        bits += pattern;
        return *this;
    }
};

std::string FailedLine(const std::string& userId, int reason) {
    return "[Shard] Migration by user ('" + userId + "') failed (" + std::to_string(reason) + "). ";
}

class Migration : public ShardCluster {
protected:
    void SetUp() override {
        ShardCluster::SetUp();
        StartAndRegister(caves, 7, "Caves");
        StartAndRegister(ruins, 3, "Ruins");
    }
    // A player connecting to the master with nothing saved: admitted there.
    void JoinMaster(const std::string& userId, const char* address = "10.1.2.3") {
        master.host.Connect(userId);
        master.manager->OnPlayerConnected(userId, RakNet::SystemAddress(address, 11000));
    }
    const ShardUserRecord* Record(const std::string& userId) {
        const auto& records = master.manager->GetUserRecords();
        const auto found = records.find(userId);
        return found == records.end() ? nullptr : &found->second;
    }
    int State(const std::string& userId) {
        const ShardUserRecord* record = Record(userId);
        return record ? record->migrationState : -1;
    }
    bool Pump(const std::function<bool()>& done) { return PumpUntil(All(), done); }
    // A raw link registered and ready as the given world.
    void RawWorld(RawLink& raw, uint32_t id) {
        RegisterRaw(raw, id);
        ASSERT_TRUE(Pump([&] { return master.manager->GetShardTable().Find(id)->state == 1; }));
    }
    bool RawGot(RawLink& raw, uint8_t id) {
        return Pump([&] {
            raw.Poll();
            return raw.Got(id);
        });
    }
    void WriteSaveLocationFor(const std::string& userId, uint32_t shard) {
        master.manager->WriteSaveLocation(userId, shard);
    }
    const RawLink::Message* RawMessage(RawLink& raw, uint8_t id) {
        for (const RawLink::Message& m : raw.messages)
            if (m.id == id) return &m;
        return nullptr;
    }
};

TEST_F(Migration, PersistentMigrationToASecondaryAndANonPersistentReturnPlacedBySaveLocation) {
    JoinMaster("QU_a");
    ASSERT_EQ(master.host.admitted.back(), std::make_pair(std::string("QU_a"), false));
    master.host.files[master.host.UserFolder("QU_a") + "/0000000002"] = "hello";
    caves.host.snapshot = 5;
    // The master's state as the origin reads the player, the destination saves it and the origin
    // moves it.
    std::vector<int> states;
    const auto spy = [&] {
        if (states.empty() || states.back() != State("QU_a")) states.push_back(State("QU_a"));
    };
    LogCapture log;
    ASSERT_TRUE(master.manager->StartMigration("QU_a", 7));
    master.host.spy = spy;
    caves.host.spy = spy;
    ASSERT_TRUE(Pump([&] { return !master.host.clientMessages.empty(); }));
    master.host.spy = caves.host.spy = nullptr;
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3}));
    for (const char* line : {"[Shard] Migration request: (QU_a) to Caves(7)", "[Shard] Begin migration #1 for (QU_a)",
                             "[Shard] #1 [SHDMASTER](1) -> Caves(7)", "[Shard] #1 <- session/SESSION/QU_a_/0000000002",
                             "[Shard] #1 -> session/SESSION/QU_a_/0000000005",
                             "[Shard] Received migration #1 data for (QU_a)",
                             "[Shard] Writing save location file for (QU_a)"})
        EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_EQ(caves.host.files["session/SESSION/QU_a_/0000000005"], "hello");
    EXPECT_EQ(master.manager->ReadSaveLocation("QU_a"), 7u);
    EXPECT_EQ(caves.host.incomingLimits, std::vector<bool>{true});
    // Not on the master's LAN: the client looks the destination up in the lobby.
    EXPECT_EQ(master.host.clientMessages[0].second,
              Golden().U(ID_SHD_O2P_MIGRATION_INFO, 8).Str("").Str("").U(7, 32).Str("PASS").bits);

    // The silent close reaches the master as a departure; the player is between worlds.
    master.manager->OnClientDisconnected("QU_a");
    ASSERT_TRUE(Pump([&] { return Record("QU_a")->currentShard == 0; }));
    EXPECT_EQ(State("QU_a"), 3);

    caves.host.Connect("QU_a");
    caves.manager->OnPlayerConnected("QU_a", RakNet::SystemAddress("10.1.2.3", 11001));
    EXPECT_EQ(caves.host.admitted.back().first, "QU_a");
    EXPECT_EQ(caves.host.arrivedInventories.back(), std::make_pair(std::string("QU_a"), caves.host.inventoryBits));
    EXPECT_EQ(caves.host.incomingLimits, (std::vector<bool>{true, false}));
    ASSERT_TRUE(Pump([&] { return log.Contains("[Shard] Completed migration #1 for player (QU_a)"); }));
    EXPECT_EQ(State("QU_a"), 0);
    EXPECT_EQ(Record("QU_a")->currentShard, 7u);
    ASSERT_EQ(master.host.metrics.size(), 1u);
    EXPECT_NE(master.host.metrics[0].find("\"user\":\"QU_a@vizodiz\""), std::string::npos);
    EXPECT_NE(master.host.metrics[0].find("\"event\":\"migration\",\"duration\":"), std::string::npos);
    EXPECT_NE(master.host.metrics[0].find("\"status\":\"success\"}}"), std::string::npos);

    // The player resumes on the secondary: it goes back to the master without data (state 4).
    ShardHost::ClientState& resumed = caves.host.clients["QU_a"];
    resumed.pendingMigration = true;
    resumed.setupComplete = true;
    bool startedOut = false;
    ASSERT_TRUE(caves.manager->RestartMigration("QU_a", startedOut));
    EXPECT_TRUE(startedOut);
    ASSERT_TRUE(Pump([&] { return !caves.host.clientMessages.empty(); }));
    EXPECT_EQ(State("QU_a"), 4);
    EXPECT_EQ(master.manager->GetIncomingMigrations().at("QU_a").persistent, false);
    caves.manager->OnClientDisconnected("QU_a");
    ASSERT_TRUE(Pump([&] { return Record("QU_a")->currentShard == 0; }));

    // Back on the master, its save location sends it on to the secondary, as a non-joining forward.
    master.host.Connect("QU_a");
    master.manager->OnPlayerConnected("QU_a", RakNet::SystemAddress("10.1.2.3", 11002));
    EXPECT_TRUE(log.Contains("[Shard] Forwarding player to Caves(7)"));
    ASSERT_TRUE(Pump([&] { return master.host.clientMessages.size() == 2; }));
    EXPECT_TRUE(log.Contains("[Shard] Received forward request #3 for (QU_a)"));
    ASSERT_TRUE(caves.manager->HasIncomingMigration("QU_a", true)) << "a forward that is no join";
    EXPECT_EQ(State("QU_a"), 3);
}

TEST_F(Migration, PlayerDataTravelsBitForBitAndTheMasterAnnouncesLocalWorldsAtThePlayersAddress) {
    RawLink origin;
    RawLink destination;
    RawWorld(origin, 9);
    RawWorld(destination, 10);
    cPlayerListingData listing;
    for (const char* user : {"QU_empty", "QU_five"}) {
        listing.SetUserId(user);
        master.manager->PutUserRecord(listing, 9, RakNet::SystemAddress("10.9.8.7", 11000));
    }
    // 141 with an empty block and with a 5-byte block, each with a 13-bit inventory block.
    const std::string inventory = "1011001110101";
    const auto request = [&](const std::string& user) {
        RakNet::BitStream payload;
        WriteShardString(payload, user);
        payload.Write(uint32_t{10});
        origin.Send(ID_SHD_O2M_MIGRATION_REQUEST, 9, &payload);
        ASSERT_TRUE(Pump([&] { return State(user) == 1; }));
    };
    request("QU_empty");
    request("QU_five");
    const uint32_t emptyNumber = Record("QU_empty")->migrationNumber;
    const uint32_t fiveNumber = Record("QU_five")->migrationNumber;
    const std::string emptyData = Golden()
                                      .Str("QU_empty")
                                      .U(0xAABBCCDD, 32)
                                      .U(emptyNumber, 32)
                                      .Bit(true)
                                      .Length24(0)
                                      .Align()
                                      .Align()
                                      .Raw(inventory)
                                      .bits;
    const std::string fiveData = Golden()
                                     .Str("QU_five")
                                     .U(0x01020304, 32)
                                     .U(fiveNumber, 32)
                                     .Bit(false)
                                     .Length24(5)
                                     .Align()
                                     .Bytes("abcde")
                                     .Align()
                                     .Raw(inventory)
                                     .bits;
    for (const std::string* data : {&emptyData, &fiveData}) {
        RakNet::BitStream payload;
        testsupport::Fill(payload, *data);
        origin.Send(ID_SHD_O2M_PLAYER_DATA, 9, &payload);
    }
    LogCapture log;
    ASSERT_TRUE(Pump([&] {
        destination.Poll();
        return log.Contains("[Shard] Cannot migrate despawned player to Raw(10).") &&
               RawMessage(destination, ID_SHD_M2D_PLAYER_DATA) != nullptr;
    }));
    // The empty block may only go back to the master; the other arrives exactly as it was sent.
    EXPECT_EQ(RawMessage(destination, ID_SHD_M2D_PLAYER_DATA)->payload, fiveData);
    EXPECT_EQ(RawMessage(destination, ID_SHD_M2D_PLAYER_DATA)->header.source, 1u);
    EXPECT_EQ(State("QU_empty"), 0);
    EXPECT_EQ(State("QU_five"), 2);
    ASSERT_TRUE(RawGot(origin, ID_SHD_M2O_MIGRATION_FAILED));
    EXPECT_EQ(RawMessage(origin, ID_SHD_M2O_MIGRATION_FAILED)->payload,
              Golden().Str("QU_empty").U(emptyNumber, 32).U(1, 8).bits);

    // The destination is ready: the master relays where the player goes. A raw world's address is
    // 127.0.0.1, on the master's machine: the player is told the master's address as it sees it.
    EXPECT_EQ(master.host.colourOwners.back(), std::make_pair(std::string("QU_five"), uint32_t{0x01020304}));
    RakNet::BitStream ready;
    WriteShardString(ready, "QU_five");
    ready.Write(fiveNumber);
    WriteShardString(ready, "SECRET");
    destination.Send(ID_SHD_D2M_MIGRATION_READY, 10, &ready);
    ASSERT_TRUE(RawGot(origin, ID_SHD_M2O_MIGRATION_READY));
    EXPECT_EQ(RawMessage(origin, ID_SHD_M2O_MIGRATION_READY)->payload,
              Golden().Str("QU_five").U(fiveNumber, 32).U(10, 32).Str("10.9.8.7").Str("SECRET").bits);
    EXPECT_EQ(State("QU_five"), 3);

    // A request to the world the player is on is refused before a number is given.
    RakNet::BitStream same;
    WriteShardString(same, "QU_empty");
    same.Write(uint32_t{9});
    origin.messages.clear();
    origin.Send(ID_SHD_O2M_MIGRATION_REQUEST, 9, &same);
    ASSERT_TRUE(RawGot(origin, ID_SHD_M2O_MIGRATION_FAILED));
    EXPECT_EQ(RawMessage(origin, ID_SHD_M2O_MIGRATION_FAILED)->payload, Golden().Str("QU_empty").U(0, 32).U(1, 8).bits);

    // A player saved on the raw world and joining the master is forwarded there.
    WriteSaveLocationFor("QU_fwd", 10);
    master.host.inventoryBits = inventory;
    JoinMaster("QU_fwd");
    ASSERT_TRUE(RawGot(destination, ID_SHD_M2D_PLAYER_FORWARD));
    EXPECT_EQ(RawMessage(destination, ID_SHD_M2D_PLAYER_FORWARD)->payload,
              Golden().Str("QU_fwd").U(0, 32).U(Record("QU_fwd")->migrationNumber, 32).Bit(false).Align().Raw(inventory).bits);
    EXPECT_EQ(State("QU_fwd"), 3);
}

TEST_F(Migration, OriginOnTheSameLanSendsTheLanMessageWithTheMastersAddressForALocalWorld) {
    JoinMaster("QU_lan", "192.168.7.9");
    master.host.clients["QU_lan"].onLan = true;
    master.host.files[master.host.UserFolder("QU_lan") + "/0000000002"] = "x";
    ASSERT_TRUE(master.manager->StartMigration("QU_lan", 7));
    ASSERT_TRUE(Pump([&] { return !master.host.clientMessages.empty(); }));
    const uint16_t port = master.manager->GetShardTable().Find(7)->port;
    EXPECT_EQ(master.host.clientMessages[0].second,
              Golden().U(ID_SHD_O2P_LAN_MIGRATION_INFO, 8).Str("192.168.7.9").U(port, 16).Str("PASS").bits);
}

TEST_F(Migration, RefusalsReachTheOriginWhichDropsThePlayer) {
    RawLink unready;
    ConnectRaw(unready);
    RakNet::BitStream info;
    shardtest::WriteSecondaryInfo(info, AppVersion::GetVersionNumber(), "Unready");
    unready.Send(ID_SHD_S2M_SECONDARY_INFO, 9, &info);
    ASSERT_TRUE(RawGot(unready, ID_SHD_M2S_MASTER_INFO));

    struct Case {
        const char* name;
        World* origin;
        const char* user;
        uint32_t destination;
        const char* line;  // logged where the refusal is decided
        int reason;
    };
    const Case cases[] = {
        {"same world", &master, "QU_same", 1, "[Shard] Trying to migrate to the same server. Ignored", 1},
        {"unready destination", &master, "QU_unready", 9,
         "[Shard] Player QU_unready trying to migrate to an unknown or not-ready world (Unready(9))", 2},
        {"unknown player", &caves, "QU_unknown", 1, "[Shard] migration request for an unknown player.", 1},
        {"wrong origin", &caves, "QU_wrong", 1, "[Shard] migration request coming from the wrong origin server.", 1},
        {"despawned to a secondary", &caves, "QU_despawned", 3, "[Shard] Cannot migrate despawned player to Ruins(3).",
         1},
    };
    JoinMaster("QU_same");
    JoinMaster("QU_unready");
    JoinMaster("QU_wrong");
    cPlayerListingData despawned;
    despawned.SetUserId("QU_despawned");
    master.manager->PutUserRecord(despawned, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        if (c.origin != &master) c.origin->host.Connect(c.user);
        ASSERT_TRUE(c.origin->manager->StartMigration(c.user, c.destination));
        ASSERT_TRUE(Pump([&] { return log.Contains(FailedLine(c.user, c.reason)); }));
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_FALSE(c.origin->host.refused.empty());
        EXPECT_EQ(c.origin->host.refused.back(),
                  std::make_pair(std::string(c.user), static_cast<uint8_t>(ID_GLR_USER_CONNECTION_FAILED)));
    }
    unready.Poll();
    EXPECT_EQ(RawMessage(unready, ID_SHD_M2D_MIGRATION_FAILED), nullptr) << "a refused request reached nobody";

    // The origin refuses a second start before asking anybody.
    JoinMaster("QU_twice");
    master.host.files[master.host.UserFolder("QU_twice") + "/0000000002"] = "x";
    LogCapture log;
    ASSERT_TRUE(master.manager->StartMigration("QU_twice", 7));
    EXPECT_FALSE(master.manager->StartMigration("QU_twice", 3));
    EXPECT_TRUE(log.Contains("[Shard] Player has already started migration previously"));
    // Client objects in the world or missing, and no destination, are refused at once too.
    master.host.Connect("QU_here");
    master.host.inWorld.insert("QU_here");
    EXPECT_FALSE(master.manager->StartMigration("QU_here", 7));
    EXPECT_FALSE(master.manager->StartMigration("QU_nobody", 7));
    EXPECT_FALSE(master.manager->StartMigration("QU_twice", 0));
}

TEST_F(Migration, OriginLeavingEarlyOrLostEndsTheMigrationAndTheRecord) {
    RawLink origin;
    RawWorld(origin, 9);
    cPlayerListingData listing;
    for (const char* user : {"QU_one", "QU_two", "QU_lost"}) {
        listing.SetUserId(user);
        listing.SetName(std::string("Name_") + user);
        master.manager->PutUserRecord(listing, 9);
        RakNet::BitStream payload;
        WriteShardString(payload, user);
        payload.Write(uint32_t{7});
        origin.Send(ID_SHD_O2M_MIGRATION_REQUEST, 9, &payload);
    }
    ASSERT_TRUE(Pump([&] { return State("QU_one") == 1 && State("QU_two") == 1 && State("QU_lost") == 1; }));
    LogCapture log;
    // QU_two's data goes on to the destination (state 2) and the origin reports it gone right
    // after; QU_one leaves while still in state 1.
    RakNet::BitStream data;
    WriteShardString(data, "QU_two");
    data.Write(uint32_t{0});
    data.Write(Record("QU_two")->migrationNumber);
    data.Write(false);
    data.WriteBitsFromIntegerRange<uint32_t>(1, 0, 0xFFFFFF);
    data.WriteAlignedBytes(reinterpret_cast<const unsigned char*>("z"), 1);
    origin.Send(ID_SHD_O2M_PLAYER_DATA, 9, &data);
    for (const char* user : {"QU_one", "QU_two"}) {
        RakNet::BitStream left;
        WriteShardString(left, user);
        origin.Send(ID_SHD_D2M_PLAYER_DISCONNECTED, 9, &left);
    }
    // Only the master runs until it has read all three: were the destination to answer the data
    // first, QU_two would be on its way and its leaving the origin would no longer be too early.
    ASSERT_TRUE(PumpUntil({&master}, [&] { return !Record("QU_one") && !Record("QU_two"); }));
    EXPECT_EQ(log.Count("disconnected from origin too early"), 2u);
    EXPECT_EQ(master.host.leftEvents, (std::vector<std::string>{"Name_QU_one", "Name_QU_two"}));
    // The destination had the data of QU_two: it forgets the arrival.
    ASSERT_TRUE(Pump([&] { return !caves.manager->HasIncomingMigration("QU_two", false); }));

    // The origin world is lost with a player still migrating.
    origin.peer.CloseConnection(origin.master, true);
    ASSERT_TRUE(Pump([&] { return !Record("QU_lost"); }));
    EXPECT_TRUE(log.Contains("[Shard] Cancelling pending migration"));
    EXPECT_EQ(master.host.leftEvents.back(), "Name_QU_lost");
}

TEST_F(Migration, StalledMigrationTimesOutAtNinetySecondsAndNumbersWrapToOne) {
    RawLink silent;
    RawWorld(silent, 10);
    caves.host.Connect("QU_slow");
    cPlayerListingData listing;
    listing.SetUserId("QU_slow");
    master.manager->PutUserRecord(listing, 7);
    caves.host.files[caves.host.UserFolder("QU_slow") + "/0000000001"] = "data";
    master.manager->SetNextMigrationNumber(0xFFFFFFFF);
    LogCapture log;
    ASSERT_TRUE(caves.manager->StartMigration("QU_slow", 10));
    ASSERT_TRUE(Pump([&] { return State("QU_slow") == 2; }));
    EXPECT_TRUE(log.Contains("[Shard] Begin migration #4294967295 for (QU_slow)"));
    EXPECT_EQ(master.manager->GetNextMigrationNumber(), 1u);

    master.host.gameMs += 89999;
    PumpFor(All(), std::chrono::milliseconds(50));
    EXPECT_EQ(State("QU_slow"), 2) << "89 999 ms is not yet too long";
    master.host.gameMs += 1;
    ASSERT_TRUE(Pump([&] { return !caves.host.refused.empty(); }));
    EXPECT_TRUE(log.Contains("[Shard] Migration for QU_slow timed out."));
    EXPECT_EQ(caves.host.refused.back().second, ID_GLR_USER_CONNECTION_FAILED);
    ASSERT_TRUE(RawGot(silent, ID_SHD_M2D_MIGRATION_FAILED));
    ASSERT_EQ(master.host.metrics.size(), 1u);
    EXPECT_NE(master.host.metrics[0].find("\"duration\":90.00,\"status\":\"timeout\"}}"), std::string::npos);
    EXPECT_EQ(State("QU_slow"), 0);
}

// --- Placement ----------------------------------------------------------------------------------

TEST_F(Migration, SecondaryRefusesDirectArrivalsAndKeepsSlotsForExpectedOnes) {
    caves.host.Connect("QU_direct");
    caves.manager->OnPlayerConnected("QU_direct", RakNet::SystemAddress("10.0.0.1", 1));
    EXPECT_EQ(caves.host.refused.back(),
              std::make_pair(std::string("QU_direct"), static_cast<uint8_t>(ID_GLR_USER_CONNECTION_FAILED)));

    // Two players saved on the secondary join the master and are forwarded there.
    for (const char* user : {"QU_x", "QU_y"}) {
        WriteSaveLocationFor(user, 7);
        JoinMaster(user);
    }
    ASSERT_TRUE(Pump([&] { return caves.manager->GetIncomingMigrations().size() == 2; }));
    EXPECT_TRUE(caves.manager->HasIncomingMigration("QU_x", false));
    EXPECT_FALSE(caves.manager->HasIncomingMigration("QU_x", true)) << "a joining forward";
    NetID stranger;
    ASSERT_TRUE(stranger.FromString("76561190000000001", 17));
    EXPECT_EQ(caves.manager->CountReservedMigrationSlots(stranger), 2u);
    // The secondary's copy of the cluster list names the arrivals once the master sends it.
    master.Advance(1.0);
    ASSERT_TRUE(Pump([&] { return caves.manager->FindPlayerListing("QU_x") != nullptr; }));
}

TEST_F(Migration, PlayersWithoutSaveLocationStayOnTheMaster) {
    JoinMaster("QU_new");
    EXPECT_EQ(master.host.admitted.back(), std::make_pair(std::string("QU_new"), false));
    EXPECT_EQ(Record("QU_new")->currentShard, 1u);
    EXPECT_TRUE(master.manager->GetPendingForwards().empty());
}

TEST_F(Migration, ResumedPlayerWaitsForItsWorldThenIsForwardedOrDroppedAfterTwentySeconds) {
    WriteSaveLocationFor("QU_wait", 7);
    WriteSaveLocationFor("QU_late", 3);
    for (const char* user : {"QU_wait", "QU_late"}) {
        master.host.Connect(user);
        master.host.clients[user].pendingMigration = true;
        master.host.clients[user].setupComplete = true;
        cPlayerListingData listing;
        listing.SetUserId(user);
        master.manager->PutUserRecord(listing, 1);
    }
    // Both worlds go down for a reset; one comes back in time, the other does not.
    LogCapture log;
    caves.manager->BeginWorldReset();
    ruins.manager->BeginWorldReset();
    ASSERT_TRUE(Pump([&] {
        return master.manager->GetShardTable().Find(7)->state == 0 && master.manager->GetShardTable().Find(3)->state == 0;
    }));
    for (const char* user : {"QU_wait", "QU_late"}) {
        bool startedOut = false;
        ASSERT_TRUE(master.manager->RestartMigration(user, startedOut));
        EXPECT_TRUE(startedOut);
    }
    EXPECT_TRUE(log.Contains("[Shard] Player QU_wait waiting to migrate to world (Caves(7))"));
    EXPECT_EQ(master.manager->GetPendingForwards().size(), 2u);
    master.host.gameMs += 19999;
    caves.manager->OnServerStarted();
    ASSERT_TRUE(Pump([&] { return caves.manager->HasIncomingMigration("QU_wait", false); }));
    EXPECT_EQ(master.manager->GetPendingForwards().size(), 1u);
    master.host.gameMs += 1;
    ASSERT_TRUE(Pump([&] { return master.manager->GetPendingForwards().empty(); }));
    EXPECT_TRUE(log.Contains("[Shard] Player QU_late timed out waiting to migrate to world (Ruins(3))"));
}

// --- The player's inventory between worlds --------------------------------------------------------

// The network manager's side of a player's inventory: online, an event level per connected user.
class InventoryNetwork : public webtest::FakeOnlineNetwork {
public:
    std::map<std::string, int32_t> levels;

    void SetClientEventLevel(const std::string& userId, int32_t level) override { levels[userId] = level; }
    bool GetClientEventLevel(const std::string& userId, uint16_t& level) const override {
        const auto found = levels.find(userId);
        level = found == levels.end() ? 0 : static_cast<uint16_t>(found->second);
        return true;
    }
};

// The worlds of this process share one inventory manager, as they would each have their own: the
// player's records are made on the world it leaves and emptied as the destination admits it, so
// only what the link carried can fill them again.
class InventoryMigration : public Migration {
protected:
    InventoryNetwork network;
    cInventoryManager inventory;
    ItemDropManager drops;

    void SetUp() override {
        Migration::SetUp();
        network.online = true;
        InstallInventoryManager(&inventory);
        master.host.realInventory = caves.host.realInventory = true;
    }
    void TearDown() override { InstallInventoryManager(nullptr); }

    static InventoryItem Item(uint64_t id, const char* type, int32_t context) {
        InventoryItem item;
        item.itemId = id;
        item.itemType = HashedString(type);
        item.context = context;
        return item;
    }
    // The player's checked inventory on the master: two owned types, a vanity item, an unopened
    // gift and an event level past the short form's 255. Answers the migration form of it.
    std::string GiveInventory(const std::string& userId) {
        inventory.AddItem(Item(12, "hat", InventoryItem::kOpened));
        inventory.AddItem(Item(13, "scarf", InventoryItem::kOpened));
        inventory.AddItem(Item(70, "boots", InventoryItem::kUnopened));
        inventory.SetLocalVanityItems({HashedString("hat")});
        // The unopened item becomes the player's gift.
        drops.AddClient(userId, false);
        inventory.CreateClientRecords(userId, true);
        network.levels[userId] = 300;
        return Form(userId);
    }
    std::string Form(const std::string& userId) {
        RakNet::BitStream form;
        inventory.SerializeInventory(userId, form);
        return testsupport::Bits(form);
    }
    // The destination's admission of the player, then its arrival.
    void Arrive(const std::string& userId) {
        inventory.CreateClientRecords(userId, false);
        drops.AddClient(userId, false);
        network.levels.erase(userId);
        ASSERT_EQ(Form(userId), "");
        caves.host.Connect(userId);
        caves.manager->OnPlayerConnected(userId, RakNet::SystemAddress("10.1.2.3", 11001));
        ASSERT_EQ(caves.host.admitted.back().first, userId);
    }
    void ExpectArrivedAsItLeft(const std::string& userId, const std::string& departed) {
        EXPECT_EQ(caves.host.arrivedInventories.back(), std::make_pair(userId, departed));
        EXPECT_EQ(Form(userId), departed);
        EXPECT_TRUE(inventory.CheckOwnership(userId, HashedString("scarf")));
        EXPECT_FALSE(inventory.CheckOwnership(userId, HashedString("boots")));
        std::vector<HashedString> vanity;
        inventory.CopyClientVanityItems(userId, vanity);
        EXPECT_EQ(vanity, std::vector<HashedString>{HashedString("hat")});
        EXPECT_EQ(drops.GetGiftCount(userId), 1u);
        EXPECT_EQ(network.levels[userId], 300);
    }
};

TEST_F(InventoryMigration, AMigratingPlayersInventoryArrivesWithItsData) {
    JoinMaster("QU_a");
    master.host.files[master.host.UserFolder("QU_a") + "/0000000002"] = "hello";
    const std::string departed = GiveInventory("QU_a");
    ASSERT_GT(departed.size(), 200u);
    ASSERT_TRUE(master.manager->StartMigration("QU_a", 7));
    ASSERT_TRUE(Pump([&] { return !master.host.clientMessages.empty(); }));
    master.manager->OnClientDisconnected("QU_a");
    Arrive("QU_a");
    ExpectArrivedAsItLeft("QU_a", departed);
}

TEST_F(InventoryMigration, AForwardedPlayersInventoryArrivesWithTheForward) {
    WriteSaveLocationFor("QU_b", 7);
    const std::string departed = GiveInventory("QU_b");
    JoinMaster("QU_b");
    ASSERT_TRUE(Pump([&] { return caves.manager->HasIncomingMigration("QU_b", false); }));
    Arrive("QU_b");
    ExpectArrivedAsItLeft("QU_b", departed);
}

}  // namespace
