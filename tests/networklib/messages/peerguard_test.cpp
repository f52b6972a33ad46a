// The host's guard over links that have not introduced themselves (a room of hundreds, made by the
// transport's fairness rule when full), the links whose token the account service checks (apart,
// until their deadline) and its one ping line a window for every source.
#include "networklib/messages/peerguard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
        const auto overdue = guard.TakeOverdue(UINT64_MAX, 1);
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
        guard.OnIntroducedOrGone(player);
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
    EXPECT_TRUE(guard.TakeOverdue(1000 + 1, 8000).empty());
}

TEST(PeerGuard, ALinkWaitingForItsTokenWaitsApartUntilItsDeadline) {
    cPeerGuard guard;
    const RakNet::RakNetGUID checked(777);
    ASSERT_FALSE(guard.OnConnected(checked, From(Ip(10, 9, 9, 9), 5000), 1000).IsAssigned());
    // Introduced: its token is checked; the room fills up and keeps churning, and it stays.
    ASSERT_FALSE(guard.OnAwaitingToken(checked, From(Ip(10, 9, 9, 9), 5000), 8, 3000).refused);
    EXPECT_EQ(guard.CountUnintroduced(), 0u);
    EXPECT_EQ(guard.CountAwaitingToken(), 1u);
    uint64_t guid = 1;
    for (uint32_t i = 0; i < 3 * kRoom; ++i)
        EXPECT_NE(guard.OnConnected(RakNet::RakNetGUID(guid++), From(Ip(10, 2, i % 24, 1), 6000), 3000), checked);
    // Its deadline counts from its introduction.
    EXPECT_TRUE(guard.TakeOverdue(3000 + 7999, 8000).empty());
    const auto overdue = guard.TakeOverdue(3000 + 8000, 8000);
    EXPECT_EQ(std::count(overdue.begin(), overdue.end(), checked), 1);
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

}  // namespace
