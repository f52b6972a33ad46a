// The host's checks of game session tokens: a line of newcomers taken in the order they came, one
// place per /24 block, blocks whose tokens the service refused after the others for minutes; a
// room and a rate that are the service's whatever the free slots; being told to try again earning
// nothing; checks kept by their place when their links go; and a bounded memory of refusals.
#include "networklib/messages/tokenwait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Address a.b.c.d in network byte order, as the peer keeps it.
uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return htonl((a << 24) | (b << 16) | (c << 8) | d); }

RakNet::Source From(uint32_t address) { return RakNet::NetworkSource(address); }

// The address of block n (10.x.y.0/24), host h.
uint32_t InBlock(uint32_t n, uint32_t h = 1) { return Ip(10, n / 250, n % 250, h); }

cTokenWait::Introduction Intro(const std::string& token) {
    cTokenWait::Introduction introduction;
    introduction.info.token = token;
    return introduction;
}

std::vector<uint64_t> Started(cTokenWait& wait, uint64_t nowMs) {
    std::vector<uint64_t> guids;
    for (const cTokenWait::Start& start : wait.TakeStarts(nowMs)) guids.push_back(start.guid.g);
    return guids;
}

// A block whose token the service refused at nowMs, through a check of guid.
void RefuseBlock(cTokenWait& wait, uint64_t guid, uint32_t address, uint64_t nowMs) {
    ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(guid), From(address), Intro("bogus"), nowMs).refused);
    ASSERT_EQ(Started(wait, nowMs), std::vector<uint64_t>{guid});
    ASSERT_EQ(wait.Refused(RakNet::RakNetGUID(guid), nowMs), cTokenWait::Answer::kWaiting);
}

// Newcomers start in the order they came, but a block holds one place at most and the blocks
// whose tokens were refused within the memory's minutes (whichever of their addresses) come after
// the others; the room is its own, not a player count.
TEST(TokenWait, TheLineStartsChecksInTheOrderTheyCameOnePlacePerBlockRefusedBlocksLast) {
    const uint32_t refusedBlock = 7;
    struct Case {
        const char* what;
        uint64_t refusedAgoMs;  // how long before the newcomers came its token was refused
        std::vector<uint64_t> firstStarts, afterTheFirstEnds;
    };
    // Newcomers, in order: 1 and 2 of block 1, 3 of the refused block (another address), 4 of block 2.
    const Case cases[] = {
        {"refused a minute before", 60000, {1, 4, 3}, {2}},
        {"refused four minutes before", 240000, {1, 4, 3}, {2}},
        {"refused past the memory", cTokenWait::kRefusedMemoryMs, {1, 3, 4}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cTokenWait wait;
        const uint64_t now = 1000 + c.refusedAgoMs;
        RefuseBlock(wait, 100, InBlock(refusedBlock, 9), 1000);
        EXPECT_EQ(wait.IsRefused(From(InBlock(refusedBlock)).block, now),
                  c.refusedAgoMs < cTokenWait::kRefusedMemoryMs);
        const uint32_t addresses[] = {InBlock(1, 1), InBlock(1, 2), InBlock(refusedBlock, 3), InBlock(2)};
        for (uint64_t i = 0; i < 4; ++i)
            ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(i + 1), From(addresses[i]), Intro("t"), now).refused);
        EXPECT_EQ(Started(wait, now), c.firstStarts);
        EXPECT_EQ(wait.CountInLine(), 1u);
        EXPECT_EQ(wait.Answered(RakNet::RakNetGUID(1)), cTokenWait::Answer::kWaiting);
        EXPECT_EQ(Started(wait, now + 1000), c.afterTheFirstEnds);
    }
}

// However fast the service answers, no more checks start than the rate lets each second; however
// slowly, no more run at once than the room.
TEST(TokenWait, ChecksStartNoFasterThanTheRateNorMoreAtOnceThanTheRoom) {
    for (const bool answersAtOnce : {true, false}) {
        SCOPED_TRACE(answersAtOnce ? "answered at once" : "never answered");
        cTokenWait wait;
        for (uint32_t i = 0; i < cTokenWait::kLineLinks; ++i)
            ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(1 + i), From(InBlock(i)), Intro("t"), 1000).refused);
        size_t started = 0, most = 0;
        constexpr uint64_t kSeconds = 10;
        for (uint64_t t = 1000; t <= 1000 + kSeconds * 1000; t += 10) {
            for (const uint64_t guid : Started(wait, t)) {
                ++started;
                if (answersAtOnce) wait.Refused(RakNet::RakNetGUID(guid), t);
            }
            most = std::max(most, wait.Count());
        }
        EXPECT_LE(most, cTokenWait::kChecksAtOnce);
        if (answersAtOnce) {
            EXPECT_EQ(started, cTokenWait::kChecksPerSecond * (kSeconds + 1));
        } else {
            EXPECT_EQ(started, cTokenWait::kChecksAtOnce);
        }
    }
}

// Told to try again (the line full of newcomers of a block each), a source earns nothing by it: it
// comes again as any newcomer, told again while the line is full, and once in it waits behind all
// who came before. A full line makes room only against blocks whose tokens were refused, or a
// block holding more of the line than the newcomer's would with it; never for a tie.
TEST(TokenWait, BeingToldToTryAgainEarnsNothingAndAFullLineGivesWayOnlyToTheFairnessRule) {
    constexpr uint32_t kPlayersBlock = 900, kSharedBlock = 800;
    struct Case {
        const char* what;
        // The line's last newcomers, after those of a block each: of the player's block, then of
        // another block.
        size_t ofPlayersBlock, ofSharedBlock;
        bool sharedBlockRefused;
        bool playerTakesAPlace;
    };
    const Case cases[] = {
        {"a block each", 0, 0, false, false},
        {"two of one block", 0, 2, false, true},
        {"two of one block beside one of the player's", 1, 2, false, false},
        {"one of a refused block", 0, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cTokenWait wait;
        if (c.sharedBlockRefused) RefuseBlock(wait, 5000, InBlock(kSharedBlock, 200), 500);
        uint64_t guid = 1;
        for (uint32_t i = 0; wait.CountInLine() < cTokenWait::kLineLinks; ++i) {
            const size_t fromEnd = cTokenWait::kLineLinks - i;
            const uint32_t address = fromEnd <= c.ofSharedBlock ? InBlock(kSharedBlock, 1 + i % 200)
                                     : fromEnd <= c.ofSharedBlock + c.ofPlayersBlock
                                         ? InBlock(kPlayersBlock, 1 + i % 200)
                                         : InBlock(i);
            ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(guid++), From(address), Intro("t"), 1000).refused);
        }
        const uint64_t newest = guid - 1;
        // The player comes, and comes again as told after 1, 2, 4 and 8 s.
        uint64_t at = 2000;
        bool placed = false;
        for (const uint64_t seconds : {0, 1, 2, 4, 8}) {
            at += seconds * 1000;
            const cTokenWait::Entry entry =
                wait.Enter(RakNet::RakNetGUID(10000 + at), From(InBlock(kPlayersBlock, 250)), Intro("p"), at);
            placed = !entry.refused;
            if (placed) {
                EXPECT_EQ(entry.closed, RakNet::RakNetGUID(newest));
                break;
            }
            EXPECT_FALSE(entry.closed.IsAssigned());
        }
        EXPECT_EQ(placed, c.playerTakesAPlace);
        EXPECT_EQ(wait.CountInLine(), cTokenWait::kLineLinks);
        if (placed || c.ofPlayersBlock != 0) continue;
        // A place in line comes free: the player takes it, and starts after all who came before.
        wait.LeftBehind(RakNet::RakNetGUID(1));
        const RakNet::RakNetGUID player(99999);
        ASSERT_FALSE(wait.Enter(player, From(InBlock(kPlayersBlock, 250)), Intro("p"), at + 1000).refused);
        size_t before = 0;
        for (uint64_t t = at + 1000; wait.InLine(player); t += 1000)
            for (const uint64_t started : Started(wait, t)) {
                before += started != player.g;
                wait.Answered(RakNet::RakNetGUID(started));
            }
        EXPECT_EQ(before, cTokenWait::kLineLinks - 1);
    }
}

// A check outlives its link: it keeps its place (and its block's) until its answer or its
// deadline, so that links closed and opened again have no more checks run; its GUID is refused
// until it ends. A newcomer whose link goes leaves the line, and one that waits in it too long is
// told to try again.
TEST(TokenWait, AChecksPlaceOutlivesItsLinkAndTheLineKeepsOnlyLinksWithinItsWait) {
    cTokenWait wait;
    // Links of many blocks, each gone as soon as its check starts.
    uint64_t guid = 1;
    for (uint32_t i = 0; i < 3 * cTokenWait::kChecksAtOnce; ++i) {
        ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(guid++), From(InBlock(i)), Intro("t"), 1000).refused);
        for (const cTokenWait::Start& start : wait.TakeStarts(1000 + 200 * i)) wait.LeftBehind(start.guid);
    }
    EXPECT_EQ(wait.Count(), cTokenWait::kChecksAtOnce);
    EXPECT_FALSE(wait.IsWaiting(RakNet::RakNetGUID(1)));
    EXPECT_TRUE(wait.HoldsCheck(RakNet::RakNetGUID(1)));
    EXPECT_TRUE(wait.Enter(RakNet::RakNetGUID(1), From(InBlock(500)), Intro("t"), 20000).refused);
    // Its block's next newcomer waits for it.
    ASSERT_FALSE(wait.Enter(RakNet::RakNetGUID(7777), From(InBlock(0, 9)), Intro("t"), 20000).refused);
    EXPECT_EQ(wait.Answered(RakNet::RakNetGUID(2)), cTokenWait::Answer::kLeftBehind);
    EXPECT_EQ(wait.Count(), cTokenWait::kChecksAtOnce - 1);
    std::vector<uint64_t> started = Started(wait, 20000);
    EXPECT_EQ(started.size(), 1u);
    EXPECT_NE(started.front(), 7777u);
    EXPECT_TRUE(wait.InLine(RakNet::RakNetGUID(7777)));
    // The deadlines: the checks left behind end, the newcomers in line longer than the wait are
    // told to try again, a newcomer whose link went left the line.
    const size_t inLine = wait.CountInLine();
    wait.LeftBehind(RakNet::RakNetGUID(7777));
    EXPECT_EQ(wait.CountInLine(), inLine - 1);
    std::vector<RakNet::RakNetGUID> waiting, leftBehind, unplaced;
    wait.TakeOverdue(1000 + cTokenWait::kLineWaitMs, 30000, waiting, leftBehind, unplaced);
    EXPECT_TRUE(waiting.empty());
    EXPECT_TRUE(leftBehind.empty());
    EXPECT_EQ(unplaced.size(), inLine - 1);
    EXPECT_EQ(wait.CountInLine(), 0u);
    // The one started last still has its link.
    unplaced.clear();
    wait.TakeOverdue(20000 + 30000, 30000, waiting, leftBehind, unplaced);
    EXPECT_EQ(waiting, std::vector<RakNet::RakNetGUID>{RakNet::RakNetGUID(started.front())});
    EXPECT_EQ(leftBehind.size(), cTokenWait::kChecksAtOnce - 1);
    EXPECT_TRUE(unplaced.empty());
    EXPECT_EQ(wait.Count(), 0u);
}

// The memory of refused blocks holds each for its minutes: an attacker refused on every check the
// rate lets start cannot push an earlier refusal out of it before its time.
TEST(TokenWait, ARefusedBlockIsRememberedForItsMinutesWhateverIsRefusedSince) {
    cTokenWait wait;
    const uint64_t marked = From(InBlock(5000)).block;
    RefuseBlock(wait, 1, InBlock(5000), 1000);
    uint64_t guid = 2;
    uint32_t block = 0;
    size_t refused = 0;
    const uint64_t end = 1000 + cTokenWait::kRefusedMemoryMs - 1;
    for (uint64_t t = 1000; t < end; t += 100) {
        while (wait.CountInLine() < 32)
            wait.Enter(RakNet::RakNetGUID(guid++), From(InBlock(block++ % 4000)), Intro("bogus"), t);
        for (const uint64_t started : Started(wait, t))
            refused += wait.Refused(RakNet::RakNetGUID(started), t) != cTokenWait::Answer::kNone;
    }
    EXPECT_GE(refused, cTokenWait::kChecksPerSecond * (cTokenWait::kRefusedMemoryMs / 1000 - 1));
    EXPECT_LE(wait.CountRemembered(), cTokenWait::kRememberedBlocks);
    EXPECT_TRUE(wait.IsRefused(marked, end));
    EXPECT_FALSE(wait.IsRefused(marked, end + 1));
}

}  // namespace
