// The host's guard over links that have not introduced themselves (a few per address, a bounded
// number in all, the oldest giving way) and its one ping line a window for every source.
#include "networklib/messages/peerguard.h"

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

TEST(PeerGuard, TheOldestWaitingLinkOfTheAddressOrOfAllGivesWay) {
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
        // Every address within its share: the oldest of all goes.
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
