// A host replicating to a player behind a thin line: the line carries what it can, the newest
// state of each replica replaces what would have queued behind the last frame, and a link that
// cannot carry even one pass's frame in time is closed, its reason told on both sides. A file set
// under way may keep a link busy for minutes: that is no reason to close it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../hosting_fixture.h"
#include "../network_fixture.h"
#include "networklib/networkfiletransfer.h"
#include "networklib/replication/networkreplicamanager.h"
#include "networklib/replication/slowlinkwatch.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "support/placed_entity.h"
#include "systemlib/persistentstorage.h"
#include "transport/delay_relay.h"
#include "transport/filelisttransfer.h"
#include "transport/peer_harness.h"
#include "transport/rakstring.h"

namespace {

using namespace RakNet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A number replicated as the game's entities replicate their state: a user served for the first
// time gets it whole, one served before only in the pass it changed, since the replica lets go of
// the change at the end of the pass that serialized it. Filler makes its updates as large as the
// test needs.
class CounterReplica : public Replica3 {
public:
    CounterReplica(bool reports, size_t filler) : filler(filler) { mReportsUpdateChanges = reports; }
    void Set(uint32_t next) {
        value = next;
        changed = true;
        if (mReportsUpdateChanges) ReportUpdateChanged();
    }

    uint32_t value = 0;
    bool changed = true;
    size_t filler;

    void WriteAllocationID(Connection_RM3*, BitStream* out) const override { out->Write(false); }
    RM3ConstructionState QueryConstruction(Connection_RM3*) override { return RM3CS_SEND_CONSTRUCTION; }
    RM3DestructionState QueryDestruction(Connection_RM3*) override { return RM3DS_NO_ACTION; }
    bool QueryRemoteConstruction(Connection_RM3*) override { return true; }
    bool QueryRelayDestruction(Connection_RM3*) const override { return false; }
    // An entity of a prefab no receiver makes.
    void SerializeConstruction(BitStream* out, Connection_RM3*) override {
        out->Write(false);
        RakString("no_such_prefab").Serialize(*out);
    }
    bool DeserializeConstruction(BitStream*, Connection_RM3*) override { return true; }
    RM3ActionOnPopConnection QueryActionOnPopConnection(Connection_RM3*) const override { return RM3AOPC_DO_NOTHING; }
    void DeallocReplica(Connection_RM3*) override {}
    RM3QuerySerializationResult QuerySerialization(Connection_RM3*) override { return RM3QSR_CALL_SERIALIZE; }
    RM3SerializationResult Serialize(SerializeParameters* parameters) override {
        if (!changed && parameters->whenLastSerialized != 0) return RM3SR_DO_NOT_SERIALIZE;
        parameters->outputBitstream[0].Write(value);
        for (size_t i = 0; i < filler; ++i) parameters->outputBitstream[0].Write(static_cast<uint8_t>(i));
        return RM3SR_BROADCAST_IDENTICALLY_FORCE_SERIALIZATION;
    }
    void OnUserReplicaPreSerializeTick() override { changed = false; }
    void Deserialize(DeserializeParameters*) override {}
    const char* GetReplicaName() const override { return "counter"; }
    bool IsReplicaRetired() const override { return false; }
};

// A small entity of the world, as the game's replicate: the replica is a component of an entity
// standing somewhere. Its construction is two bytes, its first update four.
class Rock : public cComponent, public CounterReplica {
public:
    Rock(float x, float z) : CounterReplica(true, 0), body(x, z) { mEntity = &body.entity; }
    uint32_t ComponentID() const override { return 0; }
    const char* GetName() const override { return "Rock"; }
    void SerializeConstruction(BitStream* out, Connection_RM3*) override { out->Write(uint16_t{7}); }

    testsupport::PlacedEntity body;
};

// The values of the updates a raw peer received from its host's replica frames, by network id,
// in the order they came.
struct ReceivedUpdate {
    NetworkID id;
    uint32_t value;
};
// constructed, when given, takes the network ids of the replicas the frame constructs, in order.
std::vector<ReceivedUpdate> ReadUpdates(const peertest::Received& frame,
                                        std::vector<NetworkID>* constructed = nullptr) {
    std::vector<ReceivedUpdate> updates;
    if (frame.id != ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE &&
        frame.id != ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE)
        return updates;
    BitStream in = BitStream::ReadOnlyView(frame.bytes.data() + 1, static_cast<BitSize_t>(frame.bytes.size() - 1) * 8);
    const auto optionalCount = [&](uint32_t& count) {
        bool present = false;
        count = 0;
        return in.Read(present) && (!present || ReadCount(in, count));
    };
    if (frame.id == ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE) {
        uint32_t created = 0, destroyed = 0;
        if (!optionalCount(created) || !optionalCount(destroyed)) return updates;
        for (uint32_t i = 0; i < created; ++i) {
            uint32_t id = 0, length = 0;
            bool full = false;
            if (!in.ReadBitsFromIntegerRange<uint32_t>(id, 0, 0xFFFFFF) || !in.Read(full) || !ReadCount(in, length))
                return updates;
            if (constructed) constructed->push_back(id);
            in.SetReadOffset(in.GetReadOffset() + length);
        }
        in.SetReadOffset(in.GetReadOffset() + destroyed * (24 + 64));
    }
    while (in.GetNumberOfUnreadBits() > 7) {
        uint32_t id = 0, length = 0;
        bool wide = false;
        if (!in.ReadBitsFromIntegerRange<uint32_t>(id, 0, 0xFFFFFF) || !in.Read(wide)) break;
        if (wide ? !in.ReadBitsFromIntegerRange<uint32_t>(length, 0, 0x7FFFFFFF)
                 : !in.ReadBitsFromIntegerRange<uint32_t>(length, 0, 0x7FFF))
            break;
        const BitSize_t end = in.GetReadOffset() + length;
        uint32_t value = 0;
        if (length >= 32 && in.Read(value)) updates.push_back({id, value});
        in.SetReadOffset(end);
    }
    return updates;
}

TEST(SlowLinkWatch, JudgesALinkByWhatItCarriesOutsideFileSetsAndLeavesASilentOneToItsTimeOut) {
    const SlowLinkWatch::Bounds bounds{1000, 100000};
    using Verdict = SlowLinkWatch::Verdict;
    const uint64_t allowance = SlowLinkWatch::kAllowanceBytes;
    struct Look {
        RakPeer::SendBacklog backlog;
        uint64_t filesThrough;
        Time now;
        Verdict verdict;
        // Since the other side was last heard.
        uint32_t heardAgo = 0;
    };
    // A link given 3,000 bytes a second, as much as it carries, with 3,000 bytes always waiting.
    std::vector<Look> carriesItsRate;
    for (Time now = 0; now <= 3000; now += 100)
        carriesItsRate.push_back({{3000, 3000 + 3 * now}, 0, now, Verdict::kWait});
    const struct {
        const char* name;
        std::vector<Look> looks;
    } cases[] = {
        {"the allowance waits: a pass as usual", {{{allowance, 5000}, 0, 0, Verdict::kSend}}},
        {"a link that carries what it is given is never too slow, however long something waits", carriesItsRate},
        {"what it was given before the window has not all left by its end",
         {{{10000, 10000}, 0, 0, Verdict::kWait},
          {{6000, 10000}, 0, 999, Verdict::kWait},
          {{5000, 10000}, 0, 1000, Verdict::kTooSlow}}},
        {"a link that carried what it held counts from afresh",
         {{{5000, 5000}, 0, 0, Verdict::kWait},
          {{0, 5000}, 0, 875, Verdict::kSend},
          {{5000, 10000}, 0, 1000, Verdict::kWait},
          {{5000, 10000}, 0, 1999, Verdict::kWait},
          {{5000, 10000}, 0, 2000, Verdict::kTooSlow}}},
        {"more bytes than the bound", {{{100001, 200000}, 0, 0, Verdict::kTooSlow}}},
        {"more bytes than the bound, silent or not", {{{100001, 200000}, 0, 0, Verdict::kTooSlow, 5000}}},
        {"behind, its other side unheard for half the window: left to its time-out",
         {{{10000, 10000}, 0, 0, Verdict::kWait},
          {{5000, 10000}, 0, 1000, Verdict::kTooSlow, 499},
          {{5000, 10000}, 0, 1100, Verdict::kSilent, 500},
          {{5000, 10000}, 0, 2000, Verdict::kSilent, 1400}}},
        {"a file set's bytes wait as long as they take, and the window counts from their last",
         {{{60000, 60000}, 60000, 0, Verdict::kWait},
          {{50000, 70000}, 70000, 5000, Verdict::kWait},
          {{1000 + allowance, 70000}, 70000, 20000, Verdict::kWait},
          // Its last part has left (what waits was queued after it): the window counts from the
          // first look that found it so.
          {{allowance + 1, 70000 + allowance + 1}, 70000, 20500, Verdict::kWait},
          {{allowance + 1, 70000 + allowance + 1}, 70000, 21499, Verdict::kWait},
          {{allowance + 1, 70000 + allowance + 1}, 70000, 21500, Verdict::kTooSlow}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlowLinkWatch watch;
        for (const Look& look : c.looks)
            EXPECT_EQ(watch.Look(look.backlog, look.filesThrough, look.now, bounds, [&] { return look.heardAgo; }),
                      look.verdict)
                << "at " << look.now;
    }
}

class SlowLinkReplication : public nettest::HostingTest {
protected:
    // The test's peers never introduce themselves: the host's deadline for that outlasts the test.
    void SetUp() override {
        documents = std::make_unique<nettest::SettingsDocuments>("[NETWORK]\nconnection_timeout = 30000\n", "");
        nettest::HostingTest::SetUp();
    }
    void TearDown() override {
        nettest::HostingTest::TearDown();
        documents.reset();
    }
    cNetworkReplicaManager& rm() { return net.GetReplicaManager(); }
    // The peer joins the host at the port given as a user with a slot and a replica connection.
    bool Join(peertest::TestPeer& peer, unsigned short port) {
        if (peer.peer.Connect("127.0.0.1", port, nullptr, 0) != CONNECTION_ATTEMPT_STARTED ||
            !Pump([&] { return peer.Saw(ID_CONNECTION_REQUEST_ACCEPTED); }))
            return false;
        net.AssignClientSlot(std::make_unique<cNetworkClientObject2>(peer.peer.GetMyGUID())).MarkAuthenticated();
        return rm().PushConnection(UNASSIGNED_SYSTEM_ADDRESS, peer.peer.GetMyGUID()) != nullptr;
    }
    std::unique_ptr<nettest::SettingsDocuments> documents;
    std::vector<std::unique_ptr<CounterReplica>> replicas;
};

// Two players, one near and one behind a line of 10 KB a second, and replicas that change every
// pass, more than ten times what the line carries. The far player's newest state stays within seconds of
// the host's (it would fall a second further behind every second) and what waits for its link
// stays bounded; and once the changes stop, it holds the last value of every replica, also of one
// that changed only in a pass its link was held back from (the near player's pass let go of that
// change).
TEST_F(SlowLinkReplication, TheNewestStateReplacesWhatWouldQueueBehindTheLastFrame) {
    peertest::TestPeer near, far;
    peertest::DelayRelay line(net.GetGameInfo().mHostAddress.GetPort(), peertest::LineShape{0ms, 10000, 16 * 1024});
    ASSERT_TRUE(Join(near, net.GetGameInfo().mHostAddress.GetPort()));
    ASSERT_TRUE(Join(far, line.Port()));
    std::vector<CounterReplica*> movers;
    for (int i = 0; i < 16; ++i) {
        replicas.push_back(std::make_unique<CounterReplica>(false, 250));
        movers.push_back(replicas.back().get());
    }
    // Changed once, while the far link is held back: one that reports its changes, one that does not.
    replicas.push_back(std::make_unique<CounterReplica>(true, 0));
    CounterReplica& reporting = *replicas.back();
    replicas.push_back(std::make_unique<CounterReplica>(false, 0));
    CounterReplica& quiet = *replicas.back();
    for (const auto& replica : replicas) rm().Reference(replica.get(), ~uint64_t{0});

    std::map<NetworkID, uint32_t> farHolds;
    std::vector<Clock::time_point> passTimes;
    double mostBehind = 0;
    uint64_t mostWaiting = 0;
    const Clock::time_point start = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    const auto takeFarFrames = [&] {
        far.Drain();
        for (const peertest::Received& frame : far.log) {
            uint32_t newest = 0;
            for (const ReceivedUpdate& update : ReadUpdates(frame)) {
                farHolds[update.id] = update.value;
                if (update.id == movers[0]->GetNetworkID()) newest = update.value;
            }
            // The line's own queue fills at first, before the link learns to keep less in flight
            // on it: the last seconds are those of a link that settled.
            if (newest != 0 && seconds() > 7.0)
                mostBehind =
                    std::max(mostBehind, std::chrono::duration<double>(Clock::now() - passTimes[newest - 1]).count());
        }
        far.log.clear();
        near.Drain();
        near.log.clear();
    };
    const auto pass = [&] {
        passTimes.push_back(Clock::now());
        for (CounterReplica* mover : movers) mover->Set(static_cast<uint32_t>(passTimes.size()));
        rm().RunPass();
        net.Update(0.01);
        takeFarFrames();
        if (seconds() > 2.0)
            mostWaiting = std::max(
                mostWaiting, net.GetPeer()->GetBytesWaitingToSend(AddressOrGUID(far.peer.GetMyGUID())).value_or(0));
        std::this_thread::sleep_for(30ms);
    };
    bool changedWhileHeldBack = false;
    for (uint32_t once = 1; seconds() < 9.0; ++once) {
        pass();
        if (seconds() < 3.0 || changedWhileHeldBack) continue;
        // Changed just before a pass while much waits for the far link: that pass holds it back.
        if (net.GetPeer()->GetBytesWaitingToSend(AddressOrGUID(far.peer.GetMyGUID())).value_or(0) < 4096) continue;
        reporting.Set(1000 + once);
        quiet.Set(1000 + once);
        pass();
        changedWhileHeldBack = rm().GetConnection(far.peer.GetMyGUID())->IsHeldBack();
    }
    EXPECT_LT(mostBehind, 3.0);
    EXPECT_LT(mostWaiting, 32u * 1024);
    ASSERT_TRUE(changedWhileHeldBack);

    // The changes stop: the far player comes to hold what the host holds.
    const auto holdsAll = [&] {
        return std::all_of(replicas.begin(), replicas.end(), [&](const auto& replica) {
            auto held = farHolds.find(replica->GetNetworkID());
            return held != farHolds.end() && held->second == replica->value;
        });
    };
    EXPECT_TRUE(Pump([&] {
        rm().RunPass();
        takeFarFrames();
        return holdsAll();
    })) << "reporting: "
        << farHolds[reporting.GetNetworkID()] << " of " << reporting.value
        << ", quiet: " << farHolds[quiet.GetNetworkID()] << " of " << quiet.value;
    EXPECT_TRUE(rm().GetConnection(far.peer.GetMyGUID()));
    EXPECT_FALSE(log.Contains("is too slow for this server"));
    replicas.clear();
}

// A world of two thousand small entities in a row, and a player at its far end behind a line of
// 20 KB a second (its own queue holds under half a second): the world takes the line some three
// seconds, three times the host's window (shortened here to one). It comes in pieces that the
// line carries as it carries them, the nearest to the player's figure first: the player gets every
// entity, and its link stays open.
TEST_F(SlowLinkReplication, AWorldOfThousandsOfEntitiesComesInPiecesNearestFirstOverAThinLine) {
    rm().SetSlowLinkBounds({1000, 8u * 1024 * 1024});
    peertest::DelayRelay line(net.GetGameInfo().mHostAddress.GetPort(), peertest::LineShape{0ms, 20000, 8 * 1024});
    peertest::TestPeer player;
    ASSERT_TRUE(Join(player, line.Port()));
    const RakNetGUID guid = player.peer.GetMyGUID();
    constexpr int kRocks = 2000;
    testsupport::PlacedEntity figure(kRocks, 0.0f);
    net.GetClientObjectByGUID(guid)->SetPlayerEntity(&figure.entity);
    // The host lets go of the figure before it goes.
    struct LetGo {
        cNetworkManager& net;
        RakNetGUID guid;
        ~LetGo() {
            if (cNetworkClientObject2* client = net.GetClientObjectByGUID(guid)) client->SetPlayerEntity(nullptr);
        }
    } letGo{net, guid};
    std::map<NetworkID, int> rockAt;
    for (int i = 0; i < kRocks; ++i) {
        replicas.push_back(std::make_unique<Rock>(static_cast<float>(i), 0.0f));
        rm().Reference(replicas.back().get(), ~uint64_t{0});
        rockAt[replicas.back()->GetNetworkID()] = i;
    }

    std::vector<NetworkID> order;
    bool closed = false;
    EXPECT_TRUE(Pump([&] {
        rm().RunPass();
        player.Drain();
        for (const peertest::Received& frame : player.log) {
            ReadUpdates(frame, &order);
            closed = closed || frame.id == ID_CONNECTION_TOO_SLOW;
        }
        player.log.clear();
        return order.size() >= kRocks || closed;
    })) << order.size() << " of " << kRocks;
    EXPECT_FALSE(closed);
    EXPECT_TRUE(rm().GetConnection(guid));
    EXPECT_FALSE(log.Contains("is too slow for this server"));
    // Every one of them, once, the nearest (the last made) first.
    std::vector<int> places;
    for (NetworkID id : order) places.push_back(rockAt.count(id) ? rockAt[id] : -1);
    EXPECT_EQ(std::set<int>(places.begin(), places.end()).size(), static_cast<size_t>(kRocks));
    EXPECT_EQ(std::count(places.begin(), places.end(), -1), 0);
    EXPECT_TRUE(std::is_sorted(places.rbegin(), places.rend()));
    replicas.clear();
}

// A player whose line goes silent (its game killed, its cable pulled) while much waits for it has
// no slow link but a lost one: the host's window (one second here) passes without a verdict,
// the link's own time-out (three seconds) ends it, and the host's log says that it timed out.
TEST_F(SlowLinkReplication, ALinkThatStoppedAnsweringTimesOutAndIsNotCalledTooSlow) {
    rm().SetSlowLinkBounds({1000, 8u * 1024 * 1024});
    peertest::DelayRelay line(net.GetGameInfo().mHostAddress.GetPort(), 0ms);
    peertest::TestPeer player;
    ASSERT_TRUE(Join(player, line.Port()));
    const RakNetGUID guid = player.peer.GetMyGUID();
    net.GetPeer()->SetTimeoutTime(3000, UNASSIGNED_SYSTEM_ADDRESS);
    replicas.push_back(std::make_unique<CounterReplica>(false, 4096));
    CounterReplica& mover = *replicas.back();
    rm().Reference(&mover, ~uint64_t{0});
    uint32_t value = 0;
    const auto pass = [&] {
        mover.Set(++value);
        rm().RunPass();
    };
    ASSERT_TRUE(Pump([&] {
        pass();
        return player.Saw(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE);
    }));
    line.Cut();
    EXPECT_TRUE(Pump([&] {
        pass();
        return !rm().GetConnection(guid);
    }));
    EXPECT_TRUE(log.Contains("<" + guid.ToString() + "> timed out"));
    EXPECT_FALSE(log.Contains("is too slow for this server"));
    replicas.clear();
}

// A player's game joined through a line of 4 KB a second, and a replica whose one update takes
// the line twenty seconds: the link carries less than it is given, and the host closes it once
// its window (shortened here to one second) has passed, says which link in its log, and the
// player's game hears the reason at once, ahead of the backlog that was dropped (in the time the
// line's own queue of two seconds lets it).
TEST_F(SlowLinkReplication, ALinkThatCannotCarryAPassInTimeIsClosedWithItsReasonOnBothSides) {
    net.NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
    net.DoneLoadingMap();
    rm().SetSlowLinkBounds({1000, 8u * 1024 * 1024});
    peertest::DelayRelay line(net.GetGameInfo().mHostAddress.GetPort(), peertest::LineShape{0ms, 4000, 8 * 1024});
    nettest::RecordingShell playerShell;
    cNetworkManager player;
    player.SetGame(&playerShell);
    ASSERT_TRUE(player.InitClientConnection(true, "127.0.0.1", line.Port(), UNASSIGNED_RAKNET_GUID, "", NetID()));
    const auto frame = [&] {
        net.Update(0.01);
        player.Update(0.01);
        std::this_thread::sleep_for(10ms);
    };
    const RakNetGUID guid(player.GetMyGUID());
    const Clock::time_point joining = Clock::now();
    while (!rm().GetConnection(guid) && Clock::now() - joining < 20s) frame();
    ASSERT_TRUE(rm().GetConnection(guid));
    replicas.push_back(std::make_unique<CounterReplica>(false, 80 * 1024));
    rm().Reference(replicas.back().get(), ~uint64_t{0});
    const Clock::time_point sent = Clock::now();
    while (playerShell.events.empty() && Clock::now() - sent < 15s) frame();
    const double heardAfter = std::chrono::duration<double>(Clock::now() - sent).count();
    ASSERT_FALSE(playerShell.events.empty());
    EXPECT_EQ(playerShell.events[0].mText, "ID_CONNECTION_TOO_SLOW");
    EXPECT_LT(heardAfter, 8.0);
    EXPECT_TRUE(log.Contains("[Warning] The link to 127.0.0.1|"));
    EXPECT_TRUE(log.Contains("<" + guid.ToString() + "> is too slow for this server: "));
    // The host let go of the player.
    EXPECT_TRUE(Pump([&] { return !rm().GetConnection(guid) && !net.GetClientObjectByGUID(guid); }));
    player.ShutdownNetwork(false);
    replicas.clear();
}

// A world's download crosses a line of 30 KB a second while its replicas change every pass: the
// set's bytes keep the link busy for seconds, past the host's bound (shortened here to one), to
// its last byte, and the download completes on a link that stays open.
TEST_F(SlowLinkReplication, ADownloadOverAThinLineIsNoReasonToCloseIt) {
    const std::string uploads = PersistentStorage::GetClientSavePath() + "server_temp";
    std::filesystem::create_directories(uploads);
    std::string world(150 * 1024, 'w');
    std::ofstream(uploads + "/server_save", std::ios::binary) << world;
    net.NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
    net.DoneLoadingMap();
    rm().SetSlowLinkBounds({1000, 8u * 1024 * 1024});
    peertest::DelayRelay line(net.GetGameInfo().mHostAddress.GetPort(), peertest::LineShape{0ms, 30000, 64 * 1024});
    // The plug-ins outlive the peer they are attached to.
    FileListTransfer transfer;
    DirectoryDeltaTransfer delta{transfer};
    VfsIncrementalReader reader;
    testsupport::TempDir into;
    peertest::TestPeer player;
    delta.SetApplicationDirectory(into.Path());
    transfer.SetIncrementalReader(&reader);
    player.peer.AttachPlugin(&transfer);
    player.peer.AttachPlugin(&delta);
    ASSERT_TRUE(Join(player, line.Port()));
    replicas.push_back(std::make_unique<CounterReplica>(false, 100));
    CounterReplica& mover = *replicas.back();
    rm().Reference(&mover, ~uint64_t{0});

    int completions = 0;
    cNetworkFileTransferCB callback([&] { ++completions; });
    SystemAddress host;
    ASSERT_TRUE(host.FromStringExplicitPort("127.0.0.1", line.Port()));
    ASSERT_NE(
        delta.DownloadFromSubdirectory("server_temp", "client_temp", true, host, &callback, HIGH_PRIORITY, 0, nullptr),
        kInvalidFileListSetId);
    uint32_t value = 0;
    EXPECT_TRUE(Pump([&] {
        mover.Set(++value);
        player.Drain();
        return completions == 1 || player.Saw(ID_CONNECTION_TOO_SLOW);
    }));
    EXPECT_FALSE(player.Saw(ID_CONNECTION_TOO_SLOW));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(log.Contains("is too slow for this server"));
    replicas.clear();
}

}  // namespace
