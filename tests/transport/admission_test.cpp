// How the accepting peer treats strangers: a request to open a link counts only with the cookie
// its source was sent, unanswered links are few per source and short-lived, wrong passwords are
// throttled per source (and the source told so), pings are answered within a budget and never
// by more bytes than they had, a message over the budget closes its connection before any of it
// is kept, identifiers of the transport never come from a peer, and every refusal is logged once
// per source and window, or once per window for all sources when a single datagram causes it. A
// full table of strangers makes room from the source (address, and address block) holding the
// most, and answers to strangers come within a share per address before a budget for all. A
// well-behaved client gets in throughout. Other loopback addresses (127.0.0.2, ...) stand for
// other sources.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "delay_relay.h"
#include "peer_harness.h"
#include "support/test_support.h"
#include "transport/fairshare.h"
#include "transport/linkcookies.h"
#include "transport/linkdatagram.h"
#include "transport/offlinemessages.h"
#include "transport/passwordthrottle.h"
#include "transport/pendinglinks.h"
#include "transport/sourcebudget.h"
#include "unanswered_links.h"

using namespace peertest;
using namespace RakNet;

namespace {

// --- The tables ----------------------------------------------------------------------------

PendingLink Link(uint32_t source, uint16_t port, uint32_t id = 1) {
    PendingLink link;
    link.linkHost = source;
    link.linkPort = port;
    link.connectId = id;
    link.source = source;
    return link;
}

TEST(PendingLinks, ASourceHoldsFourAndTheTableSixtyFourTheSourceHoldingTheMostGivingWay) {
    PendingLinks table;
    std::optional<PendingLink> evicted;
    for (uint16_t port = 1; port <= kMaxPendingLinksPerSource; ++port)
        EXPECT_EQ(table.Admit(Link(7, port), 1000, evicted), PendingLinks::Admission::kAdmitted);
    EXPECT_EQ(table.Admit(Link(7, 99), 1000, evicted), PendingLinks::Admission::kSourceFull);
    // The link layer repeating a request is no new link; another request with the same cookie
    // (address and port) is, and waits until the first has left.
    EXPECT_EQ(table.Admit(Link(7, 2), 1001, evicted), PendingLinks::Admission::kKnown);
    EXPECT_EQ(table.Admit(Link(7, 2, 2), 1001, evicted), PendingLinks::Admission::kCookieInUse);
    EXPECT_EQ(table.CountFrom(7), kMaxPendingLinksPerSource);

    for (uint32_t source = 100; table.Count() < kMaxPendingLinks; ++source)
        ASSERT_EQ(table.Admit(Link(source, 1), 1002, evicted), PendingLinks::Admission::kAdmitted);
    EXPECT_FALSE(evicted);
    EXPECT_EQ(table.Admit(Link(5000, 1), 1003, evicted), PendingLinks::Admission::kAdmitted);
    ASSERT_TRUE(evicted);
    EXPECT_TRUE(evicted->Is(7, 1, 1));
    EXPECT_EQ(table.Count(), kMaxPendingLinks);
    EXPECT_EQ(table.CountFrom(7), kMaxPendingLinksPerSource - 1);

    // Deadlines count from each request; a removed link is gone.
    EXPECT_TRUE(table.Remove(7, 2, 1));
    EXPECT_FALSE(table.Remove(7, 2, 1));
    EXPECT_TRUE(table.TakeExpired(1000 + kChallengeDeadlineMs - 1).empty());
    EXPECT_EQ(table.TakeExpired(1000 + kChallengeDeadlineMs).size(), 2u);
    EXPECT_EQ(*table.NextDeadline(), 1002 + kChallengeDeadlineMs);
}

// Address a.b.c.d in network byte order, as the peer keeps it.
uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return htonl((a << 24) | (b << 16) | (c << 8) | d); }

TEST(PendingLinks, AClientKeepsItsPlaceInATableOthersKeepFull) {
    // The attacker's sources in turn, each request from a port of its own (its own cookie).
    struct Case {
        const char* what;
        uint32_t sources;
        uint32_t (*source)(uint32_t i);
    };
    const Case cases[] = {
        {"two hundred and fifty addresses of one block", 250, [](uint32_t i) { return Ip(10, 0, 4, 1 + i); }},
        {"twenty blocks of twelve addresses", 240, [](uint32_t i) { return Ip(10, 1, i % 20, 1 + i / 20); }},
        {"seventeen addresses of their own blocks", 17, [](uint32_t i) { return Ip(10, 2 + i, 0, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PendingLinks table;
        std::optional<PendingLink> evicted;
        uint16_t port = 1;
        std::deque<PendingLink> admitted;  // the attacker's, oldest first
        const auto attack = [&](uint32_t i, Time now) {
            PendingLink link = Link(c.source(i % c.sources), port++);
            const PendingLinks::Admission admission = table.Admit(link, now, evicted);
            // What was full is refused; what was admitted took the place of an attacker.
            if (admission != PendingLinks::Admission::kAdmitted) return;
            admitted.push_back(link);
            if (evicted) {
                EXPECT_NE(evicted->source, Ip(10, 9, 9, 9));
            }
        };
        uint32_t i = 0;
        for (; table.Count() < kMaxPendingLinks; ++i) attack(i, 1000);
        PendingLink client = Link(Ip(10, 9, 9, 9), 5000);
        ASSERT_EQ(table.Admit(client, 1001, evicted), PendingLinks::Admission::kAdmitted);
        ASSERT_TRUE(evicted);
        // Links of the attacker leave (drops, hello failures) and come again, far more than the table holds.
        for (uint32_t n = 0; n < 1000; ++n, ++i) {
            if (n % 8 == 0) {
                // The attacker's oldest link still there leaves.
                while (!admitted.empty() && !table.Remove(admitted.front().linkHost, admitted.front().linkPort, 1))
                    admitted.pop_front();
                if (!admitted.empty()) admitted.pop_front();
            }
            attack(i, 1002);
        }
        EXPECT_TRUE(table.Find(client.linkHost, client.linkPort, client.connectId));
        EXPECT_LE(table.Count(), kMaxPendingLinks);
    }
}

TEST(FairShare, TheBlockThenTheAddressHoldingTheMostGivesWayTheNewcomerOnATie) {
    struct Case {
        const char* what;
        std::vector<uint32_t> holders;
        uint32_t newcomer;
        uint32_t givesWay;
    };
    const uint32_t a = Ip(10, 0, 4, 1), b = Ip(10, 0, 4, 2), c = Ip(10, 0, 5, 1), d = Ip(10, 0, 6, 1);
    const Case cases[] = {
        {"a block of many addresses outweighs one address", {a, b, a, b, c, c, c}, d, a},
        {"the newcomer's block holds the most", {a, b, c}, b, b},
        {"a tie: the newcomer gives way", {a, c}, d, d},
        {"within the newcomer's block, an address holding more", {a, a, a, c, c, c}, b, a},
    };
    for (const Case& k : cases) EXPECT_EQ(SourceToGiveWay(k.holders, k.newcomer), k.givesWay) << k.what;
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
    const uint32_t cookie = cookies.Make(0x0100007F, 4000, made);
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
    // Another peer's secret makes other cookies.
    EXPECT_FALSE(LinkCookies().Check(0x0100007F, 4000, cookie, made));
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

TEST(SourceBudget, AnAddressOverItsShareTakesNothingFromTheOthers) {
    SourceBudget budget(10, 4, 2, 3);
    const auto takes = [&](uint32_t source, Time now, int times) {
        int taken = 0;
        for (int i = 0; i < times; ++i) taken += budget.Take(source, now);
        return taken;
    };
    EXPECT_EQ(takes(1, 1000, 100), 4);  // its share at once, and no more
    EXPECT_EQ(takes(2, 1000, 100), 4);
    // The budget of all (ten at once, then ten a second) is nearly spent: a third source gets
    // what is left, and the answers it was refused cost its share nothing.
    EXPECT_EQ(takes(3, 1000, 100), 2);
    EXPECT_EQ(takes(3, 1100, 100), 1);
    EXPECT_EQ(takes(1, 1100, 100), 0);
    EXPECT_EQ(takes(1, 1500, 100), 1);  // a share refills at two a second
    // The table (three sources) is full of sources still busy: a fourth is not answered until
    // they are forgotten, their shares filled up again.
    EXPECT_EQ(takes(4, 1500, 1), 0);
    EXPECT_EQ(takes(4, 4000, 1), 1);
}

// --- The link layer's datagrams, as the gate reads them --------------------------------------

std::vector<uint8_t> Header(uint16_t peer, bool sentTime) {
    const uint16_t field = static_cast<uint16_t>(peer | (sentTime ? ENET_PROTOCOL_HEADER_FLAG_SENT_TIME : 0));
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)};
    if (sentTime) bytes.insert(bytes.end(), {0x12, 0x34});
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

// A UDP socket of the test on a loopback address of its own, with bounded reads.
class RawSocket {
public:
    explicit RawSocket(const char* source) {
        mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        EXPECT_EQ(::bind(mFd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    }
    ~RawSocket() { ::close(mFd); }
    void SendTo(unsigned short port, const std::vector<uint8_t>& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next datagram, waiting up to the limit; empty when none came.
    std::vector<uint8_t> Receive(std::chrono::milliseconds limit = kWait) const {
        pollfd ready{mFd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return {};
        std::vector<uint8_t> bytes(65536);
        const ssize_t got = ::recv(mFd, bytes.data(), bytes.size(), 0);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }

private:
    int mFd = -1;
};

TEST(Strangers, ARequestWithoutItsCookieGetsTheCookieAloneInFewerBytes) {
    testsupport::LogCapture log;
    TestPeer server;
    RawSocket source("127.0.0.5");
    const std::vector<uint8_t> request = LinkRequest(0x11223344);
    source.SendTo(server.Port(), request);
    const std::vector<uint8_t> answer = source.Receive();
    offline::Cookie cookie;
    ASSERT_TRUE(offline::ParseCookie(answer.data(), answer.size(), cookie));
    EXPECT_EQ(cookie.connectId, 0x11223344u);
    EXPECT_LT(answer.size(), request.size());

    // A wrong cookie is no cookie; the right one opens the link (the layer answers as the link).
    source.SendTo(server.Port(), LinkRequest(0x55667788, cookie.cookie ^ 1));
    const std::vector<uint8_t> again = source.Receive();
    offline::Cookie second;
    ASSERT_TRUE(offline::ParseCookie(again.data(), again.size(), second));
    EXPECT_EQ(second.cookie, cookie.cookie);
    source.SendTo(server.Port(), LinkRequest(0x55667788, cookie.cookie));
    const std::vector<uint8_t> link = source.Receive();
    ASSERT_FALSE(link.empty());
    EXPECT_FALSE(offline::ParseCookie(link.data(), link.size(), second));
    EXPECT_EQ(log.Count("link request(s) without their cookie, the last from 127.0.0.5"), 1u);
}

TEST(Strangers, AClientFiftyMillisecondsAwayGetsInWhileForgedSourcesFloodLinkRequests) {
    testsupport::LogCapture log;
    TestPeer server;
    ForgedLinkRequests flood("127.0.2.1", 100, server.Port(), 1000);
    ASSERT_TRUE(Eventually([&] { return flood.Sent() > 300; }));
    DelayRelay far(server.Port(), 25ms);
    TestPeer client;
    ASSERT_EQ(client.ConnectTo(far.Port()), CONNECTION_ATTEMPT_STARTED);
    EXPECT_TRUE(client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
    EXPECT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION));
    // No forged request got as far as a link; all of them together make a line a window.
    EXPECT_FALSE(log.Contains("unanswered links"));
    EXPECT_GE(log.Count("link request(s) without their cookie"), 1u);
    EXPECT_LE(log.Count("link request(s) without their cookie"), 4u);
}

TEST(Strangers, AClientFiftyMillisecondsAwayGetsInWhileAddressesTheSenderOwnsKeepTheTableFull) {
    struct Case {
        const char* what;
        std::vector<std::string> sources;
    };
    std::vector<std::string> oneBlock, ownBlocks;
    for (int i = 0; i < 20; ++i) {
        oneBlock.push_back("127.0.4." + std::to_string(i + 1));
        ownBlocks.push_back("127.0." + std::to_string(10 + i) + ".1");
    }
    const Case cases[] = {{"twenty addresses of one block", oneBlock}, {"twenty addresses of their own blocks", ownBlocks}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPeer server;
        // About a thousand requests a second, each with its socket's cookie, four sockets an address.
        CookieCarryingRequests flood(c.sources, 4, server.Port(), 1000);
        ASSERT_TRUE(Eventually([&] { return flood.Sent() > static_cast<int>(2 * kMaxPendingLinks); }));
        DelayRelay far(server.Port(), 25ms);
        TestPeer client;
        ASSERT_EQ(client.ConnectTo(far.Port()), CONNECTION_ATTEMPT_STARTED);
        EXPECT_TRUE(client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
        EXPECT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION));
    }
}

// A stranger asking what a single datagram may ask: a ping, or a request to open a link without its cookie.
TEST(Strangers, AnAddressAskingEvenlyAndFastGetsItsShareAndOthersStillTheirAnswers) {
    struct Case {
        const char* what;
        std::vector<uint8_t> (*question)(uint32_t n);
        bool (*isAnswer)(const std::vector<uint8_t>& bytes);
        uint32_t shareBurst;
        uint32_t sharePerSecond;
    };
    const Case cases[] = {
        {"pings",
         [](uint32_t) {
             offline::Ping ping;
             return offline::WritePing(ping);
         },
         [](const std::vector<uint8_t>& bytes) { return !bytes.empty() && bytes[0] == ID_UNCONNECTED_PONG; },
         kPongShareBurst, kPongSharePerSecond},
        {"link requests without their cookie", [](uint32_t n) { return LinkRequest(0x1000 + n); },
         [](const std::vector<uint8_t>& bytes) {
             offline::Cookie cookie;
             return offline::ParseCookie(bytes.data(), bytes.size(), cookie);
         },
         kCookieShareBurst, kCookieSharePerSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPeer server;
        RawSocket flooder("127.0.0.7"), honest("127.0.0.8");
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> asked{0};
        const auto start = std::chrono::steady_clock::now();
        std::thread flood([&] {
            // Evenly spaced, a thousand a second: four times the budget of all for pings.
            for (uint32_t n = 0; !stop; ++n) {
                flooder.SendTo(server.Port(), c.question(n));
                ++asked;
                std::this_thread::sleep_for(1ms);
            }
        });
        ASSERT_TRUE(Eventually([&] { return asked > 300; }));
        int answered = 0;
        for (uint32_t n = 0; n < 10; ++n) {
            honest.SendTo(server.Port(), c.question(100000 + n));
            answered += c.isAnswer(honest.Receive(2s));
            std::this_thread::sleep_for(50ms);
        }
        stop = true;
        flood.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(answered, 9);
        int flooderAnswered = 0;
        for (std::vector<uint8_t> bytes; !(bytes = flooder.Receive(100ms)).empty();) flooderAnswered += c.isAnswer(bytes);
        EXPECT_GT(flooderAnswered, 0);
        EXPECT_LE(flooderAnswered, c.shareBurst + c.sharePerSecond * seconds + 1);
    }
}

TEST(Strangers, PingsFromAThousandAddressesGetPongsWithinTheBudgetEachNoLargerThanItsPing) {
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

    std::vector<std::unique_ptr<RawSocket>> sources;
    for (uint32_t i = 0; i < 1000; ++i) {
        in_addr address{};
        address.s_addr = htonl(((127u << 24) | (3u << 16)) + i + 1);
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        sources.push_back(std::make_unique<RawSocket>(text));
    }
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 3; ++round) {
        for (const auto& source : sources) source->SendTo(server.Port(), padded);
        std::this_thread::sleep_for(20ms);  // within the server's receiving buffer
    }
    std::this_thread::sleep_for(300ms);
    size_t pongs = 0;
    for (const auto& source : sources) {
        for (std::vector<uint8_t> pong; !(pong = source->Receive(0ms)).empty(); ++pongs)
            EXPECT_LE(pong.size(), padded.size());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(pongs, 0u);
    EXPECT_LE(pongs, kPongsPerSecond * (1 + seconds) + 1);
    // The application hears of the pings that were answered alone, and nothing is logged per ping.
    size_t heard = 0;
    server.Drain();
    for (const Received& r : server.log) heard += r.id == ID_UNCONNECTED_PING;
    EXPECT_EQ(heard, pongs + 1);
    EXPECT_LE(log.Count("unconnected ping(s) over the budget"), 2u);
}

TEST(Strangers, SixHundredUnansweredLinksFromOneSourceLeaveRoomForAWellBehavedClient) {
    testsupport::LogCapture log;
    TestPeer server;
    {
        UnansweredLinks flood("127.0.0.2", server.Port(), 600);
        ASSERT_TRUE(Eventually([&] { return log.Contains("unanswered links from 127.0.0.2"); }));
        TestPeer client;
        EXPECT_TRUE(Connect(client, server));
        // Only a source's share ever got a link.
        EXPECT_LE(flood.Opened(), static_cast<int>(kMaxPendingLinksPerSource));
    }
    EXPECT_EQ(log.Count("unanswered links from 127.0.0.2"), 1u);
    server.Drain();
    for (const Received& r : server.log) EXPECT_NE(r.address.ToString(false), "127.0.0.2");
}

TEST(Strangers, UnansweredLinksFromManySourcesAtAPacedRateLeaveRoomForAWellBehavedClient) {
    TestPeer server;
    std::vector<std::unique_ptr<UnansweredLinks>> floods;
    for (int i = 0; i < 100; ++i) {
        const std::string source = "127.0.1." + std::to_string(i + 1);
        floods.push_back(std::make_unique<UnansweredLinks>(source.c_str(), server.Port(), 6, 20));
    }
    // Well past the table's size in requests, and each has a deadline far longer than that.
    std::this_thread::sleep_for(200ms);
    TestPeer client;
    EXPECT_TRUE(Connect(client, server));
}

TEST(Strangers, AnUnansweredLinkEndsAtTheChallengeDeadlineWhateverTheTimeout) {
    TestPeer server;
    server.peer.SetTimeoutTime(60000, UNASSIGNED_SYSTEM_ADDRESS);
    UnansweredLinks one("127.0.0.3", server.Port(), 1);
    ASSERT_TRUE(Eventually([&] { return one.Opened() == 1; }));
    testsupport::LogCapture log;
    EXPECT_TRUE(Eventually([&] { return log.Contains("Dropped 1 unanswered links from 127.0.0.3"); },
                           std::chrono::milliseconds(kChallengeDeadlineMs) + kWait));
}

TEST(Strangers, ASourceThatKeepsGuessingIsRefusedUncheckedWhileOthersGetIn) {
    testsupport::LogCapture log;
    TestPeer server;
    server.peer.SetIncomingPassword("pw", 2);
    // Each guess from a socket of its own on one address (a reused socket could take a late
    // refusal of its previous link for its new one).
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
    const std::vector<char> oversized(5000, 0x01);
    std::vector<char> cutPing(9 + 16 + 4, 0);
    cutPing[0] = ID_UNCONNECTED_PING;
    std::memcpy(cutPing.data() + 9, offline::kMarker, offline::kMarkerSize);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 1000; ++i) {
        ::sendto(fd, oversized.data(), oversized.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::sendto(fd, cutPing.data(), cutPing.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (i % 100 == 99) std::this_thread::sleep_for(2ms);  // within the socket's buffer
    }
    ::close(fd);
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
