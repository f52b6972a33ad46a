// TheNet's player tables: which players are listed and in what order, where a listing comes from
// (the connection or the cluster), what each table holds, and the user lookups beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "../network_fixture.h"
#include "networklib/web/accountclient.h"
#include "../shard_fixture.h"

namespace {

class TheNetClientsTest : public nettest::TheNetTest {
protected:
    void SetUp() override {
        TheNetTest::SetUp();
        // The lookup is set before the strings below are registered, so that their hashes can be
        // turned back into names when a table is built.
        SetHashStringLookup(&names);
        hero.InitRegistered("hero");
        scout.InitRegistered("scout");
        skin.InitRegistered("hero_formal");
        me = GetAccountClient().GetUserID();
    }
    void TearDown() override {
        // The network is shut down while the fixture is still whole. The lookup is withdrawn last,
        // as it points to a member of this fixture.
        net.ShutdownNetwork(false);
        TheNetTest::TearDown();
        SetHashStringLookup(nullptr);
    }
    // Adds a connected user. The platform id is derived from the guid, so guid 3 gives
    // 76561198000000003, which tests can then expect by its last digits. The network object takes
    // over the client, and the reference returned is to the stored one.
    cNetworkClientObject2& AddClient(uint64_t guid, const std::string& userId, bool admin = false) {
        auto client = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid));
        client->SetUserID(userId);
        client->SetServerAdmin(admin);
        NetID netId;
        netId.FromSteamID(76561198000000000ull + guid);
        client->SetNetID(netId);
        return net.AssignClientSlot(std::move(client));
    }
    // Enters a user in the cluster's records without any connection, as if the player were known
    // from elsewhere in the cluster.
    void AddRecord(const std::string& userId, const HashedString& prefab) {
        cPlayerListingData listing(userId);
        listing.SetPrefab(prefab);
        net.GetShardManager().PutUserRecord(listing);
    }
    // The user ids of GetClientTable() joined by commas ("nil" for nothing).
    std::string Order() {
        EXPECT_EQ(Run("local t = TheNet:GetClientTable() "
                      "if t == nil then order = 'nil' else "
                      "local ids = {} for i, c in ipairs(t) do ids[i] = c.userid end "
                      "order = table.concat(ids, ',') end"),
                  "");
        return Global("order");
    }

    HashStringLookup names;
    HashedString hero, scout, skin;
    std::string me;
};

TEST_F(TheNetClientsTest, NobodyGivesNothing) {
    EXPECT_EQ(Order(), "nil");
    // Counts the returned values, so it tells returning nothing apart from returning a nil.
    EXPECT_EQ(Run("assert(select('#', TheNet:GetClientTableForUser('QU_x')) == 0)"), "");
    EXPECT_EQ(Run("assert(select('#', TheNet:GetNetIdForUser('QU_x')) == 0)"), "");
    EXPECT_EQ(Run("assert(TheNet:IsConsecutiveMatchForPlayer() == false)"), "");
}

TEST_F(TheNetClientsTest, AClientHostedHostIsListedOnceAndFirst) {
    net.SetRoles(true, false);
    net.AssumeNetworkGame(RakNet::RakNetGUID(1), false);
    // The host's grade is set on the client object, while QU_a's below is set on its listing. The
    // script sees the first as "performance" and the second as "netscore".
    AddClient(1, me).SetPerformance(2);
    AddClient(2, "QU_b");
    AddClient(3, "QU_a").GetListing().SetPerformance(1);
    AddClient(4, "QU_c", true);
    net.GetShardManager().SetRole(cShardManager::kMaster);
    AddRecord(me, hero);
    AddRecord("QU_b", scout);  // connected without a character yet
    AddRecord("QU_z", HashedString());
    // The host comes first, then the admin, then the others by user id and not by the order they
    // joined in (QU_b has the lower guid). The host and QU_b have both a connection and a record
    // but appear once each.
    EXPECT_EQ(Order(), me + ",QU_c,QU_a,QU_b,QU_z");
    // The host's player record speaks for its connection, with the host's own grade.
    EXPECT_EQ(Run("local t = TheNet:GetClientTable()"
                  "assert(t[1].prefab == 'hero' and t[1].performance == 2 and t[1].netscore == nil) "
                  "assert(t[4].prefab == 'scout' and t[3].netscore == 1) "
                  "assert(t[2].admin == true and t[3].admin == false and t[5].prefab == '')"),
              "");
    EXPECT_EQ(Run("assert(TheNet:GetClientTableForUser('QU_b').prefab == 'scout')"), "");
    EXPECT_EQ(Run("assert(TheNet:GetClientTableForUser('QU_z').userid == 'QU_z')"), "");
    EXPECT_EQ(Run("assert(TheNet:GetNetIdForUser('QU_a') == '76561198000000003')"), "");
    // A user known by its record alone has no connection to take an id from and gets an empty
    // string. An unknown user gets no value at all.
    EXPECT_EQ(Run("assert(TheNet:GetNetIdForUser('QU_z') == '')"), "");
}

TEST_F(TheNetClientsTest, ADedicatedHostsOwnObjectIsLeftOut) {
    net.SetRoles(true, false);
    // The second argument marks the host as dedicated. Its own object then belongs to no player,
    // so the list, the single table and the metrics all pass over it.
    net.AssumeNetworkGame(RakNet::RakNetGUID(1), true);
    AddClient(1, "QU_host");
    AddClient(2, "QU_p");
    EXPECT_EQ(Order(), "QU_p");
    EXPECT_EQ(Run("assert(select('#', TheNet:GetClientTableForUser('QU_host')) == 0)"), "");
    EXPECT_EQ(Run("assert(select('#', TheNet:GetClientMetricsForUser('QU_host')) == 0)"), "");
    // The values a client has before any metrics were reported for it.
    EXPECT_EQ(Run("local m = TheNet:GetClientMetricsForUser('QU_p') "
                  "assert(m.play_instance == -1 and m.install_id == 0)"),
              "");

    // A client of that game: the host's object has no "netid".
    net.SetRoles(false, true);
    EXPECT_EQ(Run("assert(select('#', TheNet:GetClientMetricsForUser('QU_p')) == 0)"), "");
    EXPECT_EQ(Run("assert(TheNet:GetClientTableForUser('QU_p').netid == '76561198000000002')"), "");
}

TEST_F(TheNetClientsTest, ATableCarriesTheListing) {
    net.SetRoles(false, true);
    net.AssumeNetworkGame(RakNet::RakNetGUID(1), false);
    cPlayerListingData& listing = AddClient(7, "QU_t").GetListing();
    listing.SetName("Tess");
    listing.SetPrefab(hero);
    listing.SetSkin(0, skin);
    // This name was never registered with the lookup, so its hash has no text. The table then
    // leaves the field out, just as it does for a skin that was never set.
    listing.SetSkin(1, HashedString("nobody_knows"));
    // Position 2 is the second entry of the script's table, and the unused first one is filled
    // with an empty string, so the array has no gap.
    listing.SetEquip(2, skin);
    listing.SetVanityItems({skin});
    const uint8_t rgba[4] = {255, 128, 0, 255};
    uint32_t colour = 0;
    // Copied byte by byte, so red is first in memory whatever the byte order of the machine. The
    // script gets each byte divided by 255.
    std::memcpy(&colour, rgba, 4);
    listing.SetColour(colour);
    listing.SetUserFlags(0x90);
    // Above the largest age the table shows: 12000 comes out as 9999.
    listing.SetPlayerAge(12000);
    listing.SetEventLevel(3);
    // All bits set, which must reach the script as 4294967295 and not as -1.
    listing.SetSkillSelection(0xFFFFFFFF);
    net.GetVoiceChat().SetPlayerMuted("QU_t", true);
    EXPECT_EQ(Run("t = TheNet:GetClientTableForUser('QU_t')"), "");
    EXPECT_EQ(Run("assert(t.name == 'Tess' and t.prefab == 'hero' and t.lobbycharacter == '')"), "");
    EXPECT_EQ(Run("assert(t.base_skin == 'hero_formal' and t.body_skin == nil and t.feet_skin == nil)"), "");
    EXPECT_EQ(Run("assert(#t.equip == 2 and t.equip[1] == '' and t.equip[2] == 'hero_formal')"), "");
    EXPECT_EQ(Run("assert(#t.vanity == 1 and t.vanity[1] == 'hero_formal')"), "");
    EXPECT_EQ(Run("assert(t.colour[1] == 1 and math.abs(t.colour[2] - 128 / 255) < 1e-12 and t.colour[3] == 0 "
                  "and t.colour[4] == 1)"),
              "");
    EXPECT_EQ(Run("assert(t.userflags == 144 and t.playerage == 9999 and t.eventlevel == 3 and t.netscore == 0)"), "");
    EXPECT_EQ(Run("assert(t.skillselection[1] == 4294967295 and t.muted == true and t.friend == false)"), "");
    EXPECT_EQ(Run("assert(t.admin == false and t.netid == '76561198000000007')"), "");
}

TEST_F(TheNetClientsTest, APlayersClientListsTheClusterItReceived) {
    shardtest::FakePlayerList list;
    // The same user is in the received list and among the connections below, and is still listed
    // once.
    list.listings.emplace("QU_far", cPlayerListingData("QU_far"));
    net.GetShardManager().SetRole(cShardManager::kPlayer);
    net.GetShardManager().SetPlayerListObject(&list);
    net.SetRoles(false, true);
    net.AssumeNetworkGame(RakNet::RakNetGUID(1), false);
    AddClient(1, "QU_host");
    AddClient(2, "QU_far");
    // The host leads although its id sorts after QU_far.
    EXPECT_EQ(Order(), "QU_host,QU_far");
    // The list is a local of this test and is withdrawn before it goes out of scope.
    net.GetShardManager().SetPlayerListObject(nullptr);
}

TEST_F(TheNetClientsTest, UserLookups) {
    EXPECT_EQ(Run("assert(TheNet:GetUserID() == '" + me + "')"), "");
    // Whether an id is cached depends on the machine running the tests, so the expected answer is
    // asked of the account client and not written down.
    EXPECT_EQ(Run("assert(TheNet:HasCachedUserID() == " +
                  std::string(GetAccountClient().GetCachedUserId().empty() ? "false" : "true") + ")"),
              "");
    EXPECT_EQ(Run("name = TheNet:GetLocalUserName()"), "");
    const std::string name = Global("name");
    // The name itself also depends on the machine, so just its limits are checked: not empty and
    // at most 15 bytes.
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 15u);
    net.SetRoles(true, false);
    net.AssumeNetworkGame(RakNet::RakNetGUID(1), false);
    AddClient(2, "QU_again").SetConsecutiveMatch(true);
    EXPECT_EQ(Run("assert(TheNet:IsConsecutiveMatchForPlayer('QU_again') == true)"), "");
}

}  // namespace
