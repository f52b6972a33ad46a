// The host's checks of game session tokens: as many as free player slots, room made only for a
// newcomer that weighs less than a source in the wait (never for a tie), sources weighing what
// they did within the minute, checks kept by their place when their links go, and a bounded memory.
#include "networklib/messages/tokenwait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// A source told to try again that comes again after waiting as told is a waiter: a newcomer that
// never waited never takes a waiter's place, a waiter takes the place of a check of a source that
// never waited, and among checks of the newcomer's own standing its weight and the rule decide,
// never a tie. A block weighs what all its addresses did, whether they hold a check or not.
TEST(TokenWait, AWaiterKeepsItsPlaceAgainstFreshNewcomersAndTakesAFreshChecks) {
    struct Holder {
        uint32_t address;
        bool waited;  // told to try again at 0 ms, it came again at 1000 ms
    };
    struct Case {
        const char* what;
        std::vector<Holder> holders;          // guids 1, 2, 3
        std::vector<uint32_t> refusedTokens;  // addresses whose tokens the service refused before
        uint32_t newcomer;
        bool newcomerWaited;  // told to try again 1000 ms before it comes, at 2000 ms
        bool refused;
        std::vector<uint64_t> mayClose;  // the checks that may end for it
    };
    const uint32_t a = Ip(10, 1, 0, 1), b = Ip(10, 2, 0, 1), c = Ip(10, 3, 0, 1), player = Ip(10, 9, 0, 1);
    const Case cases[] = {
        {"a waiter newcomer beside fresh checks",
         {{a, false}, {b, false}, {c, false}},
         {},
         player,
         true,
         false,
         {1, 2, 3}},
        {"a waiter newcomer beside a waiter and fresh checks",
         {{a, true}, {b, false}, {c, false}},
         {},
         player,
         true,
         false,
         {2, 3}},
        {"a fresh newcomer beside a waiter and fresh checks that tie",
         {{a, true}, {b, false}, {c, false}},
         {},
         player,
         false,
         true,
         {}},
        {"a fresh newcomer beside waiters", {{a, true}, {b, true}, {c, true}}, {}, player, false, true, {}},
        {"a fresh newcomer beside waiters of one block",
         {{a, true}, {Ip(10, 1, 0, 2), true}, {Ip(10, 1, 0, 3), true}},
         {},
         player,
         false,
         true,
         {}},
        {"a waiter newcomer beside waiters that tie", {{a, true}, {b, true}, {c, true}}, {}, player, true, true, {}},
        {"a waiter newcomer beside waiters, two of one block",
         {{a, true}, {b, true}, {Ip(10, 2, 0, 2), true}},
         {},
         player,
         true,
         false,
         {2, 3}},
        // Each address of the block has one check at most: the block weighs the tokens it had refused.
        {"a fresh newcomer beside a fresh check of a block whose tokens were refused",
         {{Ip(10, 5, 0, 9), false}, {b, false}, {c, false}},
         {Ip(10, 5, 0, 1), Ip(10, 5, 0, 2)},
         player,
         false,
         false,
         {1}},
        {"a fresh newcomer of a block whose tokens were refused",
         {{a, false}, {b, false}, {c, false}},
         {Ip(10, 9, 0, 7), Ip(10, 9, 0, 8)},
         player,
         false,
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ties are drawn at random: each case a few times over.
        for (int run = 0; run < 16; ++run) {
            cTokenWait wait;
            uint64_t other = 100;
            for (const uint32_t address : c.refusedTokens) {
                ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(other), From(address), 64, 0).refused);
                wait.Refused(RakNet::RakNetGUID(other++), 0);
            }
            // A waiter was told to try again (no room) at 0 ms.
            for (const Holder& holder : c.holders) {
                if (holder.waited) {
                    EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(other++), From(holder.address), 0, 0).refused);
                }
            }
            for (size_t i = 0; i < c.holders.size(); ++i)
                ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(1 + i), From(c.holders[i].address), kRoom, 1000).refused);
            if (c.newcomerWaited) wait.Enter(RakNet::RakNetGUID(other++), From(c.newcomer), 0, 1000);
            const cTokenWait::Entry entry = wait.Enter(RakNet::RakNetGUID(99), From(c.newcomer), kRoom, 2000);
            ASSERT_EQ(entry.refused, c.refused);
            EXPECT_EQ(wait.Count(), kRoom);
            if (c.refused) {
                EXPECT_FALSE(entry.closed.IsAssigned());
                continue;
            }
            EXPECT_NE(std::find(c.mayClose.begin(), c.mayClose.end(), entry.closed.g), c.mayClose.end())
                << entry.closed.g;
            EXPECT_TRUE(wait.IsWaiting(RakNet::RakNetGUID(99)));
        }
    }
}

// A player trying again after 1, 2, 4 and 8 s as it is told weighs no more for it, while a source
// that comes again at once grows heavier with each try; and once one of the wait's checks is
// answered, the player waiting as told takes the place the other took. An answer that says nothing
// of a token and a deadline tell the link to try again, and weigh nothing against it.
TEST(TokenWait, APlayerTryingAgainAsToldWeighsNoMoreButOneComingAgainAtOnceDoes) {
    cTokenWait wait;
    const uint32_t player = Ip(10, 9, 0, 1), hammer = Ip(10, 8, 0, 1);
    // Waiters hold the wait: the player ties with them each time.
    for (const uint32_t address : {Ip(10, 1, 0, 1), Ip(10, 2, 0, 1), Ip(10, 3, 0, 1)})
        wait.Enter(RakNet::RakNetGUID(address), From(address), 0, 0);
    FillWait(wait, {Ip(10, 1, 0, 1), Ip(10, 2, 0, 1), Ip(10, 3, 0, 1)});
    uint64_t at = 1100;
    for (const uint64_t seconds : {0, 1, 2, 4, 8}) {
        at += seconds * 1000;
        EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(at), From(player), kRoom, at).refused);
        EXPECT_EQ(wait.DeedsOf(player, at), 0u) << at;
    }
    for (uint64_t t = 1100; t <= at; t += 10)
        EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(100000 + t), From(hammer), kRoom, t).refused);
    EXPECT_EQ(wait.DeedsOf(hammer, at), cTokenWait::kMostDeedsWeighed);
    // Half a second after being told is too soon: one deed.
    EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(7), From(player), kRoom, at + 500).refused);
    EXPECT_EQ(wait.DeedsOf(player, at + 500), 1u);
    // A place comes free and the one coming at once takes it; the player, a second after it was
    // last told, takes it back.
    EXPECT_EQ(wait.Answered(RakNet::RakNetGUID(3)), cTokenWait::Answer::kWaiting);
    ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(4), From(hammer), kRoom, at + 600).refused);
    EXPECT_EQ(wait.Enter(RakNet::RakNetGUID(5), From(player), kRoom, at + 1500).closed, RakNet::RakNetGUID(4));
    // An outage's answer and a deadline tell the link to try again: coming again a second later,
    // its source is a waiter, no heavier for it, and takes a fresh check's place.
    EXPECT_EQ(wait.Unchecked(RakNet::RakNetGUID(1), at + 1600), cTokenWait::Answer::kWaiting);
    std::vector<RakNet::RakNetGUID> waiting, leftBehind;
    wait.TakeOverdue(at + 1700, 100, waiting, leftBehind);
    EXPECT_EQ(waiting, (std::vector<RakNet::RakNetGUID>{RakNet::RakNetGUID(2), RakNet::RakNetGUID(5)}));
    EXPECT_EQ(wait.Count(), 0u);
    for (const uint32_t address : {Ip(10, 4, 0, 1), Ip(10, 5, 0, 1), Ip(10, 6, 0, 1)})
        ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(address), From(address), kRoom, at + 1800).refused);
    for (const uint32_t address : {Ip(10, 1, 0, 1), Ip(10, 2, 0, 1)}) {
        const cTokenWait::Entry entry = wait.Enter(RakNet::RakNetGUID(address + 1), From(address), kRoom, at + 2700);
        EXPECT_TRUE(entry.closed.IsAssigned());
        EXPECT_EQ(wait.DeedsOf(address, at + 2700), 0u);
    }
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
