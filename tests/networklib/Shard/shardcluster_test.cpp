// A master and its secondaries in one process, linked over 127.0.0.1.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "networklib/messages/gamemessageids.h"
#include "../shard_fixture.h"
#include "support/test_support.h"

using shardtest::PumpFor;
using shardtest::PumpUntil;
using shardtest::RawLink;
using shardtest::ScriptCall;
using shardtest::ShardCluster;
using shardtest::World;
using shardtest::WriteSecondaryInfo;
using testsupport::LogCapture;

namespace {

using Args = std::vector<ShardScriptValue>;

// Index of the first captured line holding the text after `from`; -1 when none.
long FindLine(const std::vector<std::string>& lines, const std::string& text, long from = 0) {
    // The search starts at `from` itself, so a line already matched can be found again by the next
    // search.
    for (long i = from; i < static_cast<long>(lines.size()); ++i)
        if (lines[i].find(text) != std::string::npos) return i;
    return -1;
}

// The secondary is brought up step by step here instead of through StartAndRegister, because
// loading has to be set before the link registers. With it set, the registration completes while
// the ready signal to the scripts is held back.
TEST_F(ShardCluster, SecondaryRegistersInOrderAndSignalsReadyOnceItsScriptsRelease) {
    LogCapture log;
    Configure(caves, 2, "Caves");
    caves.manager->SetWorldDataComponent(&caves.worldData);
    caves.manager->StartShardMode(false);
    caves.manager->SetSecondaryLoading(true);
    caves.manager->OnServerStarted();
    EXPECT_FALSE(caves.host.broadcasting);
    ASSERT_TRUE(PumpUntil(All(), [&] { return Registered(caves); }));

    // A copy taken now, at registration, so lines logged by the steps further down cannot count.
    const std::vector<std::string> lines = log.Texts();
    long at = 0;
    // Each search starts at the line where the step before was found, which checks the order and
    // lets other lines stand in between.
    for (const char* step :
         {"[Shard] Connecting to master...", "[Shard] Sending secondary shard information to master...",
          "[Shard] Secondary shard Caves(2) connected: [LAN] 127.0.0.1", "Received MasterInfoPacket row  region ",
          "[Shard] secondary shard is now ready!", "[Shard] Secondary Caves(2) ready!"}) {
        at = FindLine(lines, step, at);
        EXPECT_GE(at, 0) << step;
    }
    ASSERT_EQ(caves.host.masterInfos.size(), 1u);
    EXPECT_EQ(caves.host.masterInfos[0].name, "Cluster");
    EXPECT_EQ(caves.host.masterInfos[0].maxPlayers, 6);
    // One read so far; the test of worlds coming and going counts the later ones.
    EXPECT_EQ(caves.worldData.read, std::vector<std::string>{"1011"});

    // The scripts still hold the ready signal; releasing it sends it once.
    EXPECT_TRUE(caves.host.signals.empty());
    EXPECT_TRUE(caves.manager->IsSecondaryWaiting());
    // No pumping follows, so the signal has to be sent from within this call.
    caves.manager->SetSecondaryLoading(false);
    EXPECT_EQ(caves.host.signals, std::vector<std::string>{"_Ready"});
    EXPECT_FALSE(caves.manager->IsSecondaryWaiting());

    // The master's scripts hear of the world with its tags and world data, the secondary's of
    // the master with id and state only.
    const ScriptCall* onMaster = master.host.LastCall("Shard_UpdateWorldState");
    ASSERT_NE(onMaster, nullptr);
    // The id reaches the scripts as text and the state as a number. ShardScriptValue keeps the two
    // kinds apart, so 2.0 in place of "2" would not compare equal.
    EXPECT_EQ(onMaster->arguments, (Args{std::string("2"), 1.0, std::string("tags"), std::string("worldgen")}));
    ASSERT_TRUE(PumpUntil(All(), [&] { return caves.host.LastCall("Shard_UpdateWorldState") != nullptr; }));
    EXPECT_EQ(caves.host.LastCall("Shard_UpdateWorldState")->arguments, (Args{std::string("1"), 1.0}));
    EXPECT_EQ(caves.host.LastCall("Shard_UpdateMasterSessionId")->arguments, Args{std::string("SESSION")});
    EXPECT_TRUE(caves.manager->IsKnownSessionId("SESSION"));
    EXPECT_EQ(master.manager->GetShardIds(), (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(caves.manager->FormatShardName(1), "[SHDMASTER](1)");

    // A second secondary hears of the first, and the first of it.
    StartAndRegister(ruins, 3, "Ruins");
    // Both directions are awaited, since the two secondaries hear of one another through the
    // master, each in its own time.
    ASSERT_TRUE(PumpUntil(
        All(), [&] { return ruins.manager->GetShardTable().Find(2) && caves.manager->GetShardTable().Find(3); }));
    EXPECT_EQ(ruins.manager->GetShardTable().Find(2)->name, "Caves");
    EXPECT_EQ(caves.manager->GetShardTable().Find(3)->port, 10999);
    // Until now the last call was about world 1, so this shows that the news reached the scripts
    // and not just the table.
    EXPECT_EQ(caves.host.LastCall("Shard_UpdateWorldState")->arguments, (Args{std::string("3"), 1.0}));
}

// Only the host's flag changes here; no manager is told. The master has to notice the change while
// it is pumped and pass it on, both for the pause and for its end.
TEST_F(ShardCluster, MastersPauseReachesTheSecondaries) {
    StartAndRegister(caves, 2, "Caves");
    // Without this wait, a master not yet available to Caves would satisfy the next one before any
    // pause had been sent.
    ASSERT_TRUE(PumpUntil(All(), [&] { return !caves.manager->IsMasterUnavailable(); }));
    master.host.paused = true;
    ASSERT_TRUE(PumpUntil(All(), [&] { return caves.manager->IsMasterUnavailable(); }));
    master.host.paused = false;
    ASSERT_TRUE(PumpUntil(All(), [&] { return !caves.manager->IsMasterUnavailable(); }));
}

// Each case moves one world's settings away from a matching pair and expects the refusal to take
// the same course: both sides log the reason, the master closes the link, and the secondary
// signals a startup error and goes into its reconnect wait.
TEST_F(ShardCluster, MasterRefusesSecondariesThatDoNotMatch) {
    // configure runs before either world starts. The two lists name the side a line comes from,
    // but both worlds log in one process, so both lists are looked up in the same capture.
    struct Case {
        const char* name;
        std::function<void(World& master, World& secondary)> configure;
        std::vector<std::string> masterLines;
        std::vector<std::string> secondaryLines;
    };
    const Case cases[] = {
        {"game mode",
         [](World&, World& s) { s.host.gameMode = "wilderness"; },
         {"[Shard] Game mode mismatch. Secondary shard disconnected (Game mode was wilderness)"},
         {"[Shard] Game mode mismatch. Master server game mode is survival.",
          "[Error] Sending startup error to client: Game mode mismatch"}},
        {"online secondary, offline master",
         [](World&, World& s) { s.host.online = true; },
         {"[Shard] Offline master server refusing online secondary shard connection"},
         {"[Shard] Online mode mismatch. Master server is running OFFLINE mode.",
          "[Error] Sending startup error to client: Received error packet"}},
        {"offline secondary, online master",
         [](World& m, World&) { m.host.online = true; },
         {"[Shard] Online master server refusing offline secondary shard connection"},
         {"[Shard] Online mode mismatch. Master server is running ONLINE mode."}},
        {"LAN-only master",
         [](World& m, World&) {
             m.host.lanOnly = true;
             m.host.sameLan = false;
         },
         {"[Shard] LAN master server refusing secondary shard connection from 127.0.0.1"},
         {"[Shard] Connection refused by LAN only master server."}},
        {"master not ready",
         [](World& m, World&) { m.worldData.ready = false; },
         {"[Shard] Rejected secondary shard connection before master is ready."},
         {"[Shard] Master server is not ready for incoming connections."}},
    };
    // New worlds for each case, as the settings and recorded signals of one would carry over into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.ConfigureMaster();
        World secondary;
        c.configure(world, secondary);
        // The master starts first because the secondary's settings need the port its link listens
        // on.
        world.Start();
        secondary.ConfigureSecondary(2, "Caves", world.LinkPort());
        // Opened between the two starts, so it holds the lines of the connection and not those of
        // the master's start.
        LogCapture log;
        secondary.Start();
        // The master closes the link; the secondary waits to try again.
        ASSERT_TRUE(PumpUntil({&world, &secondary},
                              [&] { return secondary.manager->GetLinkState() == cShardManager::kLinkWaitReconnect; }));
        for (const std::string& line : c.masterLines) EXPECT_TRUE(log.Contains(line)) << line;
        for (const std::string& line : c.secondaryLines) EXPECT_TRUE(log.Contains(line)) << line;
        // The text stops before the GUID, which differs from run to run.
        EXPECT_TRUE(log.Contains("[Shard] Force disconnecting secondary secondary shard with GUID: "));
        EXPECT_TRUE(log.Contains("[Shard] We have been disconnected from the master. Waiting to reconnect..."));
        // Comparing the whole list also rules out a second signal, or a ready signal beside the
        // error.
        EXPECT_EQ(secondary.host.signals, std::vector<std::string>{"_ErrStartup"});
        EXPECT_EQ(secondary.host.closedAllWith, std::vector<uint8_t>{ID_GLR_DESTINATION_SERVER_NOT_AVAILABLE});
        EXPECT_TRUE(world.manager->GetShardTable().GetRecords().empty());
    }
}

// The counterpart of the wilderness case above, where the mode itself differs. The check lies in
// StartAndRegister, which has to get Caves registered although its mode is written in capitals.
TEST_F(ShardCluster, GameModeDifferingOnlyInCaseIsAccepted) {
    caves.host.gameMode = "SURVIVAL";
    StartAndRegister(caves, 2, "Caves");
}

// The wait is measured on the secondary's own clock, moved by Advance: after 4.9 seconds it still
// waits, after 4.9 + 0.2 = 5.1 it tries again.
TEST_F(ShardCluster, RefusedSecondaryTriesAgainAfterItsReconnectWait) {
    master.worldData.ready = false;
    Configure(caves, 2, "Caves");
    caves.Start();
    ASSERT_TRUE(PumpUntil(All(), [&] { return caves.manager->GetLinkState() == cShardManager::kLinkWaitReconnect; }));
    // Set before the clock moves, so that from here on the wait alone keeps Caves out.
    master.worldData.ready = true;
    caves.Advance(4.9);
    // Gives an attempt made too early some real time to show itself.
    PumpFor(All(), std::chrono::milliseconds(50));
    EXPECT_EQ(caves.manager->GetLinkState(), cShardManager::kLinkWaitReconnect);
    caves.Advance(0.2);
    ASSERT_TRUE(PumpUntil(All(), [&] { return Registered(caves); }));
}

// Three refusals by id: Ruins asks for 2, which Caves holds, and a raw link claims first 0 and
// then 1. Afterwards the table still holds Caves alone.
TEST_F(ShardCluster, DuplicateAndReservedIdsAreDisconnected) {
    StartAndRegister(caves, 2, "Caves");
    LogCapture log;
    Configure(ruins, 2, "Ruins");
    ruins.Start();
    ASSERT_TRUE(PumpUntil(All(), [&] { return ruins.manager->GetLinkState() == cShardManager::kLinkWaitReconnect; }));
    EXPECT_TRUE(log.Contains("Received secondary shard info for an already existing shard. Ignored"));
    // The first to register keeps the id, and its link is not disturbed by the refusal of the
    // second.
    EXPECT_EQ(master.manager->GetShardTable().Find(2)->name, "Caves");
    EXPECT_EQ(caves.manager->GetLinkState(), cShardManager::kLinkUp);

    for (uint32_t reserved : {0u, 1u}) {
        SCOPED_TRACE(reserved);
        log.Clear();
        // A raw link lets the test choose the source id of a message freely.
        RawLink raw;
        ConnectRaw(raw);
        RakNet::BitStream info;
        // The version matches, so the refusal cannot come from the version check.
        WriteSecondaryInfo(info, AppVersion::GetVersionNumber(), "Impostor");
        raw.Send(ID_SHD_S2M_SECONDARY_INFO, reserved, &info);
        ASSERT_TRUE(PumpUntil(All(), [&] {
            raw.Poll();
            return raw.Got(ID_SHD_M2S_FORCE_DISCONNECT);
        }));
        EXPECT_TRUE(
            log.Contains("[Shard] Refusing secondary shard with the reserved shard id " + std::to_string(reserved)));
        EXPECT_EQ(master.manager->GetShardTable().GetRecords().size(), 1u);
    }
}

TEST_F(ShardCluster, VersionMismatchIsRefusedWithTheMastersVersion) {
    LogCapture log;
    RawLink raw;
    ConnectRaw(raw);
    RakNet::BitStream info;
    WriteSecondaryInfo(info, 12345, "Old");
    raw.Send(ID_SHD_S2M_SECONDARY_INFO, 4, &info);
    // The disconnect follows the mismatch message, so once it is in, the reason must be in as
    // well.
    ASSERT_TRUE(PumpUntil(All(), [&] {
        raw.Poll();
        return raw.Got(ID_SHD_M2S_FORCE_DISCONNECT);
    }));
    ASSERT_TRUE(raw.Got(ID_SHD_M2S_VERSION_MISMATCH));
    // First in the list, thus ahead of the disconnect. The payload is the master's version alone,
    // as 32 bits.
    EXPECT_EQ(raw.messages[0].payload, testsupport::Field(static_cast<uint32_t>(AppVersion::GetVersionNumber()), 32));
    EXPECT_TRUE(log.Contains("[Shard] Protocol version mismatch. Secondary shard disconnected (Version was 12345)"));
}

// The master ties a link to the id it registered with and checks the source of later messages
// against it. Otherwise one world could ask for a save in the name of another.
TEST_F(ShardCluster, MessagesOfAnotherSourceThanTheLinkRegisteredAreDropped) {
    StartAndRegister(caves, 2, "Caves");
    RawLink raw;
    RegisterRaw(raw, 5);
    LogCapture log;
    raw.Send(ID_SHD_S2M_WORLD_SAVE, 2);  // claims to be Caves
    raw.Send(ID_SHD_S2M_WORLD_SAVE, 2);
    // Nothing is meant to arrive, so there is no condition to wait for, just a span of time.
    PumpFor(All(), std::chrono::milliseconds(200));
    EXPECT_EQ(master.host.CountCalls("Shard_WorldSave"), 0u);
    EXPECT_EQ(log.Count("[Shard] Dropped "), 1u);  // one line for the burst
    // The same message under the link's own id goes through, which shows that the source was the
    // ground for the drops.
    raw.Send(ID_SHD_S2M_WORLD_SAVE, 5);
    ASSERT_TRUE(PumpUntil(All(), [&] { return master.host.CountCalls("Shard_WorldSave") == 1; }));

    // A link that has not registered may send nothing but its info.
    RawLink stranger;
    ConnectRaw(stranger);
    stranger.Send(ID_SHD_S2M_WORLD_SAVE, 9);
    master.Advance(11.0);  // past the quiet time of the line
    ASSERT_TRUE(PumpUntil(All(), [&] { return log.Count("[Shard] Dropped ") == 2; }));
    // Still the one call made for shard 5.
    EXPECT_EQ(master.host.CountCalls("Shard_WorldSave"), 1u);
}

// Three worlds hang on the master: Caves (2), Ruins (3) and a raw link (5) that shows the header
// as it arrives. What one sends to another passes through the master, which has to name the first
// sender and keep the payload to the bit.
TEST_F(ShardCluster, RelaysKeepTheFirstSendersIdAndThePayloadsBits) {
    StartAndRegister(caves, 2, "Caves");
    StartAndRegister(ruins, 3, "Ruins");
    RawLink raw;
    RegisterRaw(raw, 5);
    // Thirteen bits are 8 + 5, no whole number of bytes. A relay that rounded up would deliver 16
    // and fail the comparison.
    const std::string bits = "1010110011101";

    // Caves to the raw world (5), through the master.
    RakNet::BitStream payload;
    testsupport::Fill(payload, bits);
    raw.messages.clear();  // the master's world data when the raw world became ready
    // The last argument is the destination. Caves has no link of its own to 5 and depends on the
    // master to pass the message on.
    caves.manager->SendShardPacket(ID_SHD_M2S_LUA_WORLD_DATA, &payload, 5);
    ASSERT_TRUE(PumpUntil(All(), [&] {
        raw.Poll();
        return raw.Got(ID_SHD_M2S_LUA_WORLD_DATA);
    }));
    // Got has just returned true for this id, so the search finds an entry and the dereference is
    // valid.
    const RawLink::Message& relayed = *std::find_if(raw.messages.begin(), raw.messages.end(),
                                                    [](const auto& m) { return m.id == ID_SHD_M2S_LUA_WORLD_DATA; });
    // The master passes the message on without the forward mark; the source stays 2 and does not
    // become 1, the master's id.
    EXPECT_FALSE(relayed.header.forwarded);
    EXPECT_EQ(relayed.header.source, 2u);
    EXPECT_EQ(relayed.payload, bits);

    // To a world the master does not know: dropped there.
    LogCapture log;
    caves.manager->SendShardPacket(ID_SHD_M2S_LUA_WORLD_DATA, &payload, 9);
    ASSERT_TRUE(PumpUntil(All(), [&] {
        return log.Contains("[Shard] Trying to send packet to an unknown secondary shard (9), discarding it");
    }));

    // Game messages: from a secondary to the master and the other secondaries.
    caves.manager->ForwardGamePacket(37, payload);
    ASSERT_TRUE(PumpUntil(All(), [&] { return !master.host.gamePackets.empty() && !ruins.host.gamePackets.empty(); }));
    EXPECT_EQ(master.host.gamePackets[0], std::make_pair(uint8_t{37}, bits));
    EXPECT_EQ(ruins.host.gamePackets[0], std::make_pair(uint8_t{37}, bits));
    // The sender gets no copy of its own message back.
    EXPECT_TRUE(caves.host.gamePackets.empty());
    // Sending leaves the read position alone. The same stream is sent again below, and only unread
    // bits travel, so a stream read to its end would go out without a payload.
    EXPECT_EQ(payload.GetReadOffset(), 0u);

    // From the master to every secondary; to the master only; the master to itself.
    master.manager->ForwardGamePacket(38, payload);
    caves.manager->SendGamePacketToMaster(39, payload);
    master.manager->SendGamePacketToMaster(40, payload);
    // Counted over the whole test: the master has 37, 39 and 40, Ruins has 37 and 38.
    ASSERT_TRUE(
        PumpUntil(All(), [&] { return master.host.gamePackets.size() == 3 && ruins.host.gamePackets.size() == 2; }));
    // Pumped a little longer, so that a copy sent to the wrong world can arrive before the counts
    // are checked.
    PumpFor(All(), std::chrono::milliseconds(100));
    EXPECT_EQ(caves.host.gamePackets, (std::vector<std::pair<uint8_t, std::string>>{{38, bits}}));
    EXPECT_EQ(ruins.host.gamePackets.size(), 2u);
    // A set, because 39 comes over the link and 40 does not, so their order of arrival is left
    // open.
    std::set<uint8_t> atMaster;
    for (const auto& [id, received] : master.host.gamePackets) atMaster.insert(id);
    EXPECT_EQ(atMaster, (std::set<uint8_t>{37, 39, 40}));

    // Voice takes the same ways.
    ruins.manager->RelayVoicePacket(payload);
    ASSERT_TRUE(
        PumpUntil(All(), [&] { return !master.host.voicePackets.empty() && !caves.host.voicePackets.empty(); }));
    EXPECT_EQ(caves.host.voicePackets[0], bits);
    EXPECT_TRUE(ruins.host.voicePackets.empty());

    // Link messages carry ids from 134 on.
    log.Clear();
    // 100 lies below that, so the call is refused on the spot; the line is there without pumping.
    caves.manager->SendShardPacket(100, nullptr, 1);
    EXPECT_TRUE(log.Contains("[Shard] Cannot send a forwardable Raknet packet"));
}

TEST_F(ShardCluster, MalformedMessagesAreDroppedWithTheirLine) {
    RawLink raw;
    // The link registers first, so the drop cannot be put down to a missing registration.
    RegisterRaw(raw, 5);
    LogCapture log;
    // 8 bits of id, 1 of flag and 16 of source make 25, which travel as 4 bytes. That leaves 32 -
    // 9 = 23 bits where the source needs 32, so the padding cannot complete it.
    RakNet::BitStream truncated;
    truncated.Write(uint8_t{ID_SHD_S2M_WORLD_SAVE});
    truncated.Write(false);
    truncated.Write(uint16_t{5});  // half a source id
    // Sent through the peer itself, as the stream already holds its own header.
    raw.peer.Send(&truncated, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, raw.master, false);
    ASSERT_TRUE(
        PumpUntil(All(), [&] { return log.Contains("[Shard] Unable to read source in forward packet header"); }));
    EXPECT_EQ(master.host.CountCalls("Shard_WorldSave"), 0u);
}

// The events build on each other, so their order matters: Caves restarts and returns, then the
// master does, and at last Ruins stops for good.
TEST_F(ShardCluster, WorldsComingAndGoingReachTheScripts) {
    StartAndRegister(caves, 2, "Caves");
    StartAndRegister(ruins, 3, "Ruins");
    LogCapture log;

    // A secondary's world restarts while linked.
    caves.manager->BeginWorldReset();
    // Ruins hears of Caves through the master. Once its record is gone, the master has dealt with
    // the restart, and its calls can be checked without another wait.
    ASSERT_TRUE(PumpUntil(All(), [&] { return ruins.manager->GetShardTable().Find(2) == nullptr; }));
    EXPECT_TRUE(log.Contains("[Shard] Secondary shard 'Caves(2)' restarting..."));
    EXPECT_EQ(master.host.LastCall("Shard_UpdateWorldState")->arguments, (Args{std::string("2"), 0.0}));
    EXPECT_EQ(ruins.host.LastCall("Shard_UpdateWorldState")->arguments, (Args{std::string("2"), 0.0}));
    // The same call as at the first start declares the world ready again; Caves is neither
    // configured nor started anew.
    caves.manager->OnServerStarted();
    ASSERT_TRUE(PumpUntil(All(), [&] { return ruins.manager->GetShardTable().Find(2) != nullptr; }));
    // Four arguments again: id, state, tags and world data, as at the first registration. A world
    // that goes is reported with its id and state 0 alone.
    EXPECT_EQ(master.host.LastCall("Shard_UpdateWorldState")->arguments.size(), 4u);

    // The master's world restarts.
    master.manager->BeginWorldReset();
    // For a secondary the master is a record like the others, under id 1, and goes and returns
    // with its world.
    ASSERT_TRUE(PumpUntil(All(), [&] { return caves.manager->GetShardTable().Find(1) == nullptr; }));
    EXPECT_EQ(caves.host.LastCall("Shard_UpdateWorldState")->arguments, (Args{std::string("1"), 0.0}));
    EXPECT_TRUE(caves.manager->IsMasterUnavailable());
    master.manager->OnServerStarted();
    ASSERT_TRUE(PumpUntil(All(), [&] { return caves.manager->GetShardTable().Find(1) != nullptr; }));
    EXPECT_EQ(caves.worldData.read.size(), 3u);  // at registration, when ready again, after the master's restart

    // A secondary stops: the master's scripts get two arguments.
    ruins.manager->StopShardMode(false);
    ASSERT_TRUE(PumpUntil(All(), [&] { return caves.manager->GetShardTable().Find(3) == nullptr; }));
    EXPECT_TRUE(log.Contains("[Shard] A shard has disconnected: 'Ruins(3)'"));
    EXPECT_EQ(master.host.LastCall("Shard_UpdateWorldState")->arguments, (Args{std::string("3"), 0.0}));
}

// A rollback count reaches the scripts as given unless it is negative: 0 stays 0, 200 stays 200,
// and -3 becomes 0.
TEST_F(ShardCluster, SavesAndRollbacksReachTheMastersScripts) {
    StartAndRegister(caves, 2, "Caves");
    caves.manager->RequestWorldSave();
    caves.manager->RequestWorldRollback(0);
    caves.manager->RequestWorldRollback(-3);
    caves.manager->RequestWorldRollback(200);
    // Waiting for the last request also covers the save, which was sent before the rollbacks.
    ASSERT_TRUE(PumpUntil(All(), [&] { return master.host.CountCalls("WorldRollbackFromSim") == 3; }));
    EXPECT_EQ(master.host.CountCalls("Shard_WorldSave"), 1u);
    std::vector<double> counts;
    for (const ScriptCall& call : master.host.calls)
        if (call.function == "WorldRollbackFromSim") counts.push_back(std::get<double>(call.arguments.at(0)));
    EXPECT_EQ(counts, (std::vector<double>{0, 0, 200}));
}

// Update gets a time step of zero throughout, so the limits are met on the world's clock alone:
// ten seconds for an attempt, five for the wait after it.
TEST_F(ShardCluster, UnreachableMasterIsTriedAgainEveryTenAndFiveSeconds) {
    RakNet::RakPeer probe;  // a port where no master listens
    // Port 0 lets the system choose a free one, which is read back below.
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    ASSERT_EQ(probe.Startup(1, &socket, 1), RakNet::RAKNET_STARTED);
    const uint16_t silentPort = probe.GetMyBoundAddress().GetPort();
    // Gives the port back, so that nothing answers there when Caves tries it.
    probe.Shutdown(0);

    LogCapture log;
    caves.ConfigureSecondary(2, "Caves", silentPort);
    caves.Start();
    ASSERT_EQ(caves.manager->GetLinkState(), cShardManager::kLinkConnecting);
    // One round takes 15.2 seconds: still connecting at 9.9, given up by 10.1, still waiting 4.9
    // later, trying again by 5.1. The second round shows that both limits start afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
        caves.Advance(9.9);
        caves.manager->Update(0.0f);
        EXPECT_EQ(caves.manager->GetLinkState(), cShardManager::kLinkConnecting);
        caves.Advance(0.2);
        caves.manager->Update(0.0f);
        EXPECT_EQ(caves.manager->GetLinkState(), cShardManager::kLinkWaitReconnect);
        caves.Advance(4.9);
        caves.manager->Update(0.0f);
        EXPECT_EQ(caves.manager->GetLinkState(), cShardManager::kLinkWaitReconnect);
        caves.Advance(0.2);
        caves.manager->Update(0.0f);
        EXPECT_EQ(caves.manager->GetLinkState(), cShardManager::kLinkConnecting);
    }
    EXPECT_EQ(log.Count("[Shard] Connection to master failed. Waiting to reconnect..."), 2u);
    // One attempt at Start and one at the end of each round make 1 + 2 = 3. The third is still
    // open, hence only two failures.
    EXPECT_EQ(log.Count("[Shard] Connecting to master..."), 3u);
    EXPECT_EQ(caves.host.closedAllWith.size(), 2u);
}

TEST_F(ShardCluster, WrongClusterKeyIsRefusedAndTriedAgain) {
    LogCapture log;
    // The port is right, so the key is what keeps this secondary out.
    caves.ConfigureSecondary(2, "Caves", master.LinkPort(), "not the key");
    caves.Start();
    PumpFor(All(), std::chrono::milliseconds(300));
    // The refusal does not end the attempt early: Caves stays connecting until its ten seconds are
    // over, here at 10.1 on its clock.
    EXPECT_EQ(caves.manager->GetLinkState(), cShardManager::kLinkConnecting);
    EXPECT_TRUE(master.manager->GetShardTable().GetRecords().empty());
    caves.Advance(10.1);
    caves.manager->Update(0.0f);
    EXPECT_TRUE(log.Contains("[Shard] Connection to master failed. Waiting to reconnect..."));
}

// Two online masters that are set up alike but for willRegister. The first holds secondaries off
// until its lobby row arrives, since the info it sends them carries the row; the second expects
// none and takes them without it.
TEST_F(ShardCluster, OnlineMasterWaitsForItsLobbyRowOnlyWhileARegistrationCanDeliverIt) {
    // Registration possible: the master says once that it waits, and takes no secondary meanwhile.
    World online;
    online.ConfigureMaster();
    online.host.online = true;
    online.host.willRegister = true;
    online.Start();
    World secondary;
    // Online like the master, or the mode check would refuse it.
    secondary.host.online = true;
    secondary.ConfigureSecondary(2, "Caves", online.LinkPort());
    LogCapture log;
    secondary.Start();
    PumpFor({&online, &secondary}, std::chrono::milliseconds(300));
    EXPECT_EQ(log.Count("[Shard] Waiting for the lobby registration before taking secondary shards"), 1u);
    EXPECT_TRUE(online.manager->GetShardTable().GetRecords().empty());
    online.manager->OnLobbyRegistered("ROW", "US");
    ASSERT_TRUE(
        PumpUntil({&online, &secondary}, [&] { return log.Contains("Received MasterInfoPacket row ROW region US"); }));
    // The online secondary asks the lobby for its address before it declares itself ready.
    EXPECT_TRUE(log.Contains("Obtaining secondary shard IP from US lobby"));
    // The master's info is in, but the secondary stays in this state until it has its address.
    EXPECT_EQ(secondary.manager->GetLinkState(), cShardManager::kLinkRegistering);

    // Broadcasting off: no row will come, and the master does not wait for one.
    World unlisted;
    unlisted.ConfigureMaster();
    unlisted.host.online = true;
    unlisted.Start();
    World other;
    other.host.online = true;
    other.ConfigureSecondary(3, "Ruins", unlisted.LinkPort());
    other.Start();
    // The master's record is all that is awaited here: the other world is online too and would
    // still have to ask for its address.
    ASSERT_TRUE(PumpUntil({&unlisted, &other}, [&] { return unlisted.manager->GetShardTable().Find(3) != nullptr; }));
}

}  // namespace
