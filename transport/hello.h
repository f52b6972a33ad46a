#pragma once
// The hello that opens every connection (WIRE.md has the byte layout). It runs before the link
// does, in offline datagrams, so that the accepting side keeps nothing for a stranger until the
// hello has passed: the connecting side answers the accepting side's cookie (offlinemessages.h)
// with its proof, the accepting side answers the proof with its verdict, and only then does the
// connecting side open the link. Once the link is up, the accepting side confirms it on the
// link's channel 0 (or closes it with the reason). The hello's cookie and the password make the
// key that tags the link's datagrams (linkmac.h).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "transport/messageidentifiers.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

namespace RakNet::hello {

// Raised whenever the hello or the messages of the link change shape (4: every datagram of a
// link carries its tag, linkmac.h).
inline constexpr uint32_t kProtocolVersion = 4;

inline constexpr size_t kProofSize = 32;
// id, marker, cookie, attempt, version, GUID, proof, address
inline constexpr size_t kProofMessageSize = 1 + 16 + 8 + 4 + 4 + 8 + kProofSize + 6;
// id, marker, cookie, verdict, address: smaller than the proof it answers
inline constexpr size_t kVerdictSize = 1 + 16 + 8 + 1 + 6;

// The connecting side's proof (ID_OPEN_CONNECTION_REQUEST_2).
struct Proof {
    uint64_t cookie = 0;  // the accepting side's cookie for the connecting side's address and port
    // The connect id of the request the cookie answered (its bytes as the request carried them):
    // names the attempt, so that a new one from the same address and port is told from a repeat.
    uint32_t attempt = 0;
    uint32_t version = kProtocolVersion;
    RakNetGUID clientGuid;
    uint8_t proof[kProofSize] = {};
    // The accepting side as the connecting side sees it.
    SystemAddress serverAsSeen;
};

// The accepting side's verdict on a proof (ID_OPEN_CONNECTION_REPLY_2).
struct Verdict {
    uint64_t cookie = 0;  // the proof's
    // 0: the proof passed and the link may open. Otherwise the refusal: ID_ALREADY_CONNECTED,
    // ID_NO_FREE_INCOMING_CONNECTIONS, ID_INVALID_PASSWORD, ID_INCOMPATIBLE_PROTOCOL_VERSION or
    // ID_IP_RECENTLY_CONNECTED.
    MessageID refusal = 0;
    // The connecting side as the accepting side sees it.
    SystemAddress clientAsSeen;
};

enum class ReadResult {
    kNotHello,  // not a message of the hello (no marker): another reader's
    kOk,
    kMalformed,
    kVersionMismatch,  // a proof of another version: its cookie is read, the rest is not
};

std::vector<uint8_t> Write(const Proof& proof);
std::vector<uint8_t> Write(const Verdict& verdict);
size_t Write(const Verdict& verdict, uint8_t out[kVerdictSize]);
// A proof of another version is told apart as soon as its version is readable, whatever follows.
ReadResult Read(const uint8_t* data, size_t length, Proof& out);
ReadResult Read(const uint8_t* data, size_t length, Verdict& out);

// On the link's channel 0: the accepting side takes the link that came up.
std::vector<uint8_t> WriteAccepted();
bool IsAccepted(const uint8_t* data, size_t length);

// HMAC-SHA256 keyed by the password over the cookie and both GUIDs: proves the password without
// sending it, only to this peer and only from the address and port the cookie was made for.
void MakeProof(std::string_view password, uint64_t cookie, RakNetGUID clientGuid, RakNetGUID serverGuid,
               uint8_t out[kProofSize]);
// Compares in constant time.
bool ProofMatches(const uint8_t expected[kProofSize], const uint8_t given[kProofSize]);

}  // namespace RakNet::hello
