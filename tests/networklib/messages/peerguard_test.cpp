// The host's guard over links that have not introduced themselves (a room of hundreds, made by the
// transport's fairness rule when full), the links whose token the account service checks (apart,
// until their deadline), its one ping line a window for every source, and the lines of the links
// that are not players yet: the first few of a window written as they come, the others' held
// until the link is a player (written then, in their order) or, when it ends first, counted.
#include "networklib/messages/peerguard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "networklib/messages/linklines.h"
#include "support/test_support.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

namespace {

RakNet::SystemAddress From(uint32_t address, unsigned short port) {
    RakNet::SystemAddress from;
    from.address = address;
    from.SetPortHostOrder(port);
    return from;
}

// Address a.b.c.d in network byte order, as the peer keeps it.
uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return htonl((a << 24) | (b << 16) | (c << 8) | d); }

constexpr size_t kRoom = cPeerGuard::kUnintroducedLinks;

// Fills the room: count links from the address of each i in turn, guids from first on.
void Fill(cPeerGuard& guard, uint64_t& guid, size_t count, uint32_t (*address)(size_t i), unsigned short port = 6000) {
    for (size_t i = 0; i < count; ++i)
        ASSERT_FALSE(guard.OnConnected(RakNet::RakNetGUID(guid++), From(address(i), port), 1000).IsAssigned());
}

TEST(PeerGuard, AFullRoomClosesTheNewestLinkOfTheSourceHoldingTheMostNeverAnArrivalForATie) {
    struct Case {
        const char* what;
        RakNet::SystemAddress (*from)(size_t i);  // of the links that fill the room, in turn
        uint64_t closes;                          // the link closed for the arrival; 0: any but the arrival
    };
    const Case cases[] = {
        // One address holds the whole room: its newest link goes.
        {"one address", [](size_t) { return From(Ip(10, 0, 0, 1), 6000); }, kRoom},
        // Blocks of one link each: the arrival ties with them all, and one of them goes.
        {"a block of one link each", [](size_t i) { return From(Ip(10, 1, static_cast<uint32_t>(i), 1), 6000); }, 0},
        // Store peers (port 1) numbered in one /24, two links each, beside one address holding
        // four: the address holds the most, whatever block the peers' numbers fall in.
        {"store peers of two beside an address of four",
         [](size_t i) {
             return i < kRoom - 4 ? From(Ip(0, 0, 1, 10 + static_cast<uint32_t>(i / 2)), 1) : From(Ip(10, 0, 0, 1), 6000);
         },
         kRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cPeerGuard guard;
        for (size_t i = 0; i < kRoom; ++i)
            ASSERT_FALSE(guard.OnConnected(RakNet::RakNetGUID(1 + i), c.from(i), 1000 + i).IsAssigned());
        const RakNet::RakNetGUID arrival(999999);
        const RakNet::RakNetGUID closed = guard.OnConnected(arrival, From(Ip(10, 9, 9, 9), 5000), 2000);
        ASSERT_TRUE(closed.IsAssigned());
        EXPECT_NE(closed, arrival);
        if (c.closes) {
            EXPECT_EQ(closed, RakNet::RakNetGUID(c.closes));
        }
        EXPECT_EQ(guard.CountUnintroduced(), kRoom);
        // The closed link has no deadline left to pass; the others still do.
        const auto overdue = guard.TakeOverdue(UINT64_MAX, 1, 1).unintroduced;
        EXPECT_EQ(overdue.size(), kRoom);
        for (const RakNet::RakNetGUID& guid : overdue) EXPECT_NE(guid, closed);
    }
}

TEST(PeerGuard, AJoiningPlayerKeepsItsPlaceWhileOthersKeepReopeningLinks) {
    struct Case {
        const char* what;
        uint32_t sources;
        uint32_t (*source)(uint32_t i);
    };
    const Case cases[] = {
        {"five addresses of their own blocks", 5, [](uint32_t i) { return Ip(10, 1 + i, 0, 1); }},
        {"two hundred addresses of one block", 200, [](uint32_t i) { return Ip(10, 0, 4, 1 + i); }},
        {"forty blocks", 40, [](uint32_t i) { return Ip(10, 2, i, 1); }},
    };
    const RakNet::RakNetGUID player(999999);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cPeerGuard guard;
        uint64_t guid = 1, now = 1000;
        // Each closed link comes again at once; the player arrives among them.
        for (uint32_t i = 0; i < 4000; ++i, ++now) {
            if (i == 1000) {
                const RakNet::RakNetGUID closed = guard.OnConnected(player, From(Ip(10, 9, 9, 9), 5000), now);
                EXPECT_NE(closed, player);
            }
            EXPECT_NE(guard.OnConnected(RakNet::RakNetGUID(guid++), From(c.source(i % c.sources), 6000), now), player);
        }
        EXPECT_EQ(guard.CountUnintroduced(), kRoom);
        guard.OnIntroduced(player);
        EXPECT_EQ(guard.CountUnintroduced(), kRoom - 1);
    }
}

TEST(PeerGuard, ManyPlayersBehindOneAddressAllWaitForTheirIntroduction) {
    cPeerGuard guard;
    uint64_t guid = 1;
    // A LAN party behind one address, joining at once, beside links of forty blocks.
    Fill(guard, guid, 40, [](size_t i) { return Ip(10, 2, static_cast<uint32_t>(i), 1); });
    Fill(guard, guid, 20, [](size_t) { return Ip(192, 168, 0, 1); });
    EXPECT_EQ(guard.CountUnintroduced(), 60u);
    EXPECT_TRUE(guard.TakeOverdue(1000 + 1, 8000, 8000).unintroduced.empty());
}

TEST(PeerGuard, ALinkWaitingForItsTokenWaitsApartUntilItsDeadline) {
    cPeerGuard guard;
    const RakNet::RakNetGUID checked(777);
    ASSERT_FALSE(guard.OnConnected(checked, From(Ip(10, 9, 9, 9), 5000), 1000).IsAssigned());
    // Introduced: its token is checked; the room fills up and keeps churning, and it stays.
    ASSERT_FALSE(guard.OnAwaitingToken(checked, From(Ip(10, 9, 9, 9), 5000), {}, 3000).refused);
    ASSERT_EQ(guard.TakeTokenChecks(3000).size(), 1u);
    EXPECT_EQ(guard.CountUnintroduced(), 0u);
    EXPECT_EQ(guard.CountAwaitingToken(), 1u);
    uint64_t guid = 1;
    for (uint32_t i = 0; i < 3 * kRoom; ++i)
        EXPECT_NE(guard.OnConnected(RakNet::RakNetGUID(guid++), From(Ip(10, 2, i % 24, 1), 6000), 3000), checked);
    // Its deadline counts from its check's start.
    EXPECT_TRUE(guard.TakeOverdue(3000 + 7999, 8000, 8000).unanswered.empty());
    const auto overdue = guard.TakeOverdue(3000 + 8000, 8000, 8000);
    EXPECT_EQ(overdue.unanswered, std::vector<RakNet::RakNetGUID>{checked});
    EXPECT_EQ(guard.CountAwaitingToken(), 0u);
}

TEST(PeerGuard, PingsFromAThousandAddressesMakeOneLineAWindow) {
    testsupport::LogCapture log;
    cPeerGuard guard;
    for (uint32_t i = 0; i < 1000; ++i) guard.CountPing(From(0x0A000000 + i, 4000), false, 1000 + i);
    guard.Flush(1000 + 999);
    guard.Flush(1000 + 60000);
    EXPECT_EQ(log.Count("Unconnected ping from"), 2u);  // the first at once, the rest as one count
    EXPECT_EQ(log.Count("(999 in all, from any address)"), 1u);
}

// A full line for token checks tells the connections of every source to try again in one line a
// window, however many sources.
TEST(PeerGuard, ConnectionsToldToTryAgainFromTwoThousandAddressesMakeOneLineAWindow) {
    testsupport::LogCapture log;
    cPeerGuard guard;
    for (uint32_t i = 0; i < cTokenWait::kLineLinks; ++i)
        ASSERT_FALSE(
            guard.OnAwaitingToken(RakNet::RakNetGUID(100000 + i), From(Ip(10, 9, i, 9), 5000), {}, 1000).refused);
    for (uint32_t i = 0; i < 2000; ++i)
        ASSERT_TRUE(guard
                        .OnAwaitingToken(RakNet::RakNetGUID(10 + i),
                                         From(Ip(10, 1 + i / 1000, (i / 4) % 250, 1 + i % 4), 6000), {}, 1000 + i)
                        .refused);
    guard.Flush(1000 + 60000);
    EXPECT_EQ(log.Count("to try again: the token checks had no room for them"), 2u);  // the first, then the count
    EXPECT_TRUE(log.Contains("Told 1999 connection(s) to try again"));
}

void LineAbout(cLinkLines& lines, uint64_t link, const char* text) {
    NetLinkScope scope(&lines, link);
    NET_LOG("%s", text);
}

TEST(LinkLines, AStrangersLinesAreHeldUntilItIsAPlayerAndCountedWhenItEndsFirst) {
    testsupport::LogCapture log;
    cLinkLines lines;
    const RakNet::Source source = RakNet::NetworkSource(Ip(10, 1, 2, 3));
    uint64_t guid = 1;
    // The first connections of the window write theirs as they come.
    for (uint32_t i = 0; i < cLinkLines::kToldPerWindow; ++i, ++guid) {
        lines.Arrived(RakNet::RakNetGUID(guid), source, 1000);
        LineAbout(lines, guid, "told at once");
    }
    EXPECT_EQ(log.Count("told at once"), cLinkLines::kToldPerWindow);
    const RakNet::RakNetGUID player(100), stranger(101);
    lines.Arrived(player, source, 1000);
    lines.Arrived(stranger, source, 1000);
    for (size_t i = 0; i < cLinkLines::kHeldLines + 2; ++i) LineAbout(lines, player.g, ("player " + std::to_string(i)).c_str());
    LineAbout(lines, stranger.g, "stranger's line");
    // Lines naming no held connection, or nobody, are written at once.
    LineAbout(lines, 555, "another connection's line");
    LineAbout(lines, 0, "nobody's line");
    EXPECT_FALSE(log.Contains("player 0"));
    EXPECT_TRUE(log.Contains("another connection's line"));
    EXPECT_TRUE(log.Contains("nobody's line"));

    lines.BecamePlayer(player);
    const auto texts = log.Texts();
    const auto first = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t == "player 0"; });
    ASSERT_NE(first, texts.end());
    for (size_t i = 0; i < cLinkLines::kHeldLines; ++i) EXPECT_EQ(first[i], "player " + std::to_string(i));
    EXPECT_TRUE(log.Contains("[Peer] 2 more lines about <100> before it was a player were not logged"));
    // A player's lines are its own from then on.
    LineAbout(lines, player.g, "a player's line");
    EXPECT_TRUE(log.Contains("a player's line"));

    lines.Ended(stranger, 2000);
    EXPECT_FALSE(log.Contains("stranger's line"));
    EXPECT_TRUE(log.Contains("1 connection(s) from 10.1.2.3 ended before joining (lines not logged)"));
    EXPECT_EQ(lines.CountHeld(), 0u);

    // A new window tells its first connections again.
    lines.Arrived(RakNet::RakNetGUID(200), source, 1000 + cLinkLines::kWindowMs);
    LineAbout(lines, 200, "a new window's line");
    EXPECT_TRUE(log.Contains("a new window's line"));
}

// A minute of links from two thousand addresses in five hundred blocks, one every five seconds from
// each, each writing a join's lines and ending before it is a player: the log takes at most 4 KB a
// second of them.
TEST(LinkLines, LinksThatNeverBecomePlayersWriteAFewKilobytesASecondWhateverTheirSources) {
    testsupport::LogCapture log;
    cLinkLines lines;
    constexpr uint64_t kMinute = 60000;
    uint64_t guid = 1;
    for (uint64_t now = 0; now < kMinute; now += 5000) {
        for (uint32_t i = 0; i < 2000; ++i, ++guid) {
            lines.Arrived(RakNet::RakNetGUID(guid), RakNet::NetworkSource(Ip(10, 1 + i / 1000, (i / 4) % 250, 1 + i % 4)),
                          now);
            for (const char* line : {"Client connected from 10.1.2.3|40000 <1234567890123456>",
                                     "ValidateGameSessionToken GUID<1234567890123456>",
                                     "CloseConnectionWithReason: ID_GLR_GAME_SESSION_AUTH_FAILED"})
                LineAbout(lines, guid, line);
            lines.Ended(RakNet::RakNetGUID(guid), now);
        }
        lines.Flush(now);
    }
    lines.Flush(2 * kMinute);
    size_t bytes = 0;
    for (const std::string& text : log.Texts()) bytes += text.size() + sizeof "[00:00:00]: ";
    EXPECT_LE(bytes * 1000 / kMinute, 4096u);
    EXPECT_GT(log.Count("ended before joining (lines not logged)"), 0u);
}

// A connection whose end never reached the lines is counted after a while, its lines let go.
TEST(LinkLines, AConnectionNotHeardOfForLongIsCountedAsEnded) {
    testsupport::LogCapture log;
    cLinkLines lines;
    const RakNet::Source source = RakNet::NetworkSource(Ip(10, 1, 2, 3));
    for (uint64_t guid = 1; guid <= cLinkLines::kToldPerWindow + 1; ++guid)
        lines.Arrived(RakNet::RakNetGUID(guid), source, 1000);
    ASSERT_EQ(lines.CountHeld(), 1u);
    lines.Flush(1000 + cLinkLines::kForgetMs - 1);
    EXPECT_EQ(lines.CountHeld(), 1u);
    lines.Flush(1000 + cLinkLines::kForgetMs);
    EXPECT_EQ(lines.CountHeld(), 0u);
    EXPECT_TRUE(log.Contains("1 connection(s) from 10.1.2.3 ended before joining (lines not logged)"));
}

}  // namespace
