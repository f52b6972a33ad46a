// The host's guard over links that have not introduced themselves (a few per address, a bounded
// number in all, the source holding the most giving way) and its one ping line a window for every source.
#include "networklib/messages/peerguard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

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

TEST(PeerGuard, TheOldestWaitingLinkOfTheAddressHoldingTheMostGivesWay) {
    struct Case {
        const char* what;
        size_t sources;     // links arrive from this many addresses in turn
        size_t arrivals;    // one more than the guard keeps
        uint64_t givesWay;  // guid of the link that must give way to the last arrival
    };
    constexpr size_t kAddress = cPeerGuard::kUnintroducedPerAddress;
    constexpr size_t kAll = cPeerGuard::kUnintroducedLinks;
    const Case cases[] = {
        // One address: its first link goes, though the table has room.
        {"one address over its share", 1, kAddress + 1, 1},
        // Every address within its share, the arrival's holding the most: its oldest goes.
        {"all over the room", kAll, kAll + 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cPeerGuard guard;
        for (uint64_t guid = 1; guid < c.arrivals; ++guid) {
            const uint32_t address = 0x0A000001 + static_cast<uint32_t>((guid - 1) % c.sources);
            EXPECT_FALSE(guard.OnConnected(RakNet::RakNetGUID(guid), From(address, 5000), 100 + guid).IsAssigned());
        }
        const uint32_t last = 0x0A000001 + static_cast<uint32_t>((c.arrivals - 1) % c.sources);
        EXPECT_EQ(guard.OnConnected(RakNet::RakNetGUID(c.arrivals), From(last, 5001), 100 + c.arrivals),
                  RakNet::RakNetGUID(c.givesWay));
        EXPECT_EQ(guard.CountUnintroduced(), c.arrivals - 1);
        // The link that gave way has no deadline left to pass; the others still do.
        const auto overdue = guard.TakeOverdue(UINT64_MAX, 1);
        EXPECT_EQ(overdue.size(), c.arrivals - 1);
        for (const RakNet::RakNetGUID& guid : overdue) EXPECT_NE(guid, RakNet::RakNetGUID(c.givesWay));
    }
}

// Address a.b.c.d in network byte order, as the peer keeps it.
uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return htonl((a << 24) | (b << 16) | (c << 8) | d); }

TEST(PeerGuard, AJoiningPlayerKeepsItsPlaceWhileOthersKeepReopeningLinks) {
    struct Case {
        const char* what;
        uint32_t sources;
        uint32_t (*source)(uint32_t i);
    };
    const Case cases[] = {
        {"five addresses of their own blocks", 5, [](uint32_t i) { return Ip(10, 1 + i, 0, 1); }},
        {"two hundred addresses of one block", 200, [](uint32_t i) { return Ip(10, 0, 4, 1 + i); }},
    };
    const RakNet::RakNetGUID player(999999);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cPeerGuard guard;
        uint64_t guid = 1, now = 1000;
        // Each closed link comes again at once; the player arrives among them.
        for (uint32_t i = 0; i < 2000; ++i, ++now) {
            if (i == 100) {
                const RakNet::RakNetGUID closed = guard.OnConnected(player, From(Ip(10, 9, 9, 9), 5000), now);
                EXPECT_NE(closed, player);
            }
            EXPECT_NE(guard.OnConnected(RakNet::RakNetGUID(guid++), From(c.source(i % c.sources), 6000), now), player);
        }
        EXPECT_EQ(guard.CountUnintroduced(), cPeerGuard::kUnintroducedLinks);
        guard.OnIntroducedOrGone(player);
        EXPECT_EQ(guard.CountUnintroduced(), cPeerGuard::kUnintroducedLinks - 1);
    }
}

TEST(PeerGuard, AnIntroducedLinkLeavesRoomForAnotherFromItsAddress) {
    cPeerGuard guard;
    for (uint64_t guid = 1; guid <= cPeerGuard::kUnintroducedPerAddress; ++guid)
        ASSERT_FALSE(guard.OnConnected(RakNet::RakNetGUID(guid), From(0x0A000001, 5000), guid).IsAssigned());
    guard.OnIntroducedOrGone(RakNet::RakNetGUID(2));
    EXPECT_FALSE(guard.OnConnected(RakNet::RakNetGUID(99), From(0x0A000001, 5000), 99).IsAssigned());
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
