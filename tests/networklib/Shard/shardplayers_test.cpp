// The players of a cluster: admission by role, the master's list and its updates to the
// secondaries, the secondaries' reports, removals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/listings/playerlistingdata.h"
#include "../shard_fixture.h"
#include "support/test_support.h"

using shardtest::PumpFor;
using shardtest::PumpUntil;
using shardtest::RawLink;
using shardtest::ShardCluster;
using shardtest::World;
using testsupport::LogCapture;

namespace {

// The setters run after construction, so a test that needs a listing without pending changes has
// to call ClearDirty on the result itself.
cPlayerListingData Listing(const std::string& userId, const std::string& name, bool admin = false) {
    cPlayerListingData listing(userId);
    listing.SetName(name);
    listing.SetServerAdmin(admin);
    return listing;
}

// The name a world's copy of the cluster list holds for the user; "-" when it has no record.
std::string NameIn(const World& world, const std::string& userId) {
    // Looks at the manager's own records and not at the host's listings, so a name shows up here
    // once the manager has taken it in.
    const auto& users = world.manager->GetUserRecords();
    const auto found = users.find(userId);
    return found == users.end() ? "-" : found->second.listing.GetName();
}

// The bits of the master's list updates a raw secondary received, in order.
std::vector<std::string> ListUpdates(const RawLink& raw) {
    // Works on what raw.messages already holds and does not poll, so a waiting test calls
    // raw.Poll() first. Clearing raw.messages beforehand makes element 0 the next update.
    std::vector<std::string> updates;
    for (const RawLink::Message& m : raw.messages)
        if (m.id == ID_SHD_M2S_PLAYER_LIST) updates.push_back(m.payload);
    return updates;
}

// The exact bits of an update that carries removals and no changed listings: a 0 bit, then the
// user ids one after another, with no count in front and no end mark.
std::string RemovalPart(const std::vector<std::string>& userIds) {
    RakNet::BitStream out;
    out.Write(false);
    for (const std::string& userId : userIds) WriteShardString(out, userId);
    return testsupport::Bits(out);
}

class ShardPlayers : public ShardCluster {
protected:
    // The master admits the player; its next list update goes out.
    void ConnectToMaster(const std::string& userId, const std::string& name, bool admin = false) {
        // The listing has to be in place before OnPlayerConnected, because the name that reaches
        // the cluster list comes from the host's listings.
        master.host.clientListings[userId] = Listing(userId, name, admin);
        master.manager->OnPlayerConnected(userId, RakNet::SystemAddress("127.0.0.1", 20000));
    }
    // One second is the interval between list updates. The tests still pump the links afterwards
    // until the message has landed.
    void NextSecond(World& world) { world.Advance(1.0); }
};

TEST(ShardPlayersRoles, ConnectedPlayersAreAdmittedOrRefusedByRole) {
    LogCapture log;
    // With no cluster started the player is admitted, yet no listing can be found for it, as this
    // world was given no player list object either.
    World alone;  // no cluster
    alone.manager->OnPlayerConnected("QU_a", RakNet::SystemAddress("127.0.0.1", 20000));
    EXPECT_EQ(alone.host.admitted, (std::vector<std::pair<std::string, bool>>{{"QU_a", false}}));
    EXPECT_EQ(alone.manager->FindPlayerListing("QU_a"), nullptr);

    World client;
    client.host.isServer = false;
    client.manager->StartShardMode(true);
    // A client looks listings up in this object: QU_a was never connected to the manager, but is
    // found because the object holds it.
    client.manager->SetPlayerListObject(&client.playerList);
    client.playerList.listings["QU_a"] = Listing("QU_a", "Ann");
    client.manager->OnPlayerConnected("QU_b", RakNet::SystemAddress("127.0.0.1", 20000));
    EXPECT_EQ(client.host.admitted.size(), 1u);
    ASSERT_NE(client.manager->FindPlayerListing("QU_a"), nullptr);
    EXPECT_EQ(client.manager->FindPlayerListing("QU_a")->GetName(), "Ann");

    // Players reach a secondary only by moving there from another world.
    World secondary;
    secondary.ConfigureSecondary(4, "Caves", 10888);
    secondary.manager->StartShardMode(false);
    // Fatal on purpose: in another role the player would be admitted, and the checks below would
    // say nothing about secondaries.
    ASSERT_EQ(secondary.manager->GetRole(), cShardManager::kSecondary);
    secondary.manager->OnPlayerConnected("QU_a", RakNet::SystemAddress("127.0.0.1", 20000));
    EXPECT_TRUE(secondary.host.admitted.empty());
    EXPECT_EQ(secondary.host.refused,
              (std::vector<std::pair<std::string, uint8_t>>{{"QU_a", ID_GLR_USER_CONNECTION_FAILED}}));
    EXPECT_TRUE(log.Contains("[Shard] Player 'QU_a' connected with no incoming migration, disconnecting them."));
    EXPECT_TRUE(secondary.manager->GetUserRecords().empty());
}

TEST_F(ShardPlayers, MasterRecordsItsPlayersAndSendsTheListOnceASecond) {
    StartAndRegister(caves, 2, "Caves");
    EXPECT_FALSE(master.manager->IsAdminPresent());
    // Starting and registering the caves may already have pushed events, so the test checks the
    // growth by one and not a total.
    const size_t eventsBefore = master.host.CountCalls("PushEntityEvent");

    ConnectToMaster("QU_a", "Ann");
    EXPECT_EQ(master.host.admitted, (std::vector<std::pair<std::string, bool>>{{"QU_a", false}}));
    const ShardUserRecord& record = master.manager->GetUserRecords().at("QU_a");
    // 1 is the master's own shard id, so the record says that the player is on the world that
    // admitted it.
    EXPECT_EQ(record.currentShard, 1u);
    EXPECT_EQ(record.playerAddress, RakNet::SystemAddress("127.0.0.1", 20000));
    EXPECT_EQ(master.host.CountCalls("PushEntityEvent"), eventsBefore + 1);
    EXPECT_EQ(master.host.LastCall("PushEntityEvent")->arguments,
              std::vector<ShardScriptValue>{std::string("master_secondaryplayerschanged")});
    EXPECT_EQ(master.host.listingDirtyMarks, 1);
    EXPECT_FALSE(master.manager->IsAdminPresent());
    // Ann's listing has no prefab, so she has no character yet and does not count as a player
    // elsewhere.
    EXPECT_FALSE(master.manager->IsAnyPlayerElsewhere());

    // Nothing goes out before the second is up.
    PumpFor(All(), std::chrono::milliseconds(100));
    EXPECT_EQ(NameIn(caves, "QU_a"), "-");
    NextSecond(master);
    ASSERT_TRUE(PumpUntil(All(), [&] { return NameIn(caves, "QU_a") == "Ann"; }));
    EXPECT_GT(caves.playerList.dirtyMarks, 0);
    EXPECT_EQ(caves.manager->FindPlayerListing("QU_a")->GetName(), "Ann");

    // A world that becomes ready later gets the whole list at once.
    ConnectToMaster("QU_b", "Bo", true);
    EXPECT_TRUE(master.manager->IsAdminPresent());
    StartAndRegister(ruins, 3, "Ruins");
    ASSERT_TRUE(PumpUntil(All(), [&] { return NameIn(ruins, "QU_a") == "Ann" && NameIn(ruins, "QU_b") == "Bo"; }));
    EXPECT_TRUE(ruins.manager->GetUserRecords().at("QU_b").listing.IsServerAdmin());
    EXPECT_EQ(NameIn(caves, "QU_b"), "-");

    // What the scripts count as players elsewhere: those with a character but without a player in
    // the master's world (QU_d still chooses its character).
    master.host.inWorld = {"QU_a"};
    for (const char* user : {"QU_c", "QU_d"}) {
        master.host.clientListings[user] = Listing(user, "Cy");
        master.host.clientListings[user].SetUserFlags(0x22);
    }
    master.host.clientListings["QU_c"].SetPrefab(HashedString("wanderer"));
    for (const char* user : {"QU_c", "QU_d"}) master.manager->OnPlayerConnected(user, RakNet::SystemAddress("127.0.0.1", 20001));
    // Takes a copy, gives it a character and puts it back under the same user and shard, so Bo
    // counts from here on.
    cPlayerListingData withCharacter = master.manager->GetUserRecords().at("QU_b").listing;
    withCharacter.SetPrefab(HashedString("wanderer"));
    master.manager->PutUserRecord(withCharacter, 1);
    struct Case {
        uint8_t mask;
        uint32_t players, flagged;
    };
    // QU_b and QU_c have characters and are not in the master's world, which gives 2 players for
    // each mask. The mask is tested against the user flags: 0x22 & 0x02 is non-zero, so QU_c is
    // flagged, while 0x22 & 0x41 is 0. QU_d has the same flags but no character, so it adds to
    // neither number.
    for (const Case& c : {Case{0, 2, 0}, Case{0x02, 2, 1}, Case{0x41, 2, 0}}) {
        const cShardManager::ElsewhereCount count = master.manager->CountPlayersElsewhere(c.mask);
        EXPECT_EQ(count.players, c.players) << int(c.mask);
        EXPECT_EQ(count.flagged, c.flagged) << int(c.mask);
    }
    EXPECT_EQ(caves.manager->CountPlayersElsewhere(0).players, 0u);
    EXPECT_FALSE(master.manager->IsMigrating("QU_a"));
}

TEST_F(ShardPlayers, SecondariesReportTheirPlayersChangesThroughTheMaster) {
    StartAndRegister(caves, 2, "Caves");
    StartAndRegister(ruins, 3, "Ruins");
    ConnectToMaster("QU_a", "Ann");
    NextSecond(master);
    ASSERT_TRUE(PumpUntil(All(), [&] { return NameIn(ruins, "QU_a") == "Ann"; }));
    const size_t eventsBefore = master.host.CountCalls("PushEntityEvent");

    // Only the changed fields of changed listings travel; the marks are cleared once sent.
    cPlayerListingData& local = caves.host.localListings["QU_a"];
    local = Listing("QU_a", "Ann");
    // Clearing first leaves the name set on the next line as the one pending change.
    local.ClearDirty();
    local.SetName("Anna");
    caves.host.localListings["QU_q"] = Listing("QU_q", "Quiet");
    caves.host.localListings["QU_q"].ClearDirty();
    NextSecond(caves);
    ASSERT_TRUE(PumpUntil(All(), [&] { return NameIn(master, "QU_a") == "Anna"; }));
    EXPECT_EQ(local.GetDirty(), 0u);
    EXPECT_EQ(master.host.CountCalls("PushEntityEvent"), eventsBefore + 1);
    // The change takes two hops, each on its sender's clock: the caves' second brought it to the
    // master, and the master's second passes it on to ruins.
    NextSecond(master);
    ASSERT_TRUE(PumpUntil(All(), [&] { return NameIn(ruins, "QU_a") == "Anna"; }));
    EXPECT_EQ(NameIn(master, "QU_q"), "-");
}

TEST_F(ShardPlayers, AnUnknownPlayerEndsASecondarysReportAndKeepsWhatCameBefore) {
    // The raw link plays secondary 5, which lets the test write report bits by hand.
    RawLink raw;
    RegisterRaw(raw, 5);
    ConnectToMaster("QU_a", "Ann");
    ConnectToMaster("QU_b", "Bo");
    LogCapture log;

    // A report is a run of user id and listing pairs with no count. The unknown QU_x sits between
    // two known players: Anna must be applied, and Bob would show up if reading went on past QU_x.
    RakNet::BitStream report;
    cPlayerListingData a = Listing("QU_a", "Anna");
    WriteShardString(report, "QU_a");
    a.SerializeAll(report, false);
    cPlayerListingData stranger = Listing("QU_x", "Xeno");
    WriteShardString(report, "QU_x");
    stranger.SerializeAll(report, false);
    cPlayerListingData b = Listing("QU_b", "Bob");
    WriteShardString(report, "QU_b");
    b.SerializeAll(report, false);
    raw.Send(ID_SHD_S2M_PLAYER_LIST, 5, &report);
    ASSERT_TRUE(
        PumpUntil(All(), [&] { return log.Contains("Cluster player not found in ID_SHD_S2M_PLAYER_LIST packet"); }));
    EXPECT_EQ(NameIn(master, "QU_a"), "Anna");
    EXPECT_EQ(NameIn(master, "QU_b"), "Bo");
    EXPECT_EQ(NameIn(master, "QU_x"), "-");

    // A cut entry stops the reading too.
    RakNet::BitStream cut;
    // After the id comes a single 1 bit where the listing's fields should be, so the entry ends
    // too early and Bo must keep his name.
    WriteShardString(cut, "QU_b");
    cut.Write(true);
    log.Clear();
    raw.Send(ID_SHD_S2M_PLAYER_LIST, 5, &cut);
    // There is no condition to wait for when nothing should change, so the test pumps for a fixed
    // time.
    PumpFor(All(), std::chrono::milliseconds(100));
    EXPECT_EQ(NameIn(master, "QU_b"), "Bo");
}

TEST_F(ShardPlayers, PlayersLeavingAreRemovedOnEveryWorld) {
    StartAndRegister(caves, 2, "Caves");
    // The caves show what an update does to a list, and the raw link shows the bits it was made
    // of.
    RawLink raw;
    RegisterRaw(raw, 5);
    ConnectToMaster("QU_a", "Ann");
    ConnectToMaster("QU_b", "Bo");
    NextSecond(master);
    ASSERT_TRUE(PumpUntil(All(), [&] {
        // Polling inside the condition reads the raw link on each round of the wait.
        raw.Poll();
        return NameIn(caves, "QU_b") == "Bo" && !ListUpdates(raw).empty();
    }));
    LogCapture log;

    // The master's own player leaves: the master hears of it through its own link.
    master.manager->OnClientDisconnected("QU_a");
    ASSERT_TRUE(PumpUntil(All(), [&] { return NameIn(master, "QU_a") == "-"; }));
    EXPECT_TRUE(log.Contains("[Shard] (QU_a) disconnected from [SHDMASTER](1)"));
    // The id stays pending here until the next list update carries it to the secondaries.
    EXPECT_EQ(master.manager->GetRemovedPlayers(), std::vector<std::string>{"QU_a"});

    // A player that leaves and comes back before the update is not removed.
    master.manager->OnClientDisconnected("QU_b");
    ASSERT_TRUE(PumpUntil(All(), [&] { return NameIn(master, "QU_b") == "-"; }));
    ConnectToMaster("QU_b", "Bo");
    // Reconnecting takes QU_b off the pending removals. If it stayed, the next update would tell
    // the secondaries to drop a player who is connected again.
    EXPECT_EQ(master.manager->GetRemovedPlayers(), std::vector<std::string>{"QU_a"});

    // Drops the first list received above, so that element 0 below is the update carrying QU_a's
    // removal.
    raw.messages.clear();
    NextSecond(master);
    ASSERT_TRUE(PumpUntil(All(), [&] {
        raw.Poll();
        return NameIn(caves, "QU_a") == "-" && !ListUpdates(raw).empty();
    }));
    EXPECT_EQ(NameIn(caves, "QU_b"), "Bo");
    // QU_b came back as a new record: its fields go out again, before the removals.
    EXPECT_EQ(ListUpdates(raw)[0].substr(0, 1), "1");

    // Removals alone start with the 0 bit.
    master.manager->OnClientDisconnected("QU_b");
    ASSERT_TRUE(PumpUntil(All(), [&] { return NameIn(master, "QU_b") == "-"; }));
    raw.messages.clear();
    NextSecond(master);
    ASSERT_TRUE(PumpUntil(All(), [&] {
        raw.Poll();
        return NameIn(caves, "QU_b") == "-" && !ListUpdates(raw).empty();
    }));
    // The whole payload is compared, so this also shows that QU_a's removal, sent with the
    // previous update, is not repeated.
    EXPECT_EQ(ListUpdates(raw)[0], RemovalPart({"QU_b"}));
    EXPECT_TRUE(master.manager->GetRemovedPlayers().empty());

    // A world reporting a player that is not on it changes nothing; an unknown player is named.
    ConnectToMaster("QU_c", "Cy");
    // QU_c is recorded on shard 1 and the report comes from shard 2. The master logs it but keeps
    // the record, since a removal needs the reporting world to be the one the player is on.
    caves.manager->OnClientDisconnected("QU_c");
    caves.manager->OnClientDisconnected("QU_z");
    // QU_z was reported second, so its log line is taken as the sign that QU_c's message has been
    // handled too. This relies on messages arriving in the order sent.
    ASSERT_TRUE(PumpUntil(All(), [&] {
        return log.Contains("[Shard] Received a ID_SHD_D2M_PLAYER_DISCONNECTED message for an unknown player (QU_z).");
    }));
    EXPECT_TRUE(log.Contains("[Shard] (QU_c) disconnected from Caves(2)"));
    EXPECT_EQ(NameIn(master, "QU_c"), "Cy");
}

TEST_F(ShardPlayers, PlayerListMessagesForAnotherRoleAreRefused) {
    StartAndRegister(caves, 2, "Caves");
    LogCapture log;
    RakNet::BitStream entry;
    entry.Write(true);
    // Each id travels against its direction: the caves send the master's list message to shard 1,
    // and the master sends the secondaries' report to shard 2. Both receivers must turn it down
    // because of their role.
    caves.manager->SendShardPacket(ID_SHD_M2S_PLAYER_LIST, &entry, 1);
    master.manager->SendShardPacket(ID_SHD_S2M_PLAYER_LIST, &entry, 2);
    ASSERT_TRUE(PumpUntil(All(), [&] {
        return log.Contains("WARNING: Received cluster player list intended for secondary shard servers") &&
               log.Contains("WARNING: Received secondary shard player list data intended for Master server");
    }));
}

}  // namespace
