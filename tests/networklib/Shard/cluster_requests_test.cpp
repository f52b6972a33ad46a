// Dice, votes, kicks, bans and chat between the worlds of a cluster: a hosting manager is the
// master, a secondary of the test links to it. Requests the secondary passes on are decided on
// the master; results and announcements go back over the link; a secondary itself announces
// nothing until its master's result comes back.
#include <gtest/gtest.h>

#include "../game_messages_fixture.h"
#include "../shard_fixture.h"
#include "support/flavour_scope.h"

using namespace gamemessagetest;

namespace {

constexpr const char* kMasterSettings =
    "[SHARD]\nshard_enabled = true\nis_master = true\nmaster_port = 0\ncluster_key = key\n";

// The master's process: the dedicated server with its shard settings, before its manager exists.
struct MasterProcess {
    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
    nettest::SettingsDocuments settings{"", kMasterSettings};
};

class ClusterRequests : public MasterProcess, public HostMessages {
protected:
    void SetUp() override {
        HostMessages::SetUp();
        AddUser(kScoutGUID, "OU_scout", "scout", true);
        cShardManager& shards = net.GetShardManager();
        shards.SetWorldDataComponent(&masterWorld);
        shards.StartShardMode(false);
        shards.OnServerStarted();
        ASSERT_EQ(shards.GetRole(), cShardManager::kMaster);
        ASSERT_EQ(shards.GetLinkState(), cShardManager::kLinkUp);
        caves.ConfigureSecondary(2, "Caves", shards.GetLinkBoundAddress().GetPort());
        caves.Start();
        ASSERT_TRUE(Until([&] {
            const ShardRecord* record = shards.GetShardTable().Find(2);
            return caves.manager->GetLinkState() == cShardManager::kLinkUp && record && record->state == 1;
        }));
        // A player on the secondary.
        cPlayerListingData far("OU_far");
        far.SetName("far");
        far.SetColour(kRed);
        caves.host.localListings["OU_far"] = far;
        shards.PutUserRecord(far, 2);
        caves.host.gamePackets.clear();
        Calls();
        chat.clear();
    }
    void TearDown() override {
        caves.manager.reset();
        net.GetShardManager().StopShardMode(false);
        net.GetShardManager().SetWorldDataComponent(nullptr);
        HostMessages::TearDown();
    }
    bool Until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + shardtest::kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            net.GetShardManager().Update(0.0f);
            caves.manager->Update(0.0f);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The game messages the secondary received, waiting for count of them.
    std::vector<std::pair<uint8_t, std::string>> AtCaves(size_t count) {
        Until([&] { return caves.host.gamePackets.size() >= count; });
        shardtest::PumpFor({&caves}, std::chrono::milliseconds(20));
        auto packets = caves.host.gamePackets;
        caves.host.gamePackets.clear();
        return packets;
    }
    // A message of the slot from the secondary to the master, as it passes requests on.
    void FromCaves(int slot, const std::string& bits) {
        RakNet::BitStream payload;
        testsupport::Fill(payload, bits);
        caves.manager->SendGamePacketToMaster(static_cast<uint8_t>(slot), payload);
    }

    shardtest::FakeWorldData masterWorld;
    shardtest::World caves;
};

TEST_F(ClusterRequests, TheMasterRollsForASecondarysPlayerAndTellsItTheResult) {
    // Range bit, 1 side, 2 dice, the player of the secondary.
    FromCaves(Slot::SLOT_DICE_ROLL, AndText("0" + Field(1, 7) + Field(2, 8), "OU_far"));
    ASSERT_TRUE(Until([&] { return !chat.empty(); }));
    EXPECT_EQ(Calls(), "Shard_OnDiceRollRequest(OU_far); Networking_RollAnnouncement(OU_far,far,,{1,0,0,1},{1,1},1)");
    EXPECT_EQ(TakeChat(), "[Roll Announcement] (OU_far) far 1 1 (1-1)");
    const auto packets = AtCaves(1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].first, Slot::SLOT_DICE_ROLL);
    EXPECT_EQ(packets[0].second.substr(0, 24 + 16 + 48 + 2),
              AndText("0" + Field(1, 7) + Field(2, 8), "OU_far") + "11");
}

TEST_F(ClusterRequests, VotesFromTheSecondaryReachTheMastersScripts) {
    FromCaves(Slot::SLOT_START_VOTE, AndText(Field(5, 32) + "01", "OU_far") + "1");
    FromCaves(Slot::SLOT_VOTE, AndText(Field(2, 8) + "1", "OU_far"));
    FromCaves(Slot::SLOT_STOP_VOTE, "1");
    std::string calls;
    ASSERT_TRUE(Until([&] {
        const std::string more = Calls();
        if (!more.empty()) calls += (calls.empty() ? "" : "; ") + more;
        return calls.find("Shard_StopVote") != std::string::npos;
    }));
    EXPECT_EQ(calls, "Shard_StartVote(5,OU_far); Shard_ReceiveVote(2,OU_far); Shard_StopVote()");

    net.SendVotePassed(5, "OU_far");
    const auto packets = AtCaves(1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], std::make_pair(static_cast<uint8_t>(Slot::SLOT_VOTE_PASSED), AndText(Field(5, 32), "OU_far")));
}

TEST_F(ClusterRequests, KicksAndBansOfAnotherWorldsPlayerArePassedOnAndBansRecorded) {
    Deliver(Slot::SLOT_KICK, Text("OU_far"), kScoutGUID);
    EXPECT_TRUE(log.Contains("[Kick] (OU_scout) scout kicked (OU_far) far"));
    Deliver(Slot::SLOT_BAN, Text("OU_far"), kScoutGUID);
    ASSERT_EQ(net.GetBlockList().size(), 1u);
    EXPECT_EQ(net.GetBlockList()[0].mUserId, "OU_far");
    const auto packets = AtCaves(2);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], std::make_pair(static_cast<uint8_t>(Slot::SLOT_KICK), Text("OU_far") + "1"));
    EXPECT_EQ(packets[1], std::make_pair(static_cast<uint8_t>(Slot::SLOT_BAN), Text("OU_far") + "1"));
}

TEST_F(ClusterRequests, ChatAndAnnouncementsTravelButWhispersStay) {
    net.SendSay("hello", false, false, "OU_scout");
    net.SendSay("psst", true, false, "OU_scout");
    net.SendSystemMessage("local", true);
    net.SendSystemMessage("storm", false);
    const auto packets = AtCaves(2);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], std::make_pair(static_cast<uint8_t>(Slot::SLOT_SAY), Text("hello") + Text("OU_scout")));
    EXPECT_EQ(packets[1], std::make_pair(static_cast<uint8_t>(Slot::SLOT_SYSTEM_MESSAGE), Text("storm")));
}


}  // namespace
