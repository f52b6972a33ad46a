// Network tile regions: their wire form, what a host sends whom and when, and what a client tells
// its map of the tiles it receives, damaged updates included.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "maplib/tilegrid.h"
#include "../network_fixture.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkreplicamanager.h"
#include "networklib/replication/networktileregion.h"
#include "networklib/replication/valueserializers.h"
#include "support/bit_strings.h"
#include "support/test_support.h"
#include "transport/bitstream.h"

using namespace RakNet;
using testsupport::Bits;
using testsupport::Field;

namespace {

// A map of 32 x 32 tiles (2 x 2 regions) that records what the regions tell it. Tile types are
// the values below 100 and the empty cell.
class FakeMap : public TileRegionMap {
public:
    // Every cell starts as tile type 1, so an untouched region is uniform, and a test can tell any
    // tile that an update has altered.
    FakeMap() : grid(32, 32) {
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) grid.At(x, y) = 1;
    }
    TileGrid& GetRegionTileGrid() override { return grid; }
    // The empty cell passes as well as 0 to 99; a value such as 240 is refused, which the damaged
    // update test relies on.
    bool IsRegionTileType(Tile tile) const override { return tile < 100 || tile == kNoTile; }
    void RegionGroundChanged(int x, int y, Tile o, Tile n) override { Note("ground", x, y, o, n); }
    void RegionMinimapChanged(int x, int y, Tile o, Tile n) override { Note("minimap", x, y, o, n); }
    void RegionFalloffChanged(int x, int y, Tile o, Tile n) override { Note("falloff", x, y, o, n); }
    void RegionSimulationChanged(int x, int y, Tile o, Tile n) override { Note("sim", x, y, o, n); }
    void RegionCollisionChanged(int x, int y, Tile o, Tile n) override { Note("collision", x, y, o, n); }
    void RegionTileFlagChanged(int x, int y, Tile o, Tile n) override { Note("flag", x, y, o, n); }
    void OnRegionDeserialized() override { calls.push_back("counted"); }
    void OnRegionBatchComplete() override { calls.push_back("batch"); }

    // Joins the recorded calls in the order they arrived and empties the list, so each expectation
    // covers only what happened since the previous Take.
    std::string Take() {
        std::string text;
        for (const std::string& call : calls) text += (text.empty() ? "" : "; ") + call;
        calls.clear();
        return text;
    }

    TileGrid grid;
    std::vector<std::string> calls;

private:
    // Records a call as "hook x,y old>new" in map coordinates, so "flag 18,3 1>7" also proves that
    // the region added its own offset to the tile's place.
    void Note(const char* hook, int x, int y, Tile o, Tile n) {
        calls.push_back(std::string(hook) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
                        std::to_string(o) + ">" + std::to_string(n));
    }
};

// An update of the region's tiles as the host writes it.
std::vector<uint8_t> Update(const std::array<Tile, NetworkTileRegion::kTiles>& tiles) {
    BitStream out;
    SerializeCompressedU16Array(out, tiles.data(), NetworkTileRegion::kTiles);
    return {out.GetData(), out.GetData() + out.GetNumberOfBytesUsed()};
}

// Feeds the bytes to the region through channel 0, as a received update. A bits value of 0 means
// the whole vector; another value cuts the view short. An update of zero bits therefore cannot be
// made here, and the test for it calls Deserialize directly.
void Apply(NetworkTileRegion& region, const std::vector<uint8_t>& bytes, BitSize_t bits = 0) {
    DeserializeParameters parameters;
    const BitStream view = BitStream::ReadOnlyView(bytes.data(), bits ? bits : static_cast<BitSize_t>(bytes.size() * 8));
    parameters.serializationBitstream[0].Write(view);
    parameters.bitstreamWrittenTo[0] = true;
    region.Deserialize(&parameters);
}

TEST(TileRegion, AnEvenRegionTakesFourWordsAndTheSharedIdsFollowItsPlace) {
    FakeMap map;
    NetworkTileRegion region(1, 1, map, nullptr);
    // The id is rx + ry * 128, here 129. The largest place, (127, 127), gives 127 + 16256 = 16383,
    // which is 0x3FFF.
    EXPECT_EQ(region.GetNetworkID(), NetworkID{1 + 1 * 128});
    EXPECT_EQ(NetworkTileRegion::RegionNetworkID(127, 127), NetworkID{0x3FFF}) << "below every id a host hands out";
    EXPECT_EQ(region.GetState(), NetworkTileRegion::kSent);
    BitStream out;
    region.WriteTiles(out);
    // Compressed, 4 words (8 bits for 0..255), aligned, then two runs of 128 tiles of type 1.
    const std::string run = Field(128, 8) + Field(0, 8) + Field(1, 8) + Field(0, 8);
    // The flag, the 8-bit word count and 7 zero bits fill two bytes; the words follow, low byte
    // first. One run holds at most 128 repeats, so 256 equal tiles need two runs of two words: 80
    // bits in all.
    EXPECT_EQ(Bits(out), "1" + Field(4, 8) + "0000000" + run + run);
}

TEST(TileRegion, TheFirstUpdateSetsFlagsAndCountsLaterOnesTellEveryHookInOrder) {
    FakeMap map;
    // Region (1, 0) covers x 16 to 31 and y 0 to 15. Its tiles are indexed by local x + y * 16, so
    // index 2 + 3 * 16 is local (2, 3), or (18, 3) on the map.
    NetworkTileRegion region(1, 0, map, nullptr);
    std::array<Tile, NetworkTileRegion::kTiles> tiles = region.GetTiles();
    tiles[0] = 5;                    // tile (16, 0)
    tiles[2 + 3 * 16] = 7;           // tile (18, 3)
    // On the first update just the flag hook runs for each changed tile, and one "counted" call
    // closes it instead of "batch".
    Apply(region, Update(tiles));
    EXPECT_EQ(map.Take(), "flag 16,0 1>5; flag 18,3 1>7; counted");
    EXPECT_EQ(map.grid.At(18, 3), 7);
    EXPECT_FALSE(region.IsFirstApply());

    tiles[0] = 6;
    Apply(region, Update(tiles));
    EXPECT_EQ(map.Take(), "ground 16,0 5>6; minimap 16,0 5>6; falloff 16,0 5>6; sim 16,0 5>6; collision 16,0 5>6; "
                          "flag 16,0 5>6; batch");
    // The same bytes again: tiles are compared with what the region already holds, so no tile hook
    // runs, yet the batch call still comes.
    Apply(region, Update(tiles));
    EXPECT_EQ(map.Take(), "batch") << "nothing changed: no tile is told";
}

// Each bad update goes to the same region, so state leaking from one case would show in the next.
// Tile 2 is the probe: it holds 1, and the undamaged update would make it 2.
TEST(TileRegion, ADamagedOrForeignUpdateChangesNeitherRegionNorGrid) {
    testsupport::LogCapture log;
    FakeMap map;
    NetworkTileRegion region(0, 0, map, nullptr);
    std::array<Tile, NetworkTileRegion::kTiles> tiles = region.GetTiles();
    for (size_t i = 0; i < tiles.size(); ++i) tiles[i] = static_cast<Tile>(i % 50);  // raw: 512 bytes
    const std::vector<uint8_t> whole = Update(tiles);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        BitSize_t bits;
    };
    std::vector<uint8_t> foreign = whole;
    // Byte 0 holds the raw flag and its padding, and tile i starts at byte 1 + 2 * i with its low
    // byte. Byte 5 is thus the low byte of tile 2, and the high byte stays 0, giving 240.
    foreign[5] = 0xF0;  // tile 2 becomes 240: no tile type
    const std::vector<Case> cases = {
        {"cut in the middle", whole, static_cast<BitSize_t>(whole.size() * 8 / 2)},
        {"only the flag", whole, 1},
        {"empty", {}, 0},
        {"a value that names no tile type", foreign, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty vector has no bytes to view, so this case passes parameters to which nothing
        // was written.
        if (c.bytes.empty()) {
            DeserializeParameters parameters;
            region.Deserialize(&parameters);
        } else {
            Apply(region, c.bytes, c.bits);
        }
        EXPECT_EQ(map.Take(), "");
        EXPECT_EQ(map.grid.At(2, 0), 1);
        EXPECT_EQ(region.GetTiles()[2], 1);
        // A refused update must not use up the first application, or the next good one would run
        // the full set of hooks instead of the flags and the count.
        EXPECT_TRUE(region.IsFirstApply());
    }
    EXPECT_TRUE(log.Contains("unreadable tile update"));
    EXPECT_TRUE(log.Contains("names an unknown tile type"));
    Apply(region, whole);
    EXPECT_EQ(map.grid.At(2, 0), 2) << "the whole update still applies";
}

// A shared region exists on both sides by its fixed id, so these callbacks are not expected to
// run. Each of the three calls raises one assertion but still returns normally, and the two that
// return a value give true.
TEST(TileRegion, TheConstructionCallbacksReportTheSharedObject) {
    testsupport::LogCapture log;
    FakeMap map;
    NetworkTileRegion region(0, 0, map, nullptr);
    testsupport::AssertCounter asserts;
    BitStream out;
    region.SerializeConstruction(&out, nullptr);
    EXPECT_TRUE(region.DeserializeConstruction(&out, nullptr));
    EXPECT_TRUE(region.QueryRemoteConstruction(nullptr)) << "not a host";
    EXPECT_EQ(asserts.Count(), 3u);
    EXPECT_TRUE(log.Contains("This object is prshared"));
    EXPECT_EQ(std::string(region.GetReplicaName()), "NetworkTileRegion");
}

// A host with ready users and the map's regions in its replica manager.
class TileRegionHost : public nettest::NetworkTest {
protected:
    static constexpr uint64_t kHost = 1;

    void SetUp() override {
        nettest::NetworkTest::SetUp();
        net = std::make_unique<cNetworkManager>();
        net->SetRoles(true, false);
        net->SetMyGUID(kHost);
        // Keeps the frames as bit strings per receiver. Frames of 8 bits or fewer hold no more
        // than the message id and are skipped, so an empty list means that no region data was
        // sent.
        rm().SetSender([this](cNetworkConnection& to, const BitStream& frame) {
            if (frame.GetNumberOfBitsUsed() > 8) frames[to.GetRakNetGUID().g].push_back(Bits(frame));
        });
        // The y index runs fastest: regions[rx * 2 + ry] is region (rx, ry), so regions[0] is (0,
        // 0) and regions[3] is (1, 1).
        for (int rx = 0; rx < 2; ++rx)
            for (int ry = 0; ry < 2; ++ry) regions.push_back(std::make_unique<NetworkTileRegion>(rx, ry, map, &rm()));
    }
    // The regions hold a pointer to the replica manager that net owns, so they must go before it.
    void TearDown() override {
        regions.clear();
        net.reset();
        nettest::NetworkTest::TearDown();
    }
    cNetworkReplicaManager& rm() { return net->GetReplicaManager(); }
    // Gives the user a client slot, and its ready state if asked, before the connection is pushed,
    // so the replica manager can find the client from the start. With ready false the test marks
    // the user ready later.
    cNetworkClientObject2& Join(uint64_t guid, bool ready = true) {
        cNetworkClientObject2& client =
            net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNetGUID(guid)));
        if (ready) client.MarkReadyAndJoined();
        rm().PushConnection(UNASSIGNED_SYSTEM_ADDRESS, RakNetGUID(guid));
        return client;
    }
    // The 24 bits of a region id as they appear in a frame, low byte first: 129 becomes the bytes
    // 129, 0, 0.
    static std::string Ranged(uint64_t value) {
        std::string bits;
        for (int done = 0; done < 24; done += 8, value >>= 8) bits += Field(value & 0xFF, 8);
        return bits;
    }

    FakeMap map;
    std::unique_ptr<cNetworkManager> net;
    std::vector<std::unique_ptr<NetworkTileRegion>> regions;
    std::map<uint64_t, std::vector<std::string>> frames;
};

TEST_F(TileRegionHost, EachReadyUserGetsEveryRegionOnceAndAChangedRegionAgain) {
    Join(2);
    Join(3, false);
    // Drops whatever joining itself sent, so that the lists show the pass alone.
    frames.clear();
    rm().RunPass();
    ASSERT_EQ(frames[2].size(), 1u);
    EXPECT_EQ(frames[2][0].substr(0, 8), Field(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE, 8));
    EXPECT_TRUE(frames[3].empty()) << "not ready: nothing yet";
    for (const auto& region : regions) EXPECT_EQ(rm().PreExisting(0).count(region.get()), 1u);
    frames.clear();
    rm().RunPass();
    EXPECT_TRUE(frames[2].empty()) << "sent once";

    // 20 / 16 and 30 / 16 are both 1, hence regions[3]. The change and user 3 becoming ready fall
    // in the same pass, which must serve both without mixing them up.
    map.grid.At(20, 30) = 4;  // in region (1, 1)
    regions[3]->MarkChanged();
    net->GetClientObjectByGUID(RakNetGUID(3))->MarkReadyAndJoined();
    frames.clear();
    rm().RunPass();
    // The late user gets every region in one frame; the first user the changed one alone.
    ASSERT_EQ(frames[2].size(), 1u);
    const std::string changed = Field(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE, 8) + Ranged(regions[3]->GetNetworkID());
    EXPECT_EQ(frames[2][0].substr(0, changed.size()), changed);
    BitStream tiles;
    regions[3]->WriteTiles(tiles);
    // The exact length rules out a second region: 8 bits of message id, 24 of region id, 16 more,
    // then the tiles.
    EXPECT_EQ(frames[2][0].size(), changed.size() + 16 + tiles.GetNumberOfBitsUsed()) << "one record";
    ASSERT_EQ(frames[3].size(), 1u);
    EXPECT_EQ(frames[3][0].substr(0, 8), Field(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE, 8));
    EXPECT_EQ(regions[3]->GetState(), NetworkTileRegion::kSent);
    frames.clear();
    rm().RunPass();
    EXPECT_TRUE(frames[2].empty());
    EXPECT_TRUE(frames[3].empty());

    regions[0]->MarkChanged();
    // Stopping comes after the change was marked, so a pending change is dropped from sending too.
    regions[0]->SetState(NetworkTileRegion::kStopped);
    frames.clear();
    rm().RunPass();
    EXPECT_TRUE(frames[2].empty()) << "a stopped region sends nothing";
}

TEST_F(TileRegionHost, AChangedTileReachesEveryUserInTheSamePass) {
    // Guids 2 to 17, as 1 is the host. The first pass delivers all regions, so the second has only
    // the changed one to send.
    for (uint64_t user = 2; user < 2 + 16; ++user) Join(user);
    rm().RunPass();
    map.grid.At(17, 17) = 9;
    regions[3]->MarkChanged();
    frames.clear();
    rm().RunPass();
    for (uint64_t user = 2; user < 2 + 16; ++user) {
        SCOPED_TRACE(user);
        ASSERT_EQ(frames[user].size(), 1u);
        EXPECT_EQ(frames[user][0], frames[2][0]) << "the same bits for everyone";
    }
}

}  // namespace
