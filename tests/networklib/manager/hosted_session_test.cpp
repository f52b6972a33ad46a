// A hosted game's users between joining and leaving: their departure, the host's own frame-time
// grade, the small session messages about a user's player, the seamless player replacement and
// the session's statistics text.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "../game_messages_fixture.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/store/friendentry.h"
#include "networklib/store/steamfriendsmanager.h"
#include "platform/store/storeuser.h"
#include "platform/store/storeworld.h"
#include "systemlib/storeplatform.h"
#include "support/lua_eval.h"

namespace gamemessagetest {
namespace {

// Replaces the script functions a session calls with recorders. Each adds its name and arguments
// to the calls table that Calls reads, then returns what its answer function gives, if it has one.
// Counting with select("#") records nil arguments too. By default the answers let a spawn through:
// Verify says true and Validate returns the request unchanged, until a test sets validated,
// next_entity or a function of its own.
constexpr const char* kSessionScripts = R"LUA(
local function record(name, answer)
    return function(...)
        local parts = {}
        for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
        calls[#calls + 1] = name .. "(" .. table.concat(parts, ",") .. ")"
        if answer then return answer(...) end
    end
end
ClientDisconnected = record("ClientDisconnected")
DisableLoadingProtection = record("DisableLoadingProtection")
SpawnSeamlessPlayerReplacementFromSim = record("SpawnSeamlessPlayerReplacementFromSim")
VerifySpawnNewPlayerOnServerRequest = record("Verify", function() return true end)
validated = nil
ValidateSpawnPrefabRequest = record("Validate", function(user, character, s1, s2, s3, s4, s5)
    if validated then return unpack(validated) end
    return character, s1, s2, s3, s4, s5
end)
next_entity = 0
SpawnPrefabFromSim = record("Spawn", function() return next_entity end)
)LUA";

// A host whose scripts are the recorders above. They are loaded after the base SetUp, since they
// run in its sim's Lua state, and the calls are emptied once so that a test starts with its own.
class HostedSession : public HostMessages {
protected:
    void SetUp() override {
        HostMessages::SetUp();
        ASSERT_EQ(luaL_dostring(sim->GetLuaState(), kSessionScripts), 0);
        Calls();
    }
    // Runs a piece of Lua and fails the test, showing the code, if it does not load or run. The
    // assertion ends this helper only, so the test that called it goes on.
    void Lua(const std::string& code) { ASSERT_EQ(luaL_dostring(sim->GetLuaState(), code.c_str()), 0) << code; }
};

// Each case adds a client under the same guid, sets how it goes, and destroys it. An announcement
// needs a client that was ready and had joined and is not migrating out; the scripts'
// ClientDisconnected needs only a user id.
TEST_F(HostedSession, AJoinedUserLeavesWithItsKindAndAMigratingOneSilently) {
    struct Case {
        const char* name;
        const char* user;
        uint32_t kind;
        bool joined;
        bool migratingOut;
        std::string announcement;  // the host's own copy of it; empty: none
    };
    const std::vector<Case> cases = {
        {"left", "QU_scout", cNetworkManager::kLeaveLeft, true, false, "Networking_LeaveAnnouncement(scout,{1,0,0,1})"},
        {"kicked", "QU_scout", cNetworkManager::kLeaveKicked, true, false,
         "Networking_KickAnnouncement(scout,{1,0,0,1})"},
        {"banned", "QU_scout", cNetworkManager::kLeaveBanned, true, false,
         "Networking_BanAnnouncement(scout,{1,0,0,1})"},
        {"migrating out", "QU_scout", cNetworkManager::kLeaveLeft, true, true, ""},
        {"never ready", "QU_scout", cNetworkManager::kLeaveLeft, false, false, ""},
        // Refused before it named its user: the scripts never met it.
        {"never named", "", cNetworkManager::kLeaveLeft, false, false, ""},
    };
    ItemDropManager drops;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cNetworkClientObject2& scout = AddUser(kScoutGUID, c.user, "scout", false);
        // Done in each round, since a departure removes the user's drops and the next case would
        // otherwise find nothing to forget.
        drops.AddClient("QU_scout", false);
        if (c.joined) scout.MarkReadyAndJoined();
        scout.SetLeaveKind(c.kind);
        scout.SetMigratingOut(c.migratingOut);
        // Throws away whatever adding and joining the user recorded, so that the comparison sees
        // the departure alone.
        Calls();
        // Ends the object behind scout, so the reference must not be used after this; the check
        // below asks by guid.
        net.DestroyClientObject(RakNet::RakNetGUID(kScoutGUID), true);
        std::string expected = c.announcement;
        // The announcement comes before the scripts' own notice, joined by a semicolon. Left gives
        // both calls, migrating out and never ready give ClientDisconnected(QU_scout) alone, and
        // never named gives an empty string.
        if (*c.user) expected += (expected.empty() ? "" : "; ") + std::string("ClientDisconnected(") + c.user + ")";
        EXPECT_EQ(Calls(), expected);
        // The client without a name cannot be matched to the drops of QU_scout, so they are
        // checked for named users only.
        if (*c.user) {
            EXPECT_EQ(drops.GetGifts("QU_scout"), nullptr) << "the user's drops are forgotten";
        }
        EXPECT_EQ(net.GetClientObjectByGUID(RakNet::RakNetGUID(kScoutGUID)), nullptr);
    }
}

// A game whose mean frame time the test sets.
class FrameTimeShell : public nettest::RecordingShell {
public:
    float GetAverageFrameTimeMs() const override { return milliseconds; }
    float milliseconds = 0.0f;
};

TEST(FrameTimeGrade, TheHostIsGradedByItsFrameTimes) {
    FrameTimeShell shell;
    cNetworkManager net;
    net.SetGame(&shell);
    net.SetRoles(true, false);
    net.SetMyGUID(kHostGUID);
    // The grade is kept in the listing of the host's own client object, so the manager needs one
    // under the guid it was given as its own.
    cNetworkClientObject2& own =
        net.AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(kHostGUID)));
    for (const auto& [milliseconds, grade] : std::vector<std::pair<float, int>>{
             {16.6f, 0}, {20.0f, 0}, {20.01f, 1}, {33.333332f, 1}, {33.34f, 2}, {100.0f, 2}}) {
        SCOPED_TRACE(milliseconds);
        shell.milliseconds = milliseconds;
        net.UpdateFrameTimePerformance();
        EXPECT_EQ(own.GetListing().GetPerformance(), grade);
    }
    // Detaches the shell while both locals still exist, so the manager is destroyed without a game
    // attached.
    net.SetGame(nullptr);
}

TEST_F(HostedSession, ResyncAndLoadingProtectionNeedTheSendersPlayer) {
    AddUser(kScoutGUID, "QU_scout", "scout", false);
    // The last argument leaves alice without a player, which makes her the middle case between an
    // unknown guid and the scout.
    AddUser(kAliceGUID, "QU_alice", "alice", false, false);
    struct Case {
        uint64_t from;
        const char* line;
    };
    // The sender is checked in steps: it must be a known client, then have a player, and then that
    // player must be valid. Each case gets one step further than the last, and the count of 1
    // shows that a request stops at its first failure.
    for (const Case& c : std::vector<Case>{{0x9999, "Received resync request from invalid client"},
                                           {kAliceGUID, "Received resync request from client with no player"},
                                           {kScoutGUID, "Received resync request from invalid player"}}) {
        SCOPED_TRACE(c.line);
        log.Clear();
        Deliver(Slot::SLOT_RESYNC_REQUEST, "", c.from);
        EXPECT_EQ(log.Count(c.line), 1u);
    }
    Deliver(Slot::SLOT_DISABLE_LOADING_PROTECTION, "", kAliceGUID);
    Deliver(Slot::SLOT_DISABLE_LOADING_PROTECTION, "", 0x9999);
    EXPECT_EQ(Calls(), "") << "without a player nothing happens";
    Deliver(Slot::SLOT_DISABLE_LOADING_PROTECTION, "", kScoutGUID);
    EXPECT_EQ(Calls(), "DisableLoadingProtection(" + std::to_string(PlayerGUID(kScoutGUID)) + ")");

    net.SendResyncRequest();
    EXPECT_EQ(net.GetResyncRequestCount(), 1);
    // The one line counted is the scout's from the last round of the loop, which cleared the log
    // before it. Had the host's request been delivered to itself, there would be two; it only
    // raises the request count.
    EXPECT_EQ(log.Count("Received resync request"), 1u) << "a host sends none";
}

TEST_F(HostedSession, PlayingWithFriendsIsReadIntoTheSendersFlag) {
    cNetworkClientObject2& scout = AddUser(kScoutGUID, "QU_scout", "scout", false);
    AddUser(kAliceGUID, "QU_alice", "alice", false, false);
    Deliver(Slot::SLOT_PLAYING_WITH_FRIENDS, "1", kScoutGUID);
    EXPECT_TRUE(scout.IsPlayingWithFriends());
    // With no bit to read the flag becomes false; it does not keep the true set by the message
    // before.
    Deliver(Slot::SLOT_PLAYING_WITH_FRIENDS, "", kScoutGUID);
    EXPECT_FALSE(scout.IsPlayingWithFriends());
    EXPECT_TRUE(log.Contains("Failed to deserialize has_friends_playing"));
    Deliver(Slot::SLOT_PLAYING_WITH_FRIENDS, "1", kAliceGUID);
    EXPECT_TRUE(log.Contains("Received playing with friends request from client with no player"));
    Deliver(Slot::SLOT_PLAYING_WITH_FRIENDS, "1", 0x9999);
    EXPECT_TRUE(log.Contains("Received playing with friends request from invalid client"));

    // The host's own send: none of its users is a friend (their identities are empty).
    cNetworkClientObject2& host = *net.GetClientObjectByGUID(RakNet::RakNetGUID(kHostGUID));
    // Set to true first, so that the send has to clear it; a flag that was false from the start
    // would prove nothing.
    host.SetPlayingWithFriends(true);
    net.SendPlayingWithFriends();
    EXPECT_FALSE(host.IsPlayingWithFriends());
}

TEST_F(HostedSession, PlayingWithFriendsAsksTheStoresFriendListAboutTheOthers) {
    // Individual accounts: Ash (the host's user) has Birch and Cedar for friends, Fir is a stranger.
    constexpr uint64_t kAsh = 0x0110000100000001ull, kBirch = kAsh + 1, kCedar = kAsh + 2, kFir = kAsh + 3;
    const auto id = [](uint64_t storeId) { return std::to_string(storeId); };
    StoreWorld world;
    // One section per user, with the friends given as a list of ids. Only Ash's section has one,
    // and since it is Ash who asks, that is enough.
    world.LoadText("[USER." + id(kAsh) + "]\nname = Ash\nfriends = " + id(kBirch) + ", " + id(kCedar) + "\n[USER." +
                   id(kBirch) + "]\nname = Birch\n[USER." + id(kCedar) + "]\nname = Cedar\n[USER." + id(kFir) +
                   "]\nname = Fir\n");
    StoreUserSession ash(world, kAsh);
    // The store user is shared by the whole process and ash is a local, so the earlier one is kept
    // here and put back at the end.
    StoreUser* const saved = GetStoreUser();
    SetStoreUser(&ash);
    SteamFriendsManager friends;
    net.SetFriendsManager(&friends);
    // The store counts the user among its own friends: only skipping the host's own id keeps a
    // game of strangers a game without friends.
    ASSERT_TRUE(friends.IsFriend(MakeStoreNetID(kAsh)));

    cNetworkClientObject2& host = *net.GetClientObjectByGUID(RakNet::RakNetGUID(kHostGUID));
    host.SetNetID(MakeStoreNetID(kAsh));
    // The friend check goes by net id, so each user gets the id of a store account; the user ids
    // and names play no part in it.
    AddUser(kScoutGUID, "QU_fir", "fir", false).SetNetID(MakeStoreNetID(kFir));
    host.SetPlayingWithFriends(true);
    net.SendPlayingWithFriends();
    EXPECT_FALSE(host.IsPlayingWithFriends()) << "the own id and a stranger";

    AddUser(kAliceGUID, "QU_birch", "birch", false).SetNetID(MakeStoreNetID(kBirch));
    AddUser(0x4004, "QU_cedar", "cedar", false).SetNetID(MakeStoreNetID(kCedar));
    net.SendPlayingWithFriends();
    EXPECT_TRUE(host.IsPlayingWithFriends()) << "the first friend decides";

    // friends and ash are locals and end with this test, while the manager belongs to the fixture
    // and the store user to the process. Both must let go of them first, or they would be left
    // with dangling pointers.
    net.SetFriendsManager(nullptr);
    SetStoreUser(saved);
}

// An empty payload and an id of zero end in the same error, so zero counts as no id. The log is
// cleared before the valid id 12, since the earlier errors would still be found in it.
TEST_F(HostedSession, AnAchievementWithoutIdIsAnError) {
    for (const std::string& payload : {std::string(), Field(0, 32)}) {
        log.Clear();
        Deliver(Slot::SLOT_ACHIEVEMENT, payload, kHostGUID, true);
        EXPECT_EQ(log.Count("Error decoding achievement"), 1u);
    }
    log.Clear();
    Deliver(Slot::SLOT_ACHIEVEMENT, Field(12, 32), kHostGUID, true);
    EXPECT_FALSE(log.Contains("Error decoding achievement"));
}

// The order of the calls is the rule here: the scripts first verify that the user may have the
// character, then validate character and skins, then spawn, and last receive the new and the old
// player's guid with the skins. Each step depends on the answer to the one before.
TEST_F(HostedSession, ASeamlessReplacementFollowsOwnershipAndTheScriptsAnswer) {
    cNetworkClientObject2& scout = AddUser(kScoutGUID, "QU_scout", "scout", false);
    const uint32_t old = PlayerGUID(kScoutGUID);
    // The recorded spawn creates nothing and only returns next_entity, so a real entity is made
    // beforehand and its guid handed to the scripts.
    const uint32_t fresh = sim->GetEntityManager()->CreateEntity()->GetGUID();
    Lua("next_entity = " + std::to_string(fresh));
    // Skins go by position, so the three empty ones between s1 and s5 must stay in the calls and
    // in the log as empty entries.
    const std::string skins[cNetworkManager::kSpawnSkins] = {"s1", "", "", "", "s5"};

    net.SpawnSeamlessPlayerReplacement("wanderer", skins, scout);
    EXPECT_EQ(Calls(), "Verify(QU_scout); Validate(QU_scout,wanderer,s1,,,,s5,true); Spawn(wanderer); "
                       "SpawnSeamlessPlayerReplacementFromSim(" +
                           std::to_string(fresh) + "," + std::to_string(old) + ",s1,,,,s5)");
    EXPECT_TRUE(log.Contains("Seamless Spawn request: wanderer"));
    EXPECT_TRUE(log.Contains("Skin request: (s1) () () () (s5)"));
    // Validate returned exactly what it was given; the line is logged only when the answer differs
    // from the request.
    EXPECT_FALSE(log.Contains("Invalid spawn request"));

    // The scripts correct the skins: their answer is what is spawned and passed on.
    Lua("validated = {'Wanderer', 's2', '', '', '', ''}");
    net.SpawnSeamlessPlayerReplacement("wanderer", skins, scout);
    EXPECT_TRUE(log.Contains("Invalid spawn request, defaulting to Wanderer"));
    // Searches for the end of the calls only, because Verify and Validate are recorded before it
    // and still show the request as it came, with wanderer and s1.
    EXPECT_NE(Calls().find("Spawn(Wanderer); SpawnSeamlessPlayerReplacementFromSim(" + std::to_string(fresh) + "," +
                           std::to_string(old) + ",s2,,,,)"),
              std::string::npos);

    // The scripts refuse: nothing is spawned.
    Lua("VerifySpawnNewPlayerOnServerRequest = function() return false end");
    net.SpawnSeamlessPlayerReplacement("wanderer", skins, scout);
    // The new Verify is a plain function without a recorder and leaves no trace itself, so an
    // empty result shows that neither Validate nor Spawn was reached.
    EXPECT_EQ(Calls(), "");
}

TEST(NetworkStatistics, TheTextFollowsTheCountersLineByLine) {
    NetworkStatisticsLines lines;
    lines.userId = "OU_7";
    lines.hostKnown = true;
    lines.lastPing = 12;
    lines.averagePing = 150;
    lines.replicas = 42;
    // The second connection has no name and is still listed, with blanks in the name's place, so
    // the index and the count stay in their columns.
    lines.connections = {{true, "scout", 40}, {false, "", 3}};
    lines.statistics.runningTotal[RakNet::ACTUAL_BYTES_SENT] = 1000;
    lines.statistics.isLimitedByCongestionControl = true;
    lines.statistics.BPSLimitByCongestionControl = 4096;
    lines.players = 2;
    lines.maxPlayers = 6;
    // RakNet's own text is taken as it is, so the test fixes only the lines around it and their
    // order.
    const std::string transport = RakNet::StatisticsToString(lines.statistics, 1);
    // Entity counts are right-aligned to 8 characters and the limit to 10, so 42 gets six spaces
    // and 4096 also six.
    EXPECT_EQ(FormatNetworkStatistics(lines), "UserID: OU_7\n"
                                              "Ping: (last) 12 (average)150\n"
                                              "      42 :Total Network Entities\n"
                                              "   scout ( 0)       40 :Network Entities\n"
                                              "         ( 1)        3 :Network Entities\n" +
                                                  transport +
                                                  "      4096 !! isLimitedByCongestionControl\n"
                                                  "\n"
                                                  "2/6 :Players\n");
    lines.userId.clear();
    lines.hostKnown = false;
    lines.connections.clear();
    lines.statistics.isLimitedByCongestionControl = false;
    lines.statistics.isLimitedByOutgoingBandwidthLimit = true;
    lines.statistics.BPSLimitByOutgoingBandwidthLimit = 7;
    // Without a user id or a known host their lines are gone, though the ping values are still
    // set. The line break after the congestion limit is written even without that limit, so here
    // it comes directly after RakNet's text, and the bandwidth limit follows it.
    EXPECT_EQ(FormatNetworkStatistics(lines), "      42 :Total Network Entities\n" +
                                                  RakNet::StatisticsToString(lines.statistics, 1) + "\n" +
                                                  "         7 !! isLimitedByOutgoingBandwidthLimit\n"
                                                  "2/6 :Players\n");
}

}  // namespace
}  // namespace gamemessagetest
