/*
 * Runs real peers against each other over loopback and checks what the application gets back:
 * connection results, messages, counters and plug-in calls. A typical test starts TestPeers, joins
 * them with Connect, sends, and collects the outcome with WaitFor. WaitFor takes the first match
 * out of a peer's log and leaves the rest there, so later waits, Saw and direct looks at the log
 * depend on what earlier waits consumed. The peers work on their own threads, so an expected event
 * gets a long bound that ends early, while an absence is shown by a short wait that has to run
 * out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "delay_relay.h"
#include "peer_harness.h"
#include "transport/bitstream.h"
#include "transport/plugininterface.h"

using namespace peertest;
using namespace RakNet;

namespace {

// Sends the string's bytes as they stand, so the caller has to put the message identifier in the
// first one. The length comes from the string, so zero bytes inside it travel too. The result is
// that of Send, where 0 means that nothing was queued.
uint32_t SendText(TestPeer& from, const std::string& text, const AddressOrGUID& to, bool broadcast = false,
                  PacketReliability reliability = RELIABLE_ORDERED, char channel = 0,
                  PacketPriority priority = HIGH_PRIORITY) {
    return from.peer.Send(text.data(), static_cast<int>(text.size()), priority, reliability, channel, to, broadcast);
}

// The identifier byte stays at the front of the result, so a comparison with plain words has to
// skip it with substr(1).
std::string Text(const Received& r) { return std::string(r.bytes.begin(), r.bytes.end()); }

// The start of the identifiers left to applications. Tests that need to tell several kinds of
// message apart count up from it.
constexpr MessageID kUser = ID_USER_PACKET_ENUM;

// Uses ConnectTo and its own waits rather than Connect, because the two notices themselves are
// needed: their guid and address are compared with what each peer says of itself.
TEST(RakPeer, ConnectsAndBothSidesLearnEachOthersGuidAndAddress) {
    TestPeer server, client;
    ASSERT_EQ(client.ConnectTo(server), CONNECTION_ATTEMPT_STARTED);
    Received accepted, incoming;
    ASSERT_TRUE(client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED, &accepted));
    ASSERT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION, &incoming));
    EXPECT_EQ(accepted.guid, server.peer.GetMyGUID());
    EXPECT_EQ(incoming.guid, client.peer.GetMyGUID());
    EXPECT_EQ(accepted.address.ToString(), "127.0.0.1|" + std::to_string(server.Port()));
    EXPECT_EQ(incoming.address.ToString(), "127.0.0.1|" + std::to_string(client.Port()));
    // Each side's address as the other sees it.
    EXPECT_EQ(client.peer.GetExternalID(accepted.address), incoming.address);
    EXPECT_EQ(server.peer.GetExternalID(incoming.address), accepted.address);
    EXPECT_EQ(server.peer.GetSystemAddressFromGuid(client.peer.GetMyGUID()), incoming.address);
    EXPECT_EQ(server.peer.GetGuidFromSystemAddress(incoming.address), client.peer.GetMyGUID());
    // The refusal comes back as the return value, so there is no message to wait for.
    EXPECT_EQ(client.ConnectTo(server), ALREADY_CONNECTED_TO_ENDPOINT);

    SystemAddress list[4];
    // Goes in as the room in the list and comes out as the number of entries filled: 4 in, 1 out.
    unsigned short count = 4;
    ASSERT_TRUE(server.peer.GetConnectionList(list, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], incoming.address);
    EXPECT_EQ(server.peer.NumberOfConnections(), 1);
    // A round trip over loopback may measure as 0, so 0 counts as a real value; -1 is the answer
    // for a guid without a connection.
    EXPECT_GE(client.peer.GetLastPing(server.peer.GetMyGUID()), 0);
    EXPECT_GE(client.peer.GetAveragePing(accepted.address), 0);
    EXPECT_EQ(client.peer.GetLastPing(RakNetGUID(12345)), -1);
}

TEST(RakPeer, RefusesAttemptsWithTheReasonAndTellsTheApplicationNothing) {
    struct Case {
        const char* name;
        const char* serverPassword;
        const char* clientPassword;
        unsigned short maxIncoming;
        // The identifier the client has to receive. It also picks the outcome of the later checks,
        // since the acceptance is the one value that leaves a connection behind.
        MessageID expected;
    };
    // The passwords have to match in both directions: one offered to a server that has none is
    // refused just like a wrong or missing one.
    const Case cases[] = {
        {"wrong password", "secret", "guess", 8, ID_INVALID_PASSWORD},
        {"missing password", "secret", "", 8, ID_INVALID_PASSWORD},
        {"password nobody asked for", "", "extra", 8, ID_INVALID_PASSWORD},
        {"no incoming connections allowed", "", "", 0, ID_NO_FREE_INCOMING_CONNECTIONS},
        {"right password", "secret", "secret", 8, ID_CONNECTION_REQUEST_ACCEPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pair for each case, so no connection or log entry carries over from the case
        // before.
        TestPeer server(c.maxIncoming), client;
        server.peer.SetIncomingPassword(c.serverPassword, static_cast<int>(std::strlen(c.serverPassword)));
        ASSERT_EQ(client.ConnectTo(server, c.clientPassword), CONNECTION_ATTEMPT_STARTED);
        Received answer;
        ASSERT_TRUE(client.WaitFor(c.expected, &answer));
        // The answer is the bare identifier, so the reason for a refusal lies entirely in which
        // identifier it is.
        EXPECT_EQ(answer.bytes.size(), 1u);
        const bool accepted = c.expected == ID_CONNECTION_REQUEST_ACCEPTED;
        // An acceptance may take up to kWait, but a refusal is given 200 ms, because there the
        // wait has to run out to show that the server's application heard nothing.
        EXPECT_EQ(server.WaitFor(ID_NEW_INCOMING_CONNECTION, nullptr, accepted ? kWait : 200ms), accepted);
        EXPECT_EQ(client.peer.NumberOfConnections(), accepted ? 1 : 0);
    }
}

TEST(RakPeer, TheCapCountsAcceptedIncomingConnections) {
    // The server has room for one incoming connection, which the first client takes.
    TestPeer server(1), first, second;
    ASSERT_TRUE(Connect(first, server));
    ASSERT_EQ(second.ConnectTo(server), CONNECTION_ATTEMPT_STARTED);
    ASSERT_TRUE(second.WaitFor(ID_NO_FREE_INCOMING_CONNECTIONS));
    first.peer.CloseConnection(server.peer.GetMyGUID(), true);
    // The server has to have seen the first client leave before the second tries again; until then
    // the place may still count as taken and the attempt would be refused.
    ASSERT_TRUE(server.WaitFor(ID_DISCONNECTION_NOTIFICATION));
    EXPECT_TRUE(Connect(second, server));
}

TEST(RakPeer, AnAttemptNobodyAnswersFailsAtItsDeadline) {
    // A port where nobody listens any more.
    TestPeer listener;
    // Started while the listener still holds its port: a client started after the shutdown takes
    // any free port and could be given the very one that is meant to stay silent.
    TestPeer client;
    const unsigned short port = listener.Port();
    listener.peer.Shutdown(0);
    const Time start = GetTime();
    // Three attempts 100 ms apart put the deadline at 300 ms, the least time checked for below.
    // The clock is read before the call, so the measured span covers the whole attempt.
    ASSERT_EQ(client.peer.Connect("127.0.0.1", port, nullptr, 0, nullptr, 0, 3, 100), CONNECTION_ATTEMPT_STARTED);
    // Over loopback an answered attempt can finish before a second call, so only an unanswered one is
    // certain to be still in progress.
    EXPECT_EQ(client.peer.Connect("127.0.0.1", port, nullptr, 0, nullptr, 0, 3, 100),
              CONNECTION_ATTEMPT_ALREADY_IN_PROGRESS);
    Received failed;
    ASSERT_TRUE(client.WaitFor(ID_CONNECTION_ATTEMPT_FAILED, &failed));
    EXPECT_GE(GetTime() - start, 300u);
    // The failure notice carries the address that was tried, which tells the application which
    // attempt it belongs to.
    EXPECT_EQ(failed.address.GetPort(), port);
    EXPECT_EQ(client.peer.NumberOfConnections(), 0);
}

TEST(RakPeer, RefusesBadConnectArguments) {
    TestPeer client;
    EXPECT_EQ(client.peer.Connect(nullptr, 1, nullptr, 0), INVALID_PARAMETER);
    EXPECT_EQ(client.peer.Connect("127.0.0.1", 0, nullptr, 0), INVALID_PARAMETER);
    // Zero attempts could never reach anyone, so the call is refused instead of starting.
    EXPECT_EQ(client.peer.Connect("127.0.0.1", 1, nullptr, 0, nullptr, 0, 0, 1000), INVALID_PARAMETER);
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails on any
    // network.
    EXPECT_EQ(client.peer.Connect("no-such-host.invalid", 1, nullptr, 0), CANNOT_RESOLVE_DOMAIN_NAME);
    // These arguments would do for a running peer; here the refusal comes from the peer never
    // having been started.
    RakPeer stopped;
    EXPECT_EQ(stopped.Connect("127.0.0.1", 1, nullptr, 0), INVALID_PARAMETER);
}

TEST(RakPeer, ClosingWithAReasonDeliversThatByteOnBothSidesAfterWhatWasSentBefore) {
    TestPeer server, client;
    ASSERT_TRUE(Connect(client, server));
    const RakNetGUID clientGuid = client.peer.GetMyGUID();
    ASSERT_NE(SendText(server, std::string(1, char(kUser)) + "last words", clientGuid), 0u);
    // This byte becomes the identifier of the closing notice on both sides, in place of the usual
    // disconnection identifier.
    const MessageID kicked = 141;
    // The words above may still be queued at this point, so a close that did not let earlier
    // messages out first would lose them.
    server.peer.CloseConnectionWithReason(clientGuid, kicked, true);
    Received local, remote, words;
    ASSERT_TRUE(server.WaitFor(kicked, &local));
    EXPECT_EQ(local.guid, clientGuid);
    EXPECT_EQ(server.peer.NumberOfConnections(), 0);
    ASSERT_TRUE(client.WaitFor(kicked, &remote));
    EXPECT_EQ(remote.bytes.size(), 1u);
    EXPECT_EQ(remote.guid, server.peer.GetMyGUID());
    // The message sent before the close came first.
    ASSERT_EQ(client.log.size(), 1u);
    // Connect took the acceptance out of the log and the wait above took the closing notice, which
    // leaves the user message as the one entry.
    EXPECT_EQ(client.log[0].id, kUser);
    EXPECT_EQ(client.peer.NumberOfConnections(), 0);
}

TEST(RakPeer, ClosingWithNoticeAndWithout) {
    TestPeer server, client;
    // Set before any connection exists, so that it applies to the ones made below. It keeps the
    // silent close in the second half well inside the limit of a wait.
    server.peer.SetTimeoutTime(500, UNASSIGNED_SYSTEM_ADDRESS);
    ASSERT_TRUE(Connect(client, server));
    client.peer.CloseConnection(server.peer.GetMyGUID(), true);
    ASSERT_TRUE(server.WaitFor(ID_DISCONNECTION_NOTIFICATION));
    EXPECT_FALSE(client.WaitFor(ID_DISCONNECTION_NOTIFICATION, nullptr, 100ms));  // the closing side hears nothing

    ASSERT_TRUE(Connect(client, server));
    // Without notice the closing side does hear of it, as a lost connection, unlike the close with
    // notice above.
    client.peer.CloseConnection(server.peer.GetMyGUID(), false);
    Received local;
    ASSERT_TRUE(client.WaitFor(ID_CONNECTION_LOST, &local));
    // The client's own peer made this message; nothing came over the network.
    EXPECT_TRUE(local.local);
    EXPECT_EQ(local.guid, server.peer.GetMyGUID());
    // The other side was not told: it notices the silence after its time-out.
    ASSERT_TRUE(server.WaitFor(ID_CONNECTION_LOST));
}

TEST(RakPeer, ShutdownTellsEveryConnection) {
    TestPeer server, a, b;
    ASSERT_TRUE(Connect(a, server));
    ASSERT_TRUE(Connect(b, server));
    // The argument is how long the shutdown may wait for its notices to get out, in milliseconds.
    server.peer.Shutdown(500);
    EXPECT_FALSE(server.peer.IsActive());
    EXPECT_TRUE(a.WaitFor(ID_DISCONNECTION_NOTIFICATION));
    EXPECT_TRUE(b.WaitFor(ID_DISCONNECTION_NOTIFICATION));
}

// Over a link slower than the wait, the notice would wait for what was sent before it to be
// acknowledged and never leave; it leaves anyway, and the other side hears of it at once rather
// than at its time-out.
TEST(RakPeer, ShutdownTellsAConnectionSlowerThanItsWait) {
    TestPeer server, client;
    DelayRelay far(server.Port(), 200ms);
    // The client is given the relay's port, so its traffic crosses the slow link. Connect would go
    // straight to the server's port and bypass it.
    ASSERT_EQ(client.ConnectTo(far.Port()), CONNECTION_ATTEMPT_STARTED);
    ASSERT_TRUE(client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION));
    const unsigned char last[] = {ID_USER_PACKET_ENUM, 1};
    // A broadcast with an unassigned target goes to all connections, here the one through the
    // relay. Being reliable, it is still waiting for its acknowledgement when the shutdown begins.
    ASSERT_NE(client.peer.Send(reinterpret_cast<const char*>(last), sizeof last, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                               AddressOrGUID(), true),
              0u);
    client.peer.Shutdown(250);
    Received notice;
    // Bounded at 2 s instead of the default 10 s, because the point is that the notice comes
    // promptly.
    ASSERT_TRUE(server.WaitFor(ID_DISCONNECTION_NOTIFICATION, &notice, 2s));
    // A locally made notice would mean that the server had worked out the loss by itself instead
    // of being told.
    EXPECT_FALSE(notice.local);
}

TEST(RakPeer, SendsToAGuidAnAddressOrEveryoneButOne) {
    TestPeer server, a, b;
    ASSERT_TRUE(Connect(a, server));
    ASSERT_TRUE(Connect(b, server));
    const RakNetGUID aGuid = a.peer.GetMyGUID();
    // Looked up on the server, because the server is the sender and needs the address as it knows
    // it.
    const SystemAddress bAddress = server.peer.GetSystemAddressFromGuid(b.peer.GetMyGUID());

    EXPECT_NE(SendText(server, std::string(1, char(kUser)) + "to a", aGuid), 0u);
    EXPECT_NE(SendText(server, std::string(1, char(kUser)) + "to b", bAddress), 0u);
    // With the broadcast flag set, the target turns into the one connection left out.
    EXPECT_NE(SendText(server, std::string(1, char(kUser)) + "all but a", aGuid, true), 0u);
    // An unassigned target leaves nobody out. The different identifier marks the end of what was
    // sent to both clients.
    EXPECT_NE(SendText(server, std::string(1, char(kUser + 1)) + "all", AddressOrGUID(), true), 0u);

    Received r;
    ASSERT_TRUE(a.WaitFor(kUser, &r));
    EXPECT_EQ(Text(r).substr(1), "to a");
    // This was sent last on the same ordered channel, so once it is here, a stray "all but a"
    // would already have arrived as well.
    ASSERT_TRUE(a.WaitFor(kUser + 1));
    EXPECT_FALSE(a.WaitFor(kUser, nullptr, 100ms));
    ASSERT_TRUE(b.WaitFor(kUser, &r));
    EXPECT_EQ(Text(r).substr(1), "to b");
    ASSERT_TRUE(b.WaitFor(kUser, &r));
    EXPECT_EQ(Text(r).substr(1), "all but a");
    ASSERT_TRUE(b.WaitFor(kUser + 1));
}

// One message queued for several targets reaches each of them in its place among what else was
// sent to it, and nobody else.
TEST(RakPeer, SendsOneMessageToEachOfAListInItsPlace) {
    TestPeer server, a, b, c;
    ASSERT_TRUE(Connect(a, server));
    ASSERT_TRUE(Connect(b, server));
    ASSERT_TRUE(Connect(c, server));
    // The middle guid belongs to no connection and has to be skipped without costing the targets
    // around it their copy.
    const RakNetGUID targets[] = {c.peer.GetMyGUID(), RakNetGUID(7), a.peer.GetMyGUID()};
    BitStream shared;
    shared.Write(static_cast<uint8_t>(kUser));
    shared.Write(uint32_t{0x01020304});

    EXPECT_NE(SendText(server, std::string(1, char(kUser)) + "before", a.peer.GetMyGUID()), 0u);
    EXPECT_NE(server.peer.SendToEach(&shared, HIGH_PRIORITY, RELIABLE_ORDERED, 0, targets), 0u);
    EXPECT_NE(SendText(server, std::string(1, char(kUser)) + "after", a.peer.GetMyGUID()), 0u);
    const RakNetGUID nobody[] = {RakNetGUID(7)};
    // With no reachable target in the list nothing is queued, which the result 0 reports.
    EXPECT_EQ(server.peer.SendToEach(&shared, HIGH_PRIORITY, RELIABLE_ORDERED, 0, nobody), 0u);
    // Channels run from 0 to 31, so 32 is refused although the targets are good.
    EXPECT_EQ(server.peer.SendToEach(&shared, HIGH_PRIORITY, RELIABLE_ORDERED, 32, targets), 0u);

    const std::string bytes(reinterpret_cast<const char*>(shared.GetData()), shared.GetNumberOfBytesUsed());
    Received r;
    // The null entry stands for the shared message, so a has to receive "before", then the five
    // shared bytes, then "after".
    for (const char* text : std::vector<const char*>{"before", nullptr, "after"}) {
        ASSERT_TRUE(a.WaitFor(kUser, &r));
        EXPECT_EQ(Text(r), text ? std::string(1, char(kUser)) + text : bytes);
    }
    ASSERT_TRUE(c.WaitFor(kUser, &r));
    EXPECT_EQ(Text(r), bytes);
    // Connected, but not on the list.
    EXPECT_FALSE(b.WaitFor(kUser, nullptr, 100ms));
    EXPECT_FALSE(c.WaitFor(kUser, nullptr, 100ms)) << "once";
}

TEST(RakPeer, RefusesSendsItCannotMake) {
    TestPeer server, client;
    ASSERT_TRUE(Connect(client, server));
    const RakNetGUID to = server.peer.GetMyGUID();
    const char byte = char(kUser);
    EXPECT_EQ(client.peer.Send(&byte, 1, HIGH_PRIORITY, RELIABLE, 32, to, false), 0u);
    EXPECT_EQ(client.peer.Send(&byte, 0, HIGH_PRIORITY, RELIABLE, 0, to, false), 0u);
    EXPECT_EQ(client.peer.Send(nullptr, 1, HIGH_PRIORITY, RELIABLE, 0, to, false), 0u);
    EXPECT_EQ(client.peer.Send(&byte, 1, HIGH_PRIORITY, RELIABLE, 0, RakNetGUID(7), false), 0u);
    // The highest channel is accepted, the counterpart of the refused 32 above.
    EXPECT_NE(client.peer.Send(&byte, 1, IMMEDIATE_PRIORITY, RELIABLE, 31, to, false), 0u);
    // A receipt number given by the caller comes back as the result in place of one the peer
    // picks.
    EXPECT_EQ(client.peer.Send(&byte, 1, IMMEDIATE_PRIORITY, RELIABLE, 31, to, false, 77), 77u);
    RakPeer stopped;
    EXPECT_EQ(stopped.Send(&byte, 1, HIGH_PRIORITY, RELIABLE, 0, to, true), 0u);
}

TEST(RakPeer, EachOrderingChannelKeepsItsOwnOrderAndEveryReliabilityArrives) {
    TestPeer server, client;
    ASSERT_TRUE(Connect(client, server));
    const RakNetGUID to = server.peer.GetMyGUID();
    const PacketReliability kinds[] = {UNRELIABLE, UNRELIABLE_SEQUENCED, RELIABLE, RELIABLE_ORDERED,
                                       RELIABLE_SEQUENCED};
    for (PacketReliability kind : kinds) {
        // The separate identifier keeps these apart from the ordered messages, so the numbering
        // checked below is not disturbed by them.
        const char message[2] = {char(kUser + 1), char(kind)};
        ASSERT_NE(client.peer.Send(message, 2, LOW_PRIORITY, kind, 5, to, false), 0u);
    }
    for (unsigned i = 0; i < 100; ++i) {
        // The second byte names the channel and the third is the message's place within it: i = 70
        // goes to channel 6 as number 2.
        const char message[3] = {char(kUser), char(i % 32), char(i / 32)};
        ASSERT_NE(client.peer.Send(message, 3, MEDIUM_PRIORITY, RELIABLE_ORDERED, char(i % 32), to, false), 0u);
    }
    // Order is promised within a channel and not between channels, so each has its own counter.
    // The 100 messages give channels 0 to 3 four each and the others three.
    unsigned nextPerChannel[32] = {};
    for (unsigned i = 0; i < 100; ++i) {
        Received r;
        ASSERT_TRUE(server.WaitFor(kUser, &r));
        const unsigned channel = r.bytes[1];
        EXPECT_EQ(r.bytes[2], nextPerChannel[channel]++) << "channel " << channel;
    }
    // Loopback loses nothing, so even the unreliable kinds arrive.
    for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_TRUE(server.WaitFor(kUser + 1));
}

TEST(RakPeer, LargeMessagesArriveWholeAndInOrder) {
    TestPeer server, client;
    ASSERT_TRUE(Connect(client, server));
    const RakNetGUID to = server.peer.GetMyGUID();
    // Below and above the size whose link packet the caller makes (all of them many datagrams
    // long, read by passes that hold off between their parts), between small messages on the
    // same ordered channel.
    std::vector<std::string> sent;
    for (size_t size : {size_t{40000}, size_t{200000}, size_t{3} << 20}) {
        std::string big(size, '\0');
        // Neighbouring bytes differ by 7, so a part put back a few bytes off shows in the
        // comparison. With size 40000, byte 1 holds 71 and byte 2 holds 78.
        for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + size);
        // Overwrites the first byte of the pattern, because a message has to begin with its
        // identifier.
        big[0] = char(kUser);
        sent.push_back(std::string(1, char(kUser)) + "before");
        sent.push_back(big);
    }
    sent.push_back(std::string(1, char(kUser)) + "after");
    // All seven are queued before the first is read, so the large ones really compete with the
    // small ones around them.
    for (const std::string& message : sent) ASSERT_NE(SendText(client, message, to), 0u);
    for (const std::string& message : sent) {
        Received r;
        ASSERT_TRUE(server.WaitFor(kUser, &r));
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
        // content.
        EXPECT_TRUE(Text(r) == message) << message.size() << " bytes, got " << r.bytes.size();
    }
    // Nobody listed: the packet made for it is freed (the leak checker's part).
    TestPeer alone;
    // A broadcast without connections still counts as accepted, unlike a send to an unknown guid,
    // which gives 0.
    EXPECT_NE(SendText(alone, std::string(size_t{2} << 20, char(kUser)), AddressOrGUID(), true), 0u);
}

TEST(RakPeer, ThePeerKeepsConnectionsAliveWhileTheCallerIsBusy) {
    TestPeer server, client;
    server.peer.SetTimeoutTime(500, UNASSIGNED_SYSTEM_ADDRESS);
    client.peer.SetTimeoutTime(500, UNASSIGNED_SYSTEM_ADDRESS);
    ASSERT_TRUE(Connect(client, server));
    // Four times the 500 ms time-out: if keeping a connection alive depended on calls to Receive,
    // both sides would have dropped it by now.
    std::this_thread::sleep_for(2000ms);  // neither side receives meanwhile
    EXPECT_FALSE(server.Saw(ID_CONNECTION_LOST));
    EXPECT_FALSE(client.Saw(ID_CONNECTION_LOST));
    // Shows that the connection still carries messages and is not merely still listed.
    ASSERT_NE(SendText(client, std::string(1, char(kUser)), server.peer.GetMyGUID()), 0u);
    EXPECT_TRUE(server.WaitFor(kUser));
}

TEST(RakPeer, PushedPacketsAreReceivedAndMessagesWithoutAnIdentifierAreDropped) {
    TestPeer peer;
    // A pushed packet belongs to the peer from then on. It comes back to the caller through
    // Receive and has to be freed with DeallocatePacket like any other.
    Packet* tail = peer.peer.AllocatePacket(1);
    tail->data[0] = ID_DISCONNECTION_NOTIFICATION;
    tail->guid = RakNetGUID(99);
    peer.peer.PushBackPacket(tail, false);
    // A time-stamped message has its real identifier behind the stamp: one byte, eight bytes of
    // time, then the identifier at index 9. Five bytes end before it, while the ten of the next
    // packet just reach it.
    Packet* shortStamp = peer.peer.AllocatePacket(5);
    shortStamp->data[0] = ID_TIMESTAMP;
    peer.peer.PushBackPacket(shortStamp, false);
    Packet* head = peer.peer.AllocatePacket(10);
    head->data[0] = ID_TIMESTAMP;
    head->data[9] = kUser;
    // Pushed last but to the front, so it is received before the two pushed to the back.
    peer.peer.PushBackPacket(head, true);
    Packet* got = peer.peer.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data[9], kUser);
    peer.peer.DeallocatePacket(got);
    got = peer.peer.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data[0], ID_DISCONNECTION_NOTIFICATION);
    EXPECT_EQ(got->guid, RakNetGUID(99));
    peer.peer.DeallocatePacket(got);
    EXPECT_EQ(peer.peer.Receive(), nullptr);  // the short time-stamped one had no identifier
}

TEST(RakPeer, CountsWhatEachConnectionCarried) {
    TestPeer server, client;
    ASSERT_TRUE(Connect(client, server));
    // One identifier byte and 999 more make 1000 bytes, so ten messages come to the 10000 the
    // counters are checked against.
    const std::string message = std::string(1, char(kUser)) + std::string(999, 'x');
    for (int i = 0; i < 10; ++i) ASSERT_NE(SendText(client, message, server.peer.GetMyGUID()), 0u);
    // All ten have to be taken before the counters are read, or the totals would still be growing.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(server.WaitFor(kUser));
    const SystemAddress clientAddress = server.peer.GetSystemAddressFromGuid(client.peer.GetMyGUID());
    RakNetStatistics stats;
    ASSERT_TRUE(server.peer.GetStatistics(clientAddress, &stats));
    EXPECT_EQ(stats.runningTotal[USER_MESSAGE_BYTES_RECEIVED_PROCESSED], 10000u);
    EXPECT_EQ(stats.valueOverLastSecond[USER_MESSAGE_BYTES_RECEIVED_PROCESSED], 10000u);
    // The bytes on the wire include headers and acknowledgements, so there is a lower bound but no
    // exact figure.
    EXPECT_GE(stats.runningTotal[ACTUAL_BYTES_RECEIVED], 10000u);
    // The sender's counters are polled because its own thread may still be updating them. The
    // pointer can be null, hence the test before it is read.
    ASSERT_TRUE(Eventually([&] {
        const RakNetStatistics* sent = client.peer.GetStatistics(UNASSIGNED_SYSTEM_ADDRESS);
        return sent && sent->runningTotal[USER_MESSAGE_BYTES_SENT] == 10000u &&
               sent->runningTotal[ACTUAL_BYTES_SENT] >= 10000u;
    }));
    const std::string text = StatisticsToString(stats, 1);
    EXPECT_NE(text.find("Message bytes received    10000"), std::string::npos) << text;
    char small[16];
    StatisticsToString(&stats, small, sizeof small, 1);
    // The text is cut to the buffer and still ends in a zero: 16 bytes hold 15 characters.
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    EXPECT_EQ(server.peer.GetStatistics(SystemAddress("127.0.0.1", 1)), nullptr);
}

TEST(RakPeer, StartupReportsWhyItCannotStart) {
    TestPeer first;
    RakPeer second;
    SocketDescriptor samePort(first.Port(), "127.0.0.1");
    // Same address and same port as the running peer, so the bind collides.
    EXPECT_EQ(second.Startup(4, &samePort, 1), SOCKET_PORT_ALREADY_IN_USE);
    SocketDescriptor foreign(0, "192.0.2.1");  // not an address of this machine
    EXPECT_EQ(second.Startup(4, &foreign, 1), SOCKET_FAILED_TO_BIND);
    SocketDescriptor any(0, "");
    EXPECT_EQ(second.Startup(0, &any, 1), INVALID_MAX_CONNECTIONS);
    EXPECT_EQ(second.Startup(4, nullptr, 0), INVALID_SOCKET_DESCRIPTORS);
    // None of the failed starts may leave the peer half running, and the good start below shows
    // that it can still be used afterwards.
    EXPECT_FALSE(second.IsActive());
    // The descriptor is a good one; the refusal is due to the peer already running.
    EXPECT_EQ(first.peer.Startup(4, &any, 1), RAKNET_ALREADY_STARTED);
    EXPECT_NE(first.Port(), 0);
    ASSERT_EQ(second.Startup(4, &any, 1), RAKNET_STARTED);
    EXPECT_NE(second.GetMyBoundAddress().GetPort(), 0);
}

TEST(RakPeer, AnswersUnconnectedPingsWithItsResponse) {
    // One incoming place is enough for the pings and lets a single connection fill the server
    // later on.
    TestPeer server(1), client;
    server.peer.SetOfflinePingResponse("listing", 7);
    const Time before = GetTime();
    ASSERT_TRUE(client.peer.Ping("127.0.0.1", server.Port(), false));
    Received pong, ping;
    ASSERT_TRUE(client.WaitFor(ID_UNCONNECTED_PONG, &pong));
    // One identifier byte, eight bytes of time and the seven letters of the response, 16 in all.
    ASSERT_EQ(pong.bytes.size(), 1u + 8u + 7u);
    uint64_t echoed = 0;
    // The time travels with its highest byte first, so each step shifts the value up by one byte:
    // a field ending in 1, 2 gives 258.
    for (int i = 1; i <= 8; ++i) echoed = echoed << 8 | pong.bytes[i];
    // The pong returns the time the client put into its ping, so it lies between the moment before
    // the ping and now.
    EXPECT_GE(echoed, before);
    EXPECT_LE(echoed, GetTime());
    EXPECT_EQ(std::string(pong.bytes.begin() + 9, pong.bytes.end()), "listing");
    EXPECT_EQ(pong.guid, server.peer.GetMyGUID());
    EXPECT_EQ(pong.address.GetPort(), server.Port());
    // The ping is handed to the server's application as well as being answered.
    ASSERT_TRUE(server.WaitFor(ID_UNCONNECTED_PING, &ping));
    EXPECT_EQ(ping.guid, client.peer.GetMyGUID());

    // Only a peer that accepts connections answers the open-connections ping.
    TestPeer other;
    // Takes the server's one place, so from here on it accepts no further connection.
    ASSERT_TRUE(Connect(other, server));
    ASSERT_TRUE(client.peer.Ping("127.0.0.1", server.Port(), true));
    EXPECT_FALSE(client.WaitFor(ID_UNCONNECTED_PONG, nullptr, 300ms));

    const std::string tooLong(500, 'r');
    server.peer.SetOfflinePingResponse(tooLong.data(), static_cast<unsigned>(tooLong.size()));
    // The 500 bytes are cut to the limit instead of being refused.
    EXPECT_EQ(server.peer.GetOfflinePingResponse().size(), kMaxOfflinePingResponse);
    ASSERT_TRUE(client.peer.Ping("127.0.0.1", server.Port(), false));
    ASSERT_TRUE(client.WaitFor(ID_UNCONNECTED_PONG, &pong));
    EXPECT_EQ(pong.bytes.size(), 9u + kMaxOfflinePingResponse);
}

// Writes down what the peer reports and steers packets by identifier: kUser + 2 is consumed, kUser
// + 3 is kept, and everything else goes on to the application.
class RecordingPlugin : public PluginInterface2 {
public:
    void Update() override { ++updates; }
    PluginReceiveResult OnReceive(Packet* packet) override {
        seen.push_back(packet->data[0]);
        if (packet->data[0] == kUser + 2) return RR_STOP_PROCESSING_AND_DEALLOCATE;
        if (packet->data[0] == kUser + 3) {
            kept = packet;
            // With this result the peer lets go of the packet without freeing it, so whoever holds
            // the pointer has to give it back through DeallocatePacket.
            return RR_STOP_PROCESSING;
        }
        return RR_CONTINUE_PROCESSING;
    }
    void OnNewConnection(const SystemAddress&, RakNetGUID guid, bool isIncoming) override {
        // One text per event, direction first, so a test can compare the kind of event and the
        // guid in one go.
        events.push_back(std::string(isIncoming ? "in " : "out ") + guid.ToString());
    }
    void OnClosedConnection(const SystemAddress&, RakNetGUID guid, PI2_LostConnectionReason reason) override {
        events.push_back("closed " + std::to_string(reason) + " " + guid.ToString());
    }

    int updates = 0;
    std::vector<MessageID> seen;
    std::vector<std::string> events;
    // Holds one packet; a second one kept before the first is freed would overwrite the pointer.
    Packet* kept = nullptr;
};

TEST(RakPeer, PluginsSeePacketsBeforeTheApplicationAndHearOfConnections) {
    TestPeer server, client;
    server.peer.SetTimeoutTime(500, UNASSIGNED_SYSTEM_ADDRESS);
    // Declared after the server and therefore destroyed before it, which is why it is detached at
    // the end: the server's shutdown would otherwise still know a dead plug-in.
    RecordingPlugin plugin;
    server.peer.AttachPlugin(&plugin);
    EXPECT_EQ(plugin.GetRakPeerInterface(), &server.peer);
    ASSERT_TRUE(Connect(client, server));
    const std::string clientGuid = client.peer.GetMyGUID().ToString();
    ASSERT_EQ(plugin.events.size(), 1u);
    EXPECT_EQ(plugin.events[0], "in " + clientGuid);

    // The plain message goes last on the same ordered channel, so once it arrives, the two before
    // it have already been through the plug-in.
    for (MessageID id : {MessageID(kUser + 2), MessageID(kUser + 3), MessageID(kUser)}) {
        const char byte = char(id);
        client.peer.Send(&byte, 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server.peer.GetMyGUID(), false);
    }
    ASSERT_TRUE(server.WaitFor(kUser));
    EXPECT_FALSE(server.Saw(kUser + 2));  // consumed
    EXPECT_FALSE(server.Saw(kUser + 3));  // kept by the plug-in
    ASSERT_TRUE(plugin.kept);
    server.peer.DeallocatePacket(plugin.kept);
    EXPECT_GE(plugin.updates, 1);
    // One call to Receive gives exactly one Update, even when there is nothing to receive.
    const int updatesBefore = plugin.updates;
    EXPECT_EQ(server.peer.Receive(), nullptr);
    EXPECT_EQ(plugin.updates, updatesBefore + 1);

    client.peer.CloseConnection(server.peer.GetMyGUID(), false);  // the server only notices the silence
    ASSERT_TRUE(server.WaitFor(ID_CONNECTION_LOST));
    ASSERT_EQ(plugin.events.size(), 2u);
    EXPECT_EQ(plugin.events[1], "closed " + std::to_string(LCR_CONNECTION_LOST) + " " + clientGuid);

    ASSERT_TRUE(Connect(client, server));
    server.peer.CloseConnection(client.peer.GetMyGUID(), true);
    // Receives on the server so that the close has been reported to the plug-in before its events
    // are counted.
    server.Drain();
    // Two connections, each opened and closed, make four entries; the last is the close just asked
    // for.
    ASSERT_EQ(plugin.events.size(), 4u);
    EXPECT_EQ(plugin.events[3], "closed " + std::to_string(LCR_CLOSED_BY_USER) + " " + clientGuid);

    server.peer.DetachPlugin(&plugin);
    EXPECT_EQ(plugin.GetRakPeerInterface(), nullptr);
}

TEST(RakPeer, GuidsAndUniqueNumbersDiffer) {
    // Neither peer is started: a guid belongs to a peer from its construction.
    RakPeer a, b;
    EXPECT_NE(a.GetMyGUID(), b.GetMyGUID());
    EXPECT_TRUE(a.GetMyGUID().IsAssigned());
    EXPECT_NE(RakPeer::Get64BitUniqueRandomNumber(), RakPeer::Get64BitUniqueRandomNumber());
    const Time t = GetTime();
    // Two readings may be equal, but the clock never runs backwards.
    EXPECT_GE(GetTime(), t);
}

}  // namespace
