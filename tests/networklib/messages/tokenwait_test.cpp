// The host's checks of game session tokens: as many as free player slots, room made only for a
// newcomer that weighs less than a source in the wait (never for a tie), sources weighing what
// they did within the minute, checks kept by their place when their links go, and a bounded memory.
#include "networklib/messages/tokenwait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Address a.b.c.d in network byte order, as the peer keeps it.
uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return htonl((a << 24) | (b << 16) | (c << 8) | d); }

RakNet::Source From(uint32_t address) { return RakNet::NetworkSource(address); }

constexpr size_t kRoom = 3;

// A wait whose checks come from the addresses, oldest first (guids 1, 2, ...), at 1000 ms.
void FillWait(cTokenWait& wait, const std::vector<uint32_t>& holders) {
    for (size_t i = 0; i < holders.size(); ++i)
        ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(1 + i), From(holders[i]), kRoom, 1000).refused);
}

TEST(TokenWait, AFullWaitMakesRoomOnlyForANewcomerThatWeighsLessNeverForATie) {
    const uint32_t attacker = Ip(10, 0, 0, 1);
    struct Case {
        const char* what;
        std::vector<uint32_t> holders;
        uint32_t newcomer;
        bool refused;
        uint64_t closes;  // the check that ends for it (its guid); 0: any of them
    };
    const Case cases[] = {
        {"one address holds the wait", {attacker, attacker, attacker}, Ip(10, 9, 9, 9), false, 3},
        {"that address comes again", {attacker, attacker, attacker}, attacker, true, 0},
        {"it holds two beside a player", {attacker, Ip(10, 9, 9, 9), attacker}, Ip(10, 8, 8, 8), false, 3},
        {"it comes again beside a player", {attacker, Ip(10, 9, 9, 9), attacker}, attacker, true, 0},
        {"one block's three addresses", {Ip(10, 1, 0, 1), Ip(10, 1, 0, 2), Ip(10, 1, 0, 3)}, Ip(10, 4, 0, 1), false,
         0},
        // Ties: every source holds one check, as the newcomer would.
        {"three players, one each", {Ip(10, 1, 0, 1), Ip(10, 2, 0, 1), Ip(10, 3, 0, 1)}, Ip(10, 4, 0, 1), true, 0},
        {"a player beside two others of its block", {Ip(10, 1, 0, 1), Ip(10, 1, 0, 2), Ip(10, 3, 0, 1)},
         Ip(10, 1, 0, 3), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ties are drawn at random: each case a few times over.
        for (int run = 0; run < 16; ++run) {
            cTokenWait wait;
            FillWait(wait, c.holders);
            const cTokenWait::Entry entry = wait.Enter(RakNet::RakNetGUID(99), From(c.newcomer), kRoom, 2000);
            ASSERT_EQ(entry.refused, c.refused);
            EXPECT_EQ(wait.Count(), kRoom);
            if (c.refused) {
                EXPECT_FALSE(entry.closed.IsAssigned());
                EXPECT_FALSE(wait.HoldsCheck(RakNet::RakNetGUID(99)));
                EXPECT_EQ(entry.gaveWay.address, c.newcomer);
                continue;
            }
            ASSERT_TRUE(entry.closed.IsAssigned());
            EXPECT_TRUE(entry.closedLink);
            EXPECT_TRUE(wait.IsWaiting(RakNet::RakNetGUID(99)));
            EXPECT_FALSE(wait.HoldsCheck(entry.closed));
            if (c.closes) {
                EXPECT_EQ(entry.closed, RakNet::RakNetGUID(c.closes));
            }
        }
    }
}

// Two players and an attacker hold the wait, one check each, so that a player coming now ties with
// them; what the attacker did within the minute makes its check the one to end.
TEST(TokenWait, ASourceWeighsWhatItDidWithinTheMinute) {
    const uint32_t attacker = Ip(10, 0, 0, 1), player = Ip(10, 9, 0, 1);
    const std::vector<uint32_t> players = {Ip(10, 1, 0, 1), Ip(10, 2, 0, 1)};
    struct Case {
        const char* what;
        // What the attacker did before its check in the wait (guid 50); returns the time after it.
        uint64_t (*did)(cTokenWait& wait, uint32_t attacker);
    };
    const Case cases[] = {
        {"a refused token",
         [](cTokenWait& wait, uint32_t from) -> uint64_t {
             wait.Enter(RakNet::RakNetGUID(40), From(from), 64, 500);
             EXPECT_EQ(wait.Refused(RakNet::RakNetGUID(40), 600), cTokenWait::Answer::kWaiting);
             return 700;
         }},
        {"a check ended to make room",
         [](cTokenWait& wait, uint32_t from) -> uint64_t {
             for (uint64_t g = 40; g < 43; ++g) wait.Enter(RakNet::RakNetGUID(g), From(from), kRoom, 500);
             EXPECT_EQ(wait.Enter(RakNet::RakNetGUID(43), From(Ip(10, 7, 0, 1)), kRoom, 600).closed,
                       RakNet::RakNetGUID(42));
             for (uint64_t g : {40, 41, 43}) wait.Answered(RakNet::RakNetGUID(g));
             return 700;
         }},
        {"a check left behind",
         [](cTokenWait& wait, uint32_t from) -> uint64_t {
             wait.Enter(RakNet::RakNetGUID(40), From(from), 64, 500);
             wait.LeftBehind(RakNet::RakNetGUID(40), 600);
             EXPECT_EQ(wait.Answered(RakNet::RakNetGUID(40)), cTokenWait::Answer::kLeftBehind);
             return 700;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cTokenWait wait;
        const uint64_t now = c.did(wait, attacker);
        EXPECT_GE(wait.DeedsOf(attacker, now), 1u);
        ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(50), From(attacker), kRoom, now).refused);
        for (size_t i = 0; i < players.size(); ++i)
            ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(60 + i), From(players[i]), kRoom, now).refused);
        const cTokenWait::Entry entry = wait.Enter(RakNet::RakNetGUID(70), From(player), kRoom, now + 100);
        EXPECT_FALSE(entry.refused);
        EXPECT_EQ(entry.closed, RakNet::RakNetGUID(50));
        // Coming again into the full wait it is refused; a minute after its last deed it ties again.
        EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(51), From(attacker), kRoom, now + 200).refused);
        const uint64_t later = now + 200 + cTokenWait::kMemoryMs;
        EXPECT_EQ(wait.DeedsOf(attacker, later), 0u);
        wait.Answered(RakNet::RakNetGUID(70));
        ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(52), From(attacker), kRoom, later).refused);
        EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(71), From(player), kRoom, later).refused);
    }
}

// Each try after being told to try again weighs one more, so that a player backing off stays
// light beside a source that comes again at once; an answer that says nothing of a token marks
// nobody, and a check past its deadline ends with no mark either.
TEST(TokenWait, TriesAgainWeighButOutagesAndDeadlinesDoNot) {
    cTokenWait wait;
    FillWait(wait, {Ip(10, 1, 0, 1), Ip(10, 2, 0, 1), Ip(10, 3, 0, 1)});
    const uint32_t player = Ip(10, 9, 0, 1), hammer = Ip(10, 8, 0, 1);
    // The player after 1, 2 and 4 s; the other source every 10 ms meanwhile.
    for (const uint64_t at : {1100, 2100, 4100, 8100})
        EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(at), From(player), kRoom, at).refused);
    for (uint64_t at = 1100; at <= 8100; at += 10)
        EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(100000 + at), From(hammer), kRoom, at).refused);
    EXPECT_EQ(wait.DeedsOf(player, 8100), 3u);
    EXPECT_EQ(wait.DeedsOf(hammer, 8100), cTokenWait::kMostDeedsWeighed);
    // In the wait, the one that came again at once gives way to the player.
    EXPECT_EQ(wait.Answered(RakNet::RakNetGUID(3)), cTokenWait::Answer::kWaiting);
    ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(4), From(hammer), kRoom, 8200).refused);
    EXPECT_EQ(wait.Enter(RakNet::RakNetGUID(5), From(player), kRoom, 8300).closed, RakNet::RakNetGUID(4));
    EXPECT_EQ(wait.DeedsOf(Ip(10, 2, 0, 1), 8300), 0u);
    EXPECT_EQ(wait.Answered(RakNet::RakNetGUID(1)), cTokenWait::Answer::kWaiting);
    EXPECT_EQ(wait.DeedsOf(Ip(10, 1, 0, 1), 8300), 0u);
    std::vector<RakNet::RakNetGUID> waiting, leftBehind;
    wait.TakeOverdue(1000 + 8000, 8000, waiting, leftBehind);
    EXPECT_EQ(waiting, std::vector<RakNet::RakNetGUID>{RakNet::RakNetGUID(2)});
    EXPECT_EQ(wait.DeedsOf(Ip(10, 2, 0, 1), 9000), 0u);
    EXPECT_EQ(wait.Count(), 1u);
}

// A check outlives its link: it keeps its place until its answer or its deadline, so that links
// closed and opened again cannot have more checks run than the wait has places; its GUID is refused
// until it ends.
TEST(TokenWait, AChecksPlaceOutlivesItsLinkUntilItsAnswerOrDeadline) {
    cTokenWait wait;
    const uint32_t churner = Ip(10, 0, 0, 1);
    uint64_t guid = 1, entered = 0;
    // Each link goes at once and another comes from the same address: only kRoom checks run.
    for (int i = 0; i < 50; ++i, ++guid) {
        const cTokenWait::Entry entry = wait.Enter(RakNet::RakNetGUID(guid), From(churner), kRoom, 1000);
        if (entry.refused) continue;
        ++entered;
        wait.LeftBehind(RakNet::RakNetGUID(guid), 1000);
    }
    EXPECT_EQ(entered, kRoom);
    EXPECT_EQ(wait.Count(), kRoom);
    EXPECT_FALSE(wait.IsWaiting(RakNet::RakNetGUID(1)));
    EXPECT_TRUE(wait.HoldsCheck(RakNet::RakNetGUID(1)));
    EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(1), From(Ip(10, 5, 0, 1)), kRoom + 1, 1100).refused);
    // A player from elsewhere takes the place of a check left behind: no link to tell.
    const cTokenWait::Entry player = wait.Enter(RakNet::RakNetGUID(500), From(Ip(10, 9, 0, 1)), kRoom, 1200);
    EXPECT_FALSE(player.refused);
    EXPECT_TRUE(player.closed.IsAssigned());
    EXPECT_FALSE(player.closedLink);
    std::vector<RakNet::RakNetGUID> waiting, leftBehind;
    wait.TakeOverdue(1000 + 8000, 8000, waiting, leftBehind);
    EXPECT_TRUE(waiting.empty());
    EXPECT_EQ(leftBehind.size(), kRoom - 1);
    EXPECT_EQ(wait.Count(), 1u);
}

TEST(TokenWait, TheMemoryOfSourcesIsBoundedAndForgetsByTheFairnessRule) {
    cTokenWait wait;
    uint64_t guid = 1;
    const auto refuse = [&](uint32_t address, uint64_t nowMs) {
        const RakNet::RakNetGUID link(guid++);
        wait.Enter(link, From(address), 64, nowMs);
        wait.Refused(link, nowMs);
    };
    // Three /24 blocks of 255 refused addresses each, one of 239 and one of 20 fill the memory.
    const uint32_t sizes[] = {255, 255, 255, 239, 20};
    for (uint32_t block = 0; block < 5; ++block)
        for (uint32_t host = 0; host < sizes[block]; ++host) refuse(Ip(10, 0, block, host), 1000);
    ASSERT_EQ(wait.CountRemembered(), cTokenWait::kRememberedSources);
    const auto remembered = [&](uint32_t block, uint32_t hosts) {
        size_t count = 0;
        for (uint32_t host = 0; host < hosts; ++host) count += wait.DeedsOf(Ip(10, 0, block, host), 2000) != 0;
        return count;
    };
    // One more address of a block holding the most takes the place of another of its block.
    refuse(Ip(10, 0, 0, 255), 2000);
    EXPECT_EQ(wait.DeedsOf(Ip(10, 0, 0, 255), 2000), 1u);
    EXPECT_EQ(remembered(0, 256), 255u);
    // Another network's: an address of one of the largest blocks is forgotten for it, never one
    // of the small blocks'.
    refuse(Ip(10, 7, 0, 1), 2000);
    EXPECT_EQ(wait.CountRemembered(), cTokenWait::kRememberedSources);
    EXPECT_EQ(wait.DeedsOf(Ip(10, 7, 0, 1), 2000), 1u);
    EXPECT_EQ(remembered(0, 256) + remembered(1, 256) + remembered(2, 256), 3u * 255 - 1);
    EXPECT_EQ(remembered(3, 256), 239u);
    EXPECT_EQ(remembered(4, 256), 20u);
    // Expired entries make room first.
    const uint64_t later = 1000 + cTokenWait::kMemoryMs;
    refuse(Ip(10, 8, 0, 1), later);
    EXPECT_EQ(wait.DeedsOf(Ip(10, 8, 0, 1), later), 1u);
    EXPECT_EQ(wait.CountRemembered(), 3u);
}

}  // namespace
