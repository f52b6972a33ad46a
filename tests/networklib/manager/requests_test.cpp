// Dice rolls, votes, kicks and bans on one world: the host checks who asks, the scripts decide,
// and the forms that other worlds pass on are taken from nobody but the cluster's replays.
#include <gtest/gtest.h>

#include "../game_messages_fixture.h"
#include "simlib/luahost.h"

using namespace gamemessagetest;

namespace {

// Joined without a player entity, so dice and votes from this sender are refused although the user
// is known.
constexpr uint64_t kGuestGUID = 0x4004;

// A dice request: range bit, sides, count when above 1.
std::string Dice(uint32_t sides, uint32_t count) {
    // Up to 127 sides fit the narrow 7-bit form; the wide form holds 15 bits. 10000 is 0x2710,
    // sent as 0x10 in 8 bits and then 0x27 in 7. The wide form can also carry 10001, so that case
    // is refused for its value and not for its encoding.
    const bool wide = sides > 127;
    // A ranged field takes the value's low byte first.
    const std::string range = wide ? Field(sides & 0xFF, 8) + Field(sides >> 8, 7) : Field(sides, 7);
    // The count is left out for 1, and for 0 as well, so a message with an explicit zero count has
    // to be built by appending Field(0, 8) to Dice(6, 1).
    return std::string(wide ? "1" : "0") + range + (count > 1 ? Field(count, 8) : "");
}

// Three senders with different rights: scout is an ordinary player, alice an admin, guest a user
// without an entity. The tests tell refusals apart by which of them sends the same bits.
class Requests : public HostMessages {
protected:
    void SetUp() override {
        HostMessages::SetUp();
        AddUser(kScoutGUID, "OU_scout", "scout", false);
        AddUser(kAliceGUID, "OU_alice", "alice", true);
        AddUser(kGuestGUID, "OU_guest", "guest", false, false);
    }
};

TEST_F(Requests, DiceAreRolledForAPlayerWithinTheirLimits) {
    // One-sided dice make the result certain: three dice must give {1,1,1}, so the whole
    // announcement can be compared.
    Deliver(Slot::SLOT_DICE_ROLL, Dice(1, 3), kScoutGUID);
    EXPECT_EQ(Calls(),
              "Shard_OnDiceRollRequest(OU_scout); Networking_RollAnnouncement(OU_scout,scout,,{1,0,0,1},{1,1,1},1)");
    EXPECT_EQ(TakeChat(), "[Roll Announcement] (OU_scout) scout 1 1 1 (1-1)");
    // The largest accepted request, 10000 sides and 10 dice. Its rolls are random, so only the
    // part of the call before them is checked.
    Deliver(Slot::SLOT_DICE_ROLL, Dice(10000, 10), kScoutGUID);
    EXPECT_NE(Calls().find("Networking_RollAnnouncement(OU_scout,scout,,{1,0,0,1},{"), std::string::npos);
    // Reading the chat also empties it; without this the random announcement would show up in the
    // first refused case below.
    TakeChat();

    const struct {
        const char* what;
        std::string bits;
        uint64_t from;
    } refused[] = {
        {"no sides", Dice(0, 1), kScoutGUID},
        {"too many sides", Dice(10001, 1), kScoutGUID},
        {"no dice", Dice(6, 1) + Field(0, 8), kScoutGUID},
        {"too many dice", Dice(6, 11), kScoutGUID},
        {"no player entity", Dice(6, 1), kGuestGUID},
        {"unknown sender", Dice(6, 1), 0x9999},
        {"a request naming a user, from a connection", Dice(6, 2) + Text("OU_alice"), kScoutGUID},
        {"a result, from a connection", Dice(6, 2) + Text("OU_alice") + "011100" + "00", kScoutGUID},
    };
    // An empty call list means that not even Shard_OnDiceRollRequest ran: these requests are
    // dropped before the scripts are asked.
    for (const auto& r : refused) {
        Deliver(Slot::SLOT_DICE_ROLL, r.bits, r.from);
        EXPECT_EQ(Calls(), "") << r.what;
        EXPECT_EQ(TakeChat(), "") << r.what;
    }

    lua_State* L = sim->GetLuaState();
    // Here the request is valid and the script itself says no, so its function is recorded but no
    // announcement follows.
    ASSERT_EQ(luaL_dostring(L, "dice_allowed = false"), 0);
    Deliver(Slot::SLOT_DICE_ROLL, Dice(1, 1), kScoutGUID);
    EXPECT_EQ(Calls(), "Shard_OnDiceRollRequest(OU_scout)");
    EXPECT_EQ(TakeChat(), "");
}

TEST_F(Requests, AScriptSetWithoutTheRequestsFunctionRefusesQuietly) {
    lua_State* L = sim->GetLuaState();
    ASSERT_EQ(luaL_dostring(L, "Shard_OnDiceRollRequest = nil"), 0);
    // Clears an error left from earlier, so that the flag read below can only come from this
    // delivery.
    ResetLuaError();
    // Taken after the script chunk has run: a difference at the end means that the delivery left
    // values on the Lua stack.
    const int top = lua_gettop(L);
    Deliver(Slot::SLOT_DICE_ROLL, Dice(6, 1), kScoutGUID);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(TakeChat(), "");
    EXPECT_FALSE(IsLuaErrorReported());
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(Requests, AClientAnnouncesItsHostsResultOnlyWhenEveryRollFits) {
    net.SetRoles(false, true);
    net.SetMyGUID(kScoutGUID);
    const std::string head = Dice(6, 2) + Text("OU_alice");
    // Rolls of a six-sided die travel in 3 bits, which can also hold 0 and 7. Each of these two
    // messages pairs a good 3 with one such value, and the bad roll discards the whole result.
    Deliver(Slot::SLOT_DICE_ROLL, head + Field(3, 3) + Field(0, 3) + "00", kHostGUID);
    Deliver(Slot::SLOT_DICE_ROLL, head + Field(3, 3) + Field(7, 3) + "00", kHostGUID);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(TakeChat(), "");
    Deliver(Slot::SLOT_DICE_ROLL, head + Field(3, 3) + Field(6, 3) + "00", kHostGUID);
    EXPECT_EQ(Calls(), "Networking_RollAnnouncement(OU_alice,alice,,{1,0,0,1},{3,6},6)");
    EXPECT_EQ(TakeChat(), "[Roll Announcement] (OU_alice) alice 3 6 (1-6)");
}

TEST_F(Requests, VotesReachTheScriptsWithTheirStarterAndVoter) {
    // A vote start is a 32-bit command, then a flag with the target's id, then a flag with the
    // starter's id. So "1" introduces a target, while "01" means no target but a named starter, a
    // form that a connection may not send.
    const std::string command = Field(5, 32);
    const struct {
        int slot;
        std::string bits;
        uint64_t from;
        bool local;
        std::string call;
        const char* error;
    } cases[] = {
        {Slot::SLOT_START_VOTE, command, kScoutGUID, false, "Shard_StartVote(5,OU_scout)", nullptr},
        {Slot::SLOT_START_VOTE, AndText(command + "1", "OU_alice"), kScoutGUID, false,
         "Shard_StartVote(5,OU_scout,OU_alice)", nullptr},
        {Slot::SLOT_START_VOTE, AndText(command + "01", "OU_x") + "1", kScoutGUID, false, "", nullptr},
        {Slot::SLOT_START_VOTE, command.substr(0, 20), kScoutGUID, false, "", "Error decoding vote command id"},
        {Slot::SLOT_START_VOTE, AndText(command + "1", ""), kScoutGUID, false, "",
         "Error decoding vote target user id"},
        {Slot::SLOT_START_VOTE, command + "01" + Field(9, 16), kScoutGUID, false, "",
         "Error decoding vote starter user id"},
        {Slot::SLOT_START_VOTE, command, 0x9999, false, "", nullptr},
        {Slot::SLOT_VOTE, Field(2, 8), kScoutGUID, false, "Shard_ReceiveVote(2,OU_scout)", nullptr},
        {Slot::SLOT_VOTE, Field(2, 4), kScoutGUID, false, "", "Error decoding voter selection"},
        {Slot::SLOT_VOTE, Field(2, 8), kGuestGUID, false, "", nullptr},
        {Slot::SLOT_VOTE, AndText(Field(2, 8) + "1", "OU_x"), kScoutGUID, false, "", nullptr},
        {Slot::SLOT_STOP_VOTE, "", kScoutGUID, false, "", nullptr},
        {Slot::SLOT_STOP_VOTE, "", kAliceGUID, false, "Shard_StopVote()", nullptr},
        {Slot::SLOT_STOP_VOTE, "1" + std::string("0000000"), kAliceGUID, false, "", nullptr},
    };
    // A case with a null error only has its calls checked, not its log. Clearing the log each
    // round keeps an earlier case's message from satisfying a later one.
    for (const auto& c : cases) {
        log.Clear();
        Deliver(c.slot, c.bits, c.from, c.local);
        EXPECT_EQ(Calls(), c.call) << c.bits;
        if (c.error) {
            EXPECT_TRUE(log.Contains(c.error)) << c.error;
        }
    }

    // The host's own announcements reach its scripts and chat at once, without a delivery in
    // between.
    net.SendVotePassed(5, "OU_scout");
    net.SendVoteFailed(6, "");
    EXPECT_EQ(Calls(), "Networking_VoteAnnouncement(5,OU_scout,true); Networking_VoteAnnouncement(6,,false)");
    EXPECT_EQ(TakeChat(),
              "[Vote Announcement] Skip the night OU_scout passed | [Vote Announcement] Skip the night failed");
}

TEST_F(Requests, AnAdminKicksAndBansOthersButNoAdmin) {
    // The duration is sent as the bits of a 32-bit float: 0x42700000 is 1.875 * 32 = 60.
    const std::string minute = Field(0x42700000, 32);  // 60 s
    Deliver(Slot::SLOT_KICK, Text("OU_alice"), kHostGUID, true);  // an admin
    Deliver(Slot::SLOT_KICK, Text("OU_guest"), kScoutGUID);       // from a non-admin
    Deliver(Slot::SLOT_KICK, Text("OU_guest") + "1" + "0000000", kScoutGUID);  // a forged forwarded form
    // Alice may ban, but an explicit duration of zero cancels the request, whereas leaving the
    // duration out, as further down, bans through the block list.
    Deliver(Slot::SLOT_BAN, Text("OU_guest") + Field(0, 32), kAliceGUID);   // banned for 0 s
    EXPECT_EQ(Calls(), "");
    EXPECT_FALSE(log.Contains("[Kick]"));
    EXPECT_FALSE(log.Contains("[Ban]"));
    // The leave kind tells how a client is being removed: 0 while untouched, 1 after a kick, 2
    // after a ban.
    EXPECT_EQ(net.GetClientObjectByUserID("OU_guest")->GetLeaveKind(), 0u);

    // Without a duration a kick leaves no temporary ban behind.
    Deliver(Slot::SLOT_KICK, Text("OU_scout"), kAliceGUID);
    EXPECT_TRUE(log.Contains("[Kick] (OU_alice) alice kicked (OU_scout) scout"));
    EXPECT_EQ(Calls(), "Networking_KickMetricsEvent(OU_alice,OU_scout)");
    EXPECT_EQ(net.GetClientObjectByUserID("OU_scout")->GetLeaveKind(), 1u);
    EXPECT_FALSE(net.IsTempBanned("OU_scout"));

    // The kicked scout's client object still exists, so a second kick finds it. With a duration
    // the user is temporarily banned, and the block list stays empty because only bans write to
    // it.
    Deliver(Slot::SLOT_KICK, Text("OU_scout") + minute, kAliceGUID);
    EXPECT_TRUE(net.IsTempBanned("OU_scout"));
    EXPECT_TRUE(net.GetBlockList().empty());

    Deliver(Slot::SLOT_BAN, Text("OU_guest"), kAliceGUID);
    EXPECT_TRUE(log.Contains("[Ban] (OU_alice) alice banned (OU_guest) guest"));
    EXPECT_EQ(net.GetClientObjectByUserID("OU_guest")->GetLeaveKind(), 2u);
    // Nobody with this id has joined. The ban is still entered in the block list, and the log line
    // carries the id without a name.
    Deliver(Slot::SLOT_BAN, Text("OU_gone"), kAliceGUID);
    ASSERT_EQ(net.GetBlockList().size(), 2u);
    EXPECT_EQ(net.GetBlockList()[0].mUserId, "OU_guest");
    EXPECT_EQ(net.GetBlockList()[1].mUserId, "OU_gone");
    EXPECT_TRUE(log.Contains("[Ban] (OU_alice) alice banned (OU_gone)"));
    // The calls were last read after the first kick, so this list starts with the second, timed
    // one.
    EXPECT_EQ(Calls(),
              "Networking_KickMetricsEvent(OU_alice,OU_scout); Networking_BanMetricsEvent(OU_alice,OU_guest); "
              "Networking_BanMetricsEvent(OU_alice,OU_gone)");
}

}  // namespace

namespace {

// A secondary world passes its players' requests to its master and announces only what comes
// back (its link is not needed to see that nothing happens meanwhile).
TEST_F(Requests, ASecondaryWaitsForItsMastersResult) {
    // From here on the same requests that a master would answer must leave no trace in this
    // world's scripts.
    net.GetShardManager().SetRole(cShardManager::kSecondary);
    Deliver(Slot::SLOT_DICE_ROLL, Dice(6, 2), kScoutGUID);
    Deliver(Slot::SLOT_START_VOTE, Field(5, 32), kScoutGUID);
    Deliver(Slot::SLOT_VOTE, Field(1, 8), kScoutGUID);
    Deliver(Slot::SLOT_STOP_VOTE, "", kAliceGUID);
    // The master's forms reach only a master.
    Deliver(Slot::SLOT_DICE_ROLL, AndText(Dice(6, 2), "OU_scout"), kHostGUID, true);
    // The "01" form with a named starter is a request passed on by another world. The last
    // argument delivers it as a replay and not as a connection's message, and a secondary still
    // ignores it.
    Deliver(Slot::SLOT_START_VOTE, AndText(Field(5, 32) + "01", "OU_scout") + "1", kHostGUID, true);
    // The dice permission function is missing here too: a secondary does not ask its own scripts
    // first.
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(TakeChat(), "");

    // The master's result, replayed here.
    Deliver(Slot::SLOT_DICE_ROLL, AndText(Dice(6, 2), "OU_scout") + Field(2, 3) + Field(5, 3), kHostGUID, true);
    // The same head as the ignored request above, but followed by two 3-bit rolls, 2 and 5, which
    // make it a result. It is announced without calling Shard_OnDiceRollRequest.
    EXPECT_EQ(Calls(), "Networking_RollAnnouncement(OU_scout,scout,,{1,0,0,1},{2,5},6)");
    EXPECT_EQ(TakeChat(), "[Roll Announcement] (OU_scout) scout 2 5 (1-6)");
}

}  // namespace
