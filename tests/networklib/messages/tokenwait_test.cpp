// The host's wait for the account service's token checks: as many links as free player slots, room
// made by the transport's fairness rule, and sources whose tokens failed giving way first, with
// their memory bounded.
#include "networklib/messages/tokenwait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>

namespace {

// Address a.b.c.d in network byte order, as the peer keeps it.
uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return htonl((a << 24) | (b << 16) | (c << 8) | d); }

RakNet::Source From(uint32_t address) { return RakNet::NetworkSource(address); }

constexpr size_t kRoom = 3;

TEST(TokenWait, AFullWaitMakesRoomByTheFairnessRuleNeverRefusingANewcomerForATie) {
    const uint32_t attacker = Ip(10, 0, 0, 1);
    struct Case {
        const char* what;
        uint32_t holders[kRoom];  // the addresses of the links waiting, oldest first
        uint32_t newcomer;
        bool refused;
        uint64_t closes;  // the waiting link that gives way (1-based, by age); 0: any but the newcomer
    };
    const Case cases[] = {
        {"one address holds the wait", {attacker, attacker, attacker}, Ip(10, 9, 9, 9), false, 3},
        {"that address comes again", {attacker, attacker, attacker}, attacker, true, 0},
        {"it holds two beside a player", {attacker, Ip(10, 9, 9, 9), attacker}, Ip(10, 8, 8, 8), false, 3},
        {"it comes again beside a player", {attacker, Ip(10, 9, 9, 9), attacker}, attacker, true, 0},
        {"three players, one each", {Ip(10, 1, 0, 1), Ip(10, 2, 0, 1), Ip(10, 3, 0, 1)}, Ip(10, 4, 0, 1), false, 0},
        // Its block holds the most, but its address ties with the others of the block.
        {"a player beside two others of its block", {Ip(10, 1, 0, 1), Ip(10, 1, 0, 2), Ip(10, 3, 0, 1)},
         Ip(10, 1, 0, 3), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cTokenWait wait;
        for (uint64_t i = 0; i < kRoom; ++i)
            ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(1 + i), From(c.holders[i]), kRoom, 1000).refused);
        const cTokenWait::Entry entry = wait.Enter(RakNet::RakNetGUID(99), From(c.newcomer), kRoom, 2000);
        EXPECT_EQ(entry.refused, c.refused);
        EXPECT_EQ(wait.Count(), kRoom);
        if (c.refused) {
            EXPECT_FALSE(entry.closed.IsAssigned());
            EXPECT_FALSE(wait.IsWaiting(RakNet::RakNetGUID(99)));
            EXPECT_EQ(entry.gaveWay.address, c.newcomer);
            continue;
        }
        ASSERT_TRUE(entry.closed.IsAssigned());
        EXPECT_TRUE(wait.IsWaiting(RakNet::RakNetGUID(99)));
        EXPECT_FALSE(wait.IsWaiting(entry.closed));
        if (c.closes) {
            EXPECT_EQ(entry.closed, RakNet::RakNetGUID(c.closes));
        }
    }
}

TEST(TokenWait, ASourceWhoseTokensFailedGivesWayFirstUntilItIsForgotten) {
    const uint32_t failing = Ip(10, 0, 0, 1);
    cTokenWait wait;
    // Its token was refused once; it comes straight back beside two players, one link each.
    ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(1), From(failing), kRoom, 1000).refused);
    wait.Failed(RakNet::RakNetGUID(1), 1100);
    EXPECT_EQ(wait.FailuresOf(failing, 1100), 1u);
    ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(2), From(failing), kRoom, 1200).refused);
    ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(3), From(Ip(10, 1, 0, 1)), kRoom, 1200).refused);
    ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(4), From(Ip(10, 2, 0, 1)), kRoom, 1200).refused);
    // A third player: no tie, the failing source's only link goes.
    const cTokenWait::Entry player = wait.Enter(RakNet::RakNetGUID(5), From(Ip(10, 3, 0, 1)), kRoom, 1300);
    EXPECT_FALSE(player.refused);
    EXPECT_EQ(player.closed, RakNet::RakNetGUID(2));
    // Coming again into the full wait it is refused: it holds the most by its failure alone.
    EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(6), From(failing), kRoom, 1400).refused);
    // Forgotten after a while, it ties with the others again: one of them gives way to it.
    const uint64_t later = 1100 + cTokenWait::kFailureMemoryMs;
    EXPECT_EQ(wait.FailuresOf(failing, later), 0u);
    const cTokenWait::Entry again = wait.Enter(RakNet::RakNetGUID(7), From(failing), kRoom, later);
    EXPECT_FALSE(again.refused);
    EXPECT_TRUE(again.closed.IsAssigned());
    // Only a refusal counts: a link that left with its answer or timed out is no failure.
    wait.Leave(RakNet::RakNetGUID(3));
    std::vector<RakNet::RakNetGUID> overdue;
    wait.TakeOverdue(later + 100000, 8000, overdue);
    EXPECT_EQ(wait.Count(), 0u);
    EXPECT_EQ(wait.FailuresOf(Ip(10, 1, 0, 1), later), 0u);
    EXPECT_EQ(wait.FailuresOf(Ip(10, 3, 0, 1), later), 0u);
}

TEST(TokenWait, TheMemoryOfFailingSourcesIsBoundedAndForgetsByTheFairnessRule) {
    cTokenWait wait;
    uint64_t guid = 1;
    const auto fail = [&](uint32_t address, uint64_t nowMs) {
        const RakNet::RakNetGUID link(guid++);
        wait.Enter(link, From(address), 64, nowMs);
        wait.Failed(link, nowMs);
    };
    // Three /24 blocks of 255 failing addresses each, one of 239 and one of 20 fill the memory.
    const uint32_t sizes[] = {255, 255, 255, 239, 20};
    for (uint32_t block = 0; block < 5; ++block)
        for (uint32_t host = 0; host < sizes[block]; ++host) fail(Ip(10, 0, block, host), 1000);
    ASSERT_EQ(wait.CountRemembered(), cTokenWait::kRememberedSources);
    const auto remembered = [&](uint32_t block, uint32_t hosts) {
        size_t count = 0;
        for (uint32_t host = 0; host < hosts; ++host) count += wait.FailuresOf(Ip(10, 0, block, host), 2000) != 0;
        return count;
    };
    // One more address of a block holding the most takes the place of another of its block.
    fail(Ip(10, 0, 0, 255), 2000);
    EXPECT_EQ(wait.FailuresOf(Ip(10, 0, 0, 255), 2000), 1u);
    EXPECT_EQ(remembered(0, 256), 255u);
    // Another network's: an address of one of the largest blocks is forgotten for it, never one
    // of the small blocks'.
    fail(Ip(10, 7, 0, 1), 2000);
    EXPECT_EQ(wait.CountRemembered(), cTokenWait::kRememberedSources);
    EXPECT_EQ(wait.FailuresOf(Ip(10, 7, 0, 1), 2000), 1u);
    EXPECT_EQ(remembered(0, 256) + remembered(1, 256) + remembered(2, 256), 3u * 255 - 1);
    EXPECT_EQ(remembered(3, 256), 239u);
    EXPECT_EQ(remembered(4, 256), 20u);
    // Expired entries make room first.
    const uint64_t later = 1000 + cTokenWait::kFailureMemoryMs;
    fail(Ip(10, 8, 0, 1), later);
    EXPECT_EQ(wait.FailuresOf(Ip(10, 8, 0, 1), later), 1u);
    EXPECT_EQ(wait.CountRemembered(), 3u);
}

}  // namespace
