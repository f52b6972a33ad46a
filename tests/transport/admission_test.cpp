// How the accepting peer treats strangers. The tables: the pending links (a few per source,
// thousands in all, the links on their way up bounded apart), the one fairness rule that makes room
// in them, the cookies, the password throttle, the answers' budget and the lines about strangers.
// Against a peer: every request without its cookie and every ping within the budget is answered, in
// fewer bytes than it had, whatever address it claims; the hello passes before any link is made; a
// well-behaved client gets in whatever strangers do, forged or from addresses they own; a new
// attempt takes the place of its own pending link; wrong passwords are throttled per source; a
// message over the budget closes its connection before any of it is kept; identifiers of the
// transport never come from a peer.
// Other loopback addresses (127.0.0.2, ...) stand for other sources.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "delay_relay.h"
#include "peer_harness.h"
#include "support/test_support.h"
#include "transport/admission/answershare.h"
#include "transport/admission/fairshare.h"
#include "transport/admission/gate.h"
#include "transport/admission/linkcookies.h"
#include "transport/admission/passwordthrottle.h"
#include "transport/admission/pendinglinks.h"
#include "transport/admission/siphash.h"
#include "transport/admission/ratebudget.h"
#include "transport/admission/strangerlines.h"
#include "transport/linkdatagram.h"
#include "transport/offlinemessages.h"
#include "unanswered_links.h"

using namespace peertest;
using namespace RakNet;

namespace {

// Address a.b.c.d in network byte order, as the peer keeps it.
uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return htonl((a << 24) | (b << 16) | (c << 8) | d); }

// --- The tables ----------------------------------------------------------------------------

PendingLink Link(uint32_t address, uint16_t port, uint32_t attempt = 1, uint64_t guid = 0) {
    PendingLink link;
    link.linkHost = address;
    link.linkPort = port;
    link.source = NetworkSource(address);
    link.attempt = attempt;
    link.guid = RakNetGUID(guid ? guid : (uint64_t{address} << 16) + port);
    return link;
}

TEST(PendingLinks, AProofTakesARecordAndARequestAPeerEachWithinItsBounds) {
    PendingLinks table;
    std::optional<PendingLink> dropped;
    const uint32_t a = Ip(10, 0, 0, 7);
    for (uint16_t port = 1; port <= kMaxPendingLinksPerSource; ++port)
        EXPECT_EQ(table.Admit(Link(a, port), 1000, dropped), PendingLinks::Admission::kAdmitted);
    EXPECT_EQ(table.Admit(Link(a, 99), 1000, dropped), PendingLinks::Admission::kSourceFull);
    // The same proof again changes nothing, its deadline included.
    EXPECT_EQ(table.Admit(Link(a, 2), 1500, dropped), PendingLinks::Admission::kKnown);
    EXPECT_FALSE(dropped);
    EXPECT_EQ(table.CountFrom(NetworkSource(a)), kMaxPendingLinksPerSource);

    // Only a link whose proof passed may ask for a peer; the layer's repeat is known; another
    // request of the link replaces its peer (handed back with its old id).
    EXPECT_EQ(table.AdmitLink(a, 99, 5, 1000, dropped), PendingLinks::LinkAdmission::kUnproved);
    EXPECT_EQ(table.AdmitLink(a, 1, 5, 1000, dropped), PendingLinks::LinkAdmission::kAdmitted);
    EXPECT_EQ(table.AdmitLink(a, 1, 5, 1000, dropped), PendingLinks::LinkAdmission::kKnown);
    EXPECT_EQ(table.AdmitLink(a, 1, 6, 1000, dropped), PendingLinks::LinkAdmission::kAdmitted);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->connectId, 5u);
    EXPECT_TRUE(table.FindLinking(a, 1, 6));
    EXPECT_FALSE(table.Remove(a, 1, 5));
    EXPECT_EQ(table.CountLinking(), 1u);

    // Deadlines count from each first proof; a link that came up is gone.
    EXPECT_TRUE(table.Remove(a, 1, 6));
    EXPECT_TRUE(table.TakeExpired(1000 + kChallengeDeadlineMs - 1).empty());
    EXPECT_EQ(table.TakeExpired(1000 + kChallengeDeadlineMs).size(), 3u);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_FALSE(table.NextDeadline());
}

TEST(PendingLinks, ANewAttemptFromTheSameAddressAndPortTakesThePlaceOfItsOwnLinkAtOnce) {
    PendingLinks table;
    std::optional<PendingLink> dropped;
    const uint32_t a = Ip(10, 0, 0, 8);
    ASSERT_EQ(table.Admit(Link(a, 4000, 1), 1000, dropped), PendingLinks::Admission::kAdmitted);
    ASSERT_EQ(table.AdmitLink(a, 4000, 77, 1000, dropped), PendingLinks::LinkAdmission::kAdmitted);
    // Another attempt (or another peer bound to the address and port since): the old link and
    // its peer go, the new one starts with a deadline of its own.
    struct Case {
        const char* what;
        PendingLink link;
    } const cases[] = {
        {"another attempt", Link(a, 4000, 2)},
        {"another GUID", Link(a, 4000, 2, 12345)},
    };
    Time now = 1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(table.Admit(c.link, now, dropped), PendingLinks::Admission::kAdmitted);
        ASSERT_TRUE(dropped);
        EXPECT_EQ(table.Count(), 1u);
        EXPECT_EQ(*table.NextDeadline(), now + kChallengeDeadlineMs);
        now += 100;
    }
    EXPECT_EQ(table.AdmitLink(a, 4000, 78, now, dropped), PendingLinks::LinkAdmission::kAdmitted);
    EXPECT_FALSE(dropped);
}

// The held links, address by address with their count and block of their own or not.
struct Held {
    uint32_t address;
    size_t links;
    bool ownBlock = false;
};

Source SourceOf(const Held& h) { return h.ownBlock ? OwnSource(h.address) : NetworkSource(h.address); }

// The counts of the held links; churned, they are reached through other links that came and went
// around them: neighbours in their blocks, more links of their own, heavier blocks elsewhere.
SourceCounts Counted(const std::vector<Held>& held, bool churned = false) {
    SourceCounts counts;
    std::vector<Source> passing;
    if (churned) {
        for (const Held& h : held)
            if (!h.ownBlock) passing.insert(passing.end(), 2, NetworkSource(h.address ^ htonl(0x80)));
        for (uint32_t i = 0; i < 3; ++i) passing.insert(passing.end(), 5, NetworkSource(Ip(10, 200, i, 1)));
        for (const Source& source : passing) counts.Add(source);
    }
    for (const Held& h : held)
        for (size_t i = 0; i < h.links; ++i) counts.Add(SourceOf(h));
    if (churned) {
        for (const Held& h : held) {
            passing.insert(passing.end(), 3, SourceOf(h));
            for (int i = 0; i < 3; ++i) counts.Add(SourceOf(h));
        }
        // Not in the order they came.
        for (size_t first : {1, 0})
            for (size_t i = first; i < passing.size(); i += 2) counts.Remove(passing[i]);
    }
    return counts;
}

TEST(FairShare, TheSourceHoldingTheMostMakesRoomTiesAtRandomNeverTheNewcomerForATie) {
    const uint32_t a = Ip(10, 0, 4, 1), b = Ip(10, 0, 4, 2), c = Ip(10, 0, 5, 1), d = Ip(10, 0, 6, 1);
    const uint32_t victim = Ip(127, 0, 0, 1);
    std::vector<Held> besideTheVictim = {{victim, 1}};
    for (uint32_t i = 2; i <= 9; ++i) besideTheVictim.push_back({Ip(127, 0, 0, i), 1});
    for (uint32_t i = 0; i < 20; ++i) besideTheVictim.push_back({Ip(127, 0, 10 + i, 1), 4});
    std::vector<Held> storePeers;
    for (uint32_t i = 0; i < 50; ++i) storePeers.push_back({Ip(0, 0, 1, 10 + i), 2, true});
    storePeers.push_back({a, 4});
    struct Case {
        const char* what;
        std::vector<Held> held;
        Source newcomer;
        std::set<uint32_t> givers;  // empty: the newcomer is refused
    };
    const Case cases[] = {
        {"a block of many addresses outweighs one address", {{a, 2}, {b, 2}, {c, 3}}, NetworkSource(d), {a, b}},
        {"the newcomer's own block and address alone hold the most", {{a, 1}, {b, 2}, {c, 2}}, NetworkSource(b), {}},
        {"a tie between other blocks: the newcomer stays", {{a, 2}, {c, 2}}, NetworkSource(d), {a, c}},
        {"a tie within the newcomer's block: another gives way", {{a, 2}, {b, 1}}, NetworkSource(b), {a}},
        {"the newcomer's block tied with another: the other gives way", {{a, 2}, {c, 2}}, NetworkSource(b), {c}},
        {"a client's only link stays while others hold more", besideTheVictim, NetworkSource(Ip(127, 0, 99, 1)),
         [] {
             std::set<uint32_t> twenty;
             for (uint32_t i = 0; i < 20; ++i) twenty.insert(Ip(127, 0, 10 + i, 1));
             return twenty;
         }()},
        {"everyone holds one: the block holding the most", {{a, 1}, {b, 1}, {c, 1}}, NetworkSource(d), {a, b}},
        {"store peers count one by one", storePeers, NetworkSource(d), {a}},
    };
    for (const Case& k : cases) {
        for (const bool churned : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (churned ? ", the counts reached through churn" : ""));
            const SourceCounts held = Counted(k.held, churned);
            size_t total = 0;
            for (const Held& h : k.held) total += h.links;
            EXPECT_EQ(held.Total(), total);
            TieBreak ties;
            std::set<uint32_t> chosen;
            for (int draw = 0; draw < 200; ++draw) {
                const GiveWay giveWay = GiveWay::Choose(held, k.newcomer, ties);
                if (giveWay.newcomer) {
                    EXPECT_TRUE(k.givers.empty());
                    continue;
                }
                EXPECT_EQ(k.givers.count(giveWay.address), 1u);
                chosen.insert(giveWay.address);
            }
            // Every tied source is drawn now and then, whatever its address.
            EXPECT_EQ(chosen, k.givers);
        }
    }
}

TEST(FairShare, AnAddressCountedInTwoBlocksLeavesNoCountBehind) {
    // An address counted once through the override (a block of its own) and once as itself.
    const uint32_t a = Ip(10, 0, 7, 1), b = Ip(10, 0, 8, 1);
    SourceCounts held;
    held.Add(OwnSource(a));
    held.Add(NetworkSource(a));
    held.Remove(OwnSource(a));
    held.Remove(NetworkSource(a));
    EXPECT_EQ(held.Total(), 0u);
    // Only b holds a link: a newcomer from elsewhere always takes b's place, never a phantom's.
    held.Add(NetworkSource(b));
    TieBreak ties;
    for (int draw = 0; draw < 100; ++draw) {
        const GiveWay giveWay = GiveWay::Choose(held, NetworkSource(Ip(10, 0, 9, 1)), ties);
        ASSERT_FALSE(giveWay.newcomer);
        EXPECT_EQ(giveWay.address, b);
    }
}

TEST(PendingLinks, AFullTableKeepsAClientsOnlyLinkAndRefusesNoNewcomerForATie) {
    // Attackers fill the table in turn, each request from a port of its own; a client arrives
    // among them, and the attackers keep coming, far more than the table holds, once the client's
    // grace is over: the client is kept by the rule alone.
    struct Case {
        const char* what;
        uint32_t sources;  // the attackers' addresses, in turn; 0: a new address of a new block each time
        uint32_t (*source)(uint32_t i);
    };
    const Case cases[] = {
        {"1,024 addresses of four blocks", 1024, [](uint32_t i) { return Ip(10, 0, 4 + i / 256, i % 256); }},
        {"sixty-four blocks of sixteen addresses", 1024, [](uint32_t i) { return Ip(10, 1, i % 64, 1 + i / 64); }},
        {"a block of one address for each link", 0, [](uint32_t i) { return Ip(10, 2 + i / 256, i % 256, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PendingLinks table;
        std::optional<PendingLink> dropped;
        uint16_t port = 1;
        size_t refused = 0;
        Time now = 1000;
        const auto attack = [&](uint32_t i) {
            if (table.Admit(Link(c.source(c.sources ? i % c.sources : i), port++), now, dropped) !=
                PendingLinks::Admission::kAdmitted)
                ++refused;
        };
        uint32_t i = 0;
        for (; table.Count() < kMaxPendingLinks; ++i) attack(i);
        const PendingLink client = Link(Ip(10, 9, 9, 9), 5000);
        ASSERT_EQ(table.Admit(client, ++now, dropped), PendingLinks::Admission::kAdmitted);
        ASSERT_TRUE(dropped);
        now += kChallengeDeadlineMs;
        for (uint32_t n = 0; n < 1000; ++n) attack(i++);
        EXPECT_EQ(table.Count(), kMaxPendingLinks);
        if (c.sources != 0) {
            // Others hold more than one: the client's only link stays.
            EXPECT_TRUE(table.Find(client.linkHost, client.linkPort));
        } else {
            // Everyone holds one: every newcomer finds room (one of them goes at random).
            EXPECT_EQ(refused, 0u);
        }
    }
}

// One-socket blocks, each proving itself anew every so often and asking for its link at once, as
// a flood from thousands of cheap blocks does, their turns spread evenly: more sockets than the
// table holds links or peers.
class OneSocketBlocks {
public:
    explicit OneSocketBlocks(uint32_t sockets) : mSockets(sockets) {}
    // The sockets' turns for that long, each socket's every `every` ms, each a new attempt and its
    // request to open the link; counts what the table refused of them.
    void RunFor(PendingLinks& table, Time ms, Time every) {
        std::optional<PendingLink> dropped;
        for (const uint64_t untilUs = mNowUs + ms * 1000; mNowUs < untilUs; mNowUs += every * 1000 / mSockets) {
            const uint32_t s = mNext;
            mNext = (mNext + 1) % mSockets;
            PendingLink link = Link(Ip(10, 100 + s / 256, s % 256, 1), 4000, ++mAttempt);
            link.guid = RakNetGUID(1 + s);
            if (table.Admit(link, Now(), dropped) != PendingLinks::Admission::kAdmitted) {
                ++refusedProofs;
                continue;
            }
            if (table.AdmitLink(link.linkHost, link.linkPort, mAttempt, Now(), dropped) !=
                PendingLinks::LinkAdmission::kAdmitted)
                ++refusedLinks;
        }
    }
    Time Now() const { return mNowUs / 1000; }

    size_t refusedProofs = 0, refusedLinks = 0;

private:
    uint32_t mSockets;
    uint32_t mNext = 0;
    uint32_t mAttempt = 0;
    uint64_t mNowUs = 0;
};

TEST(PendingLinks, ChurnFromOneSocketBlocksCannotDrawADistantLinkOnItsWayUp) {
    // A client 200 ms away (its round trip, from the proof to its request to open the link, and
    // as long again until the link is up), beside 5,000 sockets proving themselves every 100 ms.
    // The flood has been there a while: each socket came once already, its grace is over.
    constexpr Time kRoundTrip = 200;
    PendingLinks table;
    OneSocketBlocks flood(5000);
    flood.RunFor(table, kChallengeDeadlineMs * 13 / 10, kChallengeDeadlineMs * 13 / 10);
    ASSERT_EQ(table.CountLinking(), kMaxLinkingPeers);
    const PendingLink client = Link(Ip(10, 9, 9, 9), 5000, 1);
    std::optional<PendingLink> dropped;
    ASSERT_EQ(table.Admit(client, flood.Now(), dropped), PendingLinks::Admission::kAdmitted);
    flood.RunFor(table, kRoundTrip, 100);
    ASSERT_TRUE(table.Find(client.linkHost, client.linkPort));
    ASSERT_EQ(table.AdmitLink(client.linkHost, client.linkPort, 7, flood.Now(), dropped),
              PendingLinks::LinkAdmission::kAdmitted);
    flood.RunFor(table, kRoundTrip, 100);
    // The link comes up now: it was there all along.
    EXPECT_TRUE(table.FindLinking(client.linkHost, client.linkPort, 7));
    // None of the sockets' attempts was turned away for lack of room, and the bounds held.
    EXPECT_EQ(flood.refusedProofs, 0u);
    EXPECT_EQ(flood.refusedLinks, 0u);
    EXPECT_LE(table.Count(), kMaxPendingLinks);
    EXPECT_EQ(table.CountLinking(), kMaxLinkingPeers);
}

TEST(PendingLinks, TheGraceIsTheAddressAndPortsOnceAndSparesAFewNeverTurningANewcomerAway) {
    PendingLinks table;
    std::optional<PendingLink> dropped;
    const auto source = [](uint32_t i) { return Ip(10, 100 + i / 256, i % 256, 1); };
    const auto spared = [&](uint32_t first, uint32_t count) {
        size_t n = 0;
        for (uint32_t i = first; i < first + count; ++i)
            if (const PendingLink* link = table.Find(source(i), 4000); link && link->spared) ++n;
        return n;
    };
    // A table full of proofs from new addresses and ports: the latest are spared, each new one
    // in the place of the one spared longest.
    uint32_t attempt = 0;
    for (uint32_t i = 0; i < kMaxPendingLinks; ++i)
        ASSERT_EQ(table.Admit(Link(source(i), 4000, ++attempt), i / 4, dropped), PendingLinks::Admission::kAdmitted);
    const uint32_t firstSpared = kMaxPendingLinks - kMaxSparedLinks;
    EXPECT_EQ(spared(firstSpared, kMaxSparedLinks), kMaxSparedLinks);
    // Attempts from the sockets by the thousand, each new, and newcomers from blocks of their own:
    // every newcomer finds room, and never in a spared link's place; nobody's grace is renewed.
    const Time late = kMaxPendingLinks / 4 + 100;
    for (uint32_t n = 0; n < 3000; ++n) {
        ASSERT_EQ(table.Admit(Link(source(firstSpared + n % kMaxSparedLinks), 4000, ++attempt), late, dropped),
                  PendingLinks::Admission::kAdmitted);
        const PendingLink newcomer = Link(Ip(10, 50 + n / 256, n % 256, 1), 4000);
        const PendingLinks::Admission admission = table.Admit(newcomer, late, dropped);
        ASSERT_EQ(admission, PendingLinks::Admission::kAdmitted);
        ASSERT_TRUE(dropped);
        ASSERT_FALSE(dropped->spared);
        if (n == 2999) EXPECT_TRUE(table.Find(newcomer.linkHost, newcomer.linkPort)->spared);
    }
    // The grace of a sockets' first proof ends at that proof's deadline, whatever it sent since.
    table.Admit(Link(Ip(10, 9, 9, 9), 5000), kMaxPendingLinks / 4 + kChallengeDeadlineMs, dropped);
    EXPECT_EQ(spared(0, kMaxPendingLinks), 0u);
    // A socket whose link was drawn and that proves itself again at once is not spared again;
    // a new one is.
    ASSERT_TRUE(dropped);
    const PendingLink drawnAgain = Link(dropped->linkHost, dropped->linkPort, 99);
    ASSERT_EQ(table.Admit(drawnAgain, kMaxPendingLinks / 4 + kChallengeDeadlineMs, dropped),
              PendingLinks::Admission::kAdmitted);
    EXPECT_FALSE(table.Find(drawnAgain.linkHost, drawnAgain.linkPort)->spared);
    ASSERT_EQ(table.Admit(Link(Ip(10, 8, 8, 8), 5000), kMaxPendingLinks / 4 + kChallengeDeadlineMs, dropped),
              PendingLinks::Admission::kAdmitted);
    EXPECT_TRUE(table.Find(Ip(10, 8, 8, 8), 5000)->spared);
}

TEST(PendingLinks, ThePeersForLinksOnTheirWayUpAreSharedByTheSameRule) {
    PendingLinks table;
    std::optional<PendingLink> dropped;
    // Links of attackers holding their share of peers, from 800 addresses of four blocks.
    uint16_t port = 1;
    for (uint32_t i = 0; table.CountLinking() < kMaxLinkingPeers; ++i) {
        const PendingLink link = Link(Ip(10, 3, i % 4, 1 + (i / 4) % 200), port++);
        table.Admit(link, 1000, dropped);
        table.AdmitLink(link.linkHost, link.linkPort, 1000 + i, 1000, dropped);
    }
    const PendingLink client = Link(Ip(10, 9, 9, 9), 5000);
    ASSERT_EQ(table.Admit(client, 1001, dropped), PendingLinks::Admission::kAdmitted);
    EXPECT_EQ(table.AdmitLink(client.linkHost, client.linkPort, 1, 1001, dropped), PendingLinks::LinkAdmission::kAdmitted);
    ASSERT_TRUE(dropped);
    EXPECT_NE(dropped->source.address, client.source.address);
    EXPECT_FALSE(table.Find(dropped->linkHost, dropped->linkPort));
    EXPECT_EQ(table.CountLinking(), kMaxLinkingPeers);
}

TEST(PasswordThrottle, TheEleventhWrongPasswordWithinAMinuteThrottlesThatSourceAlone) {
    PasswordThrottle throttle;
    for (uint32_t i = 0; i < kWrongPasswordsPerMinute; ++i) throttle.CountFailure(1, 5000 + i);
    EXPECT_FALSE(throttle.IsThrottled(1, 5100));
    throttle.CountFailure(1, 5200);
    EXPECT_TRUE(throttle.IsThrottled(1, 5200));
    EXPECT_TRUE(throttle.IsThrottled(1, 5000 + kPasswordWindowMs - 1));
    EXPECT_FALSE(throttle.IsThrottled(2, 5200));
    // The minute counts from the first failure; the next one starts afresh.
    EXPECT_FALSE(throttle.IsThrottled(1, 5000 + kPasswordWindowMs));
    throttle.CountFailure(1, 5000 + kPasswordWindowMs);
    EXPECT_FALSE(throttle.IsThrottled(1, 5000 + kPasswordWindowMs));
}

TEST(LinkCookies, ACookieIsGoodForItsAddressAndPortInItsPeriodAndTheNext) {
    LinkCookies cookies;
    const Time made = 5 * kCookiePeriodMs + 123;
    const uint64_t cookie = cookies.Make(0x0100007F, 4000, made);
    struct Case {
        uint32_t host;
        uint16_t port;
        Time at;
        bool good;
    } const cases[] = {
        {0x0100007F, 4000, made, true},
        {0x0100007F, 4000, 7 * kCookiePeriodMs - 1, true},
        {0x0100007F, 4000, 7 * kCookiePeriodMs, false},
        {0x0100007F, 4000, 5 * kCookiePeriodMs - 1, false},
        {0x0100007F, 4001, made, false},
        {0x0200007F, 4000, made, false},
    };
    for (const Case& c : cases) EXPECT_EQ(cookies.Check(c.host, c.port, cookie, c.at), c.good) << c.port << " " << c.at;
    // Another peer's secret makes other cookies; what a request without one carries is never one.
    EXPECT_FALSE(LinkCookies().Check(0x0100007F, 4000, cookie, made));
    for (uint16_t port = 1; port < 2000; ++port) ASSERT_NE(LinkTag(cookies.Make(0x0100007F, port, made)), 0u);
    // The link layer's request carries the cookie's tag: a request without one is answered with
    // the current cookie.
    uint64_t current = 0;
    EXPECT_FALSE(cookies.CheckTag(0x0100007F, 4000, 0, made, current));
    EXPECT_EQ(current, cookie);
    EXPECT_TRUE(cookies.CheckTag(0x0100007F, 4000, LinkTag(cookie), made + kCookiePeriodMs, current));
    EXPECT_FALSE(cookies.CheckTag(0x0100007F, 4001, LinkTag(cookie), made, current));
}

TEST(SipHash, GivesThePublishedTags) {
    // The key 00 01 .. 0f; the messages 00 01 .. of the lengths below.
    SipKey key;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
    EXPECT_EQ(SipHash24(key, bytes, 0), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ(SipHash24(key, bytes, 15), 0xa129ca6149be45e5ull);
}

TEST(RateBudget, ASecondsWorthAtOnceThenTheSteadyRate) {
    RateBudget budget(100);
    int taken = 0;
    while (budget.Take(1000)) ++taken;
    EXPECT_EQ(taken, 100);
    EXPECT_FALSE(budget.Take(1009));
    EXPECT_TRUE(budget.Take(1010));
    EXPECT_FALSE(budget.Take(1010));
    // A long quiet time buys no more than a second's worth.
    taken = 0;
    while (budget.Take(900000)) ++taken;
    EXPECT_EQ(taken, 100);
}

// The answers' budget against floods twenty times its size, a millisecond at a time for ten
// seconds, beside a hundred blocks that ask twice a second each: a flood from twenty blocks, one
// that moves to twenty new blocks every second, and one from everywhere (each request a block of
// its own). The budget always holds; the other blocks keep their answers, or under a flood from
// everywhere the odds the flood has.
TEST(AnswerShare, AFloodKeepsToTheBudgetAndLeavesOtherBlocksTheirAnswersOrTheFloodsOdds) {
    constexpr uint32_t kBudget = 1000, kFloodPerMs = 20;
    constexpr Time kStart = 1000000, kSeconds = 10;
    const auto block = [](uint32_t a, uint32_t b, uint32_t c) { return NetworkSource(Ip(a, b, c, 1)).block; };
    struct Shape {
        const char* what;
        std::function<uint64_t(Time second, uint32_t n)> flood;
        bool everywhere = false;
    };
    std::mt19937 random(11);
    const Shape shapes[] = {
        {"twenty blocks", [&](Time, uint32_t n) { return block(10, 0, n % 20); }},
        {"twenty blocks moving every second",
         [&](Time second, uint32_t n) { return block(10, static_cast<uint32_t>(second), n % 20); }},
        {"everywhere", [&](Time, uint32_t) { return block(random() % 224, random() % 256, random() % 256); }, true},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        AnswerShare share(kBudget);
        uint64_t answered = 0, floodAsked = 0, floodAnswered = 0, honestAsked = 0, honestAnswered = 0;
        uint32_t n = 0;
        for (Time now = kStart; now < kStart + kSeconds * 1000; ++now) {
            const Time second = (now - kStart) / 1000;
            for (uint32_t i = 0; i < kFloodPerMs; ++i) {
                const bool yes = share.Take(shape.flood(second, n++), now);
                answered += yes;
                // From the third second on: the first is the budget's, the second the shares' first.
                floodAsked += second >= 2;
                floodAnswered += second >= 2 && yes;
            }
            for (uint32_t b = 0; b < 100; ++b) {
                if ((now + b * 5) % 500 != 0) continue;
                const bool yes = share.Take(block(192, 0, b), now);
                answered += yes;
                honestAsked += second >= 2;
                honestAnswered += second >= 2 && yes;
            }
        }
        EXPECT_LE(answered, kBudget * (kSeconds + 1));
        EXPECT_GT(floodAnswered, 0u);
        ASSERT_GT(honestAsked, 0u);
        const double honest = static_cast<double>(honestAnswered) / honestAsked;
        const double flood = static_cast<double>(floodAnswered) / floodAsked;
        // A block that shares a bucket with the flood's has the flood's odds: a few of a hundred may.
        if (shape.everywhere)
            EXPECT_GE(honest, flood / 4) << honestAnswered << " of " << honestAsked;
        else
            EXPECT_GE(honest, 0.9) << honestAnswered << " of " << honestAsked;
    }
}

TEST(StrangerLines, AThousandAddressesOfFourBlocksMakeAFewLinesAndAJoinNone) {
    std::vector<std::string> lines;
    uint32_t told = 0;
    SourceLines perSource(10000, [&](const std::string& who, uint32_t events) {
        lines.push_back(who);
        told += events;
    });
    for (int round = 0; round < 3; ++round)
        for (uint32_t i = 0; i < 1000; ++i) perSource.Count(NetworkSource(Ip(10, 4, i % 4, 1 + i / 4)), 1000 + round);
    // Two windows: the addresses' first events, then their counts; a few lines a block each.
    perSource.Flush(1000 + 10000);
    perSource.Flush(1000 + 20000);
    EXPECT_LE(lines.size(), 2 * 4 * (SourceLines::kAddressesPerBlock + 1));
    EXPECT_EQ(told, 3000u);  // every event is told, in far fewer lines
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "10.4.0.0/24"), 2);
    // A source of its own block is named by its address.
    lines.clear();
    perSource.Count(OwnSource(Ip(0, 0, 1, 10)), 30000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "0.0.1.10");

    // What a single datagram causes is told for all sources only when it comes as a flood.
    uint32_t floods = 0;
    FloodCount flood(10000, kCookieFloodAbove, [&](uint32_t) { ++floods; });
    for (int i = 0; i < 3; ++i) flood.Count(1000 + i);  // a join or three
    flood.Flush(20000);
    EXPECT_EQ(floods, 0u);
    for (uint32_t i = 0; i <= kCookieFloodAbove; ++i) flood.Count(30000);
    flood.Flush(40000);
    EXPECT_EQ(floods, 1u);
}

// --- The link layer's datagrams, as the gate reads them --------------------------------------

std::vector<uint8_t> Header(uint16_t peer, bool sentTime) {
    const uint16_t field = static_cast<uint16_t>(peer | (sentTime ? ENET_PROTOCOL_HEADER_FLAG_SENT_TIME : 0));
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)};
    if (sentTime) bytes.insert(bytes.end(), {0x12, 0x34});
    bytes.insert(bytes.end(), 4, 0);  // the tag field
    return bytes;
}

template <typename Command>
void Append(std::vector<uint8_t>& bytes, const Command& command, size_t payload = 0) {
    const auto* p = reinterpret_cast<const uint8_t*>(&command);
    bytes.insert(bytes.end(), p, p + sizeof command);
    bytes.insert(bytes.end(), payload, 0xAB);
}

ENetProtocolSendFragment Fragment(uint32_t total, uint16_t length) {
    ENetProtocolSendFragment f{};
    f.header.command = ENET_PROTOCOL_COMMAND_SEND_FRAGMENT | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE};
    f.dataLength = ENET_HOST_TO_NET_16(length);
    f.totalLength = ENET_HOST_TO_NET_32(total);
    return f;
}

TEST(LinkDatagram, TellsRequestsToOpenALinkAndTheLargestMessageAFragmentAnnounces) {
    ENetProtocolConnect connect{};
    connect.header.command = ENET_PROTOCOL_COMMAND_CONNECT | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE};
    connect.connectID = 0xCAFEF00D;
    connect.data = ENET_HOST_TO_NET_32(0x01020304);
    std::vector<uint8_t> request = Header(ENET_PROTOCOL_MAXIMUM_PEER_ID, true);
    Append(request, connect);
    link::Datagram read = link::Read(request.data(), request.size());
    EXPECT_EQ(read.kind, link::Datagram::Kind::kConnect);
    EXPECT_EQ(read.connectId, 0xCAFEF00Du);
    EXPECT_EQ(read.connectData, 0x01020304u);
    EXPECT_EQ(link::Read(request.data(), request.size() - 1).kind, link::Datagram::Kind::kUnreadable);

    ENetProtocolPing ping{};
    ping.header.command = ENET_PROTOCOL_COMMAND_PING;
    std::vector<uint8_t> traffic = Header(5, false);
    Append(traffic, ping);
    Append(traffic, Fragment(30u << 20, 100), 100);
    Append(traffic, Fragment(2000, 10), 10);
    read = link::Read(traffic.data(), traffic.size());
    EXPECT_EQ(read.kind, link::Datagram::Kind::kPeer);
    EXPECT_EQ(read.peerIndex, 5);
    EXPECT_EQ(read.largestAnnounced, 30u << 20);
    // A fragment whose bytes run past the datagram ends the walk, as it ends the layer's.
    std::vector<uint8_t> cut = Header(5, false);
    Append(cut, Fragment(30u << 20, 500), 100);
    EXPECT_EQ(link::Read(cut.data(), cut.size()).largestAnnounced, 0u);
    const uint8_t compressed[] = {0x40, 0x05, 0, 0, 0, 0};
    EXPECT_EQ(link::Read(compressed, sizeof compressed).kind, link::Datagram::Kind::kUnreadable);
}

// --- Strangers against a peer -----------------------------------------------------------------

bool IsCookie(const std::vector<uint8_t>& bytes) {
    offline::Cookie cookie;
    return offline::ParseCookie(bytes.data(), bytes.size(), cookie);
}

TEST(Strangers, TheHelloPassesBeforeALinkIsMadeAndAJoinLogsNothing) {
    testsupport::LogCapture log;
    TestPeer server;
    RawSocket source("127.0.0.5");
    const std::optional<offline::Cookie> cookie = source.AskCookie(server.Port(), 0x11223344);
    ASSERT_TRUE(cookie);
    EXPECT_EQ(cookie->server, server.peer.GetMyGUID());
    EXPECT_LT(offline::kCookieSize, LinkRequest(0).size());
    // A request with the cookie but no proof before it opens nothing.
    source.SendTo(server.Port(), LinkRequest(0x55667788, cookie->cookie));
    EXPECT_TRUE(source.Receive(200ms).empty());
    // A proof with another's cookie gets no verdict; with its own, it passes.
    offline::Cookie forged = *cookie;
    forged.cookie ^= 1;
    EXPECT_FALSE(source.Prove(server.Port(), ProofFor(forged, "", 0x99), 200ms));
    const std::optional<hello::Verdict> verdict = source.Prove(server.Port(), ProofFor(*cookie, "", 0x99));
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->refusal, 0);
    EXPECT_EQ(verdict->clientAsSeen.ToString(false), "127.0.0.5");
    EXPECT_EQ(verdict->clientAsSeen.GetPort(), source.Port());
    EXPECT_LT(hello::kVerdictSize, hello::kProofMessageSize);
    // Now the request opens the link: the layer answers as the link.
    source.SendTo(server.Port(), LinkRequest(0x55667788, cookie->cookie));
    const std::vector<uint8_t> link = source.Receive();
    ASSERT_FALSE(link.empty());
    EXPECT_FALSE(IsCookie(link));
    // A join's requests are nothing an admin needs to read about.
    EXPECT_FALSE(log.Contains("without their cookie"));
    server.Drain();
    EXPECT_TRUE(server.log.empty());  // never acknowledged: the link never came up
}

TEST(Strangers, AClientFiftyMillisecondsAwayGetsInWhileMoreForgedSourcesThanATableHoldsFloodRequests) {
    testsupport::LogCapture log;
    TestPeer server;
    // 1,100 sources at ten requests a second each: every one is answered, none is remembered.
    ForgedLinkRequests flood("127.0.2.1", 1100, server.Port(), 11000);
    ASSERT_TRUE(Eventually([&] { return flood.Sent() > 3000; }));
    RawSocket honest("127.0.9.1");
    EXPECT_TRUE(honest.AskCookie(server.Port(), 42));
    DelayRelay far(server.Port(), 25ms);
    TestPeer client;
    ASSERT_EQ(client.ConnectTo(far.Port()), CONNECTION_ATTEMPT_STARTED);
    EXPECT_TRUE(client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
    EXPECT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION));
    // No forged request got as far as a record; the flood makes a line a window at most.
    EXPECT_FALSE(log.Contains("unanswered links"));
    EXPECT_LE(log.Count("link request(s) without their cookie"), 2u);
}

TEST(Strangers, AFloodForgedFromAnAddressCostsThatAddressNoAnswer) {
    struct Case {
        const char* what;
        std::vector<uint8_t> (*question)(uint32_t n);
    };
    const Case cases[] = {
        {"link requests without their cookie", [](uint32_t n) { return LinkRequest(0x1000 + n); }},
        {"pings",
         [](uint32_t) {
             offline::Ping ping;
             ping.wantsResponse = true;
             return offline::WritePing(ping);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPeer server;
        // About 2,800 a second from the victim's own address (another port).
        RawSocket forger("127.0.0.8");
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> asked{0};
        std::thread flood([&] {
            for (uint32_t n = 0; !stop; ++n) {
                for (int burst = 0; burst < 3; ++burst) forger.SendTo(server.Port(), c.question(n));
                asked += 3;
                std::this_thread::sleep_for(1ms);
            }
        });
        ASSERT_TRUE(Eventually([&] { return asked > 1000; }));
        // The victim joins, and asks what it asks twenty times a second.
        TestPeer victim(8, 16, "127.0.0.8");
        EXPECT_TRUE(Connect(victim, server));
        int answered = 0;
        for (uint32_t n = 0; n < 20; ++n) {
            ASSERT_TRUE(victim.peer.Ping("127.0.0.1", server.Port(), false));
            answered += victim.WaitFor(ID_UNCONNECTED_PONG, nullptr, 1s);
            std::this_thread::sleep_for(50ms);
        }
        stop = true;
        flood.join();
        EXPECT_GE(answered, 19);
    }
}

TEST(Strangers, PingsFromAThousandAddressesLeaveAnHonestPingerItsPongsEachNoLargerThanItsPing) {
    testsupport::LogCapture log;
    TestPeer server;
    const std::string response(kMaxOfflinePingResponse, 'r');
    server.peer.SetOfflinePingResponse(response.data(), static_cast<unsigned>(response.size()));
    offline::Ping ping;
    ping.wantsResponse = true;
    const std::vector<uint8_t> padded = offline::WritePing(ping);
    // One that asks for the response without the room for it gets the pong alone.
    const std::vector<uint8_t> unpadded(padded.begin(), padded.begin() + offline::kPingMinimumSize + 1);
    RawSocket asker("127.0.0.6");
    asker.SendTo(server.Port(), unpadded);
    EXPECT_EQ(asker.Receive().size(), offline::kPongHeaderSize);

    // 1,100 sources pinging five times a second each.
    std::vector<std::unique_ptr<RawSocket>> sources;
    AllowDescriptors(4096);
    for (const std::string& address : LoopbackSources("127.0.3.1", 1100))
        sources.push_back(std::make_unique<RawSocket>(address.c_str()));
    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread flood([&] {
        while (!stop) {
            for (const auto& source : sources) source->SendTo(server.Port(), padded);
            std::this_thread::sleep_for(200ms);
        }
    });
    // An honest pinger faster than a share used to allow: twenty a second.
    RawSocket pinger("127.0.9.2");
    int answered = 0;
    for (int n = 0; n < 40; ++n) {
        pinger.SendTo(server.Port(), padded);
        const std::vector<uint8_t> pong = pinger.Receive(1s);
        answered += !pong.empty();
        EXPECT_EQ(pong.size(), offline::kPongHeaderSize + response.size());
        std::this_thread::sleep_for(50ms);
    }
    stop = true;
    flood.join();
    EXPECT_GE(answered, 38);
    // The flood's sources were answered too, each pong no larger than its ping (a sample of them).
    for (size_t i = 0; i < sources.size(); i += 11) {
        size_t pongs = 0;
        for (std::vector<uint8_t> pong; !(pong = sources[i]->Receive(0ms)).empty(); ++pongs)
            EXPECT_LE(pong.size(), padded.size());
        EXPECT_GT(pongs, 1u);
    }
    // The application hears of a bounded number of them; the flood makes a line a window.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t heard = 0;
    server.Drain();
    for (const Received& r : server.log) heard += r.id == ID_UNCONNECTED_PING;
    EXPECT_LE(heard, kPingsHeardPerSecond * (1 + seconds) + 1);
    EXPECT_LE(log.Count("unconnected ping(s) within"), 1u);
}

TEST(Strangers, OnlyAPongThatEchoesAPingOfOursIsHeard) {
    TestPeer peer;
    RawSocket other("127.0.0.7");
    // A pong nobody asked for.
    other.SendTo(peer.Port(), offline::WritePong(12345, RakNetGUID(5), "listing"));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(peer.Saw(ID_UNCONNECTED_PONG));
    // The answer to our ping, echoing its time.
    ASSERT_TRUE(peer.peer.Ping("127.0.0.7", other.Port(), false));
    offline::Ping ping;
    offline::Pong unused;
    ASSERT_TRUE(other.ReceiveOne([&](const std::vector<uint8_t>& b) {
        return offline::Parse(b.data(), b.size(), ping, unused) == offline::Kind::kPing;
    }));
    other.SendTo(peer.Port(), offline::WritePong(ping.time, RakNetGUID(5), "listing"));
    Received pong;
    ASSERT_TRUE(peer.WaitFor(ID_UNCONNECTED_PONG, &pong));
    EXPECT_EQ(pong.guid, RakNetGUID(5));
    EXPECT_EQ(pong.bytes.size(), 1 + 8 + std::string("listing").size());
}

TEST(Strangers, ADistantClientGetsInWhileAddressesTheSenderOwnsHoldWhatTheyCan) {
    std::vector<std::string> besideTheClient = LoopbackSources("127.0.0.2", 8);
    const std::vector<std::string> twentyBlocks = BlockSources(30, 20);
    std::vector<std::string> fourEach;
    for (const std::string& s : twentyBlocks) fourEach.insert(fourEach.end(), 4, s);
    besideTheClient.insert(besideTheClient.end(), fourEach.begin(), fourEach.end());
    std::vector<std::string> elevenEach;
    for (const std::string& s : BlockSources(60, 100)) elevenEach.insert(elevenEach.end(), 11, s);
    using Hold = OwnedSourceRequests::Hold;
    struct Case {
        const char* what;
        std::function<std::unique_ptr<SourceSockets>(unsigned short port)> flood;
        std::chrono::milliseconds oneWay = 25ms;  // the client's round trip is twice that
    };
    const Case cases[] = {
        {"a hundred blocks each asking with its cookie",
         [](unsigned short port) {
             return std::make_unique<OwnedSourceRequests>(BlockSources(200, 100), 1, port, 1000, Hold::kNothing);
         }},
        {"1,100 sockets of a hundred blocks each holding a link on its way up",
         [&](unsigned short port) {
             return std::make_unique<OwnedSourceRequests>(elevenEach, 1, port, 2200, Hold::kLinks);
         }},
        {"1,100 addresses each holding the record of its proof",
         [](unsigned short port) {
             return std::make_unique<OwnedSourceRequests>(LoopbackSources("127.0.20.1", 1100), 1, port, 2200,
                                                     Hold::kRecords);
         }},
        {"eight addresses of the client's block beside twenty blocks of four sockets",
         [&](unsigned short port) {
             return std::make_unique<OwnedSourceRequests>(besideTheClient, 1, port, 400, Hold::kLinks);
         }},
#if !defined(__SANITIZE_THREAD__)
        // Every source holds one link: each arrival ties. A link on its way up must outlive a
        // round trip of 200 ms however fast the others come. (Under the thread sanitizer neither
        // side keeps up with ten thousand attempts a second: there the other cases check the
        // threads, and this shape is left to the other builds.)
        {"a thousand blocks each proving itself anew every 100 ms, the client 200 ms away",
         [](unsigned short port) {
             return std::make_unique<OwnedSourceRequests>(BlockSources(1000, 1000), 1, port, 10000, Hold::kLinks);
         },
         100ms},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPeer server;
        const std::unique_ptr<SourceSockets> flood = c.flood(server.Port());
        ASSERT_TRUE(Eventually([&] { return flood->Sent() > 1200; }));
        DelayRelay far(server.Port(), c.oneWay);
        TestPeer client;
        ASSERT_EQ(client.ConnectTo(far.Port()), CONNECTION_ATTEMPT_STARTED);
        EXPECT_TRUE(client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
        EXPECT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION));
    }
}

TEST(Strangers, ANewAttemptFromTheAddressAndPortOfAPendingLinkGetsInAtOnce) {
    TestPeer server;
    unsigned short port = 0;
    {
        // An attempt that proves itself and asks for its link, and never answers the link layer.
        RawSocket abandoned("127.0.0.9");
        port = abandoned.Port();
        const std::optional<offline::Cookie> cookie = abandoned.AskCookie(server.Port(), 1);
        ASSERT_TRUE(cookie);
        ASSERT_TRUE(abandoned.Prove(server.Port(), ProofFor(*cookie, "", 0x42)));
        abandoned.SendTo(server.Port(), LinkRequest(2, cookie->cookie));
        ASSERT_FALSE(abandoned.Receive().empty());
    }
    // The same address and port try again, with one attempt of a second: well within the 2 s the
    // pending link would otherwise hold its place.
    TestPeer again(8, 16, "127.0.0.9", port);
    ASSERT_EQ(again.peer.Connect("127.0.0.1", server.Port(), nullptr, 0, nullptr, 0, 1, 1000),
              CONNECTION_ATTEMPT_STARTED);
    EXPECT_TRUE(again.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
    EXPECT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION));
}

TEST(Strangers, ALinkThatNeverComesUpEndsAtItsDeadlineWhateverTheTimeout) {
    TestPeer server;
    server.peer.SetTimeoutTime(60000, UNASSIGNED_SYSTEM_ADDRESS);
    testsupport::LogCapture log;
    RawSocket raw("127.0.0.3");
    const std::optional<offline::Cookie> cookie = raw.AskCookie(server.Port(), 1);
    ASSERT_TRUE(cookie);
    ASSERT_TRUE(raw.Prove(server.Port(), ProofFor(*cookie, "", 0x43)));
    raw.SendTo(server.Port(), LinkRequest(2, cookie->cookie));
    EXPECT_TRUE(Eventually([&] { return log.Contains("Dropped 1 unanswered links from 127.0.0.3"); },
                           std::chrono::milliseconds(kChallengeDeadlineMs) + kWait));
    server.Drain();
    EXPECT_TRUE(server.log.empty());
}

TEST(Strangers, ASourceThatKeepsGuessingIsRefusedUncheckedWhileOthersGetIn) {
    testsupport::LogCapture log;
    TestPeer server;
    server.peer.SetIncomingPassword("pw", 2);
    // Each guess from a socket of its own on one address.
    // The reason of the refusal.
    const auto guess = [&](const std::string& password) -> MessageID {
        TestPeer guesser(8, 16, "127.0.0.4");
        if (guesser.ConnectTo(server, password) != CONNECTION_ATTEMPT_STARTED) return 0;
        if (!Eventually([&] {
                guesser.Drain();
                return !guesser.log.empty();
            }))
            return 0;
        return guesser.log.front().id;
    };
    for (uint32_t i = 0; i <= kWrongPasswordsPerMinute; ++i)
        ASSERT_EQ(guess("guess" + std::to_string(i)), ID_INVALID_PASSWORD);
    // Throttled: even the right password is not checked for the rest of the minute, and the
    // refusal says that it is the address, not the password.
    EXPECT_EQ(guess("pw"), ID_IP_RECENTLY_CONNECTED);
    TestPeer client;
    EXPECT_TRUE(Connect(client, server, "pw"));
    EXPECT_EQ(log.Count("Refused 1 wrong password(s) from 127.0.0.4"), 1u);
    EXPECT_EQ(log.Count("wrong password(s) from 127.0.0.4"), 1u);
}

TEST(Strangers, AMessageOverTheBudgetClosesItsConnectionBeforeAnyOfItIsKept) {
    testsupport::LogCapture log;
    TestPeer server, client;
    server.peer.SetMaximumIncomingMessageSize(64 * 1024);
    ASSERT_TRUE(Connect(client, server));
    const RakNetGUID to = server.peer.GetMyGUID();
    std::vector<char> fits(60 * 1024, 'a'), over(1024 * 1024, 'b');
    fits[0] = over[0] = static_cast<char>(ID_USER_PACKET_ENUM);
    client.peer.Send(fits.data(), static_cast<int>(fits.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
    client.peer.Send(over.data(), static_cast<int>(over.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
    Received whole, notice;
    ASSERT_TRUE(server.WaitFor(ID_USER_PACKET_ENUM, &whole));
    EXPECT_EQ(whole.bytes.size(), fits.size());
    ASSERT_TRUE(server.WaitFor(ID_INCOMPATIBLE_PROTOCOL_VERSION, &notice));
    EXPECT_TRUE(notice.closed);
    EXPECT_TRUE(client.WaitFor(ID_INCOMPATIBLE_PROTOCOL_VERSION));
    EXPECT_FALSE(server.Saw(ID_USER_PACKET_ENUM));
    EXPECT_EQ(log.Count("over the size budget from 127.0.0.1"), 1u);
}

TEST(Strangers, IdentifiersOfTheTransportNeverComeFromAPeer) {
    testsupport::LogCapture log;
    TestPeer server, client;
    ASSERT_TRUE(Connect(client, server));
    const RakNetGUID to = server.peer.GetMyGUID();
    const std::vector<std::vector<char>> forged = {
        {ID_DISCONNECTION_NOTIFICATION},
        {ID_CONNECTION_LOST},
        {ID_NEW_INCOMING_CONNECTION},
        {ID_INVALID_PASSWORD},
        {ID_UNCONNECTED_PONG, 0, 0, 0, 0, 0, 0, 0, 0},
        {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 0, ID_CONNECTION_LOST},
    };
    for (const std::vector<char>& bytes : forged)
        client.peer.Send(bytes.data(), static_cast<int>(bytes.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
    const char own[] = {static_cast<char>(ID_USER_PACKET_ENUM), 'x'};
    client.peer.Send(own, 2, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
    ASSERT_TRUE(server.WaitFor(ID_USER_PACKET_ENUM));
    EXPECT_TRUE(server.log.empty());
    EXPECT_EQ(log.Count("identifiers of the transport from 127.0.0.1"), 1u);

    // A closing peer's notice may give a reason of the application, never an event of this side.
    client.peer.CloseConnectionWithReason(to, ID_NEW_INCOMING_CONNECTION, true);
    Received notice;
    ASSERT_TRUE(server.WaitFor(ID_DISCONNECTION_NOTIFICATION, &notice));
    EXPECT_TRUE(notice.closed);
    EXPECT_FALSE(notice.local);
}

TEST(Strangers, OversizedAndMalformedDatagramsCostALineAtMost) {
    testsupport::LogCapture log;
    TestPeer server, sender;
    const std::vector<uint8_t> oversized(5000, 0x01);
    std::vector<uint8_t> cutPing(9 + 16 + 4, 0);
    cutPing[0] = ID_UNCONNECTED_PING;
    std::memcpy(cutPing.data() + 9, offline::kMarker, offline::kMarkerSize);
    RawSocket raw("127.0.0.1");
    for (int i = 0; i < 1000; ++i) {
        raw.SendTo(server.Port(), oversized);
        raw.SendTo(server.Port(), cutPing);
        if (i % 100 == 99) std::this_thread::sleep_for(2ms);  // within the socket's buffer
    }
    ASSERT_TRUE(Eventually([&] { return log.Contains("malformed datagram(s), the last from 127.0.0.1"); }));
    TestPeer client;
    EXPECT_TRUE(Connect(client, server));
    EXPECT_EQ(log.Count("malformed datagram(s)"), 1u);
    EXPECT_FALSE(log.Contains("Network service failed"));
}

TEST(Strangers, ALivePeerIsHeardFromWithinASecond) {
    TestPeer server, client;
    ASSERT_TRUE(Connect(client, server));
    std::this_thread::sleep_for(700ms);
    EXPECT_LT(server.peer.GetTimeSinceLastHeard(client.peer.GetMyGUID()), 1000u);
    EXPECT_EQ(server.peer.GetTimeSinceLastHeard(RakNetGUID(77)), UINT32_MAX);
}

}  // namespace
