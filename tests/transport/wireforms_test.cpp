// The byte forms of the transport's own messages (WIRE.md), their readers on cut and altered
// input, and the small value types they carry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/hello.h"
#include "transport/messageidentifiers.h"
#include "transport/offlinemessages.h"
#include "transport/systemaddress.h"

using namespace RakNet;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes each byte as two lower-case digits, high half first, so 0x4c gives "4c" and the golden
// strings below read in wire order. Two digits a byte is also why the ping test doubles its count
// of padding zeros.
std::string Hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// The 16 marker bytes shared by the ping, pong, cookie, proof and verdict. Their place differs by
// message: offset 1 in the cookie and the hello messages, 9 in the ping, 17 in the pong.
const std::string kMarkerHex = "474c52006f66666c696e6500a55ac33c";

// Pins the exact bytes, so a change of field order, width or byte order fails here even while
// writer and reader still agree with each other. Numbers go out high byte first.
TEST(OfflineMessages, PingAndPongHaveTheirGoldenBytes) {
    offline::Ping ping;
    ping.time = 0x0102030405060708ull;
    ping.sender = RakNetGUID(0x1112131415161718ull);
    ping.wantsResponse = true;
    // Padded with zeros to the largest pong it may get.
    EXPECT_EQ(Hex(offline::WritePing(ping)),
              "01"
              "0102030405060708" +
                  kMarkerHex +
                  "1112131415161718"
                  "80" +
                  std::string(2 * (offline::kPaddedPingSize - offline::kPingMinimumSize - 1), '0'));
    // A ping that wants no response is not padded: it ends with its flag byte, at 1 + 8 + 16 + 8 +
    // 1 = 34 bytes.
    ping.id = ID_UNCONNECTED_PING_OPEN_CONNECTIONS;
    ping.wantsResponse = false;
    EXPECT_EQ(Hex(offline::WritePing(ping)),
              "02"
              "0102030405060708" +
                  kMarkerHex +
                  "1112131415161718"
                  "00");
    // The pong puts the GUID before the marker, the reverse of the ping. Its response runs to the
    // end of the datagram with neither a length nor a terminator.
    EXPECT_EQ(Hex(offline::WritePong(0x0102030405060708ull, RakNetGUID(0x2122232425262728ull), "hi")),
              "1c"
              "0102030405060708"
              "2122232425262728" +
                  kMarkerHex + "6869");
}

// Cuts a padded ping at every length. Below 25 bytes (id, time, marker) it is not recognised as an
// offline message at all; from 25 to 32 the marker is whole but the GUID is cut, which is
// malformed; from 33 on it is a ping.
TEST(OfflineMessages, ReadersTakeWhatIsThereAndRefuseWhatIsCut) {
    offline::Ping ping;
    ping.time = 77;
    ping.sender = RakNetGUID(5);
    ping.wantsResponse = true;
    const Bytes full = offline::WritePing(ping);
    for (size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        offline::Ping read;
        offline::Pong unused;
        // A copy of exactly the cut length, so a reader that runs past its size leaves the buffer
        // instead of finding the rest of the ping. At length 0 the pointer may be null.
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(length));
        const offline::Kind kind = offline::Parse(cut.data(), cut.size(), read, unused);
        if (length < 1 + 8 + offline::kMarkerSize) {
            EXPECT_EQ(kind, offline::Kind::kNotOffline);
        } else if (length < offline::kPingMinimumSize) {
            EXPECT_EQ(kind, offline::Kind::kMalformed);
        } else {
            ASSERT_EQ(kind, offline::Kind::kPing);
            EXPECT_EQ(read.time, 77u);
            EXPECT_EQ(read.sender, RakNetGUID(5));
            // A ping that ends right after the GUID asks for no response.
            EXPECT_EQ(read.wantsResponse, length > offline::kPingMinimumSize);
        }
    }
    const Bytes pong = offline::WritePong(9, RakNetGUID(3), "listing");
    offline::Ping unused;
    offline::Pong read;
    ASSERT_EQ(offline::Parse(pong.data(), pong.size(), unused, read), offline::Kind::kPong);
    EXPECT_EQ(read.time, 9u);
    EXPECT_EQ(read.sender, RakNetGUID(3));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.response), read.responseLength), "listing");
    Bytes altered = pong;
    // The pong's marker covers offsets 17 to 32. One flipped bit there makes the datagram foreign,
    // not malformed.
    altered[20] ^= 1;  // inside the marker
    EXPECT_EQ(offline::Parse(altered.data(), altered.size(), unused, read), offline::Kind::kNotOffline);
}

// The response goes out whole or not at all, never shortened to fit. With a response of the
// largest size, a ping one byte short of the padded size already gets the bare header.
TEST(OfflineMessages, APongCarriesTheResponseOnlyWhenAskedAndNoLargerThanItsPing) {
    const std::string response(offline::kMaxResponseSize, 'r');
    offline::Ping ping;
    struct Case {
        bool asks;
        size_t pingLength;
        bool withResponse;
    } const cases[] = {
        {true, offline::kPaddedPingSize, true},
        {true, offline::kPaddedPingSize - 1, false},  // an unpadded ask: a bare pong
        {true, offline::kPingMinimumSize + 1, false},
        {false, offline::kPaddedPingSize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pingLength);
        ping.wantsResponse = c.asks;
        // The datagram's length is passed beside the ping because it decides on its own between
        // the first two cases, which both ask for the response.
        const Bytes pong = offline::WritePongFor(ping, c.pingLength, RakNetGUID(3), response);
        EXPECT_EQ(pong.size(), offline::kPongHeaderSize + (c.withResponse ? response.size() : 0));
        // The bound holds for the bare pong too: its header is 33 bytes, and the shortest ping
        // tried here is 34.
        EXPECT_LE(pong.size(), c.pingLength);
    }
}

// The cookie message is 37 bytes: id, marker, 4 bytes of connection id, 8 of cookie and 8 of the
// server's GUID. The reader takes that length only.
TEST(OfflineMessages, TheCookieHasItsGoldenBytesAndOnlyItsWholeFormReads) {
    offline::Cookie cookie;
    const uint8_t connectId[4] = {0xCA, 0xFE, 0xF0, 0x0D};
    // The connection id is kept in memory order and written without a byte swap, unlike the cookie
    // value. Filling it bytewise makes the expected "cafef00d" hold on a host of either byte
    // order.
    std::memcpy(&cookie.connectId, connectId, 4);
    cookie.cookie = 0x0102030405060708ull;
    cookie.server = RakNetGUID(0x1122334455667788ull);
    const Bytes bytes = offline::WriteCookie(cookie);
    EXPECT_EQ(Hex(bytes), "06" + kMarkerHex + "cafef00d01020304050607081122334455667788");
    EXPECT_EQ(bytes.size(), offline::kCookieSize);
    offline::Cookie read;
    ASSERT_TRUE(offline::ParseCookie(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read.connectId, cookie.connectId);
    EXPECT_EQ(read.cookie, cookie.cookie);
    EXPECT_EQ(read.server, cookie.server);
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(offline::ParseCookie(bytes.data(), length, read)) << length;
    // A trailing byte is refused as well. The ping reader, by contrast, must accept extra bytes,
    // since a ping may be padded.
    Bytes longer = bytes;
    longer.push_back(0);
    Bytes altered = bytes;
    altered[5] ^= 1;  // inside the marker
    EXPECT_FALSE(offline::ParseCookie(longer.data(), longer.size(), read));
    EXPECT_FALSE(offline::ParseCookie(altered.data(), altered.size(), read));
    // The ping and pong reader leaves it alone.
    offline::Ping ping;
    offline::Pong pong;
    EXPECT_EQ(offline::Parse(bytes.data(), bytes.size(), ping, pong), offline::Kind::kNotOffline);
}

// Covers both hello messages: golden bytes, round trip, cut input, another version, and readers
// handed a message that is not theirs. The version is never set before the first write, so the
// golden "00000004" also pins the default; changing the default means changing this string.
TEST(Hello, TheProofAndTheVerdictHaveTheirGoldenBytesAndEveryCutIsMalformed) {
    hello::Proof proof;
    proof.cookie = 0x0102030405060708ull;
    const uint8_t attempt[4] = {0xCA, 0xFE, 0xF0, 0x0D};
    std::memcpy(&proof.attempt, attempt, 4);
    proof.clientGuid = RakNetGUID(0xABCDEF);
    // Counting bytes, so that a proof copied from the wrong offset or cut short differs in the
    // comparison after the read.
    for (size_t i = 0; i < hello::kProofSize; ++i) proof.proof[i] = static_cast<uint8_t>(i);
    proof.serverAsSeen = SystemAddress("127.0.0.1", 40000);
    const Bytes bytes = hello::Write(proof);
    ASSERT_EQ(bytes.size(), hello::kProofMessageSize);
    // The fixed front of the message: id 1, marker 16, cookie 8, attempt 4, version 4 and GUID 8
    // make 41 bytes. The proof itself comes later and is checked by the round trip.
    EXPECT_EQ(Hex(Bytes(bytes.begin(), bytes.begin() + 41)), "07" + kMarkerHex +
                                                                 "0102030405060708"
                                                                 "cafef00d"
                                                                 "00000004"
                                                                 "0000000000abcdef");
    // An address takes 6 bytes, four of IP and two of port, high byte first: 40000 is 0x9c40.
    EXPECT_EQ(Hex(Bytes(bytes.end() - 6, bytes.end())), "7f0000019c40");
    hello::Proof back;
    ASSERT_EQ(hello::Read(bytes.data(), bytes.size(), back), hello::ReadResult::kOk);
    EXPECT_EQ(back.cookie, proof.cookie);
    EXPECT_EQ(back.attempt, proof.attempt);
    EXPECT_EQ(back.clientGuid, proof.clientGuid);
    EXPECT_EQ(std::memcmp(back.proof, proof.proof, hello::kProofSize), 0);
    EXPECT_EQ(back.serverAsSeen, proof.serverAsSeen);
    for (size_t length = 0; length < bytes.size(); ++length) {
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        // Id and marker fill the first 17 bytes. With fewer the message cannot be told as a hello;
        // with more it is known to be one, so a missing rest is malformed.
        const hello::ReadResult read = hello::Read(cut.data(), cut.size(), back);
        EXPECT_EQ(read, length < 17 ? hello::ReadResult::kNotHello : hello::ReadResult::kMalformed) << length;
    }
    // Another version is told by its version alone, its cookie read.
    proof.version = 2;
    const Bytes other = hello::Write(proof);
    // 33 bytes reach just past the version (1 + 16 + 8 + 4 + 4). The version must be judged before
    // the total length, or this cut would count as malformed and a peer with another message
    // layout could not be told why it was refused.
    EXPECT_EQ(hello::Read(other.data(), 33, back), hello::ReadResult::kVersionMismatch);
    EXPECT_EQ(back.cookie, proof.cookie);

    hello::Verdict verdict;
    verdict.cookie = 0x0102030405060708ull;
    verdict.refusal = ID_INVALID_PASSWORD;
    verdict.clientAsSeen = SystemAddress("127.0.0.2", 1);
    const Bytes answer = hello::Write(verdict);
    // The verdict is 32 bytes: id, marker, cookie, one byte of refusal (0x18 for the invalid
    // password) and the 6-byte address.
    EXPECT_EQ(Hex(answer), "08" + kMarkerHex +
                               "0102030405060708"
                               "18"
                               "7f0000020001");
    EXPECT_EQ(answer.size(), hello::kVerdictSize);
    hello::Verdict read;
    ASSERT_EQ(hello::Read(answer.data(), answer.size(), read), hello::ReadResult::kOk);
    EXPECT_EQ(read.refusal, ID_INVALID_PASSWORD);
    EXPECT_EQ(read.clientAsSeen, verdict.clientAsSeen);
    EXPECT_EQ(hello::Read(answer.data(), answer.size() - 1, read), hello::ReadResult::kMalformed);
    // Each reader leaves the other's message and the offline messages alone.
    EXPECT_EQ(hello::Read(answer.data(), answer.size(), back), hello::ReadResult::kNotHello);
    EXPECT_EQ(hello::Read(bytes.data(), bytes.size(), read), hello::ReadResult::kNotHello);
    offline::Cookie cookie;
    offline::Ping ping;
    offline::Pong pong;
    EXPECT_FALSE(offline::ParseCookie(bytes.data(), bytes.size(), cookie));
    EXPECT_EQ(offline::Parse(bytes.data(), bytes.size(), ping, pong), offline::Kind::kNotOffline);
    // Only the first byte is handed over. The temporary from WriteAccepted lives until the full
    // expression ends, so its pointer stays valid during the call.
    EXPECT_TRUE(hello::IsAccepted(hello::WriteAccepted().data(), 1));
}

// Equal inputs must give equal proofs, since the accepting side can only check a proof by
// computing it again. Each later pair alters one thing against the base.
TEST(Hello, TheProofDependsOnPasswordCookieAndBothGuids) {
    uint8_t base[hello::kProofSize], other[hello::kProofSize];
    hello::MakeProof("pw", 7, RakNetGUID(1), RakNetGUID(2), base);
    hello::MakeProof("pw", 7, RakNetGUID(1), RakNetGUID(2), other);
    EXPECT_TRUE(hello::ProofMatches(base, other));
    hello::MakeProof("pW", 7, RakNetGUID(1), RakNetGUID(2), other);
    EXPECT_FALSE(hello::ProofMatches(base, other));
    // Swapping the GUIDs, rather than changing one, also catches a proof that mixes them
    // symmetrically, as a sum or an exclusive or would.
    hello::MakeProof("pw", 7, RakNetGUID(2), RakNetGUID(1), other);
    EXPECT_FALSE(hello::ProofMatches(base, other));
    hello::MakeProof("pw", 8, RakNetGUID(1), RakNetGUID(2), other);
    EXPECT_FALSE(hello::ProofMatches(base, other));
}

// A time stamp is its id byte plus 8 bytes of time, so the real identifier sits at offset 9 and
// needs 10 bytes. With 9 bytes or fewer there is none, and the time stamp's own id is not given in
// its place.
TEST(MessageIdentifiers, TheIdentifierIsTheFirstByteOrTheOneAfterTheTimeStamp) {
    struct Case {
        Bytes bytes;
        bool has;
        MessageID id;
    };
    const Case cases[] = {
        {{}, false, 0},
        {{134}, true, 134},
        {{ID_TIMESTAMP}, false, 0},
        {{ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {{ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 0, 161}, true, 161},
    };
    for (const Case& c : cases) {
        MessageID id = 0;
        EXPECT_EQ(GetMessageIdentifier(c.bytes.data(), c.bytes.size(), id), c.has) << c.bytes.size();
        if (c.has) {
            EXPECT_EQ(id, c.id);
        }
    }
    EXPECT_STREQ(TransportMessageIDToString(ID_CONNECTED_PING), "ID_CONNECTED_PING");
    EXPECT_STREQ(TransportMessageIDToString(ID_CONNECTION_LOST), "ID_CONNECTION_LOST");
    EXPECT_STREQ(TransportMessageIDToString(3), "ID_UNUSED_3");
    EXPECT_STREQ(TransportMessageIDToString(133), "ID_RESERVED_9");
    // From the transport's names to none: 134 gets a null pointer, not a placeholder text, so a
    // caller must check before printing.
    EXPECT_EQ(TransportMessageIDToString(134), nullptr);
}

TEST(SystemAddress, TextFormIsAddressBarPort) {
    SystemAddress a;
    EXPECT_EQ(a.ToString(), "UNASSIGNED_SYSTEM_ADDRESS");
    ASSERT_TRUE(a.FromString("127.0.0.1|10999"));
    EXPECT_EQ(a.ToString(), "127.0.0.1|10999");
    EXPECT_EQ(a.ToString(false), "127.0.0.1");
    EXPECT_EQ(a.ToString(true, ':'), "127.0.0.1:10999");
    EXPECT_TRUE(a.IsLoopback());
    ASSERT_TRUE(a.FromString("localhost|5"));
    EXPECT_EQ(a.ToString(), "127.0.0.1|5");
    // Without a bar the port becomes 0; the 5 from the text before is not kept. A bar with nothing
    // after it is an error instead, as the list below shows.
    ASSERT_TRUE(a.FromString("10.1.2.3"));
    EXPECT_EQ(a.GetPort(), 0);
    // Parsing must finish before anything is stored: each bad text leaves the old address and port
    // as they were. 65536 is one past the largest port, and names under .invalid are reserved
    // never to resolve.
    for (const char* bad : {"", "|5", "127.0.0.1|", "127.0.0.1|65536", "127.0.0.1|5x", "no-such-host.invalid|1"}) {
        SystemAddress kept("192.168.0.1", 7);
        EXPECT_FALSE(kept.FromString(bad)) << bad;
        EXPECT_EQ(kept.ToString(), "192.168.0.1|7");
    }
    EXPECT_LT(SystemAddress("10.0.0.1", 5), SystemAddress("10.0.0.1", 6));
}

}  // namespace
